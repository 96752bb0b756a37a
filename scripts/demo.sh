#!/usr/bin/env bash
# Installs what is missing, builds, and runs the host's demonstration of the module. The build is
# one line ("building zelhost ... done"); its whole output is shown only when it fails.
set -euo pipefail
cd "$(dirname "$0")/.."
log=$(mktemp "${TMPDIR:-/tmp}/zelhost-build.XXXXXX")
trap 'rm -f "$log"' EXIT
printf 'building zelhost ... '
if ! bash scripts/build.sh debug >"$log" 2>&1; then
    echo "failed:"
    cat "$log" >&2
    exit 1
fi
echo done
rm -f "$log"
trap - EXIT
exec build/debug/bin/zelhost demo "$@"
