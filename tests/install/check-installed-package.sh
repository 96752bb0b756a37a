#!/usr/bin/env bash
# Installs a build into a fresh prefix, then builds and runs two consumers in a fresh folder,
# against the installed tree alone: one found through find_package, one through pkg-config.
# Arguments: build folder, consumer sources, example source, C++ compiler, sanitizers (may be
# empty).
set -euo pipefail
build=$1 consumer=$2 example=$3 cxx=$4 sanitize=${5:-}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

# The sources alone, copied away from the source tree.
mkdir "$work/src"
cp "$consumer"/* "$example" "$work/src/"

san_flags=""
if [ -n "$sanitize" ]; then
  san_flags="-fsanitize=${sanitize//;/,}"
fi
libdir=$(find "$prefix" -name 'libzelStoragePlugin.so' -printf '%h\n')
module=$libdir/libzelStoragePlugin.so

# Every installed library carries a versioned SONAME, the name its
# major-version link points to.
for lib in zelStoragePlugin tavo nxsrvis veskx nxzelclient nxzelserver vesk2zel nxzelserverhandlers; do
  soname=$(readelf -d "$libdir/lib$lib.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  if [ "$soname" != "lib$lib.so.1" ] || [ ! -e "$libdir/$soname" ]; then
    echo "lib$lib.so: SONAME '$soname', expected lib$lib.so.1 beside it" >&2
    exit 1
  fi
done

# The manual page and the bash completion are where man and bash-completion look, and the
# installed completion completes a command.
for file in share/man/man1/zelhost.1 share/bash-completion/completions/zelhost; do
  if [ ! -s "$prefix/$file" ]; then
    echo "the install holds no $file" >&2
    exit 1
  fi
done
completed=$(bash -c 'source "$1"; COMP_WORDS=(zelhost pu); COMP_CWORD=1; _zelhost; echo "${COMPREPLY[*]}"' \
  _ "$prefix/share/bash-completion/completions/zelhost")
if [ "$completed" != put ]; then
  echo "the installed completion completes 'zelhost pu' to '$completed', not 'put'" >&2
  exit 1
fi

# The systemd units, the service naming the installed zelhost.
unitdir=$prefix/lib/systemd/system
for unit in zelhost.service zelhost.socket; do
  if [ ! -s "$unitdir/$unit" ]; then
    echo "the install holds no lib/systemd/system/$unit" >&2
    exit 1
  fi
done
if ! grep -qx "ExecStart=$prefix/bin/zelhost serve .*" "$unitdir/zelhost.service" ||
   ! grep -qx 'Type=notify' "$unitdir/zelhost.service"; then
  echo "zelhost.service does not run $prefix/bin/zelhost serve as Type=notify:" >&2
  cat "$unitdir/zelhost.service" >&2
  exit 1
fi

# The installed host runs with the installed libraries, found relative to itself.
env -u LD_LIBRARY_PATH "$prefix/bin/zelhost" help >/dev/null

# The object browser's files are installed, and the installed server serves them at / by
# default, from there.
webdir=$prefix/share/zelStoragePlugin/web
for file in index.html app.js api.js dom.js style.css; do
  if [ ! -s "$webdir/$file" ]; then
    echo "the install holds no share/zelStoragePlugin/web/$file" >&2
    exit 1
  fi
done
mkdir -p "$work/serve/run"
env -u LD_LIBRARY_PATH -u ZEL_MODULE HOME="$work/serve" XDG_STATE_HOME="$work/serve/state" \
  ZEL_REGISTRY="$work/serve/registry.xml" \
  "$prefix/bin/zelhost" --db "$work/serve/objects.db" serve --listen "unix:$work/serve/run/zel.sock" \
  >"$work/serve/out" 2>"$work/serve/err" &
served=$!
for _ in $(seq 100); do
  grep -q '^listening on unix:' "$work/serve/out" 2>/dev/null && break
  sleep 0.1
done
page_ok=1
for target in / /ui/app.js; do
  file=index.html
  [ "$target" = / ] || file=${target#/ui/}
  if ! curl -sf --max-time 10 --unix-socket "$work/serve/run/zel.sock" "http://localhost$target" \
      -o "$work/serve/got" || ! cmp -s "$work/serve/got" "$webdir/$file"; then
    echo "the installed zelhost serve does not answer $target with the installed $file" >&2
    page_ok=0
  fi
done
kill -TERM "$served"
wait "$served" || page_ok=0
if [ "$page_ok" != 1 ]; then
  cat "$work/serve/err" >&2
  exit 1
fi
# With no module named, it loads the installed module, also when it is started
# through a link from another folder.
mkdir "$work/home" "$work/elsewhere"
ln -s "$prefix/bin/zelhost" "$work/elsewhere/zelhost"
for program in "$prefix/bin/zelhost" "$work/elsewhere/zelhost"; do
  (cd "$work/elsewhere" && env -u LD_LIBRARY_PATH -u ZEL_MODULE -u ZEL_TRACE_LEVEL HOME="$work/home" \
    XDG_STATE_HOME="$work/home/state" XDG_DATA_HOME="$work/home/data" \
    "$program" demo --trace 0 >"$work/demo.out")
  # Long lines of the demo go on over lines indented by five spaces.
  sed -z 's/\n     //g' "$work/demo.out" >"$work/demo.joined"
  if ! grep -q "$libdir/libzelStoragePlugin.so" "$work/demo.joined" ||
    ! grep -q "$prefix/share/zelStoragePlugin/examples/objects.xml" "$work/demo.joined"; then
    echo "$program demo did not load the installed module and examples:" >&2
    cat "$work/demo.out" >&2
    exit 1
  fi
done

echo "== find_package"
cmake -S "$work/src" -B "$work/cmake-build" -G Ninja \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF \
  -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror $san_flags" \
  -DCMAKE_EXE_LINKER_FLAGS="$san_flags" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
"$work/cmake-build/zelFrameworkClassesUser"
"$work/cmake-build/zelModuleHeadersUser" "$module"

echo "== pkg-config"
export PKG_CONFIG_PATH=$libdir/pkgconfig
mkdir "$work/pc-build"
# shellcheck disable=SC2046  # the flags are words
"$cxx" -std=c++20 -Wall -Wextra -Werror $san_flags $(pkg-config --cflags zelStoragePlugin) \
  "$work/src/framework_classes.cpp" -o "$work/pc-build/framework_classes" \
  $(pkg-config --libs zelStoragePlugin) -Wl,-rpath,"$(pkg-config --variable=libdir zelStoragePlugin)"
"$work/pc-build/framework_classes"
# The public headers alone need no library: the module is loaded at run time.
# shellcheck disable=SC2046
"$cxx" -std=c++20 -Wall -Wextra -Werror $san_flags $(pkg-config --cflags zelStoragePlugin) \
  "$work/src/ZelModuleHeadersUser.cpp" -o "$work/pc-build/module_headers" -ldl
"$work/pc-build/module_headers" "$module"
