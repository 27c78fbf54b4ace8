#!/usr/bin/env bash
# The sanitizer build (clang): the core, the in-memory platform, the stand-in collector, the core
# tests and the fuzz targets, under AddressSanitizer and UndefinedBehaviorSanitizer (no desktop
# platform: no GTK or WebKit code). Runs the core tests, replays every fuzz target's seed corpus,
# then fuzzes each for FUZZ_SEGUNDOS (default 10; 0: none).
#
#   bash scripts/sanitizar.sh            # what CI runs, in build-san/
#   bash scripts/sanitizar.sh compilar   # only configure and build
#
# PASTA (default build-san) and OTIMIZACAO (default -O0, the shortest build) choose the folder
# and the optimisation; scripts/fuzz.sh builds build-fuzz/ at -O1, where fuzzing runs faster.
set -euo pipefail
cd "$(dirname "$0")/.."
pasta=${PASTA:-build-san}
otimizacao=${OTIMIZACAO:--O0}

# Warnings are errors here too. Line tables only: sanitizer reports name file and line, at
# little cost to the build.
CC=clang CXX=clang++ cmake -S . -B "$pasta" -DVANTORA_SANITIZAR=ON -DVANTORA_WERROR=ON \
  -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_FLAGS_DEBUG="$otimizacao -gline-tables-only" \
  -DCMAKE_CXX_FLAGS_DEBUG="$otimizacao -gline-tables-only" >/dev/null
# Only what runs here: the desktop platform and the application are left out.
cmake --build "$pasta" -j "$(nproc)" --target testes_core vantora-atualizador alvos_fuzz
[ "${1:-}" = compilar ] && exit 0

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
# The application's own executables are not built here: the check of what they link runs in the
# main build.
ctest --test-dir "$pasta" -L core -E 'SoOAjudanteLigaAsBibliotecasDeRedeEDePacotes' \
  --output-on-failure --parallel "$(nproc)"
paralelo=$(($(nproc) < 4 ? $(nproc) : 4))
export PASTA=$pasta OTIMIZACAO=$otimizacao PARALELO=$paralelo
bash scripts/fuzz.sh 0
segundos=${FUZZ_SEGUNDOS:-10}
if [ "$segundos" -gt 0 ]; then
  bash scripts/fuzz.sh "$segundos"
fi
