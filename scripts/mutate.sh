#!/usr/bin/env bash
# The mutation-server run: the library (built with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-mutate) as the client of POP3 and SMTP servers on
# 127.0.0.1 that mutate correct transcripts, one case per connection, numbered from a seed.
# Prints the connections per mode and the findings by class; exits non-zero on a finding
# whose class is not listed in ZEM_MUTATE_KNOWN.
#   scripts/mutate.sh [SECONDS]                 default 60
#   ZEM_MUTATE_SEED=5000 scripts/mutate.sh 300  cases from 5000 on (default 1)
#   ZEM_MUTATE_KNOWN="stale-reply" scripts/mutate.sh 60
#   scripts/mutate.sh --case 4711               replay one case with its transcript and log
set -euo pipefail
cd "$(dirname "$0")/.."

build=${ZEM_MUTATE_BUILD_DIR:-build-mutate}
# A build directory that is already configured (the suite's sanitizer build, build-asan)
# is used as it is: configuring it again with another build type would rebuild it all.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEM_SANITIZE=ON >/dev/null
fi
if ! grep -q '^ZEM_SANITIZE:BOOL=ON' "$build/CMakeCache.txt"; then
  echo "mutate.sh: $build is not a sanitizer build (-DZEM_SANITIZE=ON)" >&2
  exit 2
fi
ninja -C "$build" mutate_run >/dev/null

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
if [ "${1:-}" = "--case" ]; then
  exec "$build/tests/fuzz/mutate_run" --case "$2"
fi
exec "$build/tests/fuzz/mutate_run" --seconds "${1:-60}" --seed "${ZEM_MUTATE_SEED:-1}" \
  ${ZEM_MUTATE_JOBS:+--jobs "$ZEM_MUTATE_JOBS"} --known "${ZEM_MUTATE_KNOWN:-}"
