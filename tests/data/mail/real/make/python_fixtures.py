#!/usr/bin/python3
"""Writes the fixtures made by Python's email package (policy default) into DIR:
    python_fixtures.py DIR INPUTS"""
import email.policy
import os
import sys
from email.message import EmailMessage

out, inputs = sys.argv[1], sys.argv[2]


def read(name):
    with open(os.path.join(inputs, name), "rb") as f:
        return f.read()


def base(subject):
    msg = EmailMessage(policy=email.policy.default)
    msg["From"] = "Alice <alice@example.org>"
    msg["To"] = "Bob <bob@example.org>"
    msg["Subject"] = subject
    msg["Date"] = "Fri, 18 Dec 2026 10:00:00 +0000"
    msg["Message-ID"] = "<" + subject.encode().hex()[:24] + "@example.org>"
    return msg


def write(name, msg):
    with open(os.path.join(out, name), "wb") as f:
        f.write(msg.as_bytes())


msg = base("HTML with an inline image")
msg.set_content("The plain text.\n")
msg.add_alternative('<p>The HTML text <img src="cid:logo@example.org"></p>\n', subtype="html")
msg.get_payload()[1].add_related(read("logo.png"), "image", "png", cid="<logo@example.org>",
                                 filename="logo.png")
msg.add_attachment(read("report.pdf"), "application", "pdf", filename="report.pdf")
write("python_related_alternative_mixed.eml", msg)

msg = base("Grüße – 日本語の件名")
msg.set_content("Text with ümlauts and 日本語.\n")
msg.add_attachment(read("data.bin"), "application", "octet-stream", filename="Grüße 語.bin")
write("python_utf8_names.eml", msg)

msg = base("A long attachment name")
msg.set_content("One attachment with a long name follows.\n")
msg.add_attachment(read("data.bin"), "application", "octet-stream",
                   filename="a-very-long-attachment-name-" + "x" * 90 + "-ünd-more.bin")
write("python_long_name.eml", msg)

inner = base("The forwarded message")
inner.set_content("The original text.\n")
inner.add_attachment(read("data.bin"), "application", "octet-stream", filename="inner.bin")
msg = base("Forwarding a message")
msg.set_content("See the forwarded message.\n")
msg.add_attachment(inner)
write("python_forwarded.eml", msg)

msg = base("Text in base64")
msg.set_content("A text part sent in base64.\nSecond line: ünïcode.\n", cte="base64")
msg.add_attachment(read("data.bin"), "application", "octet-stream", filename="data.bin")
write("python_base64_text.eml", msg)

msg = base("A text file attached")
msg.set_content("A text file follows.\n")
msg.add_attachment(read("notes.txt").decode(), filename="notes.txt", cte="quoted-printable")
write("python_qp_attachment.eml", msg)
