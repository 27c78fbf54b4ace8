#!/usr/bin/env bash
# Runs the fuzz targets of core/fuzz/ (built by scripts/sanitizar.sh into build-fuzz/ at -O1,
# under AddressSanitizer and UndefinedBehaviorSanitizer) and prints, per target, the inputs run,
# the coverage reached and the crashes found.
#
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]
#
# SECONDS (default 60) is each target's fuzzing time; 0 only replays the seed corpus. Without
# TARGET, every target runs. PARALELO targets run at once (default: half the cores, at most 4).
# What a target learns stays in build-fuzz/fuzz/<target>/corpus/ for the next run; a crashing
# input is written to build-fuzz/fuzz/<target>/achados/ (add it to core/fuzz/corpus/<target>/
# once mended). Exits 1 when a target crashed.
set -euo pipefail
cd "$(dirname "$0")/.."

segundos=${1:-60}
shift || true
export PASTA=${PASTA:-build-fuzz} OTIMIZACAO=${OTIMIZACAO:--O1}
compilacao=$(mktemp)
trap 'rm -f "$compilacao"' EXIT
bash scripts/sanitizar.sh compilar >"$compilacao" 2>&1 || { cat "$compilacao" >&2; exit 1; }

alvos=("$@")
if [ ${#alvos[@]} -eq 0 ]; then
  for d in core/fuzz/corpus/*/; do alvos+=("$(basename "$d")"); done
fi
nucleos=$(nproc)
paralelo=${PARALELO:-$(((nucleos / 2) < 1 ? 1 : ((nucleos / 2) > 4 ? 4 : nucleos / 2)))}

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

# One target: replays or fuzzes, then writes "runs coverage crashes" to its summary file.
rodar_alvo() {
  local alvo=$1 segundos=$2
  local bin=$PASTA/core/fuzz/$alvo semente=core/fuzz/corpus/$alvo pasta=$PASTA/fuzz/$alvo
  mkdir -p "$pasta/corpus" "$pasta/achados"
  local marca=$pasta/inicio log=$pasta/ultimo.log
  touch "$marca"
  if [ "$segundos" -eq 0 ]; then
    # Each seed once, nothing learnt.
    "$bin" -runs=0 -timeout=30 -artifact_prefix="$pasta/achados/" "$semente" >"$log" 2>&1 || true
  else
    "$bin" -max_total_time="$segundos" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$pasta/achados/" "$pasta/corpus" "$semente" >"$log" 2>&1 || true
  fi
  local execucoes cobertura falhas
  execucoes=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  [ -n "$execucoes" ] || execucoes=$(grep -ao '^#[0-9]*' "$log" | tail -1 | tr -d '#')
  cobertura=$(grep -ao 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  falhas=$(find "$pasta/achados" -type f -newer "$marca" | wc -l)
  # A run that ended without libFuzzer's last line crashed in a way that left no input behind.
  if [ "$falhas" -eq 0 ] && ! grep -aq 'DONE\|Done [0-9]* runs' "$log"; then falhas=1; fi
  echo "${execucoes:-0} ${cobertura:-0} $falhas" >"$pasta/resumo"
}

em_curso=0
for alvo in "${alvos[@]}"; do
  [ -x "$PASTA/core/fuzz/$alvo" ] || { echo "fuzz: no target $alvo" >&2; exit 2; }
  rodar_alvo "$alvo" "$segundos" &
  em_curso=$((em_curso + 1))
  if [ "$em_curso" -ge "$paralelo" ]; then
    wait -n
    em_curso=$((em_curso - 1))
  fi
done
wait

if [ "$segundos" -eq 0 ]; then echo "corpus replay"; else echo "fuzzing, ${segundos}s per target"; fi
printf '%-22s %12s %10s %8s\n' target runs coverage crashes
total_falhas=0
for alvo in "${alvos[@]}"; do
  read -r execucoes cobertura falhas <"$PASTA/fuzz/$alvo/resumo"
  printf '%-22s %12s %10s %8s\n' "$alvo" "$execucoes" "$cobertura" "$falhas"
  if [ "$falhas" -gt 0 ]; then
    total_falhas=$((total_falhas + falhas))
    echo "  log: $PASTA/fuzz/$alvo/ultimo.log" >&2
    find "$PASTA/fuzz/$alvo/achados" -type f -newer "$PASTA/fuzz/$alvo/inicio" \
      -printf '  input: %p\n' >&2
  fi
done
[ "$total_falhas" -eq 0 ]
