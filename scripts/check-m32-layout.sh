#!/usr/bin/env bash
# Compiles the module's version record as a 32-bit object, where its compile-time layout checks
# apply, unoptimised and optimised: an optimised build must keep the text block too.
set -euo pipefail
cd "$(dirname "$0")/.."

source_file=module/ZelModuleVersion.cpp
cxx=${CXX:-g++}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# compile NAME DEFINITION...: 32-bit objects from the record's source with
# the given build values, at -O0 and -O2, then a look for the text block in
# each.
compile() {
    local name=$1
    shift
    local marker
    marker=$(printf 'NXVI Magic Signiture=-\001l\002o\003V\004E%%.\n')
    local level
    for level in -O0 -O2; do
        "$cxx" -m32 -std=c++20 "$level" -Wall -Wextra -Wpedantic -Wshadow -Wformat=2 \
            -Wformat-security -Werror -fPIC -fvisibility=hidden -Imodule/include \
            "$@" -c "$source_file" -o "$work/$name$level.o"
        if ! LC_ALL=C grep -aqF -- "$marker" "$work/$name$level.o"; then
            echo "check-m32-layout: $name $level: the version text block is missing from the object" >&2
            exit 1
        fi
        echo "check-m32-layout: $name $level: ok"
    done
}

compile release-values \
    -DZEL_PROJECT_VERSION='"1.0.0"' -DZEL_PROJECT_VERSION_MAJOR=1 \
    -DZEL_PROJECT_VERSION_MINOR=0 -DZEL_PROJECT_VERSION_PATCH=0 \
    -DZEL_BUILD_TYPE='"Release"' -DZEL_COMPILER='"GNU 12.2.0"' \
    -DZEL_SYSTEM_PROCESSOR='"i686"' -DZEL_XERCES_VERSION='"3.2.4"'

# Empty values: no patch number, no build type, no Xerces-C version.
compile empty-values \
    -DZEL_PROJECT_VERSION='"4293.999"' -DZEL_PROJECT_VERSION_MAJOR=4293 \
    -DZEL_PROJECT_VERSION_MINOR=999 -DZEL_PROJECT_VERSION_PATCH= \
    -DZEL_BUILD_TYPE='""' -DZEL_COMPILER='"GNU 12.2.0"' \
    -DZEL_SYSTEM_PROCESSOR='"i686"' -DZEL_XERCES_VERSION='""'
