#!/usr/bin/env bash
# Kills zelhost serve with SIGKILL at random points under 16 writing clients, 50 times (the debug
# suite does 5): every acknowledged write stored, the database sound, the next start serving.
# Needs a debug build (cmake --preset debug && cmake --build --preset debug -j 4).
#
#   ZEL_SERVER_KILLS  kills (default 50)
#   ZEL_KILL_SEED     repeats the kill points of an earlier run
set -euo pipefail
cd "$(dirname "$0")/.."
test_program=build/debug/bin/zelServerKillTest
if [ ! -x "$test_program" ]; then
  echo "reliability-kills: $test_program is not built; build the debug preset first" >&2
  exit 1
fi
ZEL_SERVER_KILLS=${ZEL_SERVER_KILLS:-50} "$test_program" --gtest_brief=1
