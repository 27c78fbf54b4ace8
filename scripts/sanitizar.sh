#!/usr/bin/env bash
# The sanitizer build in build-san/ (clang): the core, the in-memory backend, the stand-in
# collector, the core tests and the fuzz targets, under AddressSanitizer and
# UndefinedBehaviorSanitizer (no desktop backend: no GTK or WebKit code). Runs the core tests,
# replays every fuzz target's seed corpus, then fuzzes each for FUZZ_SEGUNDOS (default 15;
# 0: none).
#
#   bash scripts/sanitizar.sh            # what CI runs
#   bash scripts/sanitizar.sh compilar   # only configure and build
set -euo pipefail
cd "$(dirname "$0")/.."

# -O1 with line tables only: sanitizer reports name file and line, and the build stays short.
CC=clang CXX=clang++ cmake -S . -B build-san -DVANTORA_SANITIZAR=ON -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS_DEBUG="-O1 -gline-tables-only" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" \
  >/dev/null
# Only what runs here: the desktop backend and the application are left out.
cmake --build build-san -j "$(nproc)" --target testes_core alvos_fuzz
[ "${1:-}" = compilar ] && exit 0

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
ctest --test-dir build-san -L core --output-on-failure --parallel "$(nproc)"
paralelo=$(($(nproc) < 4 ? $(nproc) : 4))
PARALELO=$paralelo bash scripts/fuzz.sh 0
segundos=${FUZZ_SEGUNDOS:-15}
if [ "$segundos" -gt 0 ]; then
  PARALELO=$paralelo bash scripts/fuzz.sh "$segundos"
fi
