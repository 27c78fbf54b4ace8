#!/usr/bin/env bash
# Installs what is needed, builds, and runs the application.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/instalar.sh
bash scripts/compilar.sh
exec build/Vantora/vantora
