#!/usr/bin/python3
"""Every form in which a password could leak into a log, one "name<TAB>text" a line.

The base64 forms are the characters that depend on the secret's bytes alone, for each of
the three positions it can take in a base64 stream (RFC 4648 section 4), so they match
whatever surrounds the secret in the encoded text.
"""
import argparse
import base64
import hashlib
import hmac


def base64_cores(secret):
    """The base64 characters fixed by `secret` alone, for offsets 0, 1 and 2 mod 3."""
    cores = []
    for offset in range(3):
        encoded = base64.b64encode(b"\0" * offset + secret + b"\0\0").decode()
        first = (8 * offset + 5) // 6           # first character wholly inside the secret
        last = (8 * (offset + len(secret))) // 6  # one past the last such character
        cores.append(encoded[first:last])
    return cores


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--user", required=True)
    p.add_argument("--password", required=True)
    p.add_argument("--challenge", action="append", default=[], help="a CRAM-MD5 challenge")
    p.add_argument("--timestamp", action="append", default=[], help="an APOP timestamp")
    a = p.parse_args()
    user, password = a.user.encode(), a.password.encode()
    forms = [("clear", password)]
    forms += [("base64 password %d" % i, c.encode()) for i, c in enumerate(base64_cores(password))]
    plain = user + b"\0" + user + b"\0" + password  # RFC 4616
    forms += [("base64 plain %d" % i, c.encode()) for i, c in enumerate(base64_cores(plain))]
    for challenge in a.challenge:
        digest = hmac.new(password, challenge.encode(), hashlib.md5).hexdigest()  # RFC 2195
        forms.append(("cram-md5 digest", digest.encode()))
        response = user + b" " + digest.encode()
        forms += [("base64 cram-md5 %d" % i, c.encode()) for i, c in enumerate(base64_cores(response))]
    for stamp in a.timestamp:
        forms.append(("apop digest", hashlib.md5(stamp.encode() + password).hexdigest().encode()))
    for name, text in forms:
        print("%s\t%s" % (name, text.decode("latin-1")))


if __name__ == "__main__":
    main()
