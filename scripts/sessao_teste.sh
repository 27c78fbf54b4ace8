#!/usr/bin/env bash
# Runs a command inside a private desktop session for the tests: a virtual display (Xvfb), a
# private D-Bus session bus, and an unlocked keyring on it.
set -euo pipefail
if [ -z "${VANTORA_SESSAO:-}" ]; then
  export VANTORA_SESSAO=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- "$0" "$@"
fi
# Inside the session: an unlocked login keyring (the password is only for this throw-away HOME).
export XDG_DATA_HOME="${XDG_DATA_HOME:-$(mktemp -d)}"
eval "$(printf 'teste\n' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)" || true
export GNOME_KEYRING_CONTROL
# A tray registry (StatusNotifierWatcher) on this bus: the status items and their menus are then
# exported over D-Bus, where the desktop tests read and click them. It ends with the bus.
SESSAO_PY="$(cd "$(dirname "$0")/.." && pwd)/core/tests/desktop/sessao_desktop.py"
if /usr/bin/python3 -c 'import gi' 2>/dev/null; then
  /usr/bin/python3 "$SESSAO_PY" vigiar &
  for _ in $(seq 100); do
    /usr/bin/python3 "$SESSAO_PY" pronto && break
    sleep 0.1
  done
fi
exec "$@"
