#!/usr/bin/env bash
# Runs a command inside a private desktop session for the tests: a virtual display (Xvfb), a
# private D-Bus session bus, and an unlocked keyring of its own on that bus.
set -euo pipefail
if [ -z "${VANTORA_SESSAO:-}" ]; then
  export VANTORA_SESSAO=1
  exec xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- "$0" "$@"
fi

# Inside the session.
for programa in gnome-keyring-daemon secret-tool dbus-send; do
  command -v "$programa" >/dev/null ||
    { echo "sessao_teste.sh: $programa is missing (run scripts/instalar.sh)" >&2; exit 1; }
done

# The keyring always gets fresh folders: a keyring already on the machine
# (another password, a locked login keyring) must never be the one the tests talk to.
sessao="$(mktemp -d "${TMPDIR:-/tmp}/vantora-sessao-XXXXXX")"
mkdir -m 700 "$sessao/dados" "$sessao/execucao"
export XDG_DATA_HOME="$sessao/dados" XDG_RUNTIME_DIR="$sessao/execucao"

# Our own daemon, in the foreground so that we hold its pid; the password only guards this
# throw-away keyring. A test that restarts it (core/sessao/sessao_desktop.py chaveiro) finds the
# folder, the password and the pid here, and leaves the new pid in the same file.
export VANTORA_SESSAO_PASTA="$sessao" VANTORA_CHAVEIRO_SENHA=teste
printf '%s' "$VANTORA_CHAVEIRO_SENHA" | gnome-keyring-daemon --foreground --unlock \
  --components=secrets >"$sessao/chaveiro.log" 2>&1 &
chaveiro=$!
echo "$chaveiro" >"$sessao/chaveiro.pid"
terminar() {
  kill "$chaveiro" 2>/dev/null || true
  wait "$chaveiro" 2>/dev/null || true
  atual="$(cat "$sessao/chaveiro.pid" 2>/dev/null || true)"
  if [ -n "$atual" ] && [ "$atual" != "$chaveiro" ] &&
    grep -qs '^gnome-keyring' "/proc/$atual/comm"; then
    kill "$atual" 2>/dev/null || true
  fi
  rm -rf "$sessao"
}
trap terminar EXIT

falhar() {
  echo "sessao_teste.sh: $1" >&2
  echo "--- gnome-keyring-daemon:" >&2
  cat "$sessao/chaveiro.log" >&2 || true
  exit 1
}

# Wait for the daemon to own the Secret Service name before anything talks to it: asking
# earlier would make the bus start a second, locked daemon on its own.
tem_dono() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
    grep -q 'boolean true'
}
for _ in $(seq 200); do
  tem_dono && break
  kill -0 "$chaveiro" 2>/dev/null || falhar "gnome-keyring-daemon ended before it was ready."
  sleep 0.05
done
tem_dono || falhar "gnome-keyring-daemon did not take org.freedesktop.secrets within 10 s."

# Then prove the default collection is unlocked and usable: store, read back, delete a probe.
sonda=""
for _ in $(seq 50); do
  if printf 'sonda' | timeout 10 secret-tool store --label=sonda vantora-sonda sessao 2>/dev/null &&
    [ "$(timeout 10 secret-tool lookup vantora-sonda sessao 2>/dev/null)" = sonda ]; then
    sonda=1
    break
  fi
  sleep 0.1
done
timeout 10 secret-tool clear vantora-sonda sessao 2>/dev/null || true
[ -n "$sonda" ] || falhar "the keyring does not store and read back a secret."

# A tray registry (StatusNotifierWatcher) on this bus: the status items and their menus are then
# exported over D-Bus, where the desktop tests read and click them. It ends with the bus.
SESSAO_PY="$(cd "$(dirname "$0")/.." && pwd)/core/sessao/sessao_desktop.py"
/usr/bin/python3 -c 'import gi' 2>/dev/null || falhar "Debian's python3-gi is missing (run scripts/instalar.sh)."
/usr/bin/python3 "$SESSAO_PY" vigiar &
for _ in $(seq 100); do
  /usr/bin/python3 "$SESSAO_PY" pronto && break
  sleep 0.1
done

set +e
"$@"
codigo=$?
set -e
exit "$codigo"
