#!/usr/bin/env bash
# Installs what building and running need (not the tests' packages), builds the application
# folder (build/Vantora/) and runs the application. It lives in the tray: no window opens at
# start. Ctrl-C, closing the terminal or `kill` end it as its menu's "Sair" does (the collector
# child is stopped too); a second run hands over to the one already running.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/instalar.sh aplicativo

# Only what runs is built: the programs of the application folder and its icons. A first
# run configures build/ as the test command does (Release) but without warnings as errors, so
# that a newer compiler's warning never stops it, and without the tests, whose packages it did
# not install; a build/ that is already there is used as it is configured, so nothing the test
# command built there is built again.
if [ -f build/CMakeCache.txt ]; then
  cmake -S . -B build >/dev/null
else
  cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVANTORA_TESTES=OFF >/dev/null
fi
cmake --build build -j "$(nproc)" --target vantora vantora-janelas vantora-atualizador \
  vantora-collector icones_app

# Standard input from /dev/null: the application never reads the terminal, so it can also be
# sent to the background (`bash scripts/rodar.sh &`) without being stopped by it.
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build/Vantora/vantora </dev/null
fi

echo "rodar.sh: sem tela (DISPLAY ou WAYLAND_DISPLAY): rodando numa tela virtual (xvfb-run)" >&2
# xvfb-run runs the application as its child and ends its X server only once that child has
# ended, while a signal sent to xvfb-run itself would end it alone and leave both running. So
# this script stays, and hands each signal it gets to the application. xvfb-run runs in a
# process group of its own: Ctrl-C reaches this script only, never the X server under the
# application's feet.
set -m
xvfb-run -a build/Vantora/vantora </dev/null &
set +m
xvfb=$!

# shellcheck disable=SC2317  # run by the traps below
passar_sinal() {
  local app=""
  # A signal during the X server's start waits for the application to be there.
  while [ -z "$app" ] && kill -0 "$xvfb" 2>/dev/null; do
    app="$(pgrep -P "$xvfb" -x vantora || true)"
    [ -n "$app" ] || sleep 0.1
  done
  [ -z "$app" ] || kill -s "$1" "$app" 2>/dev/null || true
}
trap 'passar_sinal TERM' TERM
trap 'passar_sinal INT' INT
trap 'passar_sinal HUP' HUP

# A trapped signal interrupts `wait`; xvfb-run's own status (the application's) comes once it
# has ended.
while kill -0 "$xvfb" 2>/dev/null; do
  wait "$xvfb" || true
done
set +e
wait "$xvfb"
exit $?
