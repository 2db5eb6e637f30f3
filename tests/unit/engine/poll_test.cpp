// Many channels from one thread with auto-call off: steps that never wait, zemPollInfo for
// each kind of wait, zemPoll's wake-ups, and the fixed pauses of ZEM_FIXED_PAUSES.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "engine/channel.h"
#include "engine/driver.h"
#include "net/socket.h"
#include "platform/platform.h"
#include "pop3/state_numbers.h"
#include "smtp/state_numbers.h"
#include "support/black_hole.h"
#include "support/peer.h"
#include "support/smtp_server.h"
#include "wire/connection.h"
#include "zem.h"

using namespace zem;
using zemtest::ScriptedPeer;

namespace {

constexpr int32_t kChannels = 4;
// The reply deadline of these tests; every peer stays silent far longer.
constexpr int32_t kReplyWaitMs = 1500;
constexpr int kSilentMs = 6000;
// No test loop runs longer than this, whatever happens.
constexpr auto kLoopLimit = std::chrono::seconds(20);

struct Plan {
    int32_t busy;
    int32_t fd;
    int32_t events;
    int32_t timeoutMs;
};

class Events : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = gSettings;
        ASSERT_EQ(zemAttach(kChannels), 1);
        for (int32_t c = 0; c < kChannels; ++c) zemIntegerParam(c, ZEM_AUTO_CALL, 0);
        zemIntegerParam(0, ZEM_DELAY_TIME, 1);
        zemIntegerParam(0, ZEM_RESPONSE_WAIT, kReplyWaitMs);
        zemIntegerParam(0, ZEM_CONNECT_WAIT, 2000);
    }
    void TearDown() override {
        for (int32_t c = 0; c < kChannels; ++c) zemAbort(c);
        zemRelease();
        gSettings = saved_;
    }

    static Plan Info(int32_t c) {
        Plan plan{};
        plan.busy = zemPollInfo(c, &plan.fd, &plan.events, &plan.timeoutMs);
        return plan;
    }

    // Steps channel c (zemPoll between the steps) until `done` holds for its plan after a
    // step; the last result of zemDriver when the operation ended first (0 or negative),
    // else 1.
    static int32_t StepUntil(int32_t c, const std::function<bool(const Plan &)> &done) {
        auto limit = std::chrono::steady_clock::now() + kLoopLimit;
        while (std::chrono::steady_clock::now() < limit) {
            EXPECT_GE(zemPoll(500), 0);
            int32_t rc = zemDriver(c);
            if (rc <= 0) return rc;
            if (done(Info(c))) return 1;
        }
        ADD_FAILURE() << "channel " << c << " never reached the wait";
        return 1;
    }

    // The channel stays in `state`, waiting on its socket for `events`.
    static std::function<bool(const Plan &)> Waits(int32_t c, int32_t state, int32_t events) {
        return [c, state, events](const Plan &plan) {
            return ChannelAt(c)->driver.nextState == state && plan.events == events;
        };
    }

    // Checks a plan that waits on the channel's socket until at most its reply deadline.
    static void ExpectSocketWait(int32_t c, int32_t events) {
        Plan plan = Info(c);
        EXPECT_EQ(plan.busy, 1);
        EXPECT_EQ(plan.fd, wlDescriptor(ChannelAt(c)->conn.socketIndex));
        EXPECT_GE(plan.fd, 3);
        EXPECT_EQ(plan.events, events);
        EXPECT_GT(plan.timeoutMs, 0);
        EXPECT_LE(plan.timeoutMs, kReplyWaitMs + 1);
    }

    static void SilentPeer(ScriptedPeer &peer) {
        peer.Accept().Silent(kSilentMs).Close();
        peer.Start();
    }

    static int32_t SmtpConnect(int32_t c, uint16_t port) {
        zemIntegerParam(c, ZEM_SMTP_PORT, port);
        return zemSmtpConnect(c, "127.0.0.1", "<ann@x.test>", nullptr);
    }

    GlobalSettings saved_;
};

// The silent server holds no other channel: the fast one connects, sends and closes in
// its own time, and the silent one still fails with -8 at its deadline.
TEST_F(Events, SilentServerHoldsNoOtherChannel) {
    ScriptedPeer silent;
    SilentPeer(silent);
    zemtest::SmtpServer fast;
    ASSERT_TRUE(fast.Start());
    ASSERT_EQ(SmtpConnect(0, silent.port()), 0);
    ASSERT_EQ(SmtpConnect(1, fast.port()), 0);

    int32_t silentRc = 1;
    int fastPhase = 0;  // 0 connect, 1 send, 2 close, 3 done
    bool fastFirst = false;
    auto limit = std::chrono::steady_clock::now() + kLoopLimit;
    while ((silentRc > 0 || fastPhase < 3) && std::chrono::steady_clock::now() < limit) {
        ASSERT_GE(zemPoll(1000), 0);
        if (silentRc > 0) silentRc = zemDriver(0);
        if (fastPhase == 3) continue;
        int32_t rc = zemDriver(1);
        if (rc > 0) continue;
        ASSERT_EQ(rc, 0) << "fast channel, phase " << fastPhase;
        ++fastPhase;
        if (fastPhase == 1) {
            ASSERT_EQ(zemSendEmail(1, "<bob@x.test>", nullptr, nullptr, "Fast", "Quick.\r\n", nullptr), 0);
        } else if (fastPhase == 2) {
            ASSERT_EQ(zemClose(1), 0);
        } else {
            fastFirst = silentRc > 0;
        }
    }
    EXPECT_EQ(fastPhase, 3);
    EXPECT_TRUE(fastFirst) << "the fast channel finished only after the silent one's deadline";
    EXPECT_EQ(silentRc, ZEM_TIMED_OUT);
    EXPECT_EQ(fast.CountMessages(), 1);
}

// An operation that has ended leaves no deadline behind: the next one, armed long after,
// does not fail with -8 at its first step.
TEST_F(Events, AFinishedOperationLeavesNoDeadline) {
    zemIntegerParam(0, ZEM_RESPONSE_WAIT, 300);
    zemtest::SmtpServer fast;
    ASSERT_TRUE(fast.Start());
    ASSERT_EQ(SmtpConnect(0, fast.port()), 0);
    ASSERT_EQ(StepUntil(0, [](const Plan &) { return false; }), 0);
    EXPECT_EQ(ChannelAt(0)->driver.deadline, 0u);
    EXPECT_EQ(Info(0).busy, 0);
    SleepMs(400);
    ASSERT_EQ(zemSendEmail(0, "<bob@x.test>", nullptr, nullptr, "Late", "Armed late.\r\n", nullptr), 0);
    EXPECT_EQ(StepUntil(0, [](const Plan &) { return false; }), 0);
    EXPECT_EQ(fast.CountMessages(), 1);
}

TEST_F(Events, PollInfoWithoutAnOperation) {
    Plan plan = Info(0);
    EXPECT_EQ(plan.busy, 0);
    EXPECT_EQ(plan.fd, -1);
    EXPECT_EQ(plan.events, 0);
    EXPECT_EQ(plan.timeoutMs, -1);
    EXPECT_EQ(zemPollInfo(kChannels, nullptr, nullptr, nullptr), ZEM_BAD_CHANNEL);
    // Nothing is in progress anywhere: nothing to wait for.
    EXPECT_EQ(zemPoll(-1), 0);
}

TEST_F(Events, PollInfoOfAJustArmedOperationIsNow) {
    ScriptedPeer silent;
    SilentPeer(silent);
    ASSERT_EQ(SmtpConnect(0, silent.port()), 0);
    Plan plan = Info(0);
    EXPECT_EQ(plan.busy, 1);
    EXPECT_EQ(plan.timeoutMs, 0);
    EXPECT_EQ(zemPoll(5000), 1);
}

// The connection wait: a connect still under way (to a listener whose backlog is full) is
// waited for on the slot's descriptor with POLLIN, until the connect's deadline.
TEST_F(Events, PollInfoOfTheConnectionWait) {
    zemtest::BlackHole hole("127.0.0.2");
    if (!hole.ready()) GTEST_SKIP() << hole.reason();
    zemIntegerParam(0, ZEM_SMTP_PORT, hole.port());
    ASSERT_EQ(zemSmtpConnect(0, "127.0.0.2", "<me@example.com>", nullptr), 0);
    ASSERT_EQ(StepUntil(0, Waits(0, ST_CONNECT_WAIT, POLLIN)), 1);
    Plan plan = Info(0);
    EXPECT_EQ(plan.fd, wlDescriptor(ChannelAt(0)->conn.socketIndex));
    EXPECT_GT(plan.timeoutMs, 0);
    EXPECT_LE(plan.timeoutMs, 2000 + 1);
}

TEST_F(Events, PollInfoOfTheTlsHandshake) {
    ScriptedPeer silent;
    SilentPeer(silent);
    zemTlsMode(0, ZEM_TLS_IMPLICIT);
    ASSERT_EQ(SmtpConnect(0, silent.port()), 0);
    ASSERT_EQ(StepUntil(0, Waits(0, ST_TLS_IMPLICIT_HANDSHAKE, POLLIN)), 1);
    ExpectSocketWait(0, POLLIN);
}

// A greeting that has not come is waited for on the socket, in SMTP and in POP3 (whose
// greeting state also tests for room to send, once the greeting is there).
TEST_F(Events, PollInfoOfAReplyWait) {
    for (bool pop3 : {false, true}) {
        SCOPED_TRACE(pop3 ? "POP3" : "SMTP");
        ScriptedPeer silent;
        SilentPeer(silent);
        zemIntegerParam(0, ZEM_AUTO_CALL, 0);  // zemAbort turns it back on
        zemIntegerParam(0, ZEM_POP3_PORT, silent.port());
        ASSERT_EQ(pop3 ? zemPop3Connect(0, "127.0.0.1", "u", "p") : SmtpConnect(0, silent.port()), 0);
        ASSERT_EQ(StepUntil(0, Waits(0, pop3 ? ST_POP3_GREETING : ST_SMTP_GREETING, POLLIN)), 1);
        ExpectSocketWait(0, POLLIN);
        zemAbort(0);
    }
}

// A reply whose last line has not come is no reply: the state stays and waits for the rest.
TEST_F(Events, PartialReplyLeavesTheStateWaiting) {
    ScriptedPeer peer;
    peer.Accept().Send("220-first line\r\n220 sec").Silent(kSilentMs).Close();
    peer.Start();
    ASSERT_EQ(SmtpConnect(0, peer.port()), 0);
    ASSERT_EQ(StepUntil(0, Waits(0, ST_SMTP_GREETING, POLLIN)), 1);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(zemDriver(0), ST_SMTP_GREETING);
    ExpectSocketWait(0, POLLIN);
}

// The message's held output: a server that stops reading fills the socket, and the
// channel waits for room (POLLOUT) in the DATA phase.
TEST_F(Events, PollInfoOfTheDataPhaseWithHeldOutput) {
    ScriptedPeer peer;
    peer.Accept().Send("220 ready\r\n").ReadLine().Send("250 hello\r\n");
    peer.ReadLine().Send("250 sender\r\n").ReadLine().Send("250 recipient\r\n");
    peer.ReadLine().Send("354 go on\r\n").Silent(kSilentMs).Close();
    peer.Start();
    ASSERT_EQ(SmtpConnect(0, peer.port()), 0);
    ASSERT_EQ(StepUntil(0, [](const Plan &) { return ChannelAt(0)->driver.nextState == ST_FINISHED; }), 0);
    std::string text;
    for (int i = 0; i < 200000; ++i) text += "A line of the message that fills the socket " + std::to_string(i) + "\r\n";
    // No pause between the lines: they fill the socket, instead of a plan that shows the
    // room wait only when a step ends just past its 1 ms wake-up.
    zemIntegerParam(0, ZEM_DELAY_TIME, 0);
    ASSERT_EQ(zemSendEmail(0, "<bob@x.test>", nullptr, nullptr, "Big", text.c_str(), nullptr), 0);
    ASSERT_EQ(StepUntil(0, [](const Plan &plan) {
                  return ChannelAt(0)->driver.nextState >= ST_HEADER_HTML && (plan.events & POLLOUT) != 0;
              }),
              1);
    Plan plan = Info(0);
    EXPECT_EQ(plan.fd, wlDescriptor(ChannelAt(0)->conn.socketIndex));
    EXPECT_GT(plan.timeoutMs, 0);
}

TEST_F(Events, PollInfoOfADownload) {
    ScriptedPeer peer;
    peer.Accept().Send("+OK ready\r\n").Expect("CAPA\r\n").Send("-ERR unknown command\r\n");
    peer.Expect("USER u\r\n").Send("+OK\r\n").Expect("PASS p\r\n").Send("+OK\r\n");
    peer.Expect("RETR 1\r\n").Send("+OK\r\nSubject: slow\r\n\r\nhalf a li").Silent(kSilentMs).Close();
    peer.Start();
    zemIntegerParam(0, ZEM_POP3_PORT, peer.port());
    ASSERT_EQ(zemPop3Connect(0, "127.0.0.1", "u", "p"), 0);
    ASSERT_EQ(StepUntil(0, [](const Plan &) { return ChannelAt(0)->driver.nextState == ST_FINISHED; }), 0);
    char dir[] = "/tmp/zem_poll_downloadXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    ASSERT_EQ(zemGetEmailFile(0, 1, "slow.eml", dir, dir), 0);
    ASSERT_EQ(StepUntil(0, Waits(0, ST_RETR_LINES, POLLIN)), 1);
    ExpectSocketWait(0, POLLIN);
    zemAbort(0);
    EXPECT_EQ(zemDriver(0), ZEM_ABORTED);
    std::string file = std::string(dir) + "/slow.eml";
    unlink(file.c_str());
    rmdir(dir);
}

// zemPoll wakes when data comes and when the earliest deadline passes, and not before.
TEST_F(Events, PollWakesOnDataAndOnTheEarliestDeadline) {
    ScriptedPeer early;  // silent: its deadline comes first
    SilentPeer(early);
    ASSERT_EQ(SmtpConnect(1, early.port()), 0);
    ASSERT_EQ(StepUntil(1, Waits(1, ST_SMTP_GREETING, POLLIN)), 1);

    ScriptedPeer talking;
    talking.Accept().Silent(300).Send("220 ready\r\n").Silent(kSilentMs).Close();
    talking.Start();
    ASSERT_EQ(SmtpConnect(0, talking.port()), 0);
    ASSERT_EQ(StepUntil(0, Waits(0, ST_SMTP_GREETING, POLLIN)), 1);

    int32_t rc0 = ST_SMTP_GREETING;
    int32_t rc1 = ST_SMTP_GREETING;
    int polls = 0;
    auto limit = std::chrono::steady_clock::now() + kLoopLimit;
    // The greeting comes: channel 0 goes on while channel 1 still waits.
    while (ChannelAt(0)->driver.nextState == ST_SMTP_GREETING && std::chrono::steady_clock::now() < limit) {
        ASSERT_GE(zemPoll(10000), 1);
        ++polls;
        rc0 = zemDriver(0);
        rc1 = zemDriver(1);
        ASSERT_GT(rc1, 0);
    }
    EXPECT_GT(rc0, 0);
    // Then nothing comes until channel 1's deadline, which ends it with -8 first.
    while (rc1 > 0 && std::chrono::steady_clock::now() < limit) {
        ASSERT_GE(zemPoll(10000), 1);
        ++polls;
        rc0 = zemDriver(0);
        rc1 = zemDriver(1);
        ASSERT_GT(rc0, 0);
    }
    EXPECT_EQ(rc1, ZEM_TIMED_OUT);
    // The waits ended on events and times, not by spinning.
    EXPECT_LT(polls, 100);
}

// ZEM_FIXED_PAUSES: 1 (the default) keeps the 200 ms after a greeting and a log-in; 0
// leaves commandDelay alone.
TEST_F(Events, FixedPausesOnlyWhenAskedFor) {
    struct Row {
        int32_t fixedPauses;  // -1: not set
        Pace pace;
        uint32_t wake;        // after now, with commandDelay 10
    } rows[] = {
        {-1, Pace::kCommand, 10}, {-1, Pace::kSlow, 210}, {-1, Pace::kGreeting, 220}, {-1, Pace::kDouble, 20},
        {1, Pace::kSlow, 210},    {1, Pace::kGreeting, 220}, {0, Pace::kSlow, 10},    {0, Pace::kGreeting, 20},
        {0, Pace::kCommand, 10},  {0, Pace::kDouble, 20},
    };
    zemIntegerParam(0, ZEM_DELAY_TIME, 10);
    Channel &ch = *ChannelAt(0);
    for (const Row &row : rows) {
        gSettings.noFixedPauses = 0;
        if (row.fixedPauses >= 0) {
            EXPECT_EQ(zemIntegerParam(1, ZEM_FIXED_PAUSES, row.fixedPauses), 1);
        }
        ASSERT_EQ(AwaitReply(ch, 1000, 1, ZEM_WRITE_ERROR, row.pace, ST_HELLO_REPLY), 0);
        EXPECT_EQ(ch.driver.wakeTime, 1000u + row.wake)
            << "pauses " << row.fixedPauses << ", pace " << static_cast<int>(row.pace);
        EXPECT_EQ(ch.driver.deadline, 1000u + static_cast<uint32_t>(kReplyWaitMs));
    }
}

}  // namespace
