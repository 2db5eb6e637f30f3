#!/usr/bin/env bash
# The main job: builds zem and shows it at work.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ gcc)
if command -v apt-get >/dev/null 2>&1; then
  missing=()
  for p in "${packages[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
  if [ ${#missing[@]} -gt 0 ]; then
    sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
  fi
fi

build=${ZEM_BUILD_DIR:-build-demo}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEM_BUILD_TESTS=OFF >/dev/null
ninja -C "$build" zem >/dev/null
cc -std=c11 -Wall -Wextra -Iinclude examples/utilities.c -L"$build" -lzem \
   -Wl,-rpath,"$PWD/$build" -o "$build/utilities"
"$build/utilities"
