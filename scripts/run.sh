#!/usr/bin/env bash
# Installs what the project needs, builds it and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh release
exec ./build/app/zylosrvr "$@"
