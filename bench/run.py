#!/usr/bin/python3
"""Runs zem's benchmarks beside its peers (Python's smtplib and poplib, our own
bench/smtp_source) against the same local servers on 127.0.0.1: the C++ SMTP sink, a
private Dovecot and a silent listener that never greets. Every zem row runs twice: with
the pacing delays (integer parameter 1) and ZEM_FIXED_PAUSES at 0, and with the library's
default pauses. Times are medians of the rounds, taken inside each program from the
connect to the end of the close (zem_bench's and peers.py's RESULT lines). The tables go to
standard output and to BUILD/bench-results.md, the rows to BUILD/bench-results.json.

  run.py --build build-bench [--quick] [--repeat N] [--only small,one,...]

The default run is SCENARIOS; EXTRAS (codec loops, growth in attachment size, the slow
reply wait, system calls, TLS, libcurl's easy and multi interfaces, Postfix's smtp-source
and smtp-sink, DATA beside BDAT chunks) run only when named with --only.
"""
import argparse
import grp
import json
import os
import poplib
import re
import shutil
import shlex
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PY = "/usr/bin/python3"
PEERS = os.path.join(ROOT, "bench", "peers.py")
MAIL_UID = MAIL_GID = 65534  # Dovecot will not run mail processes as root
USER, PASSWORD = "zemuser", "zem-secret"
SCENARIOS = ["small", "one", "channels", "silent", "nowait"]
EXTRAS = ["codecs", "growth", "wait", "syscalls", "tls", "curl", "curl-small", "curl-multi",
          "postfix", "chunking"]
# The memory targets per channel, in KiB: an idle attached channel, a connected one that
# waits, and a channel of 100 moving messages (its peak).
IDLE_TARGET_KIB, CONNECTED_TARGET_KIB, BUSY_TARGET_KIB = 8, 40, 96


def verdict(kib, target):
    return "met" if kib < target else f"missed by {kib - target:.1f} KiB"


# The two pause settings of every zem row: zem_bench's default sets parameter 1 and
# ZEM_FIXED_PAUSES to 0; --default-pauses leaves the library's defaults.
PAUSES = (("0", []), ("default", ["--default-pauses"]))
# The system calls that can wait; the no-wait check traces them with their call stacks.
WAIT_CALLS = "poll,ppoll,select,pselect6,nanosleep,clock_nanosleep,sched_yield"
KIB, MIB = 1024, 1024 * 1024


class Failed(Exception):
    pass


def run(cmd, cwd=None, timeout=900, stdout_path=None):
    """Runs cmd to its end; wall seconds, CPU seconds (user + sys of it and its waited-for
    children), peak RSS in KiB, and its standard output."""
    out = tempfile.TemporaryFile()
    err = tempfile.TemporaryFile()
    # The peak RSS comes from /usr/bin/time: a child forked from this Python inherits its
    # peak in wait4's ru_maxrss. Its own start-up is a few hundred microseconds of CPU.
    rss_file = tempfile.NamedTemporaryFile(prefix="zem-bench-rss-", delete=False)
    rss_file.close()
    cmd = list(cmd)
    # ZEM_BENCH_WRAP="perf record -g -o /tmp/zem-{n}.data" profiles every zem_bench run,
    # {n} counting the runs.
    wrap = os.environ.get("ZEM_BENCH_WRAP")
    if wrap and os.path.basename(cmd[0]) == "zem_bench":
        run.count = getattr(run, "count", 0) + 1
        cmd = shlex.split(wrap.replace("{n}", str(run.count))) + cmd
    cmd = ["/usr/bin/time", "-o", rss_file.name, "-f", "%M"] + cmd
    start = time.monotonic()
    proc = subprocess.Popen(cmd, cwd=cwd, stdout=out if stdout_path is None else open(stdout_path, "wb"),
                            stderr=err)
    timer = threading.Timer(timeout, lambda: os.kill(proc.pid, signal.SIGKILL))
    timer.start()
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.monotonic() - start
    timer.cancel()
    proc.returncode = os.waitstatus_to_exitcode(status)
    out.seek(0)
    err.seek(0)
    text = out.read().decode("utf-8", "replace")
    with open(rss_file.name) as f:
        lines = f.read().split()
    os.unlink(rss_file.name)
    maxrss = int(lines[-1]) if lines and lines[-1].isdigit() else 0
    if proc.returncode != 0:
        raise Failed(f"{' '.join(map(str, cmd[5:]))[:300]}: exit {proc.returncode}\n"
                     f"{err.read().decode('utf-8', 'replace')[-2000:]}")
    return {"wall": wall, "cpu": usage.ru_utime + usage.ru_stime, "maxrss": maxrss,
            "stdout": text}


def zem_result(stdout):
    """The key=value fields of a RESULT line (zem_bench's or peers.py's)."""
    for line in stdout.splitlines():
        if line.startswith("RESULT "):
            return {k: float(v) for k, v in (f.split("=", 1) for f in line.split()[1:])}
    raise Failed("no RESULT line:\n" + stdout)


def session(cmd, check=None):
    """Runs cmd and returns its RESULT fields (wall and cpu of the session), with the
    process's peak RSS as maxrss; check(sample) may raise Failed."""
    sample = run(cmd)
    if check:
        check()
    fields = zem_result(sample["stdout"])
    fields["maxrss"] = sample["maxrss"]
    return fields


class SilentServer:
    """A listener on 127.0.0.1 that never accepts: the kernel completes every connection
    (up to its backlog) and no greeting ever comes. The connections stay in its queue after
    the client has gone, so each run gets a listener of its own."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(512)
        self.port = self.sock.getsockname()[1]

    def stop(self):
        self.sock.close()


def median_of(samples, key):
    return statistics.median(s[key] for s in samples)


class Sink:
    """The C++ SMTP sink, optionally holding the reply to one command back; with
    tls=(cert, key) it offers STARTTLS, or with implicit=True speaks TLS from the start."""

    def __init__(self, build, scratch, slow=None, tls=None, implicit=False, chunking=False):
        port_file = os.path.join(scratch, f"sink-port-{time.monotonic_ns()}")
        cmd = [os.path.join(build, "bench", "smtp_sink"), "--port-file", port_file]
        if slow:
            cmd += ["--slow", slow]
        if tls:
            cmd += ["--tls", tls[0], tls[1]] + (["--implicit"] if implicit else [])
        if chunking:
            cmd += ["--chunking"]
        self.proc = subprocess.Popen(cmd)
        for _ in range(200):
            if os.path.exists(port_file):
                with open(port_file) as f:
                    self.port = int(f.read())
                return
            time.sleep(0.01)
        self.stop()
        raise Failed("the SMTP sink did not start")

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Dovecot:
    """A private Dovecot POP3 server with the tests' configuration
    (tests/servers/dovecot.conf.in, filled in as tests/support/dovecot.cpp does), plus
    limits raised for 128 sessions of one user from one address."""

    BENCH_SETTINGS = """
# Benchmarks: up to 128 POP3 sessions of the one user at once.
default_process_limit = 512
default_client_limit = 4096
protocol pop3 {
  mail_max_userip_connections = 512
}
"""

    def __init__(self, tls=None):
        """With tls=(cert, key) the POP3 port offers STLS and tls_port speaks pop3s,
        configured as tests/support/dovecot.cpp's EnableTls does."""
        self.dir = tempfile.mkdtemp(prefix="zem-bench-dovecot-")
        os.chmod(self.dir, 0o755)
        self.maildir = os.path.join(self.dir, "home", "Maildir")
        for sub in ("run", "state", "home/Maildir/new", "home/Maildir/cur", "home/Maildir/tmp"):
            os.makedirs(os.path.join(self.dir, sub), exist_ok=True)
        for sub in ("home", "home/Maildir", "home/Maildir/new", "home/Maildir/cur",
                    "home/Maildir/tmp"):
            os.chown(os.path.join(self.dir, sub), MAIL_UID, MAIL_GID)
        passwd = os.path.join(self.dir, "passwd")
        with open(passwd, "w") as f:
            f.write(f"{USER}:{{PLAIN}}{PASSWORD}:{MAIL_UID}:{MAIL_GID}::{self.dir}/home\n")
        try:
            os.chown(passwd, 0, grp.getgrnam("dovecot").gr_gid)
        except KeyError:
            pass
        os.chmod(passwd, 0o640)
        self.port = free_port()
        with open(os.path.join(ROOT, "tests", "servers", "dovecot.conf.in")) as f:
            config = f.read()
        for key, value in (("@DIR@", self.dir), ("@PORT@", str(self.port)),
                           ("@UID@", str(MAIL_UID)), ("@GID@", str(MAIL_GID))):
            config = config.replace(key, value)
        self.tls_port = None
        if tls:
            self.tls_port = free_port()
            config = config.replace("ssl = no\n", f"ssl = yes\nssl_cert = <{tls[0]}\n"
                                                   f"ssl_key = <{tls[1]}\n")
            config = config.replace("inet_listener pop3s {\n    port = 0\n",
                                    "inet_listener pop3s {\n    address = 127.0.0.1\n"
                                    f"    port = {self.tls_port}\n    ssl = yes\n")
        # Where the tests' configuration has an oauth2 passdb, its file must exist for the
        # auth process to start; the benchmarks log in with USER and PASS, so its
        # introspection port is one where nothing listens.
        oauth = os.path.join(ROOT, "tests", "servers", "dovecot-oauth2.conf.ext.in")
        if os.path.exists(oauth):
            with open(oauth) as f:
                text = f.read().replace("@OAUTH_PORT@", str(free_port()))
            with open(os.path.join(self.dir, "dovecot-oauth2.conf.ext"), "w") as f:
                f.write(text)
        conf = os.path.join(self.dir, "dovecot.conf")
        with open(conf, "w") as f:
            f.write(config + self.BENCH_SETTINGS)
        self.proc = subprocess.Popen(["/usr/sbin/dovecot", "-F", "-c", conf],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        for _ in range(200):
            try:
                for port in (self.port, self.tls_port or self.port):
                    socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return
            except OSError:
                if self.proc.poll() is not None:
                    break
                time.sleep(0.05)
        self.stop()
        raise Failed("Dovecot did not start")

    def fill(self, message, count):
        """Empties the mailbox and stores `count` copies of `message` (bytes, CR LF)."""
        for sub in ("new", "cur"):
            d = os.path.join(self.maildir, sub)
            for name in os.listdir(d):
                os.unlink(os.path.join(d, name))
        for name in os.listdir(os.path.join(self.maildir)):
            if name.startswith("dovecot"):
                path = os.path.join(self.maildir, name)
                shutil.rmtree(path) if os.path.isdir(path) else os.unlink(path)
        stored = message.replace(b"\r\n", b"\n")
        for i in range(count):
            name = f"{1000000 + i}.bench"
            tmp = os.path.join(self.maildir, "tmp", name)
            with open(tmp, "wb") as f:
                f.write(stored)
            os.chown(tmp, MAIL_UID, MAIL_GID)
            os.rename(tmp, os.path.join(self.maildir, "new", name))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


class Bench:
    def __init__(self, options):
        self.build = os.path.abspath(options.build)
        self.quick = options.quick
        self.repeat = options.repeat or (1 if options.quick else 3)
        self.scratch = tempfile.mkdtemp(prefix="zem-bench-")
        self.rows = []    # extras: {scenario, program, wall, cpu, rate, unit, note}
        self.tables = {}  # scenario -> (title, header cells, rows of cells)
        self.notes = []   # free lines printed under the tables
        self.results = {}  # scenario -> raw figures, for bench-results.json
        self.zem = os.path.join(self.build, "bench", "zem_bench")
        self.dovecot = None

    # ---- helpers ---------------------------------------------------------------------
    def path(self, *names):
        return os.path.join(self.scratch, *names)

    def fresh_dir(self, name):
        d = self.path(name)
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
        return d

    def pop3(self):
        if self.dovecot is None:
            self.dovecot = Dovecot()
        return self.dovecot

    def fill(self, message, count):
        """Fills the mailbox and opens one session, in which Dovecot builds its index."""
        pop = self.pop3()
        pop.fill(message, count)
        self.warm(pop, count)
        return pop

    def table(self, scenario, title, header, rows):
        self.tables[scenario] = (title, header, rows)

    def add(self, scenario, program, samples, amount, unit, note=""):
        wall, cpu = median_of(samples, "wall"), median_of(samples, "cpu")
        self.rows.append({"scenario": scenario, "program": program, "wall": wall, "cpu": cpu,
                          "rate": amount / wall if wall > 0 else 0.0, "unit": unit,
                          "maxrss": median_of(samples, "maxrss"), "note": note})

    def repeated(self, programs, prepare=None, rounds=None):
        """Runs every program (name -> function returning a sample) `rounds` times (the
        --repeat rounds by default), one after another in each round; the samples per
        program."""
        samples = {name: [] for name in programs}
        for _ in range(rounds or self.repeat):
            for name, work in programs.items():
                if prepare:
                    prepare(name)
                samples[name].append(work())
        return samples

    def compose(self, text_path, attach_path, name, out):
        run([PY, PEERS, "compose", text_path, attach_path or "-", name or "-", out])
        with open(out, "rb") as f:
            return f.read()

    def write_text(self, name, size):
        line = "The quick brown fox jumps over the lazy dog; zem benchmark text line.\n"
        path = self.path(name)
        with open(path, "w") as f:
            f.write((line * (size // len(line) + 1))[:size])
        return path

    def write_binary(self, name, size):
        path = self.path(name)
        with open(path, "wb") as f:
            remaining = size
            while remaining > 0:
                chunk = os.urandom(min(remaining, 4 * MIB))
                f.write(chunk)
                remaining -= len(chunk)
        return path

    def message_files(self, tag, text_size, attach_size):
        """The text file, the attachment file (or None) and the composed message (bytes)."""
        text = self.write_text(f"{tag}.txt", text_size)
        attach = self.write_binary(f"{tag}.bin", attach_size) if attach_size else None
        message = self.compose(text, attach, "attachment.bin", self.path(f"{tag}.eml"))
        return text, attach, message

    def zem_send(self, port, count, text, attach):
        return [self.zem, "send", "--port", str(port), "--count", str(count), "--text", text] + (
            ["--attach", f"{attach}|attachment.bin"] if attach else [])

    def zem_recv(self, port, count, out):
        return [self.zem, "recv", "--port", str(port), "--user", USER, "--password", PASSWORD,
                "--first", "1", "--count", str(count), "--dir", out]

    @staticmethod
    def check_saved(out, count, attach_size):
        """Every message file of a download exists and, when the messages carry an
        attachment, every saved attachment has its size; else Failed."""
        for n in range(1, count + 1):
            if not os.path.exists(f"{out}/{n}.eml"):
                raise Failed(f"message {n} was not saved in {out}")
            saved = f"{out}/att/{n}/attachment.bin"
            if attach_size and (not os.path.exists(saved) or os.path.getsize(saved) != attach_size):
                raise Failed(f"attachment of message {n} missing or of the wrong size: {saved}")

    def one_connection(self, scenario, title, count, text_size, attach_size, rounds=None):
        """`count` messages on one connection, sent to the sink and downloaded from
        Dovecot, by zem (both pause settings) and by Python; one table."""
        text, attach, message = self.message_files(scenario, text_size, attach_size)
        out = self.path(f"{scenario}-out")
        sink = Sink(self.build, self.scratch)
        try:
            send = {f"zem, pauses {p}": (lambda e=extra: session(
                        self.zem_send(sink.port, count, text, attach) + e))
                    for p, extra in PAUSES}
            send["Python smtplib + email"] = lambda: session(
                [PY, PEERS, "send", str(sink.port), str(count), text] + ([attach] if attach else []))
            sent = self.repeated(send, rounds=rounds)
        finally:
            sink.stop()
        pop = self.fill(message, count)
        saved = lambda: self.check_saved(out, count, attach_size)
        recv = {f"zem, pauses {p}": (lambda e=extra: session(self.zem_recv(pop.port, count, out) + e,
                                                              saved))
                for p, extra in PAUSES}
        recv["Python poplib + email"] = lambda: session(
            [PY, PEERS, "recv", str(pop.port), USER, PASSWORD, "1", str(count), out],
            lambda: self.check_saved(out, count, attach_size))
        received = self.repeated(recv, prepare=lambda _: self.fresh_dir(f"{scenario}-out"),
                                 rounds=rounds)
        rows = []
        for direction, samples in (("send", sent), ("receive", received)):
            for name, s in samples.items():
                wall, cpu = median_of(s, "wall"), median_of(s, "cpu")
                rows.append([direction, name, f"{wall * 1000:.1f}" if count == 1 else f"{wall:.3f}",
                             f"{cpu * 1000:.1f}" if count == 1 else f"{cpu:.3f}",
                             f"{count / wall:.1f}", f"{cpu / count * 1000:.2f}",
                             f"{len(message) * count / wall / 1e6:.1f}"])
        unit = "ms" if count == 1 else "s"
        self.table(scenario, f"{title} ({count} x {len(message) / 1000:.1f} kB, "
                             f"{rounds or self.repeat} rounds)",
                   ["direction", "program", f"connect to close, {unit}", f"CPU {unit}", "msg/s",
                    "CPU ms/msg", "MB/s"], rows)
        self.results[scenario] = {"sent": sent, "received": received, "bytes": len(message)}

    # ---- the default scenarios -------------------------------------------------------
    def small(self):
        self.one_connection("small", "One small message, connect to close", 1, 1000, 0,
                            rounds=3 if self.quick else 9)

    def one(self):
        self.one_connection("one", "One connection", 20 if self.quick else 200, 2000, 100 * KIB)

    def channels(self):
        """100 channels from one thread (auto-call off) against one channel, each sending
        the same messages to the sink and then downloading them from Dovecot."""
        total = 100 if self.quick else 1000
        many = 100
        rows, raw = [], {}
        sink = Sink(self.build, self.scratch)
        try:
            for tag, text_size, attach_size in (("1kB", 1000, 0), ("143kB", 2000, 100 * KIB)):
                text, attach, message = self.message_files(f"channels-{tag}", text_size, attach_size)
                pop = self.fill(message, total)
                out = self.path("channels-out")
                for pauses, extra in PAUSES:
                    figures = {}
                    for channels in (1, many):
                        # One channel with the default pauses pays them for every message
                        # in turn: a tenth of the messages gives its rate in a tenth of the time.
                        count = total // 10 if channels == 1 and pauses == "default" else total
                        cmd = [self.zem, "scale", "--channels", str(channels), "--total",
                               str(count), "--smtp-port", str(sink.port), "--pop3-port",
                               str(pop.port), "--user", USER, "--password", PASSWORD,
                               "--text", text, "--dir", out] + extra + (
                               ["--attach", f"{attach}|attachment.bin"] if attach else [])
                        samples = []
                        for _ in range(1 if not self.quick and count >= 1000 else self.repeat):
                            self.fresh_dir("channels-out")
                            samples.append(session(cmd, lambda c=count: self.check_saved(
                                out, c, attach_size)))
                        figures[channels] = (count, samples)
                    base_count, base = figures[1]
                    for channels, (count, samples) in figures.items():
                        for direction, key in (("send", "send"), ("receive", "recv")):
                            wall = median_of(samples, f"{key}_wall")
                            cpu = median_of(samples, f"{key}_cpu")
                            rate, cpu_msg = count / wall, cpu / count * 1000
                            base_rate = base_count / median_of(base, f"{key}_wall")
                            base_cpu = median_of(base, f"{key}_cpu") / base_count * 1000
                            rows.append([f"{len(message) / 1000:.0f} kB", direction, pauses,
                                         str(channels), str(count), f"{wall:.3f}",
                                         f"{rate:.0f}", f"{cpu_msg:.3f}",
                                         f"{rate / base_rate:.2f}x", f"{cpu_msg / base_cpu:.2f}x"])
                    count, samples = figures[many]
                    peak = statistics.median((s["maxrss_kib"] - s["rss_base_kib"]) / many
                                             for s in samples)
                    raw[f"{tag} pauses {pauses}"] = {str(k): v for k, v in figures.items()}
                    self.results.setdefault("memory", {})[f"busy {tag} pauses {pauses}"] = peak
                source = [run([os.path.join(self.build, "bench", "smtp_source"), str(sink.port),
                               str(many), str(total // many), self.path(f"channels-{tag}.eml")])
                          for _ in range(self.repeat)]
                wall, cpu = median_of(source, "wall"), median_of(source, "cpu")
                self.notes.append(f"smtp_source, {many} threads of one session each, {total} "
                                  f"messages of {len(message) / 1000:.0f} kB: {total / wall:.0f} "
                                  f"msg/s, CPU {cpu / total * 1000:.3f} ms/msg (whole process)")
        finally:
            sink.stop()
        self.table("channels", f"One thread: {many} channels against one ({total} messages; "
                               "one channel with the default pauses: a tenth of them)",
                   ["message", "direction", "pauses", "channels", "messages", "wall s", "msg/s",
                    "CPU ms/msg", "rate vs 1 channel", "CPU/msg vs 1 channel"], rows)
        self.results["channels"] = raw

    def silent(self):
        """128 channels of one thread, half SMTP and half POP3, all waiting for the
        greeting of a server that never sends one: the CPU of that wait and the memory per
        channel, attached and connected."""
        seconds = 2 if self.quick else 5
        rows, memory = [], []

        def waiting(extra):
            server = SilentServer()
            try:
                return session([self.zem, "silent", "--channels", "128", "--seconds",
                                str(seconds), "--smtp-port", str(server.port), "--pop3-port",
                                str(server.port), "--response-wait", "60000"] + extra)
            finally:
                server.stop()

        for pauses, extra in PAUSES:
            samples = [waiting(extra) for _ in range(self.repeat)]
            wall, cpu = median_of(samples, "wall"), median_of(samples, "cpu")
            rows.append([pauses, "128", f"{wall:.2f}", f"{cpu * 1000:.1f}",
                         f"{100 * cpu / wall:.3f} %", f"{median_of(samples, 'polls'):.0f}",
                         f"{median_of(samples, 'steps'):.0f}"])
            attached = statistics.median((s["rss_attached_kib"] - s["rss_base_kib"]) / 128
                                         for s in samples)
            connected = statistics.median((s["rss_connected_kib"] - s["rss_base_kib"]) / 128
                                          for s in samples)
            self.results.setdefault("memory", {}).update(
                {f"attached pauses {pauses}": attached, f"connected pauses {pauses}": connected})
            memory.append((pauses, attached, connected, int(samples[0]["channel_bytes"])))
        self.table("silent", f"One thread, 128 channels waiting on silent servers ({seconds} s "
                             f"measured after 1 s of settling, {self.repeat} rounds)",
                   ["pauses", "channels", "wall s", "CPU ms", "of one core", "zemPoll calls",
                    "zemDriver calls"], rows)
        busy = self.results.get("memory", {})
        mem_rows = []
        for pauses, attached, connected, record in memory:
            mem_rows.append(["attached, idle", pauses, f"{attached:.1f}", str(IDLE_TARGET_KIB),
                             verdict(attached, IDLE_TARGET_KIB), f"Channel record {record} B"])
            mem_rows.append(["connected, waiting", pauses, f"{connected:.1f}",
                             str(CONNECTED_TARGET_KIB), verdict(connected, CONNECTED_TARGET_KIB),
                             "attached part included"])
            for tag in ("1kB", "143kB"):
                peak = busy.get(f"busy {tag} pauses {pauses}")
                if peak is not None:
                    mem_rows.append([f"connected, 100 channels moving {tag} messages (peak)",
                                     pauses, f"{peak:.1f}", str(BUSY_TARGET_KIB),
                                     verdict(peak, BUSY_TARGET_KIB), "peak RSS - base"])
        for label, kib in self.curl_memory().items():
            mem_rows.append([f"libcurl easy handle, {label}", "-", f"{kib:.1f}", "-", "-",
                             "curl_peer memory: 128 handles; connected: logged in to Dovecot "
                             "(CURLOPT_CONNECT_ONLY)"])
        self.table("memory", "Memory per channel (resident KiB beyond the process before "
                             "zemAttach)", ["channel", "pauses", "KiB per channel", "target KiB",
                                            "verdict", "notes"], mem_rows)

    # ---- libcurl and Postfix as the peers ---------------------------------------------
    def curl_peer(self):
        path = os.path.join(self.build, "bench", "curl_peer")
        if not os.path.exists(path):
            raise Failed("bench/curl_peer was not built: install libcurl4-openssl-dev")
        return path

    def curl_memory(self):
        """libcurl's resident KiB per easy handle, idle and connected (128 handles logged in
        to Dovecot), beside the channels' figures; {} without curl_peer."""
        if not os.path.exists(os.path.join(self.build, "bench", "curl_peer")):
            return {}
        pop = self.pop3()
        fields = session([self.curl_peer(), "memory", "--url", f"pop3://127.0.0.1:{pop.port}",
                          "--user", USER, "--password", PASSWORD, "--handles", "128"])
        return {"idle": fields["idle_kib_per_handle"],
                "connected": fields["connected_kib_per_handle"]}

    @staticmethod
    def warm(pop, count):
        """One session after filling the mailbox: Dovecot builds its index before anything
        is timed."""
        box = poplib.POP3("127.0.0.1", pop.port)
        box.user(USER)
        box.pass_(PASSWORD)
        if box.stat()[0] != count:
            raise Failed(f"Dovecot holds {box.stat()[0]} messages instead of {count}")
        box.quit()

    def versus(self, scenario, title, samples, counts, sizes, peer_of):
        """A table of zem's rows beside their libcurl row: `samples` program -> samples,
        `counts` and `sizes` program -> messages and bytes per message, `peer_of` program
        -> the program its rate is compared with."""
        rows = []
        for name, s in samples.items():
            wall, cpu = median_of(s, "wall"), median_of(s, "cpu")
            rate = counts[name] / wall
            peer = peer_of.get(name)
            ratio = ""
            if peer and peer != name:
                ratio = f"{rate / (counts[peer] / median_of(samples[peer], 'wall')):.2f}x"
            rows.append([name, str(counts[name]), f"{wall * 1000:.1f}" if counts[name] == 1 else f"{wall:.3f}",
                         f"{cpu / counts[name] * 1000:.2f}", f"{rate:.1f}",
                         f"{sizes[name] * rate / 1e6:.1f}", ratio])
        unit = "ms" if all(c == 1 for c in counts.values()) else "s"
        self.table(scenario, title, ["program", "messages", f"connect to close, {unit}",
                                     "CPU ms/msg", "msg/s", "MB/s", "vs libcurl"], rows)

    def curl_sends(self, tag, count, text_size, attach_size, certificates, rounds=None,
                   default_count=None):
        """zem (both pause settings; `default_count` messages with the default pauses) and
        libcurl's reused easy handle sending `count` messages on one connection, plain,
        with STARTTLS and with implicit TLS: the samples, the messages, the message sizes
        and the libcurl row of every program, and the composed message."""
        ca, cert, key = certificates
        text, attach, message = self.message_files(tag, text_size, attach_size)
        curl = self.curl_peer()
        programs, counts, peer_of = {}, {}, {}
        starttls = Sink(self.build, self.scratch, tls=(cert, key))
        implicit = Sink(self.build, self.scratch, tls=(cert, key), implicit=True)
        try:
            for label, port, tls, scheme in (("plain", starttls.port, None, "smtp"),
                                             ("STARTTLS", starttls.port, "starttls", "smtp"),
                                             ("implicit TLS", implicit.port, "implicit", "smtps")):
                tls_args = ["--tls", tls, "--ca", ca] if tls else []
                peer = f"send {label}: libcurl easy"
                for pauses, extra in PAUSES:
                    n = count if pauses == "0" else (default_count or count)
                    name = f"send {label}: zem, pauses {pauses}"
                    programs[name] = (lambda c=self.zem_send(port, n, text, attach) + tls_args + extra:
                                      session(c))
                    counts[name], peer_of[name] = n, peer
                cmd = [curl, "send", "--url", f"{scheme}://127.0.0.1:{port}", "--file",
                       self.path(f"{tag}.eml"), "--count", str(count)] + (
                       ["--ca", ca] if tls else []) + (["--starttls"] if tls == "starttls" else [])
                programs[peer] = lambda c=cmd: session(c)
                counts[peer] = count
            samples = self.repeated(programs, rounds=rounds)
        finally:
            starttls.stop()
            implicit.stop()
        return samples, counts, {name: len(message) for name in programs}, peer_of, message

    def curl(self):
        """One connection, 200 messages of 143 kB (20 with --quick; a tenth of them for
        zem's default pauses): zem beside libcurl's easy interface (one handle reused, the
        message prebuilt) sending to the sink and fetching from Dovecot, plain, STARTTLS /
        STLS and implicit TLS; zem's downloads raw and decoded (attachment saved), libcurl's
        RETR raw."""
        count = 20 if self.quick else 200
        ca, cert, key = self.make_certificates()
        samples, counts, sizes, peer_of, message = self.curl_sends(
            "curl", count, 2000, 100 * KIB, (ca, cert, key), default_count=max(1, count // 10))
        pop = Dovecot(tls=(cert, key))
        out, curl_out = self.path("curl-out"), self.path("curl-retr")
        curl = self.curl_peer()
        try:
            pop.fill(message, count)
            self.warm(pop, count)
            programs = {}
            for label, port, tls, scheme in (("plain", pop.port, None, "pop3"),
                                             ("STLS", pop.port, "starttls", "pop3"),
                                             ("pop3s", pop.tls_port, "implicit", "pop3s")):
                tls_args = ["--tls", tls, "--ca", ca] if tls else []
                peer = f"receive {label}: libcurl easy RETR raw"
                few = max(1, count // 10)
                for name, n, extra, attach_size in (
                        (f"receive {label}: zem raw, pauses 0", count, ["--raw"], 0),
                        (f"receive {label}: zem decoded, pauses 0", count, [], 100 * KIB),
                        (f"receive {label}: zem raw, pauses default", few,
                         ["--raw", "--default-pauses"], 0),
                        (f"receive {label}: zem decoded, pauses default", few,
                         ["--default-pauses"], 100 * KIB)):
                    programs[name] = (lambda c=self.zem_recv(port, n, out) + extra + tls_args,
                                      n=n, a=attach_size: session(c, lambda: self.check_saved(out, n, a)))
                    counts[name], peer_of[name], sizes[name] = n, peer, len(message)
                cmd = [curl, "retr", "--url", f"{scheme}://127.0.0.1:{port}", "--user", USER,
                       "--password", PASSWORD, "--count", str(count), "--dir", curl_out] + (
                       ["--ca", ca] if tls else []) + (["--starttls"] if tls == "starttls" else [])
                programs[peer] = lambda c=cmd: session(c, lambda: self.check_saved(curl_out, count, 0))
                counts[peer], sizes[peer] = count, len(message)

            def prepare(_):
                self.fresh_dir("curl-out")
                self.fresh_dir("curl-retr")
            samples.update(self.repeated(programs, prepare=prepare))
        finally:
            pop.stop()
        self.versus("curl", f"One connection beside libcurl's easy interface ({count} x "
                            f"{len(message) / 1000:.1f} kB; zem with the default pauses: "
                            f"{max(1, count // 10)}; {self.repeat} rounds)",
                    samples, counts, sizes, peer_of)

    def curl_small(self):
        """One small message (1 kB), connect to close, plain, STARTTLS and implicit TLS: zem
        beside libcurl's easy interface (9 rounds; 3 with --quick)."""
        samples, counts, sizes, peer_of, message = self.curl_sends(
            "curl-small", 1, 1000, 0, self.make_certificates(), rounds=3 if self.quick else 9)
        self.versus("curl-small", f"One small message beside libcurl's easy interface "
                                  f"({len(message) / 1000:.1f} kB, connect to close, "
                                  f"{3 if self.quick else 9} rounds)",
                    samples, counts, sizes, peer_of)

    def curl_multi(self):
        """100 transfers at a time from one thread: zem's 100 channels (auto-call off)
        beside libcurl's multi interface (100 easy handles, curl_multi_poll), 1,000 messages
        (100 with --quick) of 1 kB and of 143 kB sent to the sink and fetched from Dovecot;
        zem's downloads decoded and raw, libcurl's RETR raw."""
        total = 100 if self.quick else 1000
        many = 100
        curl = self.curl_peer()
        rows = []
        sink = Sink(self.build, self.scratch)
        try:
            for tag, text_size, attach_size in (("1kB", 1000, 0), ("143kB", 2000, 100 * KIB)):
                text, attach, message = self.message_files(f"multi-{tag}", text_size, attach_size)
                pop = self.fill(message, total)
                out, curl_out = self.path("multi-out"), self.path("multi-retr")
                zem = lambda extra: [self.zem, "scale", "--channels", str(many), "--total",
                                     str(total), "--smtp-port", str(sink.port), "--pop3-port",
                                     str(pop.port), "--user", USER, "--password", PASSWORD,
                                     "--text", text, "--dir", out] + extra + (
                                     ["--attach", f"{attach}|attachment.bin"] if attach else [])
                programs = {}
                for pauses, extra in PAUSES:
                    programs[f"zem decoded, pauses {pauses}"] = (
                        lambda c=zem(extra): session(c, lambda: self.check_saved(out, total, attach_size)))
                    programs[f"zem raw, pauses {pauses}"] = (
                        lambda c=zem(extra + ["--raw"]): session(c, lambda: self.check_saved(out, total, 0)))
                programs["libcurl multi send"] = lambda: session(
                    [curl, "multi-send", "--url", f"smtp://127.0.0.1:{sink.port}", "--file",
                     self.path(f"multi-{tag}.eml"), "--total", str(total), "--parallel", str(many)])
                programs["libcurl multi RETR raw"] = lambda: session(
                    [curl, "multi-retr", "--url", f"pop3://127.0.0.1:{pop.port}", "--user", USER,
                     "--password", PASSWORD, "--total", str(total), "--parallel", str(many),
                     "--dir", curl_out], lambda: self.check_saved(curl_out, total, 0))

                def prepare(_):
                    self.fresh_dir("multi-out")
                    self.fresh_dir("multi-retr")
                samples = self.repeated(programs, prepare=prepare,
                                        rounds=1 if not self.quick else self.repeat)
                curl_send = total / median_of(samples["libcurl multi send"], "wall")
                curl_retr = total / median_of(samples["libcurl multi RETR raw"], "wall")
                for name, s in samples.items():
                    if name.startswith("zem"):
                        figures = [("send", "send_wall", "send_cpu", curl_send),
                                   ("receive", "recv_wall", "recv_cpu", curl_retr)]
                        if "raw" in name:
                            figures = figures[1:]  # the same send as the decoded row's
                    else:
                        figures = [("send" if "send" in name else "receive", "wall", "cpu",
                                    curl_send if "send" in name else curl_retr)]
                    for direction, wall_key, cpu_key, peer_rate in figures:
                        wall, cpu = median_of(s, wall_key), median_of(s, cpu_key)
                        rate = total / wall
                        label = name.replace(" decoded", "") if direction == "send" else name
                        rows.append([f"{len(message) / 1000:.0f} kB", direction, label, str(total),
                                     f"{wall:.3f}", f"{rate:.0f}", f"{cpu / total * 1000:.3f}",
                                     f"{rate / peer_rate:.2f}x"])
        finally:
            sink.stop()
        self.table("curl-multi", f"One thread, {many} at a time, beside libcurl's multi "
                                 f"interface ({total} messages)",
                   ["message", "direction", "program", "messages", "wall s", "msg/s",
                    "CPU ms/msg", "vs libcurl multi"], rows)

    def chunking(self):
        """One message with a 128 MiB attachment into the sink offering CHUNKING: composed
        (zemSendEmail, always DATA), and prepared from its file (zemSendMessage) with DATA
        and with BDAT chunks (ZEM_CHUNKING)."""
        text, attach, message = self.message_files("chunking", 2000, (16 if self.quick else 128) * MIB)
        eml = self.path("chunking.eml")
        sink = Sink(self.build, self.scratch, chunking=True)
        try:
            prepared = [self.zem, "send", "--port", str(sink.port), "--message", eml]
            samples = self.repeated({
                "zem composed, DATA": lambda: session(self.zem_send(sink.port, 1, text, attach)),
                "zem prepared, DATA": lambda: session(prepared),
                "zem prepared, BDAT": lambda: session(prepared + ["--chunking"]),
            })
        finally:
            sink.stop()
        rows = [[name, f"{median_of(s, 'wall'):.3f}", f"{median_of(s, 'cpu'):.3f}",
                 f"{len(message) / median_of(s, 'wall') / 1e6:.1f}", f"{median_of(s, 'maxrss') / 1024:.1f}"]
                for name, s in samples.items()]
        self.table("chunking", f"One message of {len(message) / 1e6:.1f} MB into the sink, DATA beside "
                               f"BDAT ({self.repeat} rounds)",
                   ["program", "connect to close, s", "CPU s", "MB/s", "peak RSS, MiB"], rows)

    def postfix(self):
        """100 sessions at a time sending to Postfix's smtp-sink (-m 256, data discarded):
        smtp-source -s 100 with a prepared message file, libcurl's multi interface with
        100 handles and zem's 100 channels from one thread (both pause settings); 1,000
        messages of 1 kB and of 143 kB (100 with --quick)."""
        for tool in ("/usr/sbin/smtp-sink", "/usr/sbin/smtp-source"):
            if not os.path.exists(tool):
                raise Failed(f"{tool} is missing: install postfix (the MTA is never started)")
        total = 100 if self.quick else 1000
        many = 100
        rows = []
        port = free_port()
        # smtp-sink drops root for the given user once its socket is open.
        sink = subprocess.Popen(["/usr/sbin/smtp-sink", "-u", "nobody", "-m", "256", f"127.0.0.1:{port}", "256"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            for _ in range(200):
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=1).close()
                    break
                except OSError:
                    time.sleep(0.02)
            for tag, text_size, attach_size in (("1kB", 1000, 0), ("143kB", 2000, 100 * KIB)):
                text, attach, message = self.message_files(f"postfix-{tag}", text_size, attach_size)
                eml = self.path(f"postfix-{tag}.eml")
                # smtp-source -F sends the file's lines with CR LF added: LF line ends.
                lf = self.path(f"postfix-{tag}.lf")
                with open(lf, "wb") as f:
                    f.write(message.replace(b"\r\n", b"\n"))
                programs = {
                    "smtp-source -s 100": lambda: run(
                        ["/usr/sbin/smtp-source", "-s", str(many), "-m", str(total), "-d",
                         "-f", "bench@zem.test", "-t", "sink@zem.test", "-F", lf,
                         f"127.0.0.1:{port}"]),
                    "libcurl multi, 100 handles": lambda: session(
                        [self.curl_peer(), "multi-send", "--url", f"smtp://127.0.0.1:{port}",
                         "--file", eml, "--total", str(total), "--parallel", str(many)]),
                }
                for pauses, extra in PAUSES:
                    programs[f"zem, 100 channels, pauses {pauses}"] = lambda e=extra: session(
                        [self.zem, "scale", "--channels", str(many), "--total", str(total),
                         "--smtp-port", str(port), "--text", text, "--send-only"] + e + (
                         ["--attach", f"{attach}|attachment.bin"] if attach else []))
                samples = self.repeated(programs, rounds=1 if not self.quick else self.repeat)
                source = total / median_of(samples["smtp-source -s 100"], "wall")
                for name, s in samples.items():
                    wall_key, cpu_key = ("send_wall", "send_cpu") if name.startswith("zem") else ("wall", "cpu")
                    wall, cpu = median_of(s, wall_key), median_of(s, cpu_key)
                    rate = total / wall
                    rows.append([f"{len(message) / 1000:.0f} kB", name, str(total), f"{wall:.3f}",
                                 f"{rate:.0f}", f"{cpu / total * 1000:.3f}", f"{rate / source:.2f}x"])
        finally:
            sink.terminate()
            sink.wait()
        self.table("postfix", f"100 sessions at a time into Postfix's smtp-sink -m 256 ({total} "
                              "messages)", ["message", "program", "messages", "wall s", "msg/s",
                                            "CPU ms/msg", "vs smtp-source"], rows)

    def nowait(self):
        """The check that no step waits: a 100-channel run (auto-call off) under strace with
        the call stack of every call that can wait; each is put down to zemPoll, zemDriver
        or anything else. The messages carry a 10 KiB attachment: every line read and sent
        is a traced call, and strace's stacks cost about a millisecond each."""
        text, attach, message = self.message_files("nowait", 2000, 10 * KIB)
        total = 100 if self.quick else 200
        pop = self.fill(message, total)
        sink = Sink(self.build, self.scratch)
        trace = self.path("nowait.strace")
        out = self.fresh_dir("nowait-out")
        try:
            run(["strace", "-f", "-k", "-qq", "-e", f"trace={WAIT_CALLS}", "-e", "signal=none",
                 "-o", trace, self.zem, "scale", "--channels", "100", "--total", str(total),
                 "--smtp-port", str(sink.port), "--pop3-port", str(pop.port), "--user", USER,
                 "--password", PASSWORD, "--text", text, "--attach", f"{attach}|attachment.bin",
                 "--dir", out])
            self.check_saved(out, total, 10 * KIB)
        finally:
            sink.stop()
        counts = wait_calls_by_caller(trace)
        rows = []
        for caller in ["zemDriver", "zemPoll"] + sorted(set(counts) - {"zemDriver", "zemPoll"}):
            c = counts.get(caller, {})
            rows.append([caller, str(c.get("look", 0)), str(c.get("wait", 0)),
                         str(c.get("sleep", 0)), str(c.get("yield", 0))])
        driver = counts.get("zemDriver", {})
        verdict = ("no zemDriver call waited" if driver.get("wait", 0) + driver.get("sleep", 0) +
                   driver.get("yield", 0) == 0 else "A zemDriver CALL WAITED")
        self.notes.append(f"no-wait check ({total} messages of {len(message) / 1000:.0f} kB, "
                          f"100 channels, send and receive): {verdict}")
        self.table("nowait", f"No step waits: strace -f -k -e trace={WAIT_CALLS}, 100 channels, "
                             f"{total} messages of {len(message) / 1000:.0f} kB sent and received",
                   ["called from", "polls with time-out 0", "polls that may wait",
                    "sleeps", "sched_yield"], rows)
        self.results["nowait"] = counts

    # ---- extra: codecs ----------------------------------------------------------------
    def codecs(self):
        mib = 16 if self.quick else 64
        size = mib * MIB
        binary, text, b64 = self.path("codec.bin"), self.path("codec.txt"), self.path("codec.b64")
        codec = os.path.join(self.build, "bench", "bench_codecs")
        run([codec, "--write", binary, text, str(mib)])
        run(["base64", "-w", "76", binary], stdout_path=b64)
        out = run([codec, f"--benchmark_repetitions={self.repeat}",
                   "--benchmark_report_aggregates_only=true", "--benchmark_format=json",
                   binary, text])["stdout"]
        operation = {"BM_zemEncodeBuffer": "base64 encode", "BM_zemDecodeBuffer": "base64 decode",
                     "BM_zemQuoteBuffer": "QP escape", "BM_AssembleLine": "QP escape",
                     "BM_Md5": "md5"}
        for entry in json.loads(out)["benchmarks"]:
            if entry.get("aggregate_name", "median") != "median" and self.repeat > 1:
                continue
            base = entry["run_name"] if "run_name" in entry else entry["name"]
            base = base.split("/")[0].replace("_median", "")
            seconds = entry["cpu_time"] / 1000.0  # milliseconds per pass
            program = "zem " + base[3:]
            self.rows.append({"scenario": "codec " + operation[base], "program": program,
                              "wall": entry["real_time"] / 1000.0, "cpu": seconds,
                              "rate": entry["bytes_per_second"] / 1e6, "unit": "MB/s",
                              "maxrss": 0, "note": "in-process, CPU time"})
        tools = [
            ("base64 encode", "coreutils base64", ["base64", "-w", "76", binary]),
            ("base64 encode", "openssl base64", ["openssl", "base64", "-in", binary, "-out", "/dev/null"]),
            ("base64 decode", "coreutils base64 -d", ["base64", "-d", b64]),
            ("base64 decode", "openssl base64 -d", ["openssl", "base64", "-d", "-in", b64, "-out", "/dev/null"]),
            ("md5", "openssl md5", ["openssl", "md5", binary]),
            ("md5", "coreutils md5sum", ["md5sum", binary]),
        ]
        for scenario, program, cmd in tools:
            samples = [run(cmd, stdout_path="/dev/null") for _ in range(self.repeat)]
            cpu = median_of(samples, "cpu")
            self.rows.append({"scenario": "codec " + scenario, "program": program,
                              "wall": median_of(samples, "wall"), "cpu": cpu,
                              "rate": size / cpu / 1e6 if cpu > 0 else 0.0, "unit": "MB/s",
                              "maxrss": median_of(samples, "maxrss"),
                              "note": "whole process (start, file read)"})
        out = run([PY, PEERS, "codecs", binary, text, str(self.repeat)])["stdout"]
        scenario_of = {"encodebytes": "base64 encode", "b2a_base64": "base64 encode",
                       "decodebytes": "base64 decode", "a2b_base64": "base64 decode",
                       "b2a_qp": "QP escape", "md5": "md5"}
        for line in out.splitlines():
            _, label, seconds, rate = line.split()
            self.rows.append({"scenario": "codec " + scenario_of[label.split(".")[-1]],
                              "program": label, "wall": float(seconds), "cpu": float(seconds),
                              "rate": float(rate), "unit": "MB/s", "maxrss": 0,
                              "note": "in-process, CPU time"})

    # ---- extra: growth --------------------------------------------------------------
    def growth(self):
        """One message with an attachment of 1 KiB to 128 MiB, sent and downloaded: the
        time and the peak memory (flat in the attachment's size)."""
        sizes = [KIB, MIB, 10 * MIB, 16 * MIB] + ([] if self.quick else [128 * MIB])
        text = self.write_text("growth.txt", 2000)
        sink = Sink(self.build, self.scratch)
        out = self.path("growth-out")
        try:
            for size in sizes:
                label = f"{size // MIB} MiB" if size >= MIB else f"{size // KIB} KiB"
                attach = self.write_binary("growth.bin", size)
                message = self.compose(text, attach, "attachment.bin", self.path("growth.eml"))
                repeat = 1 if size >= 128 * MIB else self.repeat
                send = [session(self.zem_send(sink.port, 1, text, attach)) for _ in range(repeat)]
                self.add(f"growth send {label}", "zem", send, len(message) / 1e6, "MB/s",
                         f"peak RSS {median_of(send, 'maxrss') / 1024:.1f} MiB")
                # libcurl beside zem, the message prebuilt, when curl_peer was built.
                curl = os.path.join(self.build, "bench", "curl_peer")
                if os.path.exists(curl):
                    sent = [session([curl, "send", "--url", f"smtp://127.0.0.1:{sink.port}",
                                     "--file", self.path("growth.eml"), "--count", "1"])
                            for _ in range(repeat)]
                    self.add(f"growth send {label}", "libcurl easy", sent, len(message) / 1e6,
                             "MB/s", f"peak RSS {median_of(sent, 'maxrss') / 1024:.1f} MiB")
                pop = self.fill(message, 1)
                recv = []
                for _ in range(repeat):
                    self.fresh_dir("growth-out")
                    recv.append(session(self.zem_recv(pop.port, 1, out),
                                        lambda: self.check_saved(out, 1, size)))
                self.add(f"growth recv {label}", "zem", recv, len(message) / 1e6, "MB/s",
                         f"peak RSS {median_of(recv, 'maxrss') / 1024:.1f} MiB")
                if os.path.exists(curl):
                    fetched = []
                    for _ in range(repeat):
                        self.fresh_dir("growth-out")
                        fetched.append(session([curl, "retr", "--url", f"pop3://127.0.0.1:{pop.port}",
                                                "--user", USER, "--password", PASSWORD, "--count",
                                                "1", "--dir", out], lambda: self.check_saved(out, 1, 0)))
                    self.add(f"growth recv {label}", "libcurl easy RETR raw", fetched,
                             len(message) / 1e6, "MB/s",
                             f"peak RSS {median_of(fetched, 'maxrss') / 1024:.1f} MiB")
        finally:
            sink.stop()
            for name in ("growth.bin", "growth.eml"):
                if os.path.exists(self.path(name)):
                    os.unlink(self.path(name))
            shutil.rmtree(out, ignore_errors=True)

    # ---- extra: waiting ---------------------------------------------------------------
    def wait(self):
        sink = Sink(self.build, self.scratch, slow="MAIL:2000")
        try:
            for label, extra in (("default sleep", []), ("sleep 1 ms", ["--sleep", "1"])):
                samples = [run([self.zem, "wait", "--port", str(sink.port)] + extra)
                           for _ in range(self.repeat)]
                wall, cpu = median_of(samples, "wall"), median_of(samples, "cpu")
                self.rows.append({"scenario": "wait 2 s MAIL reply", "program": f"zem ({label})",
                                  "wall": wall, "cpu": cpu, "rate": 100.0 * cpu / wall,
                                  "unit": "% core", "maxrss": median_of(samples, "maxrss"),
                                  "note": "auto-call on; whole process"})
        finally:
            sink.stop()

    # ---- extra: system calls ----------------------------------------------------------
    def strace_counts(self, cmd):
        """Calls per system call name of cmd, from strace -c -f."""
        report = self.path("strace.txt")
        run(["strace", "-c", "-f", "-o", report] + cmd)
        counts = {}
        with open(report) as f:
            for line in f:
                fields = line.split()
                if len(fields) >= 5 and fields[0][0].isdigit() and fields[-1] != "total":
                    counts[fields[-1]] = int(fields[3])
        return counts

    def syscalls(self):
        sink = Sink(self.build, self.scratch, slow="MAIL:10000")
        try:
            steps = 20000
            base = self.strace_counts([self.zem, "idle", "--port", str(sink.port), "--steps", "0"])
            more = self.strace_counts([self.zem, "idle", "--port", str(sink.port), "--steps", str(steps)])
        finally:
            sink.stop()
        per_step = {k: (more.get(k, 0) - base.get(k, 0)) / steps for k in set(more) | set(base)}
        per_step = {k: v for k, v in per_step.items() if v >= 0.01}
        total = sum(per_step.values())
        detail = ", ".join(f"{k} {v:.2f}" for k, v in sorted(per_step.items(), key=lambda kv: -kv[1]))
        self.notes.append(f"idle driver step (auto-call off, waiting for a reply): {total:.2f} "
                          f"system calls per zemDriver call ({detail})")
        self.rows.append({"scenario": "syscalls idle step", "program": "zem", "wall": 0, "cpu": 0,
                          "rate": total, "unit": "calls/step", "maxrss": 0, "note": detail})
        # Bytes per send while a 100 KiB attachment goes out, for zem and for smtplib.
        text = self.write_text("sys.txt", 2000)
        attach = self.write_binary("sys.bin", 100 * KIB)
        sink = Sink(self.build, self.scratch)
        try:
            count = 5
            programs = {
                "zem": self.zem_send(sink.port, count, text, attach),
                "python smtplib+email": [PY, PEERS, "send", str(sink.port), str(count), text, attach],
            }
            for name, cmd in programs.items():
                trace = self.path("strace-send.txt")
                run(["strace", "-f", "-qq", "-e", "trace=sendto,write,sendmsg,writev", "-e",
                     "signal=none", "-o", trace] + cmd)
                sizes = []
                with open(trace) as f:
                    for line in f:
                        # Socket writes only: Python writes to fds > 2 as well.
                        m = re.search(r"(sendto|sendmsg|writev|write)\((\d+),.*= (\d+)$", line)
                        if m and int(m.group(2)) > 2 and int(m.group(3)) > 0:
                            sizes.append(int(m.group(3)))
                big = sum(sizes)
                self.rows.append({"scenario": "syscalls bytes per send", "program": name,
                                  "wall": 0, "cpu": 0, "rate": big / len(sizes) if sizes else 0,
                                  "unit": "B/send", "maxrss": 0,
                                  "note": f"{len(sizes)} writes for {count} messages "
                                          f"({len(sizes) / count:.0f} per message)"})
        finally:
            sink.stop()

    # ---- extra: TLS -------------------------------------------------------------------
    def make_certificates(self):
        """A private CA and a server certificate for 127.0.0.1 signed by it, made with the
        openssl tool in the scratch directory (as tests/support/tls_certs.cpp does);
        (CA file, server certificate, server key)."""
        d = self.fresh_dir("tls-certs")
        ca, ca_key = os.path.join(d, "ca.pem"), os.path.join(d, "ca.key")
        cert, key, csr = (os.path.join(d, n) for n in ("server.pem", "server.key", "server.csr"))
        names = os.path.join(d, "names.cnf")
        with open(names, "w") as f:
            f.write("subjectAltName=IP:127.0.0.1\n")
        ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        run(["openssl", "req", "-x509"] + ec + ["-keyout", ca_key, "-out", ca, "-days", "2",
             "-subj", "/CN=zem-bench-ca", "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
        run(["openssl", "req", "-new"] + ec + ["-keyout", key, "-out", csr,
             "-subj", "/CN=127.0.0.1"])
        run(["openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key,
             "-CAcreateserial", "-days", "2", "-extfile", names, "-out", cert])
        os.chmod(key, 0o644)  # Dovecot's login processes do not run as root
        return ca, cert, key

    def tls_description(self, cmd):
        """zem's "TLS: <version> <cipher>" log line of one untimed run of cmd."""
        log = self.path("tls.log")
        if os.path.exists(log):
            os.unlink(log)
        run(cmd + ["--log", log])
        with open(log, encoding="latin-1") as f:
            found = re.search(r"TLS: (TLSv\S+ \S+)", f.read())
        if not found:
            raise Failed(f"zem logged no TLS line: {' '.join(cmd)}")
        return found.group(1)

    def tls(self):
        """200 messages of 143 kB on one connection with STARTTLS / STLS and with implicit
        TLS, verification on, beside the same without TLS and Python's TLS sessions."""
        count = 20 if self.quick else 200
        ca, cert, key = self.make_certificates()
        text, attach, message = self.message_files("tls", 2000, 100 * KIB)
        note = f"{count} messages of {len(message) / 1000:.0f} kB"
        starttls = Sink(self.build, self.scratch, tls=(cert, key))
        implicit = Sink(self.build, self.scratch, tls=(cert, key), implicit=True)
        try:
            zem = lambda port, tls, n=count: self.zem_send(port, n, text, attach) + (
                ["--tls", tls, "--ca", ca] if tls else [])
            python = lambda port, tls: [PY, PEERS, "send", "--tls", tls, "--ca", ca, str(port),
                                        str(count), text, attach]
            commands = {
                "zem STARTTLS": zem(starttls.port, "starttls"),
                "zem implicit TLS": zem(implicit.port, "implicit"),
                "zem without TLS": zem(starttls.port, None),
                "python smtplib starttls()": python(starttls.port, "starttls"),
                "python smtplib SMTP_SSL": python(implicit.port, "implicit"),
            }
            for label, port, tls in (("STARTTLS", starttls.port, "starttls"),
                                     ("implicit", implicit.port, "implicit")):
                self.notes.append(f"send TLS, zem {label}: {self.tls_description(zem(port, tls, 1))}")
            samples = self.repeated({name: (lambda c=cmd: session(c)) for name, cmd in commands.items()})
        finally:
            starttls.stop()
            implicit.stop()
        for name, s in samples.items():
            self.add("send TLS", name, s, count, "msg/s", note)

        pop = Dovecot(tls=(cert, key))
        out = self.path("tls-recv-out")
        try:
            pop.fill(message, count)
            zem = lambda port, tls, n=count: self.zem_recv(port, n, out) + (
                ["--tls", tls, "--ca", ca] if tls else [])
            python = lambda port, tls: [PY, PEERS, "recv", "--tls", tls, "--ca", ca, str(port),
                                        USER, PASSWORD, "1", str(count), out]
            commands = {
                "zem STLS": zem(pop.port, "starttls"),
                "zem pop3s": zem(pop.tls_port, "implicit"),
                "zem without TLS": zem(pop.port, None),
                "python poplib stls()": python(pop.port, "starttls"),
                "python poplib POP3_SSL": python(pop.tls_port, "implicit"),
            }
            for label, port, tls in (("STLS", pop.port, "starttls"),
                                     ("pop3s", pop.tls_port, "implicit")):
                self.fresh_dir("tls-recv-out")
                self.notes.append(f"recv TLS, zem {label}: {self.tls_description(zem(port, tls, 1))}")
            saved = lambda: self.check_saved(out, count, 100 * KIB)
            samples = self.repeated({name: (lambda c=cmd: session(c, saved))
                                     for name, cmd in commands.items()},
                                    prepare=lambda _: self.fresh_dir("tls-recv-out"))
        finally:
            pop.stop()
        for name, s in samples.items():
            self.add("recv TLS", name, s, count, "msg/s", note)

    # ---- report ----------------------------------------------------------------------
    @staticmethod
    def markdown(header, rows):
        number = re.compile(r"[0-9][0-9.,]*( ?(x|%|kB))?$")
        right = lambda i: rows and all(number.match(row[i]) for row in rows)
        lines = ["| " + " | ".join(header) + " |",
                 "|" + "|".join("---:" if right(i) else "---" for i in range(len(header))) + "|"]
        lines += ["| " + " | ".join(row) + " |" for row in rows]
        return "\n".join(lines)

    def extras_table(self):
        rows = []
        by_scenario = {}
        for row in self.rows:
            by_scenario.setdefault(row["scenario"], []).append(row)
        for scenario, group in by_scenario.items():
            zem = next((r for r in group if r["program"].startswith("zem")), None)
            for r in group:
                ratio = ""
                if zem and r["rate"] > 0 and r["unit"] not in ("% core", "calls/step", "B/send"):
                    ratio = f"{zem['rate'] / r['rate']:.2f}x"
                rows.append([scenario, r["program"], f"{r['wall']:.3f}", f"{r['cpu']:.3f}",
                             f"{r['rate']:.1f} {r['unit']}", ratio, r["note"]])
        return self.markdown(["scenario", "program", "median wall s", "median CPU s",
                              "throughput", "zem / program", "notes"], rows)

    def report(self, started):
        parts = []
        for scenario in SCENARIOS + ["memory", "curl", "curl-small", "curl-multi", "postfix", "chunking"]:
            if scenario in self.tables:
                title, header, rows = self.tables[scenario]
                parts.append(f"### {title}\n\n" + self.markdown(header, rows))
        if self.rows:
            parts.append("### Extra scenarios\n\n" + self.extras_table())
        text = "\n\n".join(parts)
        if self.notes:
            text += "\n\n" + "\n".join("- " + n for n in self.notes)
        print(text)
        stamp = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime(started))
        minutes = (time.time() - started) / 60
        with open(os.path.join(self.build, "bench-results.md"), "w") as f:
            f.write(f"# zem benchmark results ({stamp}, {'quick' if self.quick else 'full'}, "
                    f"{self.repeat} rounds, {os.cpu_count()} CPUs, {minutes:.1f} minutes)\n\n"
                    f"{text}\n")
        with open(os.path.join(self.build, "bench-results.json"), "w") as f:
            json.dump({"tables": self.tables, "rows": self.rows, "notes": self.notes,
                       "results": self.results}, f, indent=1, default=str)

    def close(self):
        if self.dovecot:
            self.dovecot.stop()
        shutil.rmtree(self.scratch, ignore_errors=True)


def wait_calls_by_caller(trace_path):
    """Counts the calls of an `strace -f -k` trace by the exported zem function they were
    made in (the innermost zem... frame; "elsewhere" when none) and kind: "look" (a poll,
    ppoll, select or pselect6 with a time-out of 0), "wait" (one with any other time-out,
    none included), "sleep" (nanosleep, clock_nanosleep) and "yield" (sched_yield)."""
    counts = {}
    call, frames = None, []

    def finish():
        if call is None:
            return
        caller = "elsewhere"
        for frame in frames:
            # zemDriver hands its step on to StepDriver by a tail call, so its own frame
            # is gone from the stack and StepDriver's stands for it.
            if "(zem::StepDriver(" in frame:
                caller = "zemDriver"
                break
            exported = re.search(r"\((zem[A-Z]\w*)\+", frame)
            if exported:
                caller = exported.group(1)
                break
        per = counts.setdefault(caller, {})
        per[call] = per.get(call, 0) + 1

    with open(trace_path) as f:
        for line in f:
            if line.startswith(" > "):
                frames.append(line)
                continue
            finish()
            call, frames = None, []
            m = re.match(r"\d+\s+(\w+)\((.*)\)\s+=", line)
            if not m:
                continue
            name, args = m.group(1), m.group(2)
            if name in ("nanosleep", "clock_nanosleep"):
                call = "sleep"
            elif name == "sched_yield":
                call = "yield"
            elif name == "poll":
                call = "look" if args.rsplit(",", 1)[-1].strip() == "0" else "wait"
            elif name in ("ppoll", "pselect6", "select"):
                zero = "{tv_sec=0, tv_nsec=0}" in args or "{tv_sec=0, tv_usec=0}" in args
                call = "look" if zero else "wait"
    finish()
    return counts


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--repeat", type=int)
    parser.add_argument("--only", default=",".join(SCENARIOS))
    options = parser.parse_args()
    bench = Bench(options)
    failures = 0
    started = time.time()
    try:
        for name in options.only.split(","):
            if name not in SCENARIOS + EXTRAS:
                sys.exit(f"unknown scenario {name}; known: {', '.join(SCENARIOS + EXTRAS)}")
            print(f"== {name}", file=sys.stderr, flush=True)
            start = time.monotonic()
            try:
                getattr(bench, name.replace("-", "_"))()
            except Failed as failure:
                failures += 1
                bench.notes.append(f"{name} FAILED: {str(failure).splitlines()[0]}")
                print(f"{name} FAILED: {failure}", file=sys.stderr)
            print(f"   {time.monotonic() - start:.0f} s", file=sys.stderr, flush=True)
        bench.report(started)
    finally:
        bench.close()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
