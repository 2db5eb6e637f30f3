#!/usr/bin/env bash
# Builds zem's benchmarks (Release, in build-bench) and runs every scenario side by side
# with the peers against local servers on 127.0.0.1; the tables go to standard output and
# to build-bench/bench-results.md. --quick runs a reduced set in a few minutes; any other
# arguments go to bench/run.py (e.g. --only codecs,send --repeat 5).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ libbenchmark-dev python3 python3-aiosmtpd dovecot-core
          dovecot-pop3d curl openssl strace time)
if command -v apt-get >/dev/null 2>&1; then
  missing=()
  for p in "${packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
  fi
fi

build=${ZEM_BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEM_BUILD_BENCH=ON \
      -DZEM_BUILD_TESTS=OFF >/dev/null
ninja -C "$build"
# Dovecot needs root to start its private instance (the tests' fixture does the same).
exec /usr/bin/python3 bench/run.py --build "$build" "$@"
