#!/usr/bin/python3
"""Judges a message as Python's email package (policy default) reads it, and checks its
lines and header syntax with rules of our own, for the tests of what zem sends and saves.

    mail_judge.py view MESSAGE     what a mail reader sees, in the form gmime_judge prints
    mail_judge.py check MESSAGE    the line and header rules a message on the wire must keep

"view" prints one fact a line (names and bytes in hex, so any byte survives):
    tree TREE                    the MIME tree, e.g. multipart/mixed[text/plain,image/png]
    subject HEX                  the decoded Subject (UTF-8)
    address FIELD NAME ADDR      every mailbox of From, To, CC and Reply-To (FIELD in lower
                                 case): its decoded display name ("-" when it has none) and
                                 its address, both in hex
    text TYPE HEX                every inline text part (TYPE ends in ";format=flowed" when
                                 it is labelled so, RFC 3676), decoded to UTF-8, line ends as LF,
                                 the empty lines at its end left out
    attachment TYPE NAME BYTES   every other leaf part: its name after RFC 2231/2047
                                 decoding (UTF-8, "-" when it has none) and its decoded bytes;
                                 a message/rfc822 part is one attachment holding the whole
                                 forwarded message, named by its filename, else by its Subject
                                 and ".eml", else "forwarded.eml"
    defect TEXT                  every defect the parser reports
"check" prints "fault TEXT" for each broken rule and then "checked N lines":
    every line at most 998 octets and ended by CR LF (RFC 5322 2.1.1, 2.3); header lines
    7-bit (RFC 5322 2.2, RFC 2047), field names printable, continuation lines begin with a
    blank and are not blank only (3.2.2); a header line longer than 78 characters that had a
    blank to fold at (2.1.1); a Date of the RFC 5322 3.3 form (two-digit hour); boundaries 1..70 characters of the RFC 2046 5.1.1 set, not
    ending in a blank, no boundary the prefix of an enclosing one or the other way round, the
    close delimiter present; 7bit parts without 8-bit bytes, 8-bit bytes only under a declared
    8bit or binary part and MIME-Version (RFC 2045 4, 6.2); quoted-printable lines at most 76
    characters (RFC 2045 6.7 rule 5) without a blank before the line end (rule 3); base64
    lines at most 76 characters of the alphabet (RFC 2045 6.8).
"""
import email
import email.policy
import re
import sys

MAX_LINE = 998
ADDRESS_FIELDS = ("from", "to", "cc", "reply-to")
FOLD_AT = 78
MAX_ENCODED_LINE = 76
BCHARS = re.compile(r"^[0-9A-Za-z'()+_,\-./:=? ]{0,69}[0-9A-Za-z'()+_,\-./:=?]$")
BASE64_LINE = re.compile(rb"^[A-Za-z0-9+/]*={0,2}$")
# RFC 5322 3.3 date-time without the obsolete forms: two-digit hour, minute and second.
DATE = re.compile(r"^\s*((Mon|Tue|Wed|Thu|Fri|Sat|Sun),\s*)?\d{1,2}\s+"
                  r"(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)\s+\d{4}\s+"
                  r"\d\d:\d\d(:\d\d)?\s+[+-]\d{4}\s*$")


def tree(part):
    if part.get_content_maintype() == "multipart":
        return part.get_content_type() + "[" + ",".join(tree(p) for p in part.iter_parts()) + "]"
    return part.get_content_type()


def text_of(text):
    return text.replace("\r\n", "\n").rstrip("\n")


def forwarded_name(part):
    name = part.get_filename()
    if name:
        return name
    inner = part.get_payload(0)
    subject = str(inner.get("Subject", "") or "")
    return subject + ".eml" if subject else "forwarded.eml"


def is_attachment(part):
    if part.get_filename() is not None or part.get_content_disposition() == "attachment":
        return True
    return part.get_content_maintype() != "text"


def leaves(part, out):
    if part.get_content_type() == "message/rfc822":
        out.append(part)
    elif part.get_content_maintype() == "multipart":
        for sub in part.iter_parts():
            leaves(sub, out)
    else:
        out.append(part)


def view(data):
    msg = email.message_from_bytes(data, policy=email.policy.default)
    print(f"tree {tree(msg)}")
    print(f"subject {str(msg.get('Subject', '') or '').encode().hex()}")
    for field in ADDRESS_FIELDS:
        header = msg.get(field)
        for address in (header.addresses if header is not None else ()):
            name = address.display_name.encode().hex() or "-"
            print(f"address {field} {name} {address.addr_spec.encode().hex()}")
    parts = []
    leaves(msg, parts)
    defects = []
    for part in msg.walk():
        defects += [type(d).__name__ for d in part.defects]
    for part in parts:
        ctype = part.get_content_type()
        if ctype == "message/rfc822":
            body = part.get_payload(0).as_bytes(policy=email.policy.default)
            print(f"attachment {ctype} {forwarded_name(part).encode().hex()} {body.hex()}")
        elif is_attachment(part):
            name = part.get_filename()
            name = name.encode("utf-8", "surrogateescape").hex() if name is not None else "-"
            body = part.get_payload(decode=True) or b""
            print(f"attachment {ctype} {name} {body.hex()}")
        else:
            try:
                text = part.get_content()
            except (LookupError, UnicodeError) as error:
                defects.append(f"undecodable text: {error}")
                text = (part.get_payload(decode=True) or b"").decode("utf-8", "replace")
            flowed = ";format=flowed" if str(part.get_param("format", "")).lower() == "flowed" else ""
            print(f"text {ctype}{flowed} {text_of(text).encode().hex()}")
    for defect in defects:
        print(f"defect {defect}")


class Checker:
    def __init__(self, data):
        self.data = data
        self.faults = []
        self.lines = 0

    def fault(self, text):
        self.faults.append(text)

    def split_lines(self, data):
        """The lines of data without their ends; faults for bare CR or LF and long lines."""
        lines, bare, start = [], 0, 0
        while start < len(data):
            end = data.find(b"\n", start)
            if end < 0:
                self.fault("the message does not end with CR LF")
                end = len(data)
            line = data[start:end]
            if end < len(data):
                if line.endswith(b"\r"):
                    line = line[:-1]
                else:
                    bare += 1
            if b"\r" in line:
                self.fault(f"line {len(lines) + 1}: bare CR")
            if len(line) > MAX_LINE:
                self.fault(f"line {len(lines) + 1}: {len(line)} octets, more than {MAX_LINE}")
            lines.append(line)
            start = end + 1
        if bare:
            self.fault(f"{bare} lines end with a bare LF")
        return lines

    def header(self, lines, where):
        """Checks the header lines; returns the fields as (name, unfolded value)."""
        fields = []
        for line in lines:
            if any(b > 126 or (b < 32 and b != 9) for b in line):
                self.fault(f"{where}: header line with a non-ASCII or control byte: {line[:60]!r}")
            if line[:1] in (b" ", b"\t"):
                if not fields:
                    self.fault(f"{where}: header begins with a continuation line")
                    continue
                if not line.strip():
                    self.fault(f"{where}: a folded header line holds only blanks")
                fields[-1][1] += line
            else:
                name, colon, value = line.partition(b":")
                if not colon or not name or any(b < 33 or b > 126 for b in name):
                    self.fault(f"{where}: not a header field: {line[:60]!r}")
                    continue
                fields.append([name.decode("ascii", "replace"), value])
            # The blanks that begin a continuation line or follow a field name's colon are
            # no place to fold at (a fold there would begin the value with a blank).
            text = line if line[:1] in (b" ", b"\t") else line[line.find(b":") + 1:]
            if len(line) > FOLD_AT and b" " in text.strip():
                self.fault(f"{where}: header line of {len(line)} characters with a blank to fold at")
        return [(name, value.decode("latin-1")) for name, value in fields]

    @staticmethod
    def field(fields, name):
        for key, value in fields:
            if key.lower() == name:
                return value.strip()
        return None

    @staticmethod
    def parameter(value, name):
        match = re.search(r';\s*' + name + r'\s*=\s*("(?:[^"\\]|\\.)*"|[^;\s]+)', value or "", re.I)
        if not match:
            return None
        found = match.group(1)
        return re.sub(r'\\(.)', r'\1', found[1:-1]) if found.startswith('"') else found

    def entity(self, lines, where, mime, enclosing):
        """Checks one entity (header, empty line, body) given as lines."""
        try:
            end = lines.index(b"")
        except ValueError:
            end = len(lines)
        fields = self.header(lines[:end], where)
        body = lines[end + 1:]
        mime = mime or self.field(fields, "mime-version") is not None
        date = self.field(fields, "date")
        if where == "message" and date is not None and not DATE.match(date):
            self.fault(f"Date {date!r} is not an RFC 5322 3.3 date-time")
        ctype = (self.field(fields, "content-type") or "text/plain").lower()
        cte = (self.field(fields, "content-transfer-encoding") or "7bit").lower()
        if cte not in ("7bit", "8bit", "binary", "quoted-printable", "base64"):
            self.fault(f"{where}: unknown Content-Transfer-Encoding {cte}")
        if ctype.startswith("multipart/"):
            self.multipart(body, where, mime, enclosing, self.field(fields, "content-type"))
            return
        if ctype.startswith("message/rfc822"):
            self.entity(body, where + " (message/rfc822)", False, enclosing)
            return
        eight = [i for i, line in enumerate(body) if any(b > 127 for b in line)]
        if eight and (cte not in ("8bit", "binary") or not mime):
            self.fault(f"{where}: 8-bit bytes in a part declared {cte}"
                       + ("" if mime else " without MIME-Version"))
        if cte == "quoted-printable":
            for i, line in enumerate(body):
                if len(line) > MAX_ENCODED_LINE:
                    self.fault(f"{where}: quoted-printable line {i + 1} of {len(line)} characters")
                if line[-1:] in (b" ", b"\t"):
                    self.fault(f"{where}: quoted-printable line {i + 1} ends with a blank")
        if cte == "base64":
            for i, line in enumerate(body):
                if len(line) > MAX_ENCODED_LINE or not BASE64_LINE.match(line):
                    self.fault(f"{where}: base64 line {i + 1} is not 76 characters of the alphabet")

    def multipart(self, body, where, mime, enclosing, ctype):
        boundary = self.parameter(ctype, "boundary")
        if boundary is None:
            self.fault(f"{where}: multipart without a boundary")
            return
        if not BCHARS.match(boundary):
            self.fault(f"{where}: boundary {boundary!r} breaks the RFC 2046 5.1.1 rules")
        for outer in enclosing:
            if boundary.startswith(outer) or outer.startswith(boundary):
                self.fault(f"{where}: boundary {boundary!r} and enclosing {outer!r}: one is a "
                           "prefix of the other")
        dash = b"--" + boundary.encode("latin-1")
        parts, current, closed = [], None, False
        for line in body:
            bare = line.rstrip(b" \t")
            if bare == dash:
                current = []
                parts.append(current)
            elif bare == dash + b"--":
                closed = True
                break
            elif current is not None:
                current.append(line)
        if not closed:
            self.fault(f"{where}: no close delimiter for boundary {boundary!r}")
        if not parts:
            self.fault(f"{where}: multipart without a body part")
        for i, part in enumerate(parts):
            self.entity(part, f"{where}.{i + 1}", mime, enclosing + [boundary])

    def run(self):
        lines = self.split_lines(self.data)
        self.lines = len(lines)
        self.entity(lines, "message", False, [])
        for text in self.faults:
            print(f"fault {text}")
        print(f"checked {self.lines} lines")


def main():
    mode, path = sys.argv[1], sys.argv[2]
    with open(path, "rb") as source:
        data = source.read()
    if mode == "view":
        view(data)
    elif mode == "check":
        Checker(data).run()
    else:
        sys.exit(f"unknown mode {mode}")


if __name__ == "__main__":
    main()
