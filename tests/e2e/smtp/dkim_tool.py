#!/usr/bin/python3
"""Signs a message with DKIM (RFC 6376) and verifies one, with dkimpy: the judge of whether a
signed message arrives with its signature intact.

    dkim_tool.py sign KEY.pem MESSAGE SIGNED     writes MESSAGE with a DKIM-Signature field
    dkim_tool.py verify KEY.pem MESSAGE          prints "pass" or "fail"

The public key is taken from KEY.pem (openssl) in place of a DNS look-up; the selector is
"zem", the domain example.com.
"""
import base64
import subprocess
import sys

import dkim

SELECTOR = b"zem"
DOMAIN = b"example.com"


def public_record(key_path):
    der = subprocess.run(["openssl", "rsa", "-in", key_path, "-pubout", "-outform", "DER"],
                         check=True, capture_output=True).stdout
    return b"v=DKIM1; k=rsa; p=" + base64.b64encode(der)


def main():
    mode, key_path, message_path = sys.argv[1:4]
    with open(message_path, "rb") as f:
        message = f.read()
    if mode == "sign":
        with open(key_path, "rb") as f:
            key = f.read()
        signature = dkim.sign(message, SELECTOR, DOMAIN, key, canonicalize=(b"relaxed", b"simple"),
                              include_headers=[b"From", b"To", b"Subject", b"Date", b"Message-ID"])
        with open(sys.argv[4], "wb") as f:
            f.write(signature + message)
        return
    record = public_record(key_path)
    print("pass" if dkim.verify(message, dnsfunc=lambda name, timeout=5: record) else "fail")


if __name__ == "__main__":
    main()
