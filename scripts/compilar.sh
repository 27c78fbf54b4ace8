#!/usr/bin/env bash
# Configures and builds everything into build/ (the application folder is build/Vantora/) as CI
# does: the optimised build, so that warnings only the optimiser sees are caught too, with
# warnings as errors, and with the tests, so that a missing GoogleTest fails the configure.
# TIPO_BUILD picks another build type; `compilar.sh configurar` only configures (the lint needs
# build/compile_commands.json, not the build).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE="${TIPO_BUILD:-Release}" -DVANTORA_WERROR=ON \
  -DVANTORA_TESTES=ON >/dev/null
[ "${1:-}" = configurar ] && exit 0
cmake --build build -j "$(nproc)"
