#!/usr/bin/env bash
# Regenerates the fixtures of this folder that real mail programs write: Python's email,
# GMime 3, mutt, s-nail and mpack (Debian's packages). The hand_*.eml fixtures are written
# by hand and left alone. Run from anywhere; on Debian it installs what it needs first.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tools=(python3 gcc pkgconf libgmime-3.0-dev mutt s-nail mpack)
missing=()
for p in "${tools[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${missing[@]}"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The attachment inputs: small, fixed bytes.
inputs=$work/inputs
mkdir -p "$inputs"
/usr/bin/python3 - "$inputs" <<'PY'
import sys, os
d = sys.argv[1]
open(os.path.join(d, "data.bin"), "wb").write(bytes(range(256)) * 2 + b"\x00tail")
open(os.path.join(d, "logo.png"), "wb").write(b"\x89PNG\r\n\x1a\n" + bytes((i * 7) % 256 for i in range(300)))
open(os.path.join(d, "report.pdf"), "wb").write(b"%PDF-1.4\n" + b"\r\n".join(b"line %d \xe2\x80\x94" % i for i in range(40)) + b"\n%%EOF\n")
open(os.path.join(d, "notes.txt"), "wb").write(("Notes with a long line: " + "word " * 30 + "\nünïcode line\n= sign\n").encode())
open(os.path.join(d, "Grüße.txt"), "wb").write("Grüße aus Köln\n".encode())
PY

/usr/bin/python3 "$here/make/python_fixtures.py" "$here" "$inputs"

gcc -o "$work/gmime_fixtures" "$here/make/gmime_fixtures.c" $(pkg-config --cflags --libs gmime-3.0)
"$work/gmime_fixtures" "$here" "$inputs"

# mutt and s-nail hand the message to a "sendmail" that saves its standard input.
cat > "$work/save" <<'SH'
#!/bin/sh
cat > "$ZEM_FIXTURE_OUT"
SH
chmod +x "$work/save"
printf 'The text of the message.\nSecond line.\n' > "$work/body.txt"

cat > "$work/muttrc" <<RC
set sendmail="$work/save"
set from="Alice <alice@example.org>"
set use_from=yes
set charset="utf-8"
set send_charset="us-ascii:utf-8"
set realname="Alice"
set hostname="example.org"
set record=""
RC
cd "$inputs"
HOME=$work ZEM_FIXTURE_OUT=$here/mutt_attachments.eml \
  mutt -n -F "$work/muttrc" -s "Zwei Anhänge from mutt" -a data.bin Grüße.txt -- bob@example.org < "$work/body.txt"

HOME=$work ZEM_FIXTURE_OUT=$here/snail_attachments.eml LC_ALL=C.UTF-8 \
  s-nail -:/ -S mta="$work/save" -S ttycharset=utf-8 -S sendcharsets=utf-8 -S hostname=example.org \
  -r alice@example.org -s "Zwei Anhänge from s-nail" -a data.bin -a Grüße.txt bob@example.org < "$work/body.txt"

printf 'The description of the file.\n' > "$work/description.txt"
mpack -s "A file from mpack" -d "$work/description.txt" -o "$here/mpack_single.eml" report.pdf
mpack -s "A binary from mpack" -o "$here/mpack_binary.eml" data.bin
echo "fixtures written to $here"
