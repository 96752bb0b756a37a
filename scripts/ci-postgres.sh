#!/usr/bin/env bash
# CI: the tests on a throw-away PostgreSQL server (labels postgres and postgres-scale) of the debug
# build, where a server that cannot be started is a failure rather than a skip.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh debug
ZEL_REQUIRE_POSTGRES=1 ctest --preset debug -j "$(nproc)" -L '^postgres'
