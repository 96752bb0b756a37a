#!/usr/bin/env bash
# Runs clang-tidy with the root .clang-tidy over the module (srvis/, module/, plugins/), the
# ground-floor helpers (base/), the platform libraries (platform/) and the host (host/), every
# finding an error; exits non-zero on any finding.
# Usage: scripts/check-tidy.sh [BUILD_DIR] (default build/debug, configured and built first);
# ZEL_TIDY_JOBS sets the number of parallel runs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

build_dir=${1:-build/debug}
jobs=${ZEL_TIDY_JOBS:-$(nproc)}
database="$build_dir/compile_commands.json"

for tool in clang-tidy run-clang-tidy; do
    if ! command -v "$tool" >/dev/null; then
        echo "check-tidy: $tool not found; run scripts/install-deps.sh" >&2
        exit 1
    fi
done
if [ ! -f "$database" ]; then
    echo "check-tidy: $database not found; configure and build that folder first" >&2
    exit 1
fi

# clang reads the compile commands that GCC was given: drop the options that
# only GCC knows (they change no code that is checked), and let clang pass
# over GCC's warning options, so none is reported as an error.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sed -e 's/ -fno-gnu-unique\b//g' -e 's/ -fkeep-inline-functions\b//g' "$database" >"$work/compile_commands.json"

# The folders checked, as a pattern on the absolute source paths.
escaped_root=$(printf '%s' "$root" | sed -e 's/[][\.*^$(){}?+|/]/\\&/g')
pattern="^$escaped_root/(base|srvis|module|plugins|platform|host)/"

if ! run-clang-tidy -quiet -j "$jobs" -p "$work" -extra-arg=-Wno-unknown-warning-option \
    "$pattern" >"$work/output" 2>&1; then
    # Only the findings and errors, each once (a header's finding repeats for
    # every file that includes it).
    sed -e 's/\x1b\[[0-9;]*m//g' "$work/output" >"$work/plain"
    grep -E '(warning|error):' "$work/plain" | sort -u >&2 || cat "$work/plain" >&2
    echo "check-tidy: findings above; fix them or suppress one with NOLINT(check): reason" >&2
    exit 1
fi
echo "check-tidy: no findings"
