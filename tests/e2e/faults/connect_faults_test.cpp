// Connects to addresses that never answer (a listener with a full backlog drops the SYN,
// as an address routed nowhere does): every connect, blocking or not, ends within its one
// connect wait; the next address is tried 250 ms after the one before while that one still
// tries (RFC 8305 section 5), so a black-holed ::1 never keeps a live 127.0.0.1 from being
// reached; and no zemDriver call with auto-call off waits for a connect.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/driver.h"
#include "fault_fixture.h"
#include "net/address.h"
#include "support/black_hole.h"
#include "support/dovecot.h"

namespace zemtest {
namespace {

using Clock = std::chrono::steady_clock;

// What a connect may take past its wait: the step after the deadline, the close (with
// room for a slow sanitizer build on a busy machine).
constexpr int64_t kLateMs = 600;
// A step is short: no system call in it waits for the connect (a blocking one took the
// kernel's SYN retries, minutes).
constexpr int64_t kStepMs = 200;
// The tick count is whole milliseconds: a time measured here may look this much shorter.
constexpr int64_t kTickMs = 5;
// The delay before the next address (RFC 8305 section 5).
constexpr int64_t kAttemptDelayMs = 250;

int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

int Count(const std::string &text, const std::string &piece) {
    int count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
    return count;
}

// How a connect was driven, and what it did.
struct Outcome {
    int32_t rc = 0;
    int64_t elapsedMs = 0;
    int64_t longestStepMs = 0;
    bool oneDescriptor = true;  // the plan named one descriptor throughout, waiting for POLLIN
};

class ConnectFaults : public FaultTest {
protected:
    void SetUp() override {
        FaultTest::SetUp();
        log_ = scratch_ + "/connect.log";
        ASSERT_GT(zemStringParam(0, ZEM_LOG_FILE, log_.c_str()), 0);
        descriptors_ = OpenDescriptors();  // the log stays open until the release
    }

    std::string Log() const { return ReadFile(log_); }

    // Arms an SMTP connect with auto-call off and steps it to its socket state, where the
    // addresses of the look-up are replaced by `addresses`: a server name with these
    // addresses, in this order.
    void ArmConnectTo(const std::vector<std::string> &addresses, int port) {
        zemIntegerParam(0, ZEM_AUTO_CALL, 0);
        zemIntegerParam(0, ZEM_SMTP_PORT, port);
        ASSERT_EQ(zemSmtpConnect(0, "127.0.0.1", "<s@example.com>", nullptr), 0);
        zem::Channel &channel = *zem::ChannelAt(0);
        for (int i = 0; i < 100 && channel.driver.nextState != zem::ST_CONNECT; ++i) zemDriver(0);
        ASSERT_EQ(channel.driver.nextState, zem::ST_CONNECT);
        zem::AddressList &list = channel.driver.serverAddresses;
        list.count = 0;
        for (const std::string &text : addresses) {
            ASSERT_EQ(zem::ParseAddressLiteral(text.c_str(), &list.entries[list.count]), zem::LiteralKind::kAddress);
            ++list.count;
        }
    }

    // Runs the armed operation to its end: the auto-call loop, or the application's own
    // loop of zemPoll and zemDriver.
    static Outcome Drive(bool autoCall) {
        Outcome run;
        Clock::time_point start = Clock::now();
        if (autoCall) {
            run.rc = zem::RunDriverLoop(*zem::ChannelAt(0));
            run.elapsedMs = MsSince(start);
            return run;
        }
        int32_t firstFd = -1;
        for (;;) {
            EXPECT_GE(zemPoll(10000), 0);
            Clock::time_point before = Clock::now();
            run.rc = zemDriver(0);
            run.longestStepMs = std::max(run.longestStepMs, MsSince(before));
            if (run.rc <= 0) break;
            int32_t fd = -1, events = 0;
            zemPollInfo(0, &fd, &events, nullptr);
            if (zem::ChannelAt(0)->driver.nextState != zem::ST_CONNECT_WAIT || events == 0) continue;
            if (firstFd < 0) firstFd = fd;
            if (fd != firstFd || events != POLLIN) run.oneDescriptor = false;
        }
        run.elapsedMs = MsSince(start);
        return run;
    }

    std::string log_;
};

// The blocking connect that took 135 s against a 3 s wait, and its non-blocking form.
TEST_F(ConnectFaults, OneBlackHoledAddressEndsAtTheConnectWait) {
    constexpr int32_t kWaitMs = 800;
    BlackHole hole("127.0.0.2");
    if (!hole.ready()) GTEST_SKIP() << hole.reason();
    zemIntegerParam(0, ZEM_CONNECT_WAIT, kWaitMs);
    zemIntegerParam(0, ZEM_SMTP_PORT, hole.port());
    for (int32_t blocking : {1, 0}) {
        SCOPED_TRACE(blocking ? "blocking" : "non-blocking");
        zemIntegerParam(0, ZEM_BLOCKING_MODE, blocking);
        Clock::time_point start = Clock::now();
        EXPECT_EQ(zemSmtpConnect(0, "127.0.0.2", "<s@example.com>", nullptr), ZEM_TIMED_OUT);
        EXPECT_GE(MsSince(start), kWaitMs - kTickMs);
        EXPECT_LT(MsSince(start), kWaitMs + kLateMs);
        ExpectNothingHeld();
    }
}

// With auto-call off each call is one short step, and the application's loop waits on one
// descriptor for POLLIN while the connect is under way.
TEST_F(ConnectFaults, NoStepWaitsForAConnect) {
    constexpr int32_t kWaitMs = 600;
    BlackHole hole("127.0.0.2");
    if (!hole.ready()) GTEST_SKIP() << hole.reason();
    zemIntegerParam(0, ZEM_CONNECT_WAIT, kWaitMs);
    for (int32_t blocking : {1, 0}) {
        SCOPED_TRACE(blocking ? "blocking" : "non-blocking");
        zemIntegerParam(0, ZEM_BLOCKING_MODE, blocking);
        ArmConnectTo({"127.0.0.2"}, hole.port());
        Outcome run = Drive(false);
        EXPECT_EQ(run.rc, ZEM_TIMED_OUT);
        EXPECT_LT(run.longestStepMs, kStepMs);
        EXPECT_TRUE(run.oneDescriptor);
        EXPECT_GE(run.elapsedMs, kWaitMs - kTickMs);
        EXPECT_LT(run.elapsedMs, kWaitMs + kLateMs);
        ExpectNothingHeld();
    }
}

// Eight addresses that never answer: all are tried, 250 ms apart, within the one wait,
// which ends the connect; every attempt's socket is closed (the fixture counts them).
TEST_F(ConnectFaults, EightBlackHoledAddressesShareTheConnectWait) {
    constexpr int32_t kWaitMs = 2000;
    std::vector<std::unique_ptr<BlackHole>> holes;
    std::vector<std::string> addresses;
    holes.push_back(std::make_unique<BlackHole>("127.0.0.2"));
    if (!holes[0]->ready()) GTEST_SKIP() << holes[0]->reason();
    for (int i = 3; i <= 9; ++i) {
        holes.push_back(std::make_unique<BlackHole>("127.0.0." + std::to_string(i), holes[0]->port()));
        ASSERT_TRUE(holes.back()->ready()) << holes.back()->reason();
    }
    for (int i = 2; i <= 9; ++i) addresses.push_back("127.0.0." + std::to_string(i));
    zemIntegerParam(0, ZEM_CONNECT_WAIT, kWaitMs);
    for (bool autoCall : {true, false}) {
        SCOPED_TRACE(autoCall ? "auto-call" : "the application's loop");
        size_t logStart = Log().size();
        ArmConnectTo(addresses, holes[0]->port());
        Outcome run = Drive(autoCall);
        EXPECT_EQ(run.rc, ZEM_TIMED_OUT);
        EXPECT_GE(run.elapsedMs, kWaitMs - kTickMs);
        EXPECT_LT(run.elapsedMs, kWaitMs + kLateMs);
        if (!autoCall) {
            EXPECT_LT(run.longestStepMs, kStepMs);
        }
        const std::string log = Log().substr(logStart);
        EXPECT_EQ(Count(log, "Socket="), 8) << log;
        EXPECT_EQ(Count(log, "<102:"), 7) << log;
        EXPECT_TRUE(log.find("ServerIP = 127.0.0.9\r\n") != std::string::npos) << log;
        ExpectNothingHeld();
    }
}

// ::1 never answers, 127.0.0.1 does: the connect reaches 127.0.0.1 once the attempt
// delay has passed, with the ::1 attempt still under way then closed; with auto-call off
// the application's zemPoll wakes for the second attempt by itself.
TEST_F(ConnectFaults, BlackHoledIpv6DoesNotHoldBackIpv4) {
    constexpr int32_t kWaitMs = 3000;
    zemIntegerParam(0, ZEM_CONNECT_WAIT, kWaitMs);
    for (bool autoCall : {true, false}) {
        SCOPED_TRACE(autoCall ? "auto-call" : "the application's loop");
        ScriptedPeer peer;
        SmtpGreeting(peer).Expect("QUIT\r\n").Send("221 bye\r\n");
        peer.Start();
        BlackHole hole("::1", peer.port());
        if (!hole.ready()) GTEST_SKIP() << "no IPv6 loopback to black-hole: " << hole.reason();
        size_t logStart = Log().size();
        ArmConnectTo({"::1", "127.0.0.1"}, peer.port());
        Outcome run = Drive(autoCall);
        EXPECT_EQ(run.rc, 0);
        EXPECT_GE(run.elapsedMs, kAttemptDelayMs - kTickMs);
        EXPECT_LT(run.elapsedMs, kAttemptDelayMs + kLateMs);
        const std::string log = Log().substr(logStart);
        EXPECT_TRUE(log.find("RemoteIP=::1,") < log.find("RemoteIP=7f000001,")) << log;
        zemIntegerParam(0, ZEM_AUTO_CALL, 1);
        EXPECT_EQ(zemClose(0), 0);
        EXPECT_TRUE(peer.Finish()) << peer.failures();
        ExpectNothingHeld();
    }
}

}  // namespace
}  // namespace zemtest
