#!/usr/bin/env bash
# CI: the README's run command as a newcomer runs it. In a fresh copy of the sources (the files
# git tracks, as they are now), without a display, so through its virtual display: it must
# build, start, write its log's first line, stay up, and end on SIGTERM with the application's
# own status for it and nothing it started left running. Then the same in this checkout, whose
# build/ the test command has just built: nothing may be built again and build/ keeps its
# configuration. Each run gets a throw-away HOME, so the real one is never touched.
set -euo pipefail
cd "$(dirname "$0")/.."
raiz="$PWD"

# Seconds the application must stay up once it has started.
SEGUNDOS_DE_PE="${SEGUNDOS_DE_PE:-4}"

tmp="$(mktemp -d "${TMPDIR:-/tmp}/vantora-rodar-XXXXXX")"
trap 'rm -rf "$tmp"' EXIT

falhar() {
  echo "conferir_rodar.sh: $1" >&2
  if [ -n "${saida:-}" ] && [ -f "$saida" ]; then
    echo "--- saída de rodar.sh:" >&2
    tail -n 60 "$saida" >&2
  fi
  exit 1
}

# The processes of one run: every process carries the run's mark in its environment, the
# session bus and the keyring the desktop starts on demand included.
processos_da_marca() {
  grep -lzxF "VANTORA_CONFERENCIA=$1" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3 || true
}

# Runs scripts/rodar.sh of the folder $1 as a newcomer would and checks its whole life.
experimentar() {
  local pasta="$1" nome="$2"
  local home="$tmp/home-$nome" marca="$tmp/$nome"
  saida="$tmp/saida-$nome.txt"
  mkdir -p "$home" "$tmp/execucao-$nome"
  chmod 700 "$tmp/execucao-$nome"
  local log="$home/.local/state/vantora/vantora-app.log"

  env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
    HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_CACHE_HOME="$home/.cache" XDG_STATE_HOME="$home/.local/state" \
    XDG_RUNTIME_DIR="$tmp/execucao-$nome" VANTORA_CONFERENCIA="$marca" \
    bash "$pasta/scripts/rodar.sh" </dev/null >"$saida" 2>&1 &
  local rodar=$!

  # The build comes first: the log's first line may take as long as that.
  until [ -s "$log" ]; do
    if ! kill -0 "$rodar" 2>/dev/null; then
      wait "$rodar" && codigo=0 || codigo=$?
      falhar "$nome: rodar.sh terminou ($codigo) antes da primeira linha do log."
    fi
    sleep 0.5
  done
  echo "conferir_rodar.sh: $nome: no ar; log: $(head -n 1 "$log")"

  sleep "$SEGUNDOS_DE_PE"
  kill -0 "$rodar" 2>/dev/null || falhar "$nome: rodar.sh não ficou de pé."
  local p app=""
  for p in $(processos_da_marca "$marca"); do
    [ "$(cat "/proc/$p/comm" 2>/dev/null)" = vantora ] && app="$p"
  done
  [ -n "$app" ] || falhar "$nome: o aplicativo não está rodando."

  kill -TERM "$rodar"
  local prazo=$((SECONDS + 30))
  while kill -0 "$rodar" 2>/dev/null && [ "$SECONDS" -lt "$prazo" ]; do sleep 0.2; done
  if kill -0 "$rodar" 2>/dev/null; then
    kill -KILL "$rodar" 2>/dev/null || true
    falhar "$nome: rodar.sh não terminou 30 s depois do SIGTERM."
  fi
  # The application ends on SIGTERM as on "Sair", with the status 128 + 15 that tells why.
  wait "$rodar" && codigo=0 || codigo=$?
  [ "$codigo" -eq 143 ] || falhar "$nome: rodar.sh terminou com $codigo depois do SIGTERM."

  # What the desktop started on demand (its session bus with its services) ends with the X
  # server, a little later.
  local sobra
  prazo=$((SECONDS + 20))
  while sobra="$(processos_da_marca "$marca")" && [ -n "$sobra" ] && [ "$SECONDS" -lt "$prazo" ]; do
    sleep 0.5
  done
  if [ -n "$sobra" ]; then
    # shellcheck disable=SC2086  # one pid a word
    ps -o pid,ppid,args -p "$(echo $sobra | tr ' ' ,)" >&2 || true
    # shellcheck disable=SC2086
    kill -KILL $sobra 2>/dev/null || true
    falhar "$nome: processos ficaram rodando depois do fim."
  fi
  echo "conferir_rodar.sh: $nome: terminou bem com SIGTERM"
}

# 1. A fresh copy, as after `git clone`.
copia="$tmp/copia"
mkdir "$copia"
git -C "$raiz" ls-files -z | (cd "$raiz" && tar --null -T - -cf -) | tar -xf - -C "$copia"
experimentar "$copia" copia
for programa in vantora-janelas vantora-atualizador vantora-collector; do
  [ -x "$copia/build/Vantora/$programa" ] ||
    falhar "copia: a pasta do aplicativo não tem $programa."
done
[ -d "$copia/build/Vantora/icons" ] || falhar "copia: a pasta do aplicativo não tem icons/."
[ ! -e "$copia/build/core/testes_core" ] || falhar "copia: rodar.sh construiu os testes também."
rm -rf "$copia"

# 2. This checkout, right after the test command's build.
if [ -f build/CMakeCache.txt ]; then
  configuracao() { grep -E '^(CMAKE_BUILD_TYPE|VANTORA_WERROR):' build/CMakeCache.txt; }
  antes="$(configuracao)"
  touch "$tmp/marco"
  sleep 1
  experimentar "$raiz" checkout
  [ "$(configuracao)" = "$antes" ] || falhar "checkout: rodar.sh mudou a configuração de build/."
  reconstruido="$(find build -newer "$tmp/marco" -type f \
    \( -name '*.o' -o -name '*.a' -o -path 'build/Vantora/*' \) -print -quit)"
  [ -z "$reconstruido" ] || falhar "checkout: rodar.sh construiu de novo: $reconstruido"
fi
