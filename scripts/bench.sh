#!/usr/bin/env bash
# Builds zem's benchmarks (Release, in build-bench) and runs every scenario side by side
# with the peers against local servers on 127.0.0.1; the tables go to standard output and
# to build-bench/bench-results.md. --quick runs a reduced set in a few minutes; any other
# arguments go to bench/run.py (e.g. --only codecs,send --repeat 5; --only tls for the
# STARTTLS / implicit TLS rows alone).
set -euo pipefail
cd "$(dirname "$0")/.."

# What the benchmarks run beside zem; the test suite's packages (scripts/test.sh) as well.
packages=(libbenchmark-dev curl openssl strace time dovecot-pop3d)
missing=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${packages[@]}" 2>&1 |
          awk '$1 != "ii" { print $NF }' || true)
if [ -n "$missing" ]; then
  echo "bench.sh: missing packages; install them with: apt-get install -y" $missing >&2
  exit 1
fi

build=${ZEM_BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEM_BUILD_BENCH=ON \
      -DZEM_BUILD_TESTS=OFF >/dev/null
ninja -C "$build"
# Dovecot needs root to start its private instance (the tests' fixture does the same).
exec /usr/bin/python3 bench/run.py --build "$build" "$@"
