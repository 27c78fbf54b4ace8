#!/usr/bin/env bash
# Installs everything the build, the application and the tests need on Debian.
# Quick when all is already there: apt and npm are only called for what is missing.
# `instalar.sh aplicativo` (the run command) leaves out the page tests' npm packages: running the
# application needs no registry but Debian's.
set -euo pipefail
cd "$(dirname "$0")/.."

PACOTES=(
  # build
  build-essential cmake pkg-config git
  # the source checks: include cycles, formatting, lint
  python3 clang-format clang-tidy
  # the sanitizer build and the fuzz targets (clang with its libFuzzer and sanitizer runtimes)
  clang libclang-rt-dev
  # libraries of the core and the desktop platform
  nlohmann-json3-dev libcurl4-openssl-dev libsodium-dev libbrotli-dev libarchive-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libnotify-dev libsecret-1-dev
  # a font with the symbols the pages use (ⓘ) that the default fonts lack
  fonts-symbola
  # tests
  googletest libgtest-dev libgmock-dev minisign
  xvfb xauth dbus dbus-x11 at-spi2-core gnome-keyring libsecret-tools python3-gi gir1.2-glib-2.0
  openssl imagemagick x11-apps procps
  # a real tray host for the status item's test on light and dark panels
  xfce4-panel xfconf
  # page tests
  chromium
)

falta=()
for p in "${PACOTES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || falta+=("$p")
done
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  falta+=(nodejs npm)
fi
if [ ${#falta[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${falta[@]}"
fi

# npm packages of the page tests, as the lock file pins them: playwright-core drives Debian's
# chromium (never a downloaded browser).
if [ "${1:-}" != aplicativo ] && [ -f tests/paginas/package.json ]; then
  if [ ! -d tests/paginas/node_modules/playwright-core ]; then
    (cd tests/paginas && npm ci --no-audit --no-fund)
  fi
fi
