#!/usr/bin/env bash
# CI: the README's run command as a newcomer runs it. In a fresh copy of the sources (the files
# git tracks, as they are now), without a display, so through its virtual display: it must
# build, start, write its log's first line, stay up, and end on SIGTERM with the application's
# own status for it and nothing it started left running. There its install step sees a machine
# with nothing installed, and must ask for no test tool; its build must leave the tests out.
# Then the same in this checkout, whose build/ the test command has just built: nothing may be
# built again and build/ keeps its configuration. Each run gets a throw-away HOME, so the real
# one is never touched.
set -euo pipefail
cd "$(dirname "$0")/.."
raiz="$PWD"

# Seconds the application must stay up once it has started.
SEGUNDOS_DE_PE="${SEGUNDOS_DE_PE:-4}"

# Packages only the checks and the tests use: the run command installs none of them.
FERRAMENTAS_DE_TESTE=(googletest libgtest-dev libgmock-dev clang clang-tidy clang-format
  libclang-rt-dev chromium nodejs npm xfce4-panel xfconf minisign gnome-keyring libsecret-tools
  python3-gi imagemagick x11-apps)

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

# Runs scripts/rodar.sh of the folder $1 as a newcomer would and checks its whole life; $3, if
# given, goes before PATH.
experimentar() {
  local pasta="$1" nome="$2" antes_do_path="${3:-}"
  local home="$tmp/home-$nome" marca="$tmp/$nome"
  saida="$tmp/saida-$nome.txt"
  mkdir -p "$home" "$tmp/execucao-$nome"
  chmod 700 "$tmp/execucao-$nome"
  local log="$home/.local/state/vantora/vantora-app.log"

  env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS \
    HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_CACHE_HOME="$home/.cache" XDG_STATE_HOME="$home/.local/state" \
    XDG_RUNTIME_DIR="$tmp/execucao-$nome" VANTORA_CONFERENCIA="$marca" \
    PATH="${antes_do_path:+$antes_do_path:}$PATH" \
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
# What the run command installs is installed here for real first; then its install step runs as
# on a fresh machine: dpkg-query finds nothing installed, and apt-get (through sudo for a user)
# notes what it is asked for and installs nothing, or ends the run at once if a test tool is
# among it.
bash "$copia/scripts/instalar.sh" aplicativo
falsos="$tmp/falsos"
mkdir "$falsos"
printf '%s\n' "${FERRAMENTAS_DE_TESTE[@]}" >"$falsos/ferramentas"
touch "$falsos/pedidos"
printf '#!/bin/sh\nexit 1\n' >"$falsos/dpkg-query"
printf '#!/bin/sh\nexec "$@"\n' >"$falsos/sudo"
cat >"$falsos/apt-get" <<'FIM'
#!/bin/sh
aqui=$(dirname "$0")
echo "$*" >>"$aqui/pedidos"
for p in "$@"; do
  if grep -qxF -e "$p" "$aqui/ferramentas"; then
    echo "conferir_rodar.sh: a instalação pede $p, que só as conferências e os testes usam." >&2
    exit 1
  fi
done
FIM
chmod +x "$falsos/dpkg-query" "$falsos/sudo" "$falsos/apt-get"
experimentar "$copia" copia "$falsos"
pedido="$(awk '$1 == "install" { for (i = 2; i <= NF; i++) if ($i !~ /^-/) print $i }' \
  "$falsos/pedidos")"
[ -n "$pedido" ] || falhar "copia: rodar.sh não pediu pacote algum a uma máquina sem nada."
quantos="$(wc -l <<<"$pedido")"
echo "conferir_rodar.sh: copia: pede $quantos pacotes a uma máquina nova, nenhum de teste"
# Without the tests the configure refuses to look for GoogleTest, so the copy was built as on a
# machine that does not have it.
grep -qx 'VANTORA_TESTES:STRING=OFF' "$copia/build/CMakeCache.txt" ||
  falhar "copia: rodar.sh configurou build/ com os testes."
for programa in vantora-janelas vantora-atualizador vantora-collector; do
  [ -x "$copia/build/Vantora/$programa" ] ||
    falhar "copia: a pasta do aplicativo não tem $programa."
done
[ -d "$copia/build/Vantora/icons" ] || falhar "copia: a pasta do aplicativo não tem icons/."
[ ! -e "$copia/build/core/testes_core" ] || falhar "copia: rodar.sh construiu os testes também."
rm -rf "$copia"

# 2. This checkout, right after the test command's build.
if [ -f build/CMakeCache.txt ]; then
  configuracao() {
    grep -E '^(CMAKE_BUILD_TYPE|VANTORA_WERROR|VANTORA_TESTES):' build/CMakeCache.txt
  }
  antes="$(configuracao)"
  touch "$tmp/marco"
  sleep 1
  experimentar "$raiz" checkout
  [ "$(configuracao)" = "$antes" ] || falhar "checkout: rodar.sh mudou a configuração de build/."
  reconstruido="$(find build -newer "$tmp/marco" -type f \
    \( -name '*.o' -o -name '*.a' -o -path 'build/Vantora/*' \) -print -quit)"
  [ -z "$reconstruido" ] || falhar "checkout: rodar.sh construiu de novo: $reconstruido"
fi
