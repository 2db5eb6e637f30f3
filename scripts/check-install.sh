#!/usr/bin/env bash
# Checks the installed form of zem: installs into a temporary prefix, checks the files
# (header, library with its SONAME links, pkg-config and CMake package files, the zem tool),
# builds the examples against the installed library through pkg-config and through
# find_package(zem), and runs them against a local SMTP server and Dovecot on 127.0.0.1.
# Installs what it needs with apt-get (through sudo when not root); exits non-zero on any error.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
packages=(cmake ninja-build g++ gcc pkgconf libssl-dev python3 python3-aiosmtpd dovecot-core dovecot-pop3d)
packages+=(libidn-dev)  # SASLprep (RFC 4013) for the SCRAM log-in
if command -v apt-get >/dev/null 2>&1; then
  missing=()
  for p in "${packages[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
  if [ ${#missing[@]} -gt 0 ]; then
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
fi

# shellcheck source=../tests/servers/demo_servers.sh
source "$root/tests/servers/demo_servers.sh"
work=$(mktemp -d /tmp/zem-check-install-XXXXXX)
chmod 755 "$work"   # Dovecot's processes read their configuration and the passwd file below it
trap 'zem_servers_stop; rm -rf "$work"' EXIT
prefix=$work/prefix

fail() {
  echo "check-install: $*" >&2
  exit 1
}

# ZEM_BUILD_DIR reuses a build directory of the same flavour (CI shares the demo's).
libbuild=${ZEM_BUILD_DIR:-$work/build}
echo "== Building in $libbuild and installing into $prefix"
cmake -S . -B "$libbuild" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEM_BUILD_TESTS=OFF >/dev/null
ninja -C "$libbuild" >/dev/null
cmake --install "$libbuild" --prefix "$prefix" >/dev/null

libdir=$(dirname "$(find "$prefix" -name 'libzem.so.3.5.1' | head -n 1)")
[ -f "$libdir/libzem.so.3.5.1" ] || fail "libzem.so.3.5.1 not installed"
[ "$(readlink "$libdir/libzem.so.3")" = libzem.so.3.5.1 ] || fail "libzem.so.3 is no link to libzem.so.3.5.1"
[ "$(readlink "$libdir/libzem.so")" = libzem.so.3 ] || fail "libzem.so is no link to libzem.so.3"
readelf -d "$libdir/libzem.so.3.5.1" | grep -q 'SONAME.*\[libzem.so.3\]' || fail "wrong SONAME"
for file in include/zem.h bin/zem; do [ -f "$prefix/$file" ] || fail "$file not installed"; done
[ -f "$libdir/pkgconfig/zem.pc" ] || fail "zem.pc not installed"
[ -f "$libdir/cmake/zem/zemConfig.cmake" ] || fail "zemConfig.cmake not installed"
exports=$(nm -D --defined-only "$libdir/libzem.so.3" | awk '$2 == "T" {print $3}' | sort)
# Exactly the functions zem.h declares, no more and no fewer.
declared=$(grep -oE '^ZEM_API int32_t zem[A-Za-z0-9]+' "$prefix/include/zem.h" | awk '{print $3}' | sort)
[ "$(echo "$exports" | grep '^zem')" = "$declared" ] || fail "the library does not export exactly the zem functions zem.h declares"
[ -z "$(echo "$exports" | grep -v '^zem')" ] || fail "the library exports more than the zem functions"
"$prefix/bin/zem" --help >/dev/null || fail "the installed zem tool does not run"
echo "   header, library ($(basename "$libdir")/libzem.so -> libzem.so.3 -> libzem.so.3.5.1), zem.pc, CMake package, bin/zem"

echo "== Building the examples through pkg-config"
mkdir -p "$work/pc"
export PKG_CONFIG_PATH=$libdir/pkgconfig
for example in utilities send_attachment download; do
  # shellcheck disable=SC2046
  cc -std=c11 -Wall -Wextra -Werror examples/$example.c -o "$work/pc/$example" \
    $(pkg-config --cflags --libs zem) -Wl,-rpath,"$libdir"
done

echo "== Building the examples through find_package(zem)"
cmake -S examples -B "$work/cm" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >/dev/null
ninja -C "$work/cm" >/dev/null

echo "== Running them against a local SMTP server and Dovecot"
zem_servers_start "$work/servers"
"$work/pc/utilities" >/dev/null
"$work/cm/utilities" >/dev/null
head -c 100000 /dev/urandom > "$work/one.bin"
head -c 70001 /dev/urandom > "$work/two.bin"
export ZEM_SMTP_SERVER=127.0.0.1 ZEM_SMTP_PORT ZEM_POP3_SERVER=127.0.0.1 ZEM_POP3_PORT ZEM_PASSWORD_FILE
"$work/pc/send_attachment" 127.0.0.1 "$ZEM_SMTP_PORT" '<bob@example.org>' "$work/one.bin"
ZEM_ATTACHMENT=$work/two.bin "$work/cm/send_attachment"

for build in cm pc; do
  mkdir -p "$work/$build-mail" "$work/$build-attach"
  delete=0; [ "$build" = pc ] && delete=1
  ZEM_DELETE=$delete "$work/$build/download" 127.0.0.1 "$ZEM_POP3_PORT" "$ZEM_POP3_USER" \
    "$work/$build-mail" "$work/$build-attach"
  for file in one.bin two.bin; do
    cmp "$work/$file" "$work/$build-attach/$file" || fail "$build: $file did not come back intact"
  done
  [ -f "$work/$build-mail/1.eml" ] && [ -f "$work/$build-mail/2.eml" ] || fail "$build: messages not saved"
done
count=$("$prefix/bin/zem" pop3 -s "127.0.0.1:$ZEM_POP3_PORT" -u "$ZEM_POP3_USER" \
  --password-file "$ZEM_PASSWORD_FILE" count)
[ "$count" = 0 ] || fail "the examples left $count messages behind"
echo "== The installed zem works: both example builds sent and downloaded their attachments intact."
