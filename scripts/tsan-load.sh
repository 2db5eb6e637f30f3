#!/usr/bin/env bash
# The multi-thread load test (tests/e2e/load: 128 channels from one thread, then from 8
# threads of 16 channels) under ThreadSanitizer, in build-tsan: only that suite is built
# and run. Any report fails it (halt_on_error).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${ZEM_TSAN_BUILD_DIR:-build-tsan}
flags="-fsanitize=thread -fno-omit-frame-pointer"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread >/dev/null
ninja -C "$build" e2e_load
# Run where ctest runs the suites (the build directory), as one process.
cd "$build"
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} ./tests/e2e_load
