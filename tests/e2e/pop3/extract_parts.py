#!/usr/bin/python3
"""Prints the attachments Python's email package finds in a message, one per line:
the file name (hex of its ISO-8859-1 bytes, or "-" when the part has none) and the hex
of the decoded body. Used to check the files zem saves against an independent parser."""
import email
import email.policy
import sys

with open(sys.argv[1], "rb") as source:
    message = email.message_from_binary_file(source, policy=email.policy.compat32)
for part in message.walk():
    if part.is_multipart() or part.get_content_type() == "message/rfc822":
        continue
    encoding = part.get("Content-Transfer-Encoding", "").strip().lower()
    if encoding != "base64":
        continue
    name = part.get_filename()
    if name is not None:
        decoded = email.header.decode_header(name)
        name = b"".join(
            text if isinstance(text, bytes) else text.encode("latin-1") for text, _ in decoded)
    print(name.hex() if name else "-", part.get_payload(decode=True).hex())
