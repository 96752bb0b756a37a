#!/usr/bin/env bash
# valgrind memcheck of zelhost on the debug build: the demo, each end-to-end command in turn on one
# scratch registry and database, and the C host's load and unload cycles. Any error, and any byte
# definitely, indirectly or possibly lost, fails the run.
#
# Usage: scripts/ci-valgrind.sh [CYCLES]   (CYCLES of the C host, default 50)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
cycles=${1:-50}

bash scripts/build.sh debug >/dev/null
bin=$root/build/debug/bin
module=$root/build/debug/lib/libzelStoragePlugin.so.1
zelhost=$bin/zelhost

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zel-valgrind.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/home" "$scratch/state"
# zelhost's settings point into the scratch folder only.
export HOME=$scratch/home XDG_STATE_HOME=$scratch/state XDG_DATA_HOME=$scratch/data
export ZEL_REGISTRY=$scratch/registry.db ZEL_DB=$scratch/objects.db
unset ZEL_MODULE ZEL_TRACE_LEVEL

memcheck=(valgrind --quiet --error-exitcode=1 --leak-check=full --keep-debuginfo=yes
          --show-leak-kinds=definite,indirect,possible
          --errors-for-leak-kinds=definite,indirect,possible
          --suppressions="$root/scripts/valgrind.supp")

runs=0
failed=0
# Runs one command under memcheck; its output goes to a log that is shown
# only when memcheck or the command fails.
check() {
    local name=$1
    shift
    local log=$scratch/$runs.log
    runs=$((runs + 1))
    if "${memcheck[@]}" --log-file="$log.vg" "$@" >"$log" 2>&1; then
        echo "valgrind: clean: $name"
    else
        failed=$((failed + 1))
        echo "valgrind: FAILED: $name" >&2
        cat "$log" "$log.vg" >&2
    fi
}

started=$(date +%s)
check "zelhost demo" "$zelhost" demo --db "$scratch/demo.db"
check "zelhost register" "$zelhost" register "$module"
check "zelhost classes" "$zelhost" classes
check "zelhost classes --format json" "$zelhost" classes --format json
check "zelhost put examples/objects.xml" "$zelhost" put examples/objects.xml
check "zelhost put --plugin subset" "$zelhost" put --plugin subset examples/objects.xml
check "zelhost list" "$zelhost" list
check "zelhost get" "$zelhost" get
check "zelhost get --plugin subset" "$zelhost" get --plugin subset
listing=$("$zelhost" list --format tsv)
first_id=$(awk -F'\t' 'NR == 2 { print $1 }' <<<"$listing")
check "zelhost delete $first_id" "$zelhost" delete "$first_id"
check "zelhost create CZelFastPass" "$zelhost" create '{8568AEE8-B84B-42AA-8B98-57ECDB2DA133}'
check "zelhost create CZelSubsetDBObject" "$zelhost" create '{4F8C78C5-99C6-4B0C-9116-D9396B84C2B2}'
check "zelhost unregister" "$zelhost" unregister "$module"
# Each cycle also writes and reads one object through each class's plugin.
ZEL_CHOST_ROUND_TRIP=$root/build/debug/lib/libzelCHostRoundTrip.so \
    check "C host, $cycles load, use and unload cycles" "$bin/zelBareCHost" "$module" "$cycles"

echo "valgrind: $(($(date +%s) - started)) s"
echo "valgrind: $((runs - failed)) passed, $failed failed"
[ "$failed" -eq 0 ]
