#!/usr/bin/env bash
# Installs playwright-core (the browser driver only, no browsers) into DIR/node_modules, for
# the page's browser test, which drives Debian's chromium with it. A second run with it in
# place is a no-op.
# Usage: batch/serve/fetch_playwright.sh DIR
set -euo pipefail
version=1.66.0
dest=$1
manifest=$dest/node_modules/playwright-core/package.json
if [[ -f $manifest ]] && grep -q "\"version\": \"$version\"" "$manifest"; then
  exit 0
fi
mkdir -p "$dest"
if ! out=$(cd "$dest" && npm install --no-audit --no-fund --no-save --ignore-scripts --loglevel=error "playwright-core@$version" 2>&1); then
  echo "fetch_playwright.sh: npm could not install playwright-core@$version:" >&2
  grep -m2 -iE 'err|code' <<<"$out" >&2 || head -n2 <<<"$out" >&2
  exit 1
fi
