#!/usr/bin/env bash
# The main job: builds zem, starts an SMTP server and a POP3 server (Dovecot) on 127.0.0.1,
# sends a message with an HTML text, its plain alternative, an inline image and an
# attachment through `zem send`, fetches it back with `zem pop3 fetch`, and shows that the
# saved attachment files are byte-identical to the originals. Installs what it needs with
# apt-get (through sudo when not run as root). Exits non-zero when any step fails.
# Each zem command is printed before it runs. With --keep the scratch directory with the
# logs (send.log, fetch.log) and the saved files stays for a look afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
keep=0
for arg in "$@"; do
  case $arg in
    --keep) keep=1 ;;
    *) echo "usage: $0 [--keep]" >&2; exit 64 ;;
  esac
done

sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
packages=(cmake ninja-build g++ gcc libssl-dev python3 python3-aiosmtpd dovecot-core dovecot-pop3d)
# The library's build finds libidn (SASLprep, RFC 4013) through pkg-config.
packages+=(pkgconf libidn-dev)
if command -v apt-get >/dev/null 2>&1; then
  missing=()
  for p in "${packages[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "== Installing ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
fi

build=${ZEM_BUILD_DIR:-build-demo}
echo "== Building zem in $build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEM_BUILD_TESTS=OFF >/dev/null
ninja -C "$build" zem_cli >/dev/null
case $build in /*) zem=$build/zem ;; *) zem=$root/$build/zem ;; esac

# shellcheck source=../tests/servers/demo_servers.sh
source "$root/tests/servers/demo_servers.sh"
work=$(mktemp -d /tmp/zem-demo-XXXXXX)
chmod 755 "$work"   # Dovecot's processes read their configuration and the passwd file below it
servers=$work/servers
if [ "$keep" -eq 1 ]; then
  trap 'zem_servers_stop; echo "== Kept $work (logs: send.log, fetch.log)"' EXIT
else
  trap 'zem_servers_stop; rm -rf "$work"' EXIT
fi

# Prints a zem command as a user would type it (on standard error), then runs it.
run_zem() {
  { printf '   $ zem'; printf ' %q' "$@"; printf '\n'; } >&2
  "$zem" "$@"
}

echo "== Starting the SMTP test server and Dovecot on 127.0.0.1"
zem_servers_start "$servers"
echo "   SMTP on port $ZEM_SMTP_PORT (delivers into Dovecot's Maildir), POP3 on port $ZEM_POP3_PORT"

mkdir -p "$work"/originals "$work"/mail "$work"/attachments
cp "$root"/tests/servers/demo_message.html "$root"/tests/servers/demo_message.txt \
   "$root"/tests/servers/demo_logo.gif "$work"/originals/
head -c 300000 /dev/urandom > "$work"/originals/measurements.bin
cd "$work"

echo "== zem send: HTML text, plain alternative, inline image, attachment"
run_zem send --server "127.0.0.1:$ZEM_SMTP_PORT" \
  --from 'zem demo <demo@example.org>' --to 'Bob <bob@example.org>' \
  --subject 'zem demo: HTML, an inline image and an attachment' \
  --html originals/demo_message.html --alt-text originals/demo_message.txt \
  --inline-image originals/demo_logo.gif --attach originals/measurements.bin \
  --log send.log
echo "   sent; the server stored $(wc -c < "$servers"/smtp-store/1.eml) bytes"

pop3=(--server "127.0.0.1:$ZEM_POP3_PORT" --user "$ZEM_POP3_USER" --password-file "$ZEM_PASSWORD_FILE")
echo "== zem pop3 count / list / uid"
count=$(run_zem pop3 "${pop3[@]}" count)
sizes=$(run_zem pop3 "${pop3[@]}" list)
uid=$(run_zem pop3 "${pop3[@]}" uid 1)
echo "   messages: $count; number and size: $sizes; number and unique id: $uid"

echo "== zem pop3 fetch 1"
run_zem pop3 "${pop3[@]}" fetch 1 --dir mail --attach-dir attachments --log fetch.log | sed 's/^/   /'
echo "   the saved message (mail/1.eml, a readable view: its text, the attachments as files;"
echo "   --raw would save the message itself), first lines:"
head -n 12 mail/1.eml | sed 's/^/   | /'

echo "== Saved attachment files against the originals"
status=0
for name in demo_logo.gif measurements.bin; do
  if cmp -s "originals/$name" "attachments/$name"; then
    echo "   $name: identical ($(wc -c < "attachments/$name") bytes)"
  else
    echo "   $name: DIFFERENT OR MISSING" >&2
    status=1
  fi
done
(cd originals && sha256sum demo_logo.gif measurements.bin) | sed 's/^/   original  /'
(cd attachments && sha256sum demo_logo.gif measurements.bin 2>/dev/null) | sed 's/^/   received  /' || true

echo "== zem pop3 delete 1"
run_zem pop3 "${pop3[@]}" delete 1
count=$(run_zem pop3 "${pop3[@]}" count)
echo "   messages left: $count"

if [ "$status" -eq 0 ]; then
  echo "== Demo finished: the message went out and came back intact."
else
  echo "== Demo FAILED: an attachment did not come back intact." >&2
fi
exit "$status"
