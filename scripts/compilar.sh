#!/usr/bin/env bash
# Configures and builds everything into build/ (the application folder is build/Vantora/).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE="${TIPO_BUILD:-RelWithDebInfo}" >/dev/null
cmake --build build -j "$(nproc)"
