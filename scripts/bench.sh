#!/usr/bin/env bash
# Builds zem's benchmarks (Release, in build-bench) and runs them beside Python's smtplib
# and poplib, libcurl (easy and multi), Postfix's smtp-source / smtp-sink and our own
# smtp_source against local servers on 127.0.0.1; the tables go to standard output and to
# build-bench/bench-results.md. Without arguments: every default scenario (about 6
# minutes); --quick runs a reduced set in about a minute; any other arguments go to
# bench/run.py, e.g. --only nowait for the check that no zemDriver step waits (strace with
# call stacks), --only small,silent --repeat 5, or one of the extras (--only
# codecs,growth,wait,syscalls,tls,curl,curl-small,curl-multi,postfix).
set -euo pipefail
cd "$(dirname "$0")/.."

# What the benchmarks run beside zem (strace for the no-wait check and the system-call
# counts, time for the peak memory, libcurl for bench/curl_peer, postfix for smtp-source
# and smtp-sink only: its MTA is never configured or started); the test suite's packages
# (scripts/test.sh) as well.
packages=(libbenchmark-dev openssl strace time dovecot-pop3d libcurl4-openssl-dev postfix)
missing=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${packages[@]}" 2>&1 |
          awk '$1 != "ii" { print $NF }' || true)
if [ -n "$missing" ]; then
  echo "bench.sh: missing packages; install them with:" >&2
  echo "  echo 'postfix postfix/main_mailer_type select No configuration' | debconf-set-selections" >&2
  echo "  DEBIAN_FRONTEND=noninteractive apt-get install -y" $missing >&2
  exit 1
fi

build=${ZEM_BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZEM_BUILD_BENCH=ON \
      -DZEM_BUILD_TESTS=OFF >/dev/null
ninja -C "$build"
# Dovecot needs root to start its private instance (the tests' fixture does the same).
exec /usr/bin/python3 bench/run.py --build "$build" "$@"
