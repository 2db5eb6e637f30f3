#!/usr/bin/python3
"""Runs zem's benchmarks side by side with its peers against the same local servers (the
C++ SMTP sink and a private Dovecot on 127.0.0.1) and prints, per scenario, the median
wall time, median CPU time (user + sys, from wait4), throughput and the rate ratio
zem / program. Results also go to BUILD/bench-results.md and BUILD/bench-results.json.

  run.py --build build-bench [--quick] [--repeat N] [--only codecs,send,...]
"""
import argparse
import grp
import json
import os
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
SCENARIOS = ["codecs", "send", "send-8k", "recv", "recv-small", "scale", "growth", "wait",
             "syscalls", "tls"]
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
    """The key=value fields of zem_bench's RESULT line."""
    for line in stdout.splitlines():
        if line.startswith("RESULT "):
            return {k: float(v) for k, v in (f.split("=", 1) for f in line.split()[1:])}
    raise Failed("zem_bench printed no RESULT line:\n" + stdout)


def median_of(samples, key):
    return statistics.median(s[key] for s in samples)


class Sink:
    """The C++ SMTP sink, optionally holding the reply to one command back; with
    tls=(cert, key) it offers STARTTLS, or with implicit=True speaks TLS from the start."""

    def __init__(self, build, scratch, slow=None, tls=None, implicit=False):
        port_file = os.path.join(scratch, f"sink-port-{time.monotonic_ns()}")
        cmd = [os.path.join(build, "bench", "smtp_sink"), "--port-file", port_file]
        if slow:
            cmd += ["--slow", slow]
        if tls:
            cmd += ["--tls", tls[0], tls[1]] + (["--implicit"] if implicit else [])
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
        self.rows = []   # {scenario, program, wall, cpu, rate, unit, note}
        self.notes = []  # free lines printed under the tables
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

    def add(self, scenario, program, samples, amount, unit, note=""):
        wall, cpu = median_of(samples, "wall"), median_of(samples, "cpu")
        self.rows.append({"scenario": scenario, "program": program, "wall": wall, "cpu": cpu,
                          "rate": amount / wall if wall > 0 else 0.0, "unit": unit,
                          "maxrss": median_of(samples, "maxrss"), "note": note})

    def repeated(self, programs, prepare=None):
        """Runs every program (name -> function returning a sample) `repeat` times,
        one after another in each round; the samples per program."""
        samples = {name: [] for name in programs}
        for _ in range(self.repeat):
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

    @staticmethod
    def curl_tls_lines(tls, cafile):
        """The scheme suffix and config lines of curl's TLS mode: "starttls" upgrades the
        plain connection (--ssl-reqd: STARTTLS or STLS, or fail), "implicit" is smtps:// or
        pop3s://; the server's certificate is verified against cafile either way."""
        if not tls:
            return "", ""
        lines = f'cacert = "{cafile}"\n'
        return ("s", lines) if tls == "implicit" else ("", "ssl-reqd\n" + lines)

    def curl_send_config(self, port, message_path, count, tls=None, cafile=None):
        path = self.path(f"curl-send-{count}-{tls}.cfg")
        suffix, tls_lines = self.curl_tls_lines(tls, cafile)
        with open(path, "w") as f:
            f.write('silent\nshow-error\nmail-from = "bench@zem.test"\n'
                    'mail-rcpt = "sink@zem.test"\n' + tls_lines)
            for _ in range(count):
                f.write(f'url = "smtp{suffix}://127.0.0.1:{port}/bench.test"\n'
                        f'upload-file = "{message_path}"\n')
        return path

    def curl_recv_config(self, port, first, count, out_dir, tls=None, cafile=None):
        path = self.path(f"curl-recv-{first}-{count}-{tls}.cfg")
        suffix, tls_lines = self.curl_tls_lines(tls, cafile)
        with open(path, "w") as f:
            f.write(f'silent\nshow-error\nuser = "{USER}:{PASSWORD}"\n' + tls_lines)
            for number in range(first, first + count):
                f.write(f'url = "pop3{suffix}://127.0.0.1:{port}/{number}"\n'
                        f'output = "{out_dir}/{number}.eml"\n')
        return path

    # ---- 1. codecs -------------------------------------------------------------------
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

    # ---- 2. send ---------------------------------------------------------------------
    def send_scenario(self, scenario, count, text_size, attach_size):
        text = self.write_text(f"{scenario}.txt", text_size)
        attach = self.write_binary(f"{scenario}.bin", attach_size) if attach_size else None
        message = self.path(f"{scenario}.eml")
        size = len(self.compose(text, attach, "attachment.bin", message))
        sink = Sink(self.build, self.scratch)
        try:
            zem_args = [self.zem, "send", "--port", str(sink.port), "--count", str(count),
                        "--text", text]
            if attach:
                zem_args += ["--attach", f"{attach}|attachment.bin"]
            curl_cfg = self.curl_send_config(sink.port, message, count)
            py_args = [PY, PEERS, "send", str(sink.port), str(count), text] + ([attach] if attach else [])
            programs = {
                "zem": lambda: run(zem_args),
                "zem (sleep 1 ms)": lambda: run(zem_args + ["--sleep", "1"]),
                "python smtplib+email": lambda: run(py_args),
                "curl": lambda: run(["curl", "-K", curl_cfg]),
            }
            samples = self.repeated(programs)
        finally:
            sink.stop()
        for name, s in samples.items():
            self.add(scenario, name, s, count, "msg/s",
                     f"{count} messages of {size / 1000:.0f} kB")

    def send(self):
        self.send_scenario("send", 20 if self.quick else 200, 2000, 100 * KIB)

    def send_8k(self):
        self.send_scenario("send-8k", 30 if self.quick else 200, 8000, 0)

    # ---- 3. receive ------------------------------------------------------------------
    def recv_scenario(self, scenario, count, text_size, attach_size, programs_wanted):
        text = self.write_text(f"{scenario}.txt", text_size)
        attach = self.write_binary(f"{scenario}.bin", attach_size) if attach_size else None
        message = self.compose(text, attach, "attachment.bin", self.path(f"{scenario}.eml"))
        pop = self.pop3()
        pop.fill(message, count)
        out = self.path(f"{scenario}-out")
        port = str(pop.port)
        zem_args = [self.zem, "recv", "--port", port, "--user", USER, "--password", PASSWORD,
                    "--first", "1", "--count", str(count), "--dir", out]
        curl_cfg = self.curl_recv_config(pop.port, 1, count, out)
        decoded = lambda sample: self.check_saved(out, count, attach_size, sample)
        programs = {
            "zem": lambda: decoded(run(zem_args)),
            "zem (sleep 1 ms)": lambda: decoded(run(zem_args + ["--sleep", "1"])),
            "zem raw": lambda: self.check_saved(out, count, 0, run(zem_args + ["--raw"])),
            "python poplib+email": lambda: run([PY, PEERS, "recv", port, USER, PASSWORD, "1",
                                                str(count), out]),
            "curl raw RETR": lambda: run(["curl", "-K", curl_cfg]),
        }
        programs = {k: v for k, v in programs.items() if k in programs_wanted}
        self.fresh_dir(f"{scenario}-out")
        run(["curl", "-K", curl_cfg])  # Dovecot builds its index on the first session
        samples = self.repeated(programs, prepare=lambda _: self.fresh_dir(f"{scenario}-out"))
        for name, s in samples.items():
            self.add(scenario, name, s, count, "msg/s",
                     f"{count} messages of {len(message) / 1000:.0f} kB")

    @staticmethod
    def check_saved(out, count, attach_size, sample):
        """Every message file of a zem download exists and, when the messages carry an
        attachment, every saved attachment has its size; the sample, or Failed."""
        for n in range(1, count + 1):
            if not os.path.exists(f"{out}/{n}.eml"):
                raise Failed(f"message {n} was not saved in {out}")
            saved = f"{out}/att/{n}/attachment.bin"
            if attach_size and (not os.path.exists(saved) or os.path.getsize(saved) != attach_size):
                raise Failed(f"attachment of message {n} missing or of the wrong size: {saved}")
        return sample

    def recv(self):
        names = ["zem", "zem (sleep 1 ms)", "zem raw", "python poplib+email", "curl raw RETR"]
        self.recv_scenario("recv", 20 if self.quick else 200, 2000, 100 * KIB, names)

    def recv_small(self):
        names = ["zem", "zem (sleep 1 ms)", "python poplib+email", "curl raw RETR"]
        self.recv_scenario("recv-small", 200 if self.quick else 2000, 1000, 0, names)

    # ---- 4. scale --------------------------------------------------------------------
    def scale(self):
        total = 64 if self.quick else 256
        text = self.write_text("scale.txt", 2000)
        attach = self.write_binary("scale.bin", 10 * KIB)
        message_path = self.path("scale.eml")
        message = self.compose(text, attach, "attachment.bin", message_path)
        pop = self.pop3()
        pop.fill(message, total)
        sink = Sink(self.build, self.scratch)
        source = os.path.join(self.build, "bench", "smtp_source")
        try:
            for channels in (1, 8, 32) if self.quick else (1, 8, 32, 128):
                per_session = max(1, total // channels)
                messages = per_session * channels
                zem, zem_fast, src = [], [], []
                zem_args = [self.zem, "scale", "--channels", str(channels), "--total",
                            str(messages), "--smtp-port", str(sink.port), "--pop3-port",
                            str(pop.port), "--user", USER, "--password", PASSWORD,
                            "--text", text, "--attach", f"{attach}|attachment.bin"]
                for _ in range(self.repeat):
                    for samples, extra in ((zem, []), (zem_fast, ["--sleep", "1"])):
                        out = self.fresh_dir("scale-out")
                        sample = run(zem_args + ["--dir", out] + extra)
                        sample.update(zem_result(sample["stdout"]))
                        samples.append(sample)
                    src.append(run([source, str(sink.port), str(channels), str(per_session),
                                    message_path]))
                send = [{"wall": s["send_wall"], "cpu": s["send_cpu"], "maxrss": s["maxrss"]} for s in zem]
                recv = [{"wall": s["recv_wall"], "cpu": s["recv_cpu"], "maxrss": s["maxrss"]} for s in zem]
                send_fast = [{"wall": s["send_wall"], "cpu": s["send_cpu"], "maxrss": s["maxrss"]}
                             for s in zem_fast]
                recv_fast = [{"wall": s["recv_wall"], "cpu": s["recv_cpu"], "maxrss": s["maxrss"]}
                             for s in zem_fast]
                rss = statistics.median((s["maxrss_kib"] - s["rss_base_kib"]) / channels for s in zem)
                cpu_msg = statistics.median(s["send_cpu"] / messages * 1000 for s in zem)
                cpu_rmsg = statistics.median(s["recv_cpu"] / messages * 1000 for s in zem)
                note = (f"{messages} msgs; CPU {cpu_msg:.2f} ms/msg; peak RSS - base "
                        f"{rss:.1f} KiB/channel (Channel record {int(zem[0]['channel_bytes'])} B)")
                self.add(f"scale send {channels} ch", "zem", send, messages, "msg/s", note)
                self.add(f"scale send {channels} ch", "zem (sleep 1 ms)", send_fast, messages, "msg/s",
                         "poll pause 1 ms")
                self.add(f"scale send {channels} ch", "smtp_source (threads)", src, messages, "msg/s",
                         f"{channels} sessions")
                self.add(f"scale recv {channels} ch", "zem", recv, messages, "msg/s",
                         f"CPU {cpu_rmsg:.2f} ms/msg")
                self.add(f"scale recv {channels} ch", "zem (sleep 1 ms)", recv_fast, messages, "msg/s",
                         "poll pause 1 ms")
            # The source's 100 sessions, for the comparison at 100 channels.
            per_session = max(1, total // 100)
            src = [run([source, str(sink.port), "100", str(per_session), message_path])
                   for _ in range(self.repeat)]
            self.add("scale send 100 sessions", "smtp_source (threads)", src, per_session * 100,
                     "msg/s", "100 sessions, compare with zem at 128 channels")
        finally:
            sink.stop()

    # ---- 5. growth -------------------------------------------------------------------
    def growth(self):
        sizes = [KIB, MIB, 10 * MIB, 16 * MIB] + ([] if self.quick else [128 * MIB])
        text = self.write_text("growth.txt", 2000)
        pop = self.pop3()
        sink = Sink(self.build, self.scratch)
        try:
            for size in sizes:
                label = f"{size // MIB} MiB" if size >= MIB else f"{size // KIB} KiB"
                attach = self.write_binary("growth.bin", size)
                message_path = self.path("growth.eml")
                message = self.compose(text, attach, "attachment.bin", message_path)
                curl_cfg = self.curl_send_config(sink.port, message_path, 1)
                repeat = 1 if size >= 128 * MIB else self.repeat
                send = {"zem": [], "curl": []}
                for _ in range(repeat):
                    send["zem"].append(run([self.zem, "send", "--port", str(sink.port), "--count", "1",
                                            "--text", text, "--attach", f"{attach}|attachment.bin"]))
                    send["curl"].append(run(["curl", "-K", curl_cfg]))
                for name, s in send.items():
                    self.add(f"growth send {label}", name, s, len(message) / 1e6, "MB/s",
                             f"peak RSS {median_of(s, 'maxrss') / 1024:.1f} MiB")
                pop.fill(message, 1)
                out = self.fresh_dir("growth-out")
                curl_cfg = self.curl_recv_config(pop.port, 1, 1, out)
                run(["curl", "-K", curl_cfg])
                recv = {"zem": [], "curl raw RETR": []}
                for _ in range(repeat):
                    self.fresh_dir("growth-out")
                    recv["zem"].append(run([self.zem, "recv", "--port", str(pop.port), "--user", USER,
                                            "--password", PASSWORD, "--count", "1", "--dir", out]))
                    saved = os.path.join(out, "att", "1", "attachment.bin")
                    if not os.path.exists(saved) or os.path.getsize(saved) != size:
                        self.notes.append(f"growth {label}: zem's saved attachment is "
                                          f"{os.path.getsize(saved) if os.path.exists(saved) else 'missing'}"
                                          f" instead of {size} bytes")
                    self.fresh_dir("growth-out")
                    recv["curl raw RETR"].append(run(["curl", "-K", curl_cfg]))
                for name, s in recv.items():
                    self.add(f"growth recv {label}", name, s, len(message) / 1e6, "MB/s",
                             f"peak RSS {median_of(s, 'maxrss') / 1024:.1f} MiB")
        finally:
            sink.stop()
            for name in ("growth.bin", "growth.eml"):
                if os.path.exists(self.path(name)):
                    os.unlink(self.path(name))
            shutil.rmtree(self.path("growth-out"), ignore_errors=True)

    # ---- 6. waiting ------------------------------------------------------------------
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

    # ---- 7. system calls -------------------------------------------------------------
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
        # Bytes per send while a 100 KiB attachment goes out, for zem and its peers.
        text = self.write_text("sys.txt", 2000)
        attach = self.write_binary("sys.bin", 100 * KIB)
        message = self.path("sys.eml")
        self.compose(text, attach, "attachment.bin", message)
        sink = Sink(self.build, self.scratch)
        try:
            count = 5
            programs = {
                "zem": [self.zem, "send", "--port", str(sink.port), "--count", str(count), "--text",
                        text, "--attach", f"{attach}|attachment.bin"],
                "python smtplib+email": [PY, PEERS, "send", str(sink.port), str(count), text, attach],
                "curl": ["curl", "-K", self.curl_send_config(sink.port, message, count)],
            }
            for name, cmd in programs.items():
                trace = self.path("strace-send.txt")
                run(["strace", "-f", "-qq", "-e", "trace=sendto,write,sendmsg,writev", "-e",
                     "signal=none", "-o", trace] + cmd)
                sizes = []
                with open(trace) as f:
                    for line in f:
                        # Socket writes only: curl and Python write to fds > 2 as well.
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

    # ---- 8. TLS -----------------------------------------------------------------------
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
        self.tls_send()
        self.tls_recv()

    def tls_send(self):
        scenario, count = "send TLS", 20 if self.quick else 200
        ca, cert, key = self.make_certificates()
        text = self.write_text("tls.txt", 2000)
        attach = self.write_binary("tls.bin", 100 * KIB)
        message = self.path("tls.eml")
        size = len(self.compose(text, attach, "attachment.bin", message))
        starttls = Sink(self.build, self.scratch, tls=(cert, key))
        implicit = Sink(self.build, self.scratch, tls=(cert, key), implicit=True)
        try:
            def zem(port, tls, n=count):
                return [self.zem, "send", "--port", str(port), "--count", str(n), "--text",
                        text, "--attach", f"{attach}|attachment.bin"] + (
                        ["--tls", tls, "--ca", ca] if tls else [])

            def python(port, tls):
                return [PY, PEERS, "send", "--tls", tls, "--ca", ca, str(port), str(count),
                        text, attach]

            curl = lambda port, tls: ["curl", "-K", self.curl_send_config(port, message, count,
                                                                           tls, ca)]
            commands = {
                "zem STARTTLS": zem(starttls.port, "starttls"),
                "zem implicit TLS": zem(implicit.port, "implicit"),
                "zem STARTTLS (sleep 1 ms)": zem(starttls.port, "starttls") + ["--sleep", "1"],
                "zem without TLS": zem(starttls.port, None),
                "zem without TLS (sleep 1 ms)": zem(starttls.port, None) + ["--sleep", "1"],
                "python smtplib starttls()": python(starttls.port, "starttls"),
                "python smtplib SMTP_SSL": python(implicit.port, "implicit"),
                "curl --ssl-reqd smtp://": curl(starttls.port, "starttls"),
                "curl smtps://": curl(implicit.port, "implicit"),
            }
            for label, port, tls in (("STARTTLS", starttls.port, "starttls"),
                                     ("implicit", implicit.port, "implicit")):
                description = self.tls_description(zem(port, tls, 1))
                self.notes.append(f"send TLS, zem {label}: {description}")
            samples = self.repeated({name: (lambda c=cmd: run(c)) for name, cmd in commands.items()})
        finally:
            starttls.stop()
            implicit.stop()
        for name, s in samples.items():
            self.add(scenario, name, s, count, "msg/s", f"{count} messages of {size / 1000:.0f} kB")

    def tls_recv(self):
        scenario, count = "recv TLS", 20 if self.quick else 200
        ca, cert, key = self.make_certificates()
        text = self.write_text("tls-recv.txt", 2000)
        attach_size = 100 * KIB
        attach = self.write_binary("tls-recv.bin", attach_size)
        message = self.compose(text, attach, "attachment.bin", self.path("tls-recv.eml"))
        pop = Dovecot(tls=(cert, key))
        try:
            pop.fill(message, count)
            out = self.path("tls-recv-out")

            def zem(port, tls, n=count):
                return [self.zem, "recv", "--port", str(port), "--user", USER, "--password",
                        PASSWORD, "--first", "1", "--count", str(n), "--dir", out] + (
                        ["--tls", tls, "--ca", ca] if tls else [])

            def python(port, tls):
                return [PY, PEERS, "recv", "--tls", tls, "--ca", ca, str(port), USER, PASSWORD,
                        "1", str(count), out]

            curl = lambda port, tls: ["curl", "-K", self.curl_recv_config(port, 1, count, out,
                                                                           tls, ca)]
            zem_rows = {
                "zem STLS": zem(pop.port, "starttls"),
                "zem pop3s": zem(pop.tls_port, "implicit"),
                "zem STLS (sleep 1 ms)": zem(pop.port, "starttls") + ["--sleep", "1"],
                "zem without TLS": zem(pop.port, None),
                "zem without TLS (sleep 1 ms)": zem(pop.port, None) + ["--sleep", "1"],
            }
            peer_rows = {
                "python poplib stls()": python(pop.port, "starttls"),
                "python poplib POP3_SSL": python(pop.tls_port, "implicit"),
                "curl --ssl-reqd pop3:// raw RETR": curl(pop.port, "starttls"),
                "curl pop3s:// raw RETR": curl(pop.tls_port, "implicit"),
            }
            programs = {name: (lambda c=cmd: self.check_saved(out, count, attach_size, run(c)))
                        for name, cmd in zem_rows.items()}
            programs.update({name: (lambda c=cmd: run(c)) for name, cmd in peer_rows.items()})
            self.fresh_dir("tls-recv-out")
            run(peer_rows["curl pop3s:// raw RETR"])  # Dovecot builds its index on the first session
            for label, port, tls in (("STLS", pop.port, "starttls"),
                                     ("pop3s", pop.tls_port, "implicit")):
                self.fresh_dir("tls-recv-out")
                description = self.tls_description(zem(port, tls, 1))
                self.notes.append(f"recv TLS, zem {label}: {description}")
            samples = self.repeated(programs, prepare=lambda _: self.fresh_dir("tls-recv-out"))
        finally:
            pop.stop()
        for name, s in samples.items():
            self.add(scenario, name, s, count, "msg/s",
                     f"{count} messages of {len(message) / 1000:.0f} kB")

    # ---- report ----------------------------------------------------------------------
    def table(self):
        lines = ["| scenario | program | median wall s | median CPU s | throughput | zem / program | notes |",
                 "|---|---|---:|---:|---:|---:|---|"]
        by_scenario = {}
        for row in self.rows:
            by_scenario.setdefault(row["scenario"], []).append(row)
        for scenario, rows in by_scenario.items():
            zem = next((r for r in rows if r["program"].startswith("zem")), None)
            for r in rows:
                ratio = ""
                if zem and r["rate"] > 0 and r["unit"] not in ("% core", "calls/step", "B/send"):
                    ratio = f"{zem['rate'] / r['rate']:.2f}x"
                lines.append(f"| {scenario} | {r['program']} | {r['wall']:.3f} | {r['cpu']:.3f} | "
                             f"{r['rate']:.1f} {r['unit']} | {ratio} | {r['note']} |")
        return "\n".join(lines)

    def report(self):
        text = self.table()
        if self.notes:
            text += "\n\n" + "\n".join("- " + n for n in self.notes)
        print(text)
        stamp = time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())
        with open(os.path.join(self.build, "bench-results.md"), "w") as f:
            f.write(f"# zem benchmark results ({stamp}, {'quick' if self.quick else 'full'}, "
                    f"{self.repeat} rounds, {os.cpu_count()} CPUs)\n\n{text}\n")
        with open(os.path.join(self.build, "bench-results.json"), "w") as f:
            json.dump({"rows": self.rows, "notes": self.notes}, f, indent=1)

    def close(self):
        if self.dovecot:
            self.dovecot.stop()
        shutil.rmtree(self.scratch, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--repeat", type=int)
    parser.add_argument("--only", default=",".join(SCENARIOS))
    options = parser.parse_args()
    bench = Bench(options)
    failures = 0
    try:
        for name in options.only.split(","):
            if name not in SCENARIOS:
                sys.exit(f"unknown scenario {name}; known: {', '.join(SCENARIOS)}")
            print(f"== {name}", file=sys.stderr, flush=True)
            start = time.monotonic()
            try:
                getattr(bench, name.replace("-", "_"))()
            except Failed as failure:
                failures += 1
                bench.notes.append(f"{name} FAILED: {str(failure).splitlines()[0]}")
                print(f"{name} FAILED: {failure}", file=sys.stderr)
            print(f"   {time.monotonic() - start:.0f} s", file=sys.stderr, flush=True)
        bench.report()
    finally:
        bench.close()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
