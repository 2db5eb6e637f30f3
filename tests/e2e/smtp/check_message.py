#!/usr/bin/python3
"""Describes a stored message as Python's email package parses it, one fact a line, for
the SMTP tests to assert on: an independent reading of what zem composed.

    check_message.py MESSAGE.eml [--part-file I=PATH]... [--part-text I=PATH]... [--exact-texts]

Lines printed:
    header NAME                      each header field of the message, in order
    value NAME: "VALUE"              its value as parsed (JSON-quoted)
    tree STRUCTURE                   the MIME tree, e.g. multipart/mixed[text/plain,image/gif]
    part I TYPE cte=.. disp=.. filename=.. cid=.. size=N   every part, walk order (0 = root)
    file I equal|differ ...          part I decoded compared byte for byte with PATH
    text I equal|differ ...          part I decoded compared with PATH, line ends as LF
                                     and the empty lines at the end (the framing's) left out
    exact-text I HEX                 with --exact-texts: each inline text part as read
                                     (get_content), line ends as LF, its end included, as
                                     the hexadecimal digits of its UTF-8 bytes
    defects N                        parse defects found in all parts
"""
import email
import json
import sys
from email import policy


def tree(part):
    if part.is_multipart():
        return part.get_content_type() + "[" + ",".join(tree(p) for p in part.iter_parts()) + "]"
    return part.get_content_type()


def decoded(part):
    return part.get_payload(decode=True) or b""


def main():
    with open(sys.argv[1], "rb") as f:
        msg = email.message_from_bytes(f.read(), policy=policy.default)
    files, texts = {}, {}
    args = sys.argv[2:]
    exact = "--exact-texts" in args
    args = [arg for arg in args if arg != "--exact-texts"]
    while args:
        flag, option = args[0], args[1]
        index, _, path = option.partition("=")
        (files if flag == "--part-file" else texts)[int(index)] = path
        args = args[2:]
    for name, value in msg.items():
        print(f"header {name}")
        print(f"value {name}: {json.dumps(str(value))}")
    print(f"tree {tree(msg)}")
    parts = list(msg.walk())
    defects = 0
    for i, part in enumerate(parts):
        defects += len(part.defects)
        size = 0 if part.is_multipart() else len(decoded(part))
        print(f"part {i} {part.get_content_type()} cte={part.get('Content-Transfer-Encoding')} "
              f"disp={part.get_content_disposition()} filename={part.get_filename()} "
              f"cid={part.get('Content-ID')} size={size}")
    for i, path in sorted(files.items()):
        with open(path, "rb") as f:
            want = f.read()
        got = decoded(parts[i]) if i < len(parts) else b""
        print(f"file {i} " + ("equal" if got == want else
                              f"differ (got {len(got)} bytes, want {len(want)})"))
    for i, path in sorted(texts.items()):
        with open(path, "rb") as f:
            want = f.read().replace(b"\r\n", b"\n").rstrip(b"\n")
        got = (decoded(parts[i]) if i < len(parts) else b"").replace(b"\r\n", b"\n").rstrip(b"\n")
        print(f"text {i} " + ("equal" if got == want else f"differ (got {got!r})"))
    for i, part in enumerate(parts):
        if exact and part.get_content_maintype() == "text" and part.get_content_disposition() != "attachment":
            text = part.get_content().replace("\r\n", "\n")
            print(f"exact-text {i} {text.encode().hex()}")
    print(f"defects {defects}")


if __name__ == "__main__":
    main()
