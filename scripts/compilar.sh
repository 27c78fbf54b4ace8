#!/usr/bin/env bash
# Configures and builds everything into build/ (the application folder is build/Vantora/), with
# warnings as errors. TIPO_BUILD picks the build type (RelWithDebInfo unless given).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE="${TIPO_BUILD:-RelWithDebInfo}" \
  -DVANTORA_WERROR=ON >/dev/null
cmake --build build -j "$(nproc)"
