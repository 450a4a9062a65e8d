#!/usr/bin/env bash
# Installs what the project needs, builds it and starts the program.
# The program needs a desktop session, or any X server named in DISPLAY;
# without one it says so in one line and exits with code 1. On a machine
# without a display: "xvfb-run -a bash scripts/run.sh", or
# "QT_QPA_PLATFORM=vnc bash scripts/run.sh" and a VNC viewer on port 5900.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh release
exec ./build/app/zylosrvr "$@"
