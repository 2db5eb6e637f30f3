#!/usr/bin/python3
"""The Python peers of zem's benchmarks, one subcommand each. `send` and `recv` print
"RESULT wall=S cpu=S" for their session, from the connect to the end of QUIT (as zem_bench
does), which bench/run.py reads; `codecs` times its own loops and prints MB/s.

  compose TEXT ATTACH NAME OUT      write the benchmark message (CR LF) once, with email
  send PORT COUNT TEXT [ATTACH]     smtplib: COUNT messages composed with email, one connection
  recv PORT USER PASSWORD FIRST COUNT DIR
                                    poplib: download and decode, attachments saved to DIR/att/N
  codecs BINARY TEXT                base64 / binascii / hashlib on the same inputs

send and recv take --tls starttls|implicit --ca CAFILE before their arguments: STARTTLS /
STLS after the greeting, or SMTP_SSL / POP3_SSL from the first byte, with the server's
certificate verified against CAFILE.
"""
import base64
import binascii
import hashlib
import os
import poplib
import smtplib
import ssl
import sys
import time
from email import message_from_bytes, policy
from email.message import EmailMessage

SENDER = "bench@zem.test"
RECIPIENT = "sink@zem.test"


def compose(text, attach_path=None, name=None):
    msg = EmailMessage()
    msg["From"] = f"<{SENDER}>"
    msg["To"] = f"<{RECIPIENT}>"
    msg["Subject"] = "zem benchmark"
    msg.set_content(text)
    if attach_path:
        with open(attach_path, "rb") as f:
            data = f.read()
        msg.add_attachment(data, maintype="application", subtype="octet-stream",
                           filename=name or os.path.basename(attach_path))
    return msg


def cmd_compose(text_path, attach_path, name, out):
    with open(text_path, encoding="latin-1") as f:
        text = f.read()
    msg = compose(text, attach_path if attach_path != "-" else None, name)
    with open(out, "wb") as f:
        f.write(msg.as_bytes(policy=policy.SMTP))


def tls_options(args):
    """Splits a leading --tls MODE --ca CAFILE off args: (mode or None, context, rest)."""
    mode, cafile = None, None
    while args and args[0] in ("--tls", "--ca"):
        if args[0] == "--tls":
            mode = args[1]
        else:
            cafile = args[1]
        args = args[2:]
    if mode not in (None, "starttls", "implicit"):
        sys.exit(f"unknown --tls {mode}")
    context = ssl.create_default_context(cafile=cafile) if mode else None
    return mode, context, args


def smtp_session(mode, context, port):
    if mode == "implicit":
        return smtplib.SMTP_SSL("127.0.0.1", port, context=context)
    smtp = smtplib.SMTP("127.0.0.1", port)
    if mode == "starttls":
        smtp.starttls(context=context)
    return smtp


def pop3_session(mode, context, port):
    if mode == "implicit":
        return poplib.POP3_SSL("127.0.0.1", port, context=context)
    pop = poplib.POP3("127.0.0.1", port)
    if mode == "starttls":
        pop.stls(context=context)
    return pop


def session_result(start_wall, start_cpu):
    print(f"RESULT wall={time.monotonic() - start_wall:.6f} "
          f"cpu={time.process_time() - start_cpu:.6f}")


def cmd_send(*args):
    mode, context, (port, count, text_path, *rest) = tls_options(list(args))
    attach_path = rest[0] if rest else None
    with open(text_path, encoding="latin-1") as f:
        text = f.read()
    start_wall, start_cpu = time.monotonic(), time.process_time()
    with smtp_session(mode, context, int(port)) as smtp:
        for _ in range(int(count)):
            msg = compose(text, attach_path)
            smtp.sendmail(SENDER, [RECIPIENT], msg.as_bytes(policy=policy.SMTP))
    session_result(start_wall, start_cpu)


def cmd_recv(*args):
    mode, context, (port, user, password, first, count, out_dir) = tls_options(list(args))
    start_wall, start_cpu = time.monotonic(), time.process_time()
    pop = pop3_session(mode, context, int(port))
    pop.user(user)
    pop.pass_(password)
    for number in range(int(first), int(first) + int(count)):
        _, lines, _ = pop.retr(number)
        msg = message_from_bytes(b"\r\n".join(lines) + b"\r\n", policy=policy.default)
        att_dir = os.path.join(out_dir, "att", str(number))
        os.makedirs(att_dir, exist_ok=True)
        body = msg.get_body(preferencelist=("plain", "html"))
        with open(os.path.join(out_dir, f"{number}.eml"), "wb") as f:
            for key, value in msg.items():
                f.write(f"{key}: {value}\r\n".encode("utf-8", "replace"))
            f.write(b"\r\n")
            if body is not None:
                f.write(body.get_content().encode("latin-1", "replace"))
        for index, part in enumerate(msg.iter_attachments()):
            name = os.path.basename(part.get_filename() or f"noname{index}")
            with open(os.path.join(att_dir, name), "wb") as f:
                f.write(part.get_payload(decode=True) or b"")
    pop.quit()
    session_result(start_wall, start_cpu)


def median_rate(label, size, work, rounds):
    """Prints the median MB/s of `rounds` runs of work() (CPU time of this process)."""
    times = []
    for _ in range(rounds):
        start = time.process_time()
        work()
        times.append(time.process_time() - start)
    times.sort()
    median = times[len(times) // 2]
    print(f"CODEC {label} {median:.6f} {size / median / 1e6:.1f}")


def cmd_codecs(binary_path, text_path, rounds="3"):
    rounds = int(rounds)
    with open(binary_path, "rb") as f:
        binary = f.read()
    with open(text_path, "rb") as f:
        text = f.read()
    encoded = base64.encodebytes(binary)
    median_rate("python:base64.encodebytes", len(binary), lambda: base64.encodebytes(binary), rounds)
    median_rate("python:binascii.b2a_base64", len(binary),
              lambda: [binascii.b2a_base64(binary[i:i + 57]) for i in range(0, len(binary), 57)],
              rounds)
    median_rate("python:base64.decodebytes", len(binary), lambda: base64.decodebytes(encoded), rounds)
    median_rate("python:binascii.a2b_base64", len(binary), lambda: binascii.a2b_base64(encoded), rounds)
    median_rate("python:binascii.b2a_qp", len(text), lambda: binascii.b2a_qp(text), rounds)
    median_rate("python:hashlib.md5", len(binary), lambda: hashlib.md5(binary).digest(), rounds)


def main():
    commands = {"compose": cmd_compose, "send": cmd_send, "recv": cmd_recv, "codecs": cmd_codecs}
    if len(sys.argv) < 2 or sys.argv[1] not in commands:
        sys.exit(__doc__)
    commands[sys.argv[1]](*sys.argv[2:])


if __name__ == "__main__":
    main()
