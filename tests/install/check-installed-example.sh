#!/usr/bin/env bash
# Installs a build into a temporary prefix and builds and runs the example against it alone.
# Arguments: build folder, example source, C++ compiler, sanitizers (may be empty).
set -euo pipefail
build=$1 example=$2 cxx=$3 sanitize=${4:-}

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

flags=()
if [ -n "$sanitize" ]; then
  flags+=("-fsanitize=${sanitize//;/,}")
fi

# Only the installed tree: no source or build folder on any search path.
"$cxx" -std=c++20 -Wall -Wextra -Werror "${flags[@]}" \
  -I "$prefix/include/zelStoragePlugin" "$example" -o "$prefix/example" \
  -L "$prefix/lib" -Wl,-rpath,"$prefix/lib" \
  -lzelStoragePlugin -lnxzelclient -lnxsrvis -lxerces-c

"$prefix/example"
