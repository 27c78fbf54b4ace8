#!/usr/bin/env bash
# Runs a command on a session bus of its own, with a tray registry on it, so that a test may stop
# that bus, or hold a desktop service's name on it, for as long as it needs without holding back
# the tests beside it on the session's bus. The bus ends with the command.
set -euo pipefail
if [ -z "${VANTORA_BARRAMENTO_PROPRIO:-}" ]; then
  export VANTORA_BARRAMENTO_PROPRIO=1
  exec dbus-run-session -- bash "$0" "$@"
fi
SESSAO_PY="$(cd "$(dirname "$0")/../../sessao" && pwd)/sessao_desktop.py"
/usr/bin/python3 "$SESSAO_PY" vigiar &
vigia=$!
trap 'kill "$vigia" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  /usr/bin/python3 "$SESSAO_PY" pronto && break
  sleep 0.1
done
set +e
"$@"
codigo=$?
set -e
exit "$codigo"
