#!/usr/bin/env bash
# Installs every Debian package the project needs that is not yet present; does nothing when all are.
set -euo pipefail

packages=(
  g++ g++-multilib cmake ninja-build make pkg-config binutils
  libxerces-c-dev libsqlite3-dev sqlite3
  nlohmann-json3-dev  # zelhost's JSON listings
  postgresql libpq-dev  # the host's PostgreSQL store (libpq) and the throw-away servers of its tests
  libboost1.81-dev libssl-dev libsystemd-dev  # zelhost serve: HTTP (Beast/Asio, URL), TLS, systemd
  curl openssl  # the server's tests: the HTTP client and the throw-away TLS certificates
  nginx  # the load balancer in front of several servers (tests/reliability), and bench/run's static-file ceiling
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang-format clang-tidy
  libglib2.0-dev  # the GObject peer of the object-creation benchmarks
  gnuplot-nox     # bench/run's chart
  python3         # bench/run's report
  wrk  # bench/run's server benchmarks: the load generator (nginx above is their static-file ceiling)
  groff-base man-db  # the check of zelhost's manual page (groff -ww, man --warnings)
  valgrind  # scripts/ci-valgrind.sh: memcheck of zelhost and the C host
  # the fuzz preset: clang and its libFuzzer and sanitizer runtimes
  clang libclang-rt-dev
  chromium fonts-dejavu-core  # the object browser's tests in a real browser (headless, driven by Playwright), and the font of its screenshots
)
# Node.js with its npm, for those tests and the Node.js peer of the server benchmarks
# (bench/peer-node): any node with its npm will do, so Debian's are only added where the machine
# has none of its own.
if ! command -v node >/dev/null 2>&1; then
  packages+=(nodejs)
fi
if ! command -v npm >/dev/null 2>&1; then
  packages+=(npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${missing[*]}; run as root (or with sudo) to install them" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
