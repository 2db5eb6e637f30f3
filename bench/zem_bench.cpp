// The zem side of the network benchmarks: sends or downloads messages through the public
// interface, drives many channels from one thread, keeps many channels waiting on silent
// servers or sits in a slow server's wait, and prints one "RESULT key=value ..." line that
// bench/run.py reads.
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_util.h"
#include "engine/states.h"
#include "smtp/state_numbers.h"
#include "engine/channel.h"
#include "zem.h"

namespace {

using bench::Arg;
using bench::Args;
using bench::CpuSeconds;
using bench::Int;
using bench::ReadText;
using bench::StatusKiB;
using bench::WallSeconds;

constexpr int32_t kStillWorking = 9999;
// The longest single wait of the driving loop between two rounds.
constexpr int32_t kPollSliceMs = 1000;
constexpr int32_t kReplyWaitMs = 20000;
constexpr int32_t kConnectWaitMs = 5000;
// The channels of the silent run: as many as an application can attach.
constexpr int32_t kMaxWaiting = 128;

std::string ErrorText(int32_t channel, int32_t code) {
    char text[512] = {};
    zemErrorText(channel, code, text, sizeof text);
    return text;
}

int Fail(const char *what, int32_t channel, int32_t code) {
    std::fprintf(stderr, "zem_bench: %s on channel %d: %d %s\n", what, channel, code,
                 ErrorText(channel, code).c_str());
    return 1;
}

// Attaches `channels` channels with the pacing delays (integer parameter 1) at 0 and the
// fixed pauses off (ZEM_FIXED_PAUSES 0); --default-pauses leaves both at the library's
// defaults, to show what they cost. Time-outs are generous. The socket layer copies the
// poll pause at attach, so a --sleep value is set by a first, throw-away attach (the
// settings block outlives zemRelease).
void Attach(const Args &args, int32_t channels) {
    if (args.count("--sleep") != 0) {
        zemAttach(1);
        zemIntegerParam(0, ZEM_SLEEP_TIME, Int(args, "--sleep", 100));
        zemRelease();
    }
    zemAttach(channels);
    if (args.count("--default-pauses") == 0) {
        zemIntegerParam(0, ZEM_DELAY_TIME, 0);
        zemIntegerParam(0, ZEM_FIXED_PAUSES, 0);
    }
    zemIntegerParam(0, ZEM_RESPONSE_WAIT, Int(args, "--response-wait", kReplyWaitMs));
    zemIntegerParam(0, ZEM_CONNECT_WAIT, kConnectWaitMs);
}

// The channel's TLS settings from --tls starttls|implicit and --ca FILE (verification on),
// and its log file from --log (the benchmarks log only in a separate, untimed run); 0, or
// 1 for an unknown mode.
int Prepare(const Args &args, int32_t channel) {
    std::string tls = Arg(args, "--tls");
    if (tls == "starttls") {
        zemTlsMode(channel, ZEM_TLS_STARTTLS);
    } else if (tls == "implicit") {
        zemTlsMode(channel, ZEM_TLS_IMPLICIT);
    } else if (!tls.empty()) {
        std::fprintf(stderr, "zem_bench: unknown --tls %s\n", tls.c_str());
        return 1;
    }
    if (args.count("--ca") != 0) zemTlsParam(channel, ZEM_TLS_CA_FILE, Arg(args, "--ca").c_str());
    if (args.count("--log") != 0) zemStringParam(channel, ZEM_LOG_FILE, Arg(args, "--log").c_str());
    return 0;
}

void Result(const std::string &fields, double wall, double cpu) {
    std::printf("RESULT wall=%.6f cpu=%.6f maxrss_kib=%ld %s\n", wall, cpu, StatusKiB("VmHWM"),
                fields.c_str());
}

// send: one connection, --count messages of --text (a file, sent from memory) with the
// optional --attach list, or of the prepared --message file (zemSendMessage; with
// --chunking in BDAT chunks where offered); --tls, --ca and --log as in Prepare.
int Send(const Args &args) {
    Attach(args, 1);
    zemIntegerParam(0, ZEM_SMTP_PORT, Int(args, "--port", 25));
    if (Prepare(args, 0) != 0) return 2;
    std::string text = ReadText(Arg(args, "--text"));
    std::string attach = Arg(args, "--attach");
    int count = Int(args, "--count", 1);
    const std::string message = args.count("--message") != 0 ? "@" + Arg(args, "--message") : "";
    if (!message.empty()) zemIntegerParam(0, ZEM_USE_EHLO, 1);
    zemIntegerParam(0, ZEM_CHUNKING, args.count("--chunking") != 0 ? 1 : 0);
    double wall = WallSeconds(), cpu = CpuSeconds();
    int32_t rc = zemSmtpConnect(0, "127.0.0.1", "<bench@zem.test>", nullptr);
    if (rc != 0) return Fail("zemSmtpConnect", 0, rc);
    for (int i = 0; i < count && !message.empty(); ++i) {
        rc = zemSendMessage(0, "<sink@zem.test>", message.c_str());
        if (rc != 0) return Fail("zemSendMessage", 0, rc);
    }
    for (int i = 0; i < count && message.empty(); ++i) {
        rc = zemSendEmail(0, "<sink@zem.test>", nullptr, nullptr, "zem benchmark", text.c_str(),
                          attach.empty() ? nullptr : attach.c_str());
        if (rc != 0) return Fail("zemSendEmail", 0, rc);
    }
    zemClose(0);
    wall = WallSeconds() - wall;
    cpu = CpuSeconds() - cpu;
    Result("messages=" + std::to_string(count), wall, cpu);
    zemRelease();
    return 0;
}

// The attachment directory of message `number` under `dir`, created.
std::string AttachDir(const std::string &dir, int number) {
    std::string path = dir + "/att";
    mkdir(path.c_str(), 0755);
    path += '/';
    path += std::to_string(number);
    mkdir(path.c_str(), 0755);
    return path;
}

// recv: one connection, messages --first .. --first + --count - 1 decoded into --dir;
// --tls, --ca and --log as in Prepare.
int Receive(const Args &args) {
    Attach(args, 1);
    zemIntegerParam(0, ZEM_POP3_PORT, Int(args, "--port", 110));
    if (Prepare(args, 0) != 0) return 2;
    zemIntegerParam(0, ZEM_DECODER_STATE, args.count("--raw") != 0 ? 1 : 0);
    std::string dir = Arg(args, "--dir", ".");
    int first = Int(args, "--first", 1);
    int count = Int(args, "--count", 1);
    std::vector<std::string> attachDirs;
    for (int i = first; i < first + count; ++i) attachDirs.push_back(AttachDir(dir, i));
    double wall = WallSeconds(), cpu = CpuSeconds();
    int32_t rc = zemPop3Connect(0, "127.0.0.1", Arg(args, "--user").c_str(),
                                Arg(args, "--password").c_str());
    if (rc != 0) return Fail("zemPop3Connect", 0, rc);
    for (int i = first; i < first + count; ++i) {
        std::string name = std::to_string(i) + ".eml";
        rc = zemGetEmailFile(0, i, name.c_str(), dir.c_str(), attachDirs[i - first].c_str());
        if (rc < 0) return Fail("zemGetEmailFile", 0, rc);
    }
    zemClose(0);
    wall = WallSeconds() - wall;
    cpu = CpuSeconds() - cpu;
    Result("messages=" + std::to_string(count), wall, cpu);
    zemRelease();
    return 0;
}

// One channel's work in the scale run: the operations still to start.
struct ChannelWork {
    int toSend = 0;       // messages left to send
    int nextMessage = 0;  // POP3: next message number to download
    int lastMessage = 0;  // POP3: last message number of this channel
    int stage = 0;        // 0 connect armed, 1 operations, 2 close armed, 3 done
};

// Drives every channel from this thread, one zemDriver step per channel per round, each
// round after a zemPoll that waits until some channel can go on. `start`
// arms the channel's next operation after the previous one finished; it returns false
// when none is left (then the channel closes).
template <typename Start>
int DriveAll(std::vector<ChannelWork> &work, Start start, long *steps, long *idleSteps) {
    size_t active = work.size();
    while (active > 0) {
        int32_t ready = zemPoll(kPollSliceMs);
        if (ready < 0) return Fail("zemPoll", -1, ready);
        for (int32_t c = 0; c < static_cast<int32_t>(work.size()); ++c) {
            ChannelWork &w = work[c];
            if (w.stage == 3) continue;
            int32_t rc = zemDriver(c);
            ++*steps;
            if (rc == kStillWorking || rc == ZEM_INVALID_SOCKET) ++*idleSteps;
            if (rc > 0 || rc == ZEM_INVALID_SOCKET) continue;  // no free slot yet: retried
            if (rc < 0) return Fail("zemDriver", c, rc);
            if (w.stage == 2) {
                w.stage = 3;
                --active;
                continue;
            }
            w.stage = 1;
            int32_t armed = 0;
            if (!start(c, w, &armed)) {
                w.stage = 2;
                armed = zemClose(c);
            }
            if (armed != 0) return Fail("arming", c, armed);
        }
    }
    return 0;
}

// scale: --channels channels share --total messages, first all sending to --smtp-port,
// then all downloading from --pop3-port (decoded, or raw with --raw; none with
// --send-only); auto-call off, one thread.
int Scale(const Args &args) {
    int32_t channels = Int(args, "--channels", 1);
    int total = Int(args, "--total", channels);
    long rssBase = StatusKiB("VmRSS");
    Attach(args, channels);
    long rssAttached = StatusKiB("VmRSS");
    std::string text = ReadText(Arg(args, "--text"));
    std::string attach = Arg(args, "--attach");
    std::string dir = Arg(args, "--dir", ".");
    std::vector<ChannelWork> work(static_cast<size_t>(channels));
    for (int32_t c = 0; c < channels; ++c) {
        zemIntegerParam(c, ZEM_AUTO_CALL, 0);
        zemIntegerParam(c, ZEM_SMTP_PORT, Int(args, "--smtp-port", 25));
        zemIntegerParam(c, ZEM_POP3_PORT, Int(args, "--pop3-port", 110));
        zemIntegerParam(c, ZEM_DECODER_STATE, args.count("--raw") != 0 ? 1 : 0);
        int share = total / channels + (c < total % channels ? 1 : 0);
        work[c].toSend = share;
    }
    // Message numbers on the POP3 server, split in consecutive runs per channel.
    int number = 1;
    for (auto &w : work) {
        w.nextMessage = number;
        number += w.toSend;
        w.lastMessage = number - 1;
    }
    std::vector<std::string> attachDirs(static_cast<size_t>(total) + 1);
    for (int i = 1; i <= total; ++i) attachDirs[i] = AttachDir(dir, i);

    long sendSteps = 0, sendIdle = 0, recvSteps = 0, recvIdle = 0;
    double wall = WallSeconds(), cpu = CpuSeconds();
    for (int32_t c = 0; c < channels; ++c) {
        int32_t rc = zemSmtpConnect(c, "127.0.0.1", "<bench@zem.test>", nullptr);
        if (rc != 0) return Fail("zemSmtpConnect", c, rc);
    }
    auto sendNext = [&](int32_t c, ChannelWork &w, int32_t *armed) {
        if (w.toSend == 0) return false;
        --w.toSend;
        *armed = zemSendEmail(c, "<sink@zem.test>", nullptr, nullptr, "zem benchmark",
                              text.c_str(), attach.empty() ? nullptr : attach.c_str());
        return true;
    };
    if (DriveAll(work, sendNext, &sendSteps, &sendIdle) != 0) return 1;
    double sendWall = WallSeconds() - wall, sendCpu = CpuSeconds() - cpu;

    double recvWall = 0, recvCpu = 0;
    if (args.count("--send-only") == 0) {
        for (auto &w : work) w.stage = 0;
        wall = WallSeconds();
        cpu = CpuSeconds();
        for (int32_t c = 0; c < channels; ++c) {
            int32_t rc = zemPop3Connect(c, "127.0.0.1", Arg(args, "--user").c_str(),
                                        Arg(args, "--password").c_str());
            if (rc != 0) return Fail("zemPop3Connect", c, rc);
        }
        auto fetchNext = [&](int32_t c, ChannelWork &w, int32_t *armed) {
            if (w.nextMessage > w.lastMessage) return false;
            int i = w.nextMessage++;
            std::string name = std::to_string(i) + ".eml";
            *armed = zemGetEmailFile(c, i, name.c_str(), dir.c_str(), attachDirs[i].c_str());
            return true;
        };
        if (DriveAll(work, fetchNext, &recvSteps, &recvIdle) != 0) return 1;
        recvWall = WallSeconds() - wall;
        recvCpu = CpuSeconds() - cpu;
    }

    char fields[512];
    std::snprintf(fields, sizeof fields,
                  "channels=%d messages=%d send_wall=%.6f send_cpu=%.6f send_steps=%ld "
                  "send_idle=%ld recv_wall=%.6f recv_cpu=%.6f recv_steps=%ld recv_idle=%ld "
                  "rss_base_kib=%ld rss_attached_kib=%ld channel_bytes=%zu",
                  channels, total, sendWall, sendCpu, sendSteps, sendIdle, recvWall, recvCpu,
                  recvSteps, recvIdle, rssBase, rssAttached, sizeof(zem::Channel));
    Result(fields, sendWall + recvWall, sendCpu + recvCpu);
    zemRelease();
    return 0;
}

// silent: --channels channels (auto-call off, one thread), alternately SMTP to --smtp-port
// and POP3 to --pop3-port, all connected to servers that never greet; after a second of
// settling, --seconds of zemPoll and zemDriver rounds while every channel waits. Reports
// the CPU of that time and the resident memory before the attach, after it and with every
// channel connected.
int Silent(const Args &args) {
    const int32_t channels = Int(args, "--channels", kMaxWaiting);
    const double seconds = Int(args, "--seconds", 5);
    const long rssBase = StatusKiB("VmRSS");
    Attach(args, channels);
    const long rssAttached = StatusKiB("VmRSS");
    for (int32_t c = 0; c < channels; ++c) {
        zemIntegerParam(c, ZEM_AUTO_CALL, 0);
        zemIntegerParam(c, ZEM_SMTP_PORT, Int(args, "--smtp-port", 25));
        zemIntegerParam(c, ZEM_POP3_PORT, Int(args, "--pop3-port", 110));
        int32_t rc = c % 2 == 0 ? zemSmtpConnect(c, "127.0.0.1", "<bench@zem.test>", nullptr)
                                : zemPop3Connect(c, "127.0.0.1", "user", "password");
        if (rc != 0) return Fail("connect", c, rc);
    }
    long steps = 0, polls = 0;
    // Every step must leave its channel waiting: a silent server never ends the wait.
    auto rounds = [&](double until) {
        while (WallSeconds() < until) {
            int32_t ready = zemPoll(kPollSliceMs);
            if (ready < 0) return Fail("zemPoll", -1, ready);
            ++polls;
            for (int32_t c = 0; c < channels; ++c) {
                int32_t rc = zemDriver(c);
                ++steps;
                if (rc <= 0) return Fail("zemDriver (a channel stopped waiting)", c, rc);
            }
        }
        return 0;
    };
    if (rounds(WallSeconds() + 1.0) != 0) return 1;
    const long rssConnected = StatusKiB("VmRSS");
    steps = polls = 0;
    double wall = WallSeconds(), cpu = CpuSeconds();
    if (rounds(wall + seconds) != 0) return 1;
    wall = WallSeconds() - wall;
    cpu = CpuSeconds() - cpu;
    char fields[256];
    std::snprintf(fields, sizeof fields,
                  "channels=%d polls=%ld steps=%ld rss_base_kib=%ld rss_attached_kib=%ld "
                  "rss_connected_kib=%ld channel_bytes=%zu",
                  channels, polls, steps, rssBase, rssAttached, rssConnected, sizeof(zem::Channel));
    Result(fields, wall, cpu);
    for (int32_t c = 0; c < channels; ++c) zemAbort(c);
    zemRelease();
    return 0;
}

// idle: arms a send to a sink that holds its MAIL reply back, then makes --steps driver
// calls while the reply is outstanding (run under strace to count calls per idle step).
int Idle(const Args &args) {
    Attach(args, 1);
    zemIntegerParam(0, ZEM_SMTP_PORT, Int(args, "--port", 25));
    int32_t rc = zemSmtpConnect(0, "127.0.0.1", "<bench@zem.test>", nullptr);
    if (rc != 0) return Fail("zemSmtpConnect", 0, rc);
    zemIntegerParam(0, ZEM_AUTO_CALL, 0);
    rc = zemSendEmail(0, "<sink@zem.test>", nullptr, nullptr, "idle", "x", nullptr);
    if (rc != 0) return Fail("zemSendEmail", 0, rc);
    // The first steps send MAIL FROM; from then on every step waits for the reply.
    for (int i = 0; i < 8; ++i) zemDriver(0);
    int steps = Int(args, "--steps", 1000);
    int idle = 0;
    double wall = WallSeconds(), cpu = CpuSeconds();
    for (int i = 0; i < steps; ++i) {
        if (zemDriver(0) == zem::ST_MAIL_FROM_REPLY) ++idle;
    }
    wall = WallSeconds() - wall;
    cpu = CpuSeconds() - cpu;
    Result("steps=" + std::to_string(steps) + " waiting=" + std::to_string(idle), wall, cpu);
    zemAbort(0);
    zemRelease();
    return 0;
}

// wait: one small send (auto-call on) to a sink that holds a reply back for seconds; the
// CPU time spent while waiting.
int Wait(const Args &args) {
    Attach(args, 1);
    zemIntegerParam(0, ZEM_SMTP_PORT, Int(args, "--port", 25));
    double wall = WallSeconds(), cpu = CpuSeconds();
    int32_t rc = zemSmtpConnect(0, "127.0.0.1", "<bench@zem.test>", nullptr);
    if (rc != 0) return Fail("zemSmtpConnect", 0, rc);
    rc = zemSendEmail(0, "<sink@zem.test>", nullptr, nullptr, "wait", "x", nullptr);
    if (rc != 0) return Fail("zemSendEmail", 0, rc);
    wall = WallSeconds() - wall;
    cpu = CpuSeconds() - cpu;
    zemClose(0);
    Result("steps=" + std::to_string(zemStatistics(0, ZEM_STAT_STEPS)), wall, cpu);
    zemRelease();
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: zem_bench send|recv|scale|silent|idle|wait --key value ...\n");
        return 2;
    }
    Args args = bench::ParseArgs(argc, argv);
    std::string mode = argv[1];
    if (mode == "send") return Send(args);
    if (mode == "recv") return Receive(args);
    if (mode == "scale") return Scale(args);
    if (mode == "silent") return Silent(args);
    if (mode == "idle") return Idle(args);
    if (mode == "wait") return Wait(args);
    std::fprintf(stderr, "zem_bench: unknown mode %s\n", mode.c_str());
    return 2;
}
