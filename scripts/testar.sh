#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the core's and the desktop's C++ tests
# (under a virtual display with a private D-Bus and keyring) and the pages' browser tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/instalar.sh
bash scripts/compilar.sh
if [ -f tests/paginas/package.json ]; then
  (cd tests/paginas && node --test)
fi
bash scripts/sessao_teste.sh ctest --test-dir build --output-on-failure --parallel "$(nproc)"
bash scripts/sanitizar.sh
