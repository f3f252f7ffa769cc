#!/usr/bin/env bash
# Installs the cloud OCR service's own Node.js SDK into DIR/node_modules, for the test that
# drives it against the local service. A second run with it in place is a no-op.
# Usage: local_ocr/fetch_sdk.sh DIR
set -euo pipefail
package=baidu-aip-sdk@4.16.16
dest=$1
if [[ -f $dest/node_modules/baidu-aip-sdk/package.json ]] &&
  grep -q '"version": "4.16.16"' "$dest/node_modules/baidu-aip-sdk/package.json"; then
  exit 0
fi
mkdir -p "$dest"
if ! out=$(cd "$dest" && npm install --no-audit --no-fund --no-save --loglevel=error "$package" 2>&1); then
  echo "fetch_sdk.sh: npm could not install $package:" >&2
  grep -m2 -iE 'err|code' <<<"$out" >&2 || head -n2 <<<"$out" >&2
  exit 1
fi
