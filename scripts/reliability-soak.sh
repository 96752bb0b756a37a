#!/usr/bin/env bash
# Runs zelhost serve under a steady mixed read/write load for 10 minutes (the debug suite runs 20 s):
# no failed request, resident memory growing less than 5% after the warm-up. Needs a debug build
# (cmake --preset debug && cmake --build --preset debug -j 4).
#
#   ZEL_SOAK_SECONDS  length in seconds (default 600)
#   ZEL_SOAK_RATE     requests per second (default 200; set it to 80% of the measured maximum)
set -euo pipefail
cd "$(dirname "$0")/.."
test_program=build/debug/bin/zelServerSoakTest
if [ ! -x "$test_program" ]; then
  echo "reliability-soak: $test_program is not built; build the debug preset first" >&2
  exit 1
fi
ZEL_SOAK_SECONDS=${ZEL_SOAK_SECONDS:-600} "$test_program" --gtest_brief=1
