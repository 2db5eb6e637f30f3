// The thread rules (zem.h): zemAbort from another thread ends the operation running there
// with ZEM_ABORTED, never 0, whether the thread is in an export's auto-call loop or steps
// the channel itself; zemRelease while another thread runs an operation fails with
// ZEM_CHANNEL_BUSY and frees nothing. Run under ThreadSanitizer by scripts/tsan-load.sh.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/channel.h"
#include "support/black_hole.h"
#include "support/dovecot.h"
#include "support/fault_env.h"
#include "support/peer.h"
#include "support/smtp_server.h"
#include "zem.h"

namespace zemtest {
namespace {

using Clock = std::chrono::steady_clock;

// Every wait of these tests is long: only an abort ends an operation in time.
constexpr int32_t kLongWaitMs = 8000;
constexpr int kPeerSilentMs = 9000;
// How long the other thread runs before it is aborted, and how soon it must end after.
constexpr auto kRunFirst = std::chrono::milliseconds(300);
constexpr int64_t kEndsWithinMs = 2000;

int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The peer's side of a USER/PASS log-in; it does not know CAPA.
ScriptedPeer &Pop3LogIn(ScriptedPeer &peer) {
    return peer.Accept().Send("+OK ready\r\n").Expect("CAPA\r\n").Send("-ERR unknown\r\n").Expect("USER u\r\n")
        .Send("+OK\r\n").Expect("PASS p\r\n").Send("+OK in\r\n");
}

// Steps channel 0 from this thread with auto-call off until the operation ends.
int32_t StepToTheEnd() {
    for (;;) {
        EXPECT_GE(zemPoll(100), 0);  // a wait of its own is not cut short by an abort
        int32_t rc = zemDriver(0);
        if (rc <= 0) return rc;
    }
}

class ThreadRules : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(zemAttach(4), 1);
        QuickSettings(kLongWaitMs);
        scratch_ = MakeScratchDir("threads");
        ASSERT_FALSE(scratch_.empty());
        descriptors_ = OpenDescriptors();
    }
    void TearDown() override {
        EXPECT_EQ(OpenDescriptors(), descriptors_) << "a file or socket was left open";
        for (int32_t c = 0; c < 4; ++c) zemAbort(c);
        EXPECT_EQ(zemRelease(), 1);
        RemoveTree(scratch_);
    }

    std::string scratch_;
    int descriptors_ = 0;
};

// One operation run on another thread and aborted from this one.
struct AbortCase {
    const char *name;
    bool autoCall;
    // Sets the peer (or the hole) up and runs the operation on the other thread: its result.
    std::function<int32_t(ScriptedPeer &, const std::string &scratch)> run;
};

int32_t ConnectToSilentPop3(ScriptedPeer &peer, bool autoCall) {
    peer.Accept().Silent(kPeerSilentMs).Close();
    peer.Start();
    zemIntegerParam(0, ZEM_POP3_PORT, peer.port());
    zemIntegerParam(0, ZEM_AUTO_CALL, autoCall ? 1 : 0);
    int32_t rc = zemPop3Connect(0, "127.0.0.1", "u", "p");
    return autoCall || rc != 0 ? rc : StepToTheEnd();
}

const AbortCase kAbortCases[] = {
    // The reported fault: the connect returned 0 although no greeting came.
    {"Pop3GreetingNeverComes", true, [](ScriptedPeer &peer, const std::string &) { return ConnectToSilentPop3(peer, true); }},
    {"Pop3GreetingNeverComesSteppedByTheThread", false,
     [](ScriptedPeer &peer, const std::string &) { return ConnectToSilentPop3(peer, false); }},
    // Its steps find nothing to do until the wake-up time (9999): the stop still comes.
    {"WaitingForItsWakeUpTime", true,
     [](ScriptedPeer &peer, const std::string &) {
         zemIntegerParam(0, ZEM_DELAY_TIME, 3000);
         return ConnectToSilentPop3(peer, true);
     }},
    {"ConnectStillUnderWay", true,
     [](ScriptedPeer &, const std::string &) {
         BlackHole hole("127.0.0.2");
         if (!hole.ready()) return ZEM_ABORTED;  // no black hole here: nothing to abort
         zemIntegerParam(0, ZEM_SMTP_PORT, hole.port());
         return zemSmtpConnect(0, "127.0.0.2", "<s@example.com>", nullptr);
     }},
    {"DownloadInProgress", true,
     [](ScriptedPeer &peer, const std::string &scratch) {
         Pop3LogIn(peer).Expect("RETR 1\r\n").Send("+OK\r\nSubject: slow\r\n\r\nhalf a li").Silent(kPeerSilentMs).Close();
         peer.Start();
         zemIntegerParam(0, ZEM_POP3_PORT, peer.port());
         int32_t rc = zemPop3Connect(0, "127.0.0.1", "u", "p");
         if (rc != 0) return rc;
         return zemGetEmailFile(0, 1, "slow.eml", scratch.c_str(), scratch.c_str());
     }},
};

void PrintTo(const AbortCase &row, std::ostream *out) { *out << row.name; }

class AbortFromAnotherThread : public ThreadRules, public ::testing::WithParamInterface<AbortCase> {};

TEST_P(AbortFromAnotherThread, EndsTheOperationWithItsCode) {
    {
        ScriptedPeer peer;
        std::atomic<int32_t> result{1};
        std::thread runner([&] { result = GetParam().run(peer, scratch_); });
        std::this_thread::sleep_for(kRunFirst);
        Clock::time_point aborted = Clock::now();
        EXPECT_EQ(zemAbort(0), 1);
        runner.join();
        EXPECT_EQ(result.load(), ZEM_ABORTED);
        EXPECT_LT(MsSince(aborted), kEndsWithinMs);
        const zem::Channel &record = *zem::ChannelAt(0);
        EXPECT_EQ(record.conn.socketIndex, zem::kNoSocket);
        EXPECT_EQ(record.download.downloadHandle, 0);
        EXPECT_EQ(record.options.autoCall, 1u);
    }
    // The next operation is not aborted: it runs as any other.
    QuickSettings(kLongWaitMs);
    ScriptedPeer live;
    Pop3LogIn(live).Expect("QUIT\r\n").Send("+OK bye\r\n");
    live.Start();
    zemIntegerParam(0, ZEM_POP3_PORT, live.port());
    EXPECT_EQ(zemPop3Connect(0, "127.0.0.1", "u", "p"), 0);
    EXPECT_EQ(zemClose(0), 0);
    EXPECT_TRUE(live.Finish()) << live.failures();
}

INSTANTIATE_TEST_SUITE_P(Rows, AbortFromAnotherThread, ::testing::ValuesIn(kAbortCases),
                         [](const auto &info) { return std::string(info.param.name); });

// With auto-call off on one thread, the aborted operation's next step reports the abort
// (the connection is closed at once); an idle channel's next step stays 0.
TEST_F(ThreadRules, AbortOnTheSteppingThread) {
    ScriptedPeer peer;
    peer.Accept().Silent(kPeerSilentMs).Close();
    peer.Start();
    zemIntegerParam(0, ZEM_POP3_PORT, peer.port());
    zemIntegerParam(0, ZEM_AUTO_CALL, 0);
    ASSERT_EQ(zemPop3Connect(0, "127.0.0.1", "u", "p"), 0);
    for (int i = 0; i < 20; ++i) ASSERT_GT(zemDriver(0), 0);
    EXPECT_EQ(zemAbort(0), 1);
    EXPECT_EQ(zem::ChannelAt(0)->conn.socketIndex, zem::kNoSocket);
    EXPECT_EQ(zemDriver(0), ZEM_ABORTED);
    EXPECT_EQ(zemDriver(0), 0);
    EXPECT_EQ(zemAbort(1), 1);  // nothing in progress
    EXPECT_EQ(zemDriver(1), 0);
}

// zemRelease while other threads run operations (in an export's loop, or stepping with
// auto-call off) fails and frees nothing; once they are aborted and have returned, it
// releases.
TEST_F(ThreadRules, ReleaseWhileAnotherThreadRunsFails) {
    constexpr int32_t kThreads = 4;
    std::vector<std::unique_ptr<ScriptedPeer>> peers;
    std::vector<std::thread> runners;
    std::atomic<int32_t> results[kThreads];
    for (int32_t c = 0; c < kThreads; ++c) {
        peers.push_back(std::make_unique<ScriptedPeer>());
        peers[c]->Accept().Silent(kPeerSilentMs).Close();
        peers[c]->Start();
        zemIntegerParam(c, ZEM_POP3_PORT, peers[c]->port());
        results[c] = 1;
    }
    for (int32_t c = 0; c < kThreads; ++c) {
        runners.emplace_back([&results, c] {
            if (c % 2 == 0) {
                results[c] = zemPop3Connect(c, "127.0.0.1", "u", "p");
                return;
            }
            zemIntegerParam(c, ZEM_AUTO_CALL, 0);
            int32_t rc = zemPop3Connect(c, "127.0.0.1", "u", "p");
            while (rc >= 0) {
                rc = zemDriver(c);
                if (rc == 0) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            results[c] = rc;
        });
    }
    std::this_thread::sleep_for(kRunFirst);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(zemRelease(), ZEM_CHANNEL_BUSY);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (int32_t c = 0; c < kThreads; ++c) EXPECT_EQ(zemAbort(c), 1);
    for (std::thread &runner : runners) runner.join();
    for (int32_t c = 0; c < kThreads; ++c) EXPECT_EQ(results[c].load(), ZEM_ABORTED) << "channel " << c;
    EXPECT_EQ(zemRelease(), 1);
    ASSERT_EQ(zemAttach(4), 1);  // for the fixture's own release
}

}  // namespace
}  // namespace zemtest
