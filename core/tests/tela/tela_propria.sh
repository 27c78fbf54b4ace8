#!/usr/bin/env bash
# Runs a command on a virtual display of its own, so that its windows and screenshots never meet
# those of tests running beside it. The display server picks a free number itself.
set -euo pipefail
numero="$(mktemp)"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$numero" >/dev/null 2>&1 &
servidor=$!
terminar() {
  kill "$servidor" 2>/dev/null || true
  wait "$servidor" 2>/dev/null || true
  rm -f "$numero"
}
trap terminar EXIT
for _ in $(seq 200); do
  [ -s "$numero" ] && break
  kill -0 "$servidor" 2>/dev/null || { echo "tela_propria.sh: Xvfb did not start" >&2; exit 1; }
  sleep 0.05
done
[ -s "$numero" ] || { echo "tela_propria.sh: Xvfb gave no display within 10 s" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$numero")"
set +e
"$@"
codigo=$?
set -e
exit "$codigo"
