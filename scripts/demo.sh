#!/usr/bin/env bash
# Installs what is missing, builds, and runs the host's demonstration of the module.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh debug
exec build/debug/bin/zelhost demo "$@"
