#!/usr/bin/env bash
# Builds the Debian packages (libzem3, libzem-dev, zem) from a copy of the tree with
# `dpkg-buildpackage -us -uc -b` (tests off: the suite runs elsewhere), checks them with
# lintian (no errors allowed), installs them with dpkg -i into a clean directory, and runs
# the installed `zem --version`, one send and fetch against local test servers, and a
# program built against the installed libzem-dev through pkg-config; libzem-dev must hold
# the README and the examples, and its zem.pc plain /usr paths.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
packages=(debhelper dpkg-dev lintian cmake ninja-build g++ libssl-dev pkgconf python3 python3-aiosmtpd
          dovecot-core dovecot-pop3d)
packages+=(libidn-dev)  # SASLprep (RFC 4013) for the SCRAM log-in
if command -v apt-get >/dev/null 2>&1; then
  missing=()
  for p in "${packages[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
  if [ ${#missing[@]} -gt 0 ]; then
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
fi

work=$(mktemp -d /tmp/zem-debian-XXXXXX)
chmod 755 "$work"
# shellcheck source=../tests/servers/demo_servers.sh
source "$root/tests/servers/demo_servers.sh"
if [ "${ZEM_KEEP_DEBIAN:-0}" = 1 ]; then trap 'zem_servers_stop; echo "kept $work"' EXIT; else trap 'zem_servers_stop; rm -rf "$work"' EXIT; fi

version=$(dpkg-parsechangelog -l debian/changelog -S Version)
src=$work/zem-$version
mkdir -p "$src"
# The tracked files as they are in the working tree.
git ls-files -z | tar --null -cf - -T - | tar -xf - -C "$src"

echo "== dpkg-buildpackage -us -uc -b"
start=$SECONDS
(cd "$src" && dpkg-buildpackage -us -uc -b > "$work/build.log" 2>&1) || { tail -n 40 "$work/build.log"; exit 1; }
echo "   built in $((SECONDS - start)) s: $(cd "$work" && ls ./*.deb | tr '\n' ' ')"

echo "== lintian"
# Warnings are shown, errors fail the check.
lint=0
lintian --fail-on error "$work"/*.changes > "$work/lintian.log" 2>&1 || lint=$?
grep -v 'running with root privileges' "$work/lintian.log" | sed 's/^/   /' || true
[ "$lint" -eq 0 ] || { echo "lintian found errors" >&2; exit 1; }

echo "== dpkg -i into a clean directory"
inst=$work/root
mkdir -p "$inst/var/lib/dpkg/info" "$inst/var/lib/dpkg/updates"
touch "$inst/var/lib/dpkg/status" "$inst/var/lib/dpkg/available"
# The system's own packages (libc, OpenSSL) are not in the new directory's database.
dpkg --root="$inst" --force-depends --force-not-root --log=/dev/null \
  -i "$work"/libzem3_*.deb "$work"/libzem-dev_*.deb "$work"/zem_*.deb > "$work/dpkg.log" 2>&1 || {
  cat "$work/dpkg.log"; exit 1; }
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
export LD_LIBRARY_PATH=$inst/usr/lib/$multiarch
zem=$inst/usr/bin/zem
"$zem" --version
test -f "$inst/usr/share/man/man1/zem.1.gz" && test -f "$inst/usr/share/man/man3/libzem.3.gz"
test -f "$inst/usr/share/bash-completion/completions/zem"

echo "== libzem-dev's README and examples"
doc=$inst/usr/share/doc/libzem-dev
# dh_compress may have gzipped them: compared as the reader's zless would show them.
for file in README.md examples/CMakeLists.txt examples/*.c; do
  where=$doc; [ "${file%%/*}" = examples ] && where=$doc/examples
  shipped=$(find "$where" -maxdepth 1 -name "$(basename "$file")*" | head -n 1)
  [ -n "$shipped" ] && cmp -s <(zcat -f "$shipped") "$file" || {
    echo "libzem-dev does not ship $file under /usr/share/doc/libzem-dev" >&2; exit 1; }
  echo "   ${shipped#"$inst"}"
done

echo "== the installed zem against local test servers"
zem_servers_start "$work/servers"
echo 'Sent by the packaged zem.' > "$work/text.txt"
"$zem" send --server "127.0.0.1:$ZEM_SMTP_PORT" --from ann@example.org --to bob@example.org \
  --subject 'from the package' --text-file "$work/text.txt" --attach "$work/text.txt"
mkdir -p "$work/mail"
"$zem" pop3 --server "127.0.0.1:$ZEM_POP3_PORT" --user "$ZEM_POP3_USER" \
  --password-file "$ZEM_PASSWORD_FILE" fetch 1 --dir "$work/mail" | sed 's/^/   /'
cmp "$work/text.txt" "$work/mail/text.txt"
echo "   the attachment came back identical"

echo "== a program built against the installed libzem-dev"
cat > "$work/version.c" <<'C'
#include <stdio.h>
#include <zem.h>
int main(void) {
    if (zemAttach(1) != 1) return 1;
    printf("libzem version word %#x\n", (unsigned) zemStatistics(0, ZEM_STAT_VERSION));
    zemRelease();
    return 0;
}
C
export PKG_CONFIG_PATH=$inst/usr/lib/$multiarch/pkgconfig
# On a /usr install the paths are the system's own, which pkg-config leaves out: no
# -I/usr/include, no path under the .pc file's own directory, no doubled prefix.
cflags=$(pkg-config --cflags zem | xargs)
libs=$(pkg-config --libs zem | xargs)
includedir=$(pkg-config --variable=includedir zem)
libdir=$(pkg-config --variable=libdir zem)
echo "   pkg-config --cflags zem: '$cflags'; --libs: '$libs'; includedir $includedir, libdir $libdir"
[ -z "$cflags" ] && [ "$libs" = "-lzem" ] && [ "$includedir" = /usr/include ] &&
  [ "$libdir" = "/usr/lib/$multiarch" ] || { echo "zem.pc does not name plain /usr paths" >&2; exit 1; }
# The files are under $inst here, not /usr: pkg-config puts them there as under a sysroot.
# shellcheck disable=SC2046
gcc "$work/version.c" -o "$work/version" $(PKG_CONFIG_SYSROOT_DIR=$inst pkg-config --cflags --libs zem)
"$work/version" | sed 's/^/   /'
echo "== Debian packages: OK"
