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
exec "$@"
