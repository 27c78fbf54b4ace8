#!/usr/bin/env bash
# Installs what the application, the checks and the tests need, checks the sources (include
# cycles, formatting, lint), builds, and runs every test: the core's and the desktop's C++ tests
# (under a virtual display with a private D-Bus and keyring), the pages' browser tests and the
# sanitizer build's tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/instalar.sh
bash scripts/conferir_fontes.sh
bash scripts/compilar.sh
if [ -f tests/paginas/package.json ]; then
  (cd tests/paginas && node --test)
fi
bash scripts/sessao_teste.sh ctest --test-dir build --output-on-failure --parallel "$(nproc)"
bash scripts/sanitizar.sh
