#!/usr/bin/env bash
# Installs what is needed, builds, and runs the application. It lives in the tray: no window
# opens at start. Ctrl-C, closing the terminal or `kill` end it as its menu's "Sair" does (the
# collector child is stopped too); a second run hands over to the one already running.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/instalar.sh
bash scripts/compilar.sh
# Standard input from /dev/null: the application never reads the terminal, so it can also be
# sent to the background (`bash scripts/rodar.sh &`) without being stopped by it.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "rodar.sh: sem tela (DISPLAY ou WAYLAND_DISPLAY): rodando numa tela virtual (xvfb-run)" >&2
  exec xvfb-run -a build/Vantora/vantora </dev/null
fi
exec build/Vantora/vantora </dev/null
