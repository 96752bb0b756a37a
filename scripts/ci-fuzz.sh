#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer) and runs every fuzz target for a bounded time on a copy
# of its seed corpus and its kept regressions, two targets at a time. A target that finds a crash,
# a leak, a time-out or a broken property fails the step; its log and the reproducer (in base64)
# are printed. The committed corpus is never changed.
#
#   ZEL_FUZZ_SECONDS  seconds per target (default 60)
#   ZEL_FUZZ_JOBS     targets run at once, and build jobs (default 2)
#   ZEL_FUZZ_TARGETS  targets to run, separated by spaces (default: all of fuzz/corpus/)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${ZEL_FUZZ_SECONDS:-60}
jobs=${ZEL_FUZZ_JOBS:-2}
targets=${ZEL_FUZZ_TARGETS:-$(ls fuzz/corpus)}

bash scripts/install-deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs one target; its output goes to $work/<target>.log.
run_target() {
  local target=$1
  local inputs=("$work/$target/corpus")
  mkdir -p "$work/$target/artifacts"
  cp -r "fuzz/corpus/$target" "$work/$target/corpus"
  if [ -d "fuzz/regressions/$target" ]; then
    inputs+=("fuzz/regressions/$target")
  fi
  # The targets' scratch files go to the work folder.
  TMPDIR="$work/$target" "build/fuzz/bin/fuzz_$target" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/$target/artifacts/" "${inputs[@]}" >"$work/$target.log" 2>&1
}

# Prints what a target did; fails when it found something.
report_target() {
  local target=$1 status=$2
  local stats
  stats=$(grep -E '^#[0-9]+.*DONE' "$work/$target.log" | tail -1 || true)
  echo "ci-fuzz: $target: exit $status; ${stats:-no final line}"
  grep -E '^stat::' "$work/$target.log" | sed "s/^/ci-fuzz: $target: /" || true
  if [ "$status" -ne 0 ]; then
    echo "ci-fuzz: $target FAILED; its log:" >&2
    tail -n 80 "$work/$target.log" >&2
    for artifact in "$work/$target/artifacts/"*; do
      [ -f "$artifact" ] || continue
      echo "ci-fuzz: reproducer $(basename "$artifact") (base64; decode into fuzz/regressions/$target/):" >&2
      base64 "$artifact" >&2
    done
    return 1
  fi
}

failed=0
pending=()
for target in $targets; do
  run_target "$target" &
  pending+=("$target:$!")
  if [ ${#pending[@]} -ge "$jobs" ]; then
    entry=${pending[0]}
    pending=("${pending[@]:1}")
    status=0
    wait "${entry#*:}" || status=$?
    report_target "${entry%%:*}" "$status" || failed=1
  fi
done
for entry in "${pending[@]}"; do
  status=0
  wait "${entry#*:}" || status=$?
  report_target "${entry%%:*}" "$status" || failed=1
done

if [ "$failed" -ne 0 ]; then
  echo "ci-fuzz: a fuzz target failed" >&2
  exit 1
fi
echo "ci-fuzz: every target ran ${seconds}s without a finding"
