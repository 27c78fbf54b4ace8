#!/usr/bin/env bash
# Installs on Debian what the project needs, in two parts:
#
#   bash scripts/instalar.sh aplicativo   # building and running the application (the run command)
#   bash scripts/instalar.sh              # that, and what the checks and the tests add
#
# Quick when all is already there: apt and npm are only called for what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

# Building and running the application.
APLICATIVO=(
  # build
  build-essential cmake pkg-config
  # libraries of the core and the desktop platform
  nlohmann-json3-dev libcurl4-openssl-dev libsodium-dev libbrotli-dev libarchive-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libnotify-dev libsecret-1-dev
  # a font with the symbols the pages use (ⓘ) that the default fonts lack
  fonts-symbola
  # the certificates the update helper checks its HTTPS servers against
  ca-certificates
  # without a display: the virtual one of xvfb-run, the session bus the desktop starts on
  # demand (dbus-launch), and pgrep, with which the run command finds the application under it
  xvfb xauth dbus dbus-x11 procps
  # the accessibility bus GTK asks for at start (without it, a warning at every start)
  at-spi2-core
)

# What the checks and the tests add.
TESTES=(
  # the source checks: include cycles, formatting, lint, and the tracked files
  git python3 clang-format clang-tidy
  # the sanitizer build and the fuzz targets (clang with its libFuzzer and sanitizer runtimes)
  clang libclang-rt-dev
  # the C++ tests, the signing peer and the HTTPS server of the update tests
  googletest libgtest-dev libgmock-dev minisign openssl
  # the tests' desktop session: its keyring and tray registry, screenshots
  gnome-keyring libsecret-tools python3-gi gir1.2-glib-2.0 imagemagick x11-apps
  # a real tray host for the status item's test on light and dark panels
  xfce4-panel xfconf
  # page tests
  chromium
)

case "${1:-}" in
  aplicativo) pacotes=("${APLICATIVO[@]}") ;;
  "") pacotes=("${APLICATIVO[@]}" "${TESTES[@]}") ;;
  *)
    echo "instalar.sh: parte desconhecida: $1 (uso: instalar.sh [aplicativo])" >&2
    exit 2
    ;;
esac

falta=()
for p in "${pacotes[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || falta+=("$p")
done
# Node and npm run the page tests; a node from elsewhere than Debian serves as well.
if [ -z "${1:-}" ] && { ! command -v node >/dev/null || ! command -v npm >/dev/null; }; then
  falta+=(nodejs npm)
fi
if [ ${#falta[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${falta[@]}"
fi

# npm packages of the page tests, as the lock file pins them: playwright-core drives Debian's
# chromium (never a downloaded browser).
if [ -z "${1:-}" ] && [ -f tests/paginas/package.json ]; then
  if [ ! -d tests/paginas/node_modules/playwright-core ]; then
    (cd tests/paginas && npm ci --no-audit --no-fund)
  fi
fi
