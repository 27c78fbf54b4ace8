#!/usr/bin/env bash
# The source checks, quickest first, so that a failure shows before the build: no include cycle
# between the files of one source folder (scripts/conferir_includes.py), every C++ file of the
# repository formatted as .clang-format says, then clang-tidy with the checks of .clang-tidy over
# the .cpp files of core/src and core/coletor_substituto, every finding an error. The lint reads
# build/compile_commands.json: build/ is configured as scripts/compilar.sh does, nothing built.
#
#   bash scripts/conferir_fontes.sh          # all three (CI)
#   bash scripts/conferir_fontes.sh rapido   # without the lint: a few seconds
#
# The include graph of one folder: python3 scripts/conferir_includes.py --grafo core/src/nucleo
set -euo pipefail
cd "$(dirname "$0")/.."

# Every C++ file of the repository: the tracked ones and new ones not ignored (build folders
# and installed packages are).
arquivos_cpp() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard -- "$@"
  else
    find core -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' \) -print0
  fi
}

echo "== include cycles"
python3 scripts/conferir_includes.py

echo "== formatting"
arquivos_cpp '*.cpp' '*.hpp' '*.h' '*.cc' | xargs -0 -r clang-format --dry-run --Werror

[ "${1:-}" = rapido ] && exit 0

echo "== lint (clang-tidy)"
bash scripts/compilar.sh configurar
inicio=$SECONDS
# One clang-tidy per file, as many at once as there are cores; only the findings are printed.
arquivos_cpp 'core/src/*.cpp' 'core/coletor_substituto/*.cpp' |
  xargs -0 -r -n 1 -P "$(nproc)" bash -c '
    saida=$(clang-tidy -p build --quiet "$0" 2>&1); codigo=$?
    grep -vE "^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$" <<<"$saida" || true
    exit $((codigo != 0))'
echo "lint: no findings ($((SECONDS - inicio)) s)"
