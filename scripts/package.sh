#!/usr/bin/env bash
# Builds the Debian package of the offline programs on Debian 12, as root: sets up the machine,
# fetches the models, builds in Release in build-package/ and runs CPack. Prints the package's
# path on its last line; install it with `apt install ./<that path>`.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --build-only
bash local_ocr/fetch_models.sh
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DSUBTEXT_MODELS_DIR=/usr/share/subtext/models >/dev/null
cmake --build build-package -j"$(nproc)" --target subtext-batch subtext-serve subtext-local-ocr man_pages
(cd build-package && cpack -G DEB >/dev/null)
ls "$PWD"/build-package/subtext_*_amd64.deb | tail -n 1
