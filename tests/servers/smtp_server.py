#!/usr/bin/python3
"""SMTP server for zem's tests, on Debian's aiosmtpd: listens on a free 127.0.0.1 port
(or one on ::1 with --listen ::1),
offers AUTH LOGIN, PLAIN and CRAM-MD5 (RFC 2195) with the credentials it is given, answers
VRFY, and stores every accepted message with its envelope.

Each accepted message N (1, 2, ...) is stored as STORE/N.eml (the message: the bytes
received with the RFC 5321 section 4.5.2 dot transparency undone), STORE/N.raw (every byte the
client sent on that connection so far, commands and DATA exactly as they came over the wire) and then STORE/N.json (envelope, greeting name,
login); the JSON file appears last, so a reader that sees it sees the others.
With --maildir DIR the message also goes to DIR/new/ with LF line ends.
With --starttls the server offers STARTTLS (RFC 3207) and requires it before AUTH and MAIL;
with --implicit-tls it speaks TLS from the first byte; both use --tls-cert and --tls-key.
With --oauth-token T (and --user) the mechanisms XOAUTH2 and OAUTHBEARER (RFC 7628), when
--mechanisms names them, accept the bearer token T for that user and refuse any other with
the RFC 7628 section 3.2.2 error challenge and then 535. --pipelining and
--enhanced-status-codes add those keywords to the EHLO reply (aiosmtpd reads pipelined
commands in order; its own replies such as "250 OK" carry no enhanced code, the refusals
of --refuse-rcpt and --tempfail-rcpt do); --size N offers SIZE N.

The port is printed on stdout (one line) or written to --port-file once the socket listens.
"""
import argparse
import asyncio
import base64
import hashlib
import hmac
import json
import os
import secrets
import socket
import ssl
import sys
import time
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--store", required=True, help="directory for N.eml and N.json")
    p.add_argument("--port-file", help="write the port here instead of to stdout")
    p.add_argument("--listen", default="127.0.0.1",
                   help="the loopback address to listen on (127.0.0.1 or ::1)")
    p.add_argument("--maildir", help="also deliver each message into this Maildir")
    p.add_argument("--user", help="offer AUTH with this user name")
    p.add_argument("--password", default="", help="the password of --user")
    p.add_argument("--mechanisms", default="CRAM-MD5,LOGIN,PLAIN",
                   help="comma-separated mechanisms to offer")
    p.add_argument("--oauth-token", help="the bearer token XOAUTH2 and OAUTHBEARER accept")
    p.add_argument("--pipelining", action="store_true", help="offer PIPELINING (RFC 2920)")
    p.add_argument("--enhanced-status-codes", action="store_true",
                   help="offer ENHANCEDSTATUSCODES (RFC 2034)")
    p.add_argument("--size", type=int, help="offer SIZE with this limit (RFC 1870)")
    p.add_argument("--refuse-rcpt", action="append", default=[],
                   help="answer RCPT TO for this address with 550")
    p.add_argument("--tempfail-rcpt", action="append", default=[],
                   help="answer RCPT TO for this address with 452")
    p.add_argument("--tempfail-data-command", action="store_true",
                   help="answer the DATA command with 451")
    p.add_argument("--refuse-message", action="store_true",
                   help="answer the final '.' with 550")
    p.add_argument("--tempfail-message", action="store_true",
                   help="answer the final '.' with 451")
    p.add_argument("--verify", action="append", default=[],
                   help="VRFY answers 250 for this address (others get 550)")
    p.add_argument("--tls-cert", help="server certificate (PEM) for TLS")
    p.add_argument("--tls-key", help="key of --tls-cert (PEM)")
    p.add_argument("--starttls", action="store_true",
                   help="offer STARTTLS and require it before AUTH and MAIL")
    p.add_argument("--implicit-tls", action="store_true",
                   help="TLS from the first byte (as on port 465)")
    return p.parse_args()


ARGS = parse_args()
warnings.simplefilter("ignore")
OAUTH_MECHANISMS = ["XOAUTH2", "OAUTHBEARER"]
ALL_MECHANISMS = ["CRAM-MD5", "LOGIN", "PLAIN"] + OAUTH_MECHANISMS
# RFC 4954 section 4: an AUTH command line may be this long (an OAuth token's is).
AUTH_LINE_OCTETS = 12288
# RFC 7628 section 3.2.2: what the server says of a token it refuses.
OAUTH_ERROR = {"status": "invalid_token", "scope": "https://mail.zem.test/",
               "openid-configuration": "https://zem.test/.well-known/openid-configuration"}


class Counter:
    value = 0


def store_message(server, envelope, session):
    Counter.value += 1
    n = Counter.value
    data = envelope.content or b""
    with open(os.path.join(ARGS.store, f"{n}.eml"), "wb") as f:
        f.write(data)
    with open(os.path.join(ARGS.store, f"{n}.raw"), "wb") as f:
        f.write(bytes(server.transcript))
    meta = {
        "mail_from": envelope.mail_from,
        "rcpt_tos": list(envelope.rcpt_tos),
        "host_name": session.host_name,
        "authenticated": bool(session.authenticated),
        "oauth": getattr(session, "oauth", None),
    }
    tmp = os.path.join(ARGS.store, f".{n}.json")
    with open(tmp, "w") as f:
        json.dump(meta, f)
    os.rename(tmp, os.path.join(ARGS.store, f"{n}.json"))
    if ARGS.maildir:
        name = f"{time.time():.6f}.{os.getpid()}_{n}.zemtest"
        tmp = os.path.join(ARGS.maildir, "tmp", name)
        with open(tmp, "wb") as f:
            f.write(data.replace(b"\r\n", b"\n"))
        os.rename(tmp, os.path.join(ARGS.maildir, "new", name))


class Handler:
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address in ARGS.refuse_rcpt:
            return "550 5.1.1 Recipient refused"
        if address in ARGS.tempfail_rcpt:
            return "452 4.2.2 Mailbox full, try later"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if ARGS.refuse_message:
            return "550 5.7.1 Message refused"
        if ARGS.tempfail_message:
            return "451 4.3.0 Try again later"
        store_message(server, envelope, session)
        return "250 OK stored"

    async def handle_VRFY(self, server, session, envelope, address):
        if address in ARGS.verify:
            return f"250 {address}"
        return "550 5.1.1 No such user"

    # RFC 2195: the challenge is a msg-id; the client answers "user hex(HMAC-MD5)".
    async def auth_CRAM__MD5(self, server, args):
        challenge = f"<{secrets.randbelow(10**9)}.{int(time.time())}@zem.test>".encode()
        answer = await server.challenge_auth(challenge)
        if not isinstance(answer, bytes):
            return AuthResult(success=False, handled=False)
        user, _, digest = answer.decode("latin-1").rpartition(" ")
        expected = hmac.new(ARGS.password.encode("latin-1"), challenge,
                            hashlib.md5).hexdigest()
        ok = user == ARGS.user and hmac.compare_digest(digest, expected)
        return AuthResult(success=ok, handled=False, auth_data=user)


    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        extra = (["250-PIPELINING"] if ARGS.pipelining else []) + \
                (["250-ENHANCEDSTATUSCODES"] if ARGS.enhanced_status_codes else [])
        return responses[:-1] + extra + responses[-1:]

    async def auth_XOAUTH2(self, server, args):
        return await oauth_exchange(server, args, "XOAUTH2")

    async def auth_OAUTHBEARER(self, server, args):
        return await oauth_exchange(server, args, "OAUTHBEARER")


def parse_oauth(mechanism, message):
    """The user, host, port and token of a client's first OAuth message: RFC 7628 section
    3.1 (GS2 header, then key=value pairs, each ended by ^A, and a final ^A), or XOAUTH2's
    pairs alone; None when it is not of that form."""
    fields = message.split(b"\x01")
    if len(fields) < 3 or fields[-1] != b"" or fields[-2] != b"":
        return None
    user = None
    if mechanism == "OAUTHBEARER":
        header, fields = fields[0], fields[1:]
        if not header.startswith(b"n,") or not header.endswith(b","):
            return None
        if header.startswith(b"n,a="):
            user = header[4:-1].replace(b"=2C", b",").replace(b"=3D", b"=")
    pairs = dict(f.split(b"=", 1) for f in fields[:-2] if b"=" in f)
    user = pairs.get(b"user", user)
    auth = pairs.get(b"auth", b"")
    if not auth.startswith(b"Bearer "):
        return None
    return {"user": (user or b"").decode("latin-1"),
            "host": pairs.get(b"host", b"").decode("latin-1") or None,
            "port": pairs.get(b"port", b"").decode("latin-1") or None,
            "token": auth[7:].decode("latin-1")}


async def oauth_exchange(server, args, mechanism):
    if len(args) < 2:
        await server.push("501 5.5.2 The initial response is missing")
        return AuthResult(success=False, handled=True)
    try:
        message = base64.b64decode(args[1], validate=True)
    except ValueError:
        await server.push("501 5.5.2 Can't decode base64")
        return AuthResult(success=False, handled=True)
    fields = parse_oauth(mechanism, message)
    if fields is None:
        await server.push("501 5.5.2 Not a " + mechanism + " message")
        return AuthResult(success=False, handled=True)
    if fields["token"] == ARGS.oauth_token and fields["user"] == ARGS.user:
        server.session.oauth = {"mechanism": mechanism, "user": fields["user"],
                                "host": fields["host"], "port": fields["port"]}
        return AuthResult(success=True, handled=False, auth_data=fields["user"])
    # RFC 7628 section 3.2.3: the client answers the error with ^A (XOAUTH2: nothing),
    # and the server then fails the exchange.
    answer = await server.challenge_auth(json.dumps(OAUTH_ERROR, separators=(",", ":")))
    expected = b"\x01" if mechanism == "OAUTHBEARER" else b""
    if answer != expected:
        await server.push("501 5.5.2 Wrong answer to the error challenge")
        return AuthResult(success=False, handled=True)
    return AuthResult(success=False, handled=False)


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = (isinstance(auth_data, LoginPassword)
          and auth_data.login == (ARGS.user or "").encode("latin-1")
          and auth_data.password == ARGS.password.encode("latin-1"))
    return AuthResult(success=ok, handled=False)


class TestSMTP(SMTP):
    def __init__(self, *args, **kwargs):
        if ARGS.oauth_token is not None:
            self.line_length_limit = AUTH_LINE_OCTETS + 2
        super().__init__(*args, **kwargs)
        self.command_size_limits["AUTH"] = AUTH_LINE_OCTETS

    def connection_made(self, transport):
        self.transcript = bytearray()
        super().connection_made(transport)

    def data_received(self, data):
        self.transcript += data
        super().data_received(data)

    async def smtp_DATA(self, arg):
        if ARGS.tempfail_data_command and self.envelope.rcpt_tos:
            await self.push("451 4.3.2 Not now")
            return
        await super().smtp_DATA(arg)


def tls_context():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(ARGS.tls_cert, ARGS.tls_key)
    return context


def make_server():
    offered = [m.strip().upper() for m in ARGS.mechanisms.split(",") if m.strip()]
    # The OAuth mechanisms only with a token to accept.
    if ARGS.oauth_token is None:
        offered = [m for m in offered if m not in OAUTH_MECHANISMS]
    kwargs = {"auth_exclude_mechanism": OAUTH_MECHANISMS}
    if ARGS.user is not None:
        kwargs.update(authenticator=authenticator, auth_require_tls=ARGS.starttls,
                      auth_exclude_mechanism=[m for m in ALL_MECHANISMS if m not in offered])
    if ARGS.starttls:
        kwargs.update(tls_context=tls_context(), require_starttls=True)
    if ARGS.size is not None:
        kwargs.update(data_size_limit=ARGS.size)
    return TestSMTP(Handler(), hostname="zem.test", **kwargs)


async def main():
    os.makedirs(ARGS.store, exist_ok=True)
    if ARGS.maildir:
        for sub in ("tmp", "new", "cur"):
            os.makedirs(os.path.join(ARGS.maildir, sub), exist_ok=True)
    family = socket.AF_INET6 if ":" in ARGS.listen else socket.AF_INET
    sock = socket.socket(family, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind((ARGS.listen, 0))
    sock.listen(16)
    loop = asyncio.get_running_loop()
    listener_tls = tls_context() if ARGS.implicit_tls else None
    server = await loop.create_server(make_server, sock=sock, ssl=listener_tls)
    port = sock.getsockname()[1]
    if ARGS.port_file:
        tmp = ARGS.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(f"{port}\n")
        os.rename(tmp, ARGS.port_file)
    else:
        print(port, flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
