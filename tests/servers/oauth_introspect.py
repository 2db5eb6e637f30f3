#!/usr/bin/env python3
"""OAuth 2.0 token introspection for the Dovecot of the tests (RFC 7662), on 127.0.0.1.

Answers a POST of "token=..." with {"active": true, "username": USER} for a known token
(--token, given once or more) and {"active": false} for any other; it prints its port once
it listens and runs until it is terminated.
    oauth_introspect.py --token TOKEN [--token TOKEN ...] --user USER [--port PORT]
"""
import argparse
import json
import sys
import urllib.parse
from http.server import BaseHTTPRequestHandler, HTTPServer

# A request body larger than this is refused (the longest token the library sends is 4096).
MAX_BODY = 64 * 1024


def make_handler(tokens, user):
    class Introspection(BaseHTTPRequestHandler):
        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0") or "0")
            if length < 0 or length > MAX_BODY:
                self.send_error(413)
                return
            fields = urllib.parse.parse_qs(self.rfile.read(length).decode("ascii", "replace"))
            active = fields.get("token", [""])[0] in tokens
            answer = {"active": True, "username": user} if active else {"active": False}
            body = json.dumps(answer).encode("ascii")
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    return Introspection


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--token", action="append", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    server = HTTPServer(("127.0.0.1", args.port), make_handler(set(args.token), args.user))
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
