// The driver core against scripted loopback peers: stepping with wake-up times and
// deadlines, the connection states, the reply readers, the error exit and zemAbort.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "codec/strings.h"
#include "engine/driver.h"
#include "engine/channel.h"
#include "smtp/send_job.h"
#include "wire/lines.h"
#include "wire/replies.h"
#include "net/socket.h"
#include "net/socket_table.h"
#include "platform/platform.h"
#include "pop3/handler.h"
#include "pop3/state_numbers.h"
#include "smtp/handler.h"
#include "smtp/state_numbers.h"
#include "support/peer.h"
#include "zem.h"

using namespace zem;
using zemtest::ScriptedPeer;

namespace {

class Driver : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = gSettings;
        ASSERT_EQ(zemAttach(2), 1);
        zemIntegerParam(0, ZEM_DELAY_TIME, 1);
        zemIntegerParam(0, ZEM_RESPONSE_WAIT, 1000);
        zemIntegerParam(0, ZEM_CONNECT_WAIT, 2000);
        zemIntegerParam(0, ZEM_SLEEP_TIME, 5);
    }
    void TearDown() override {
        zemRelease();
        gSettings = saved_;
        if (!logPath_.empty()) unlink(logPath_.c_str());
    }

    Channel &channel() { return *ChannelAt(0); }

    void OpenLog() {
        char path[] = "/tmp/zem_driver_logXXXXXX";
        close(mkstemp(path));
        logPath_ = path;
        ASSERT_GT(zemStringParam(0, ZEM_LOG_FILE, path), 0);
    }

    std::string LogContent() const {
        std::ifstream in(logPath_, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Arms channel 0 for the connection states; they end in state 0 once TCP is up.
    void ArmConnect(const char *server, uint16_t port) {
        Channel &ch = channel();
        CopyString(ch.conn.server, server, kServerChars);
        ch.conn.port = port;
        ArmDriver(ch, ST_LOCAL_HOST);
        ch.driver.afterConnectState = ST_FINISHED;
        ch.driver.wakeTime = 0;
        ch.driver.deadline = 0;
        ch.driver.waitWritable = 0;
    }

    void Connect(const ScriptedPeer &peer) {
        ArmConnect("127.0.0.1", peer.port());
        ASSERT_EQ(RunDriverLoop(channel()), 0);
        ASSERT_NE(channel().conn.socketIndex, kNoSocket);
    }

    // A peer that accepts and then only waits for our close.
    void ConnectToSilentPeer(ScriptedPeer &peer) {
        peer.Accept().WaitClose();
        peer.Start();
        Connect(peer);
    }

    GlobalSettings saved_;
    std::string logPath_;
};

// An operation that moves more than 2 GiB leaves its counters (and their sums) at the
// largest value they hold instead of overflowing.
TEST_F(Driver, ByteCountersStopAtTheirLargestValue) {
    Channel &ch = channel();
    ResetCounters(ch);
    for (int i = 0; i < 3; ++i) {
        CountBytesRead(ch, 1 << 30);
        CountAttachBytesRead(ch, 1 << 30);
        CountTextBytesSent(ch, 1 << 30);
        CountAttachBytesSent(ch, 1 << 30);
    }
    for (int32_t item : {ZEM_STAT_BYTES_READ, ZEM_STAT_ATTACH_BYTES_READ, ZEM_STAT_TOTAL_READ,
                         ZEM_STAT_TEXT_BYTES_SENT, ZEM_STAT_ATTACH_BYTES_SENT, ZEM_STAT_TOTAL_SENT}) {
        EXPECT_EQ(zemStatistics(0, item), INT32_MAX) << item;
    }
    ResetCounters(ch);
    CountBytesRead(ch, 5);
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_BYTES_READ), 5);
}

TEST_F(Driver, ConnectionStatesReachTheServer) {
    OpenLog();
    ScriptedPeer peer;
    ConnectToSilentPeer(peer);
    Channel &ch = channel();
    EXPECT_EQ(wlGetOption(ch.conn.socketIndex, WL_OPT_IS_OPEN), 1);
    EXPECT_EQ(ChannelSocketOpen(ch), 1);
    EXPECT_EQ(ch.driver.waitWritable, 1);
    EXPECT_GE(ch.driver.stepCount, 4);
    std::string log = LogContent();
    for (const char *line : {"<101:", "LocalHost = '", "<104:", "Server = '127.0.0.1'\r\n",
                             "ServerIP = 127.0.0.1\r\n", "<105:", "Socket=", "<106:"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    CloseChannelSocket(ch);
    EXPECT_EQ(ch.conn.socketIndex, kNoSocket);
    EXPECT_EQ(ChannelSocketOpen(ch), 0);
    EXPECT_TRUE(peer.Finish()) << peer.failures();
}

TEST_F(Driver, RefusedConnectLeavesThroughTheErrorExit) {
    OpenLog();
    ArmConnect("127.0.0.1", ScriptedPeer::UnusedPort());
    EXPECT_EQ(RunDriverLoop(channel()), ZEM_CONNECT_ERROR);
    Channel &ch = channel();
    EXPECT_EQ(ch.driver.sockCode, ZEM_ECONNREFUSED);
    EXPECT_EQ(ch.driver.nextState, ST_FINISHED);
    EXPECT_EQ(ch.conn.socketIndex, kNoSocket);
    EXPECT_EQ(ch.driver.prevState, ST_CONNECT);
    EXPECT_EQ(zemDriver(0), 0);
    std::string log = LogContent();
    EXPECT_NE(log.find("SockCode=-10061 ZemCode=-36 PrevState=104 ThisState=105 NextState=105\r\n"
                       "Error attempting to connect. Connection refused by remote host.Closing socket\r\n"),
              std::string::npos) << log;
}

TEST_F(Driver, UnresolvableServerGivesServerNotFound) {
    ArmConnect("mail.nowhere.invalid", 25);
    EXPECT_EQ(RunDriverLoop(channel()), ZEM_SERVER_NOT_FOUND);
    EXPECT_EQ(channel().driver.sockCode, WL_HOST_UNKNOWN);
}

TEST_F(Driver, NoFreeSlotIsRetriedAtTheNextCall) {
    ScriptedPeer peer;
    peer.Accept().WaitClose();
    peer.Start();
    int32_t taken[kSocketSlots];
    for (int32_t &slot : taken) slot = wlCreate();
    ASSERT_EQ(wlCreate(), WL_NO_FREE_SLOT);
    ArmConnect("127.0.0.1", peer.port());
    zemIntegerParam(0, ZEM_AUTO_CALL, 0);
    EXPECT_EQ(zemDriver(0), ST_RESOLVE);
    EXPECT_EQ(zemDriver(0), ST_CONNECT);
    EXPECT_EQ(zemDriver(0), ZEM_INVALID_SOCKET);
    EXPECT_EQ(zemDriver(0), ZEM_INVALID_SOCKET);
    EXPECT_EQ(channel().driver.nextState, ST_CONNECT);
    EXPECT_EQ(channel().conn.socketIndex, kNoSocket);
    // Taken slots whose connection ended are freed by the close at once.
    gSocketTable[taken[7]].isOpen = 0;
    EXPECT_EQ(wlClose(taken[7]), WL_NOT_OPEN);
    EXPECT_EQ(RunDriverLoop(channel()), 0);
    EXPECT_EQ(channel().conn.socketIndex, taken[7]);
    CloseChannelSocket(channel());
    EXPECT_TRUE(peer.Finish()) << peer.failures();
}

TEST_F(Driver, WakeTimeDeadlineAndTrace) {
    OpenLog();
    ScriptedPeer peer;
    ConnectToSilentPeer(peer);
    Channel &ch = channel();
    uint32_t now = TickCount();
    ch.driver.nextState = ST_CONNECT_WAIT;
    ch.driver.waitWritable = 0;
    ch.driver.wakeTime = now + 60000;
    ch.driver.deadline = now - 10;
    std::string before = LogContent();
    std::strcpy(ch.conn.response, "old");
    EXPECT_EQ(zemDriver(0), 9999);
    EXPECT_EQ(ch.conn.response[0], '\0');
    EXPECT_EQ(LogContent(), before);  // no trace line, no deadline check

    ch.driver.wakeTime = 0;
    EXPECT_EQ(zemDriver(0), ZEM_TIMED_OUT);
    EXPECT_EQ(ch.driver.sockCode, 0);
    EXPECT_EQ(ch.conn.socketIndex, kNoSocket);
    std::string log = LogContent().substr(before.size());
    EXPECT_NE(log.find("SockCode=0 ZemCode=-8 "), std::string::npos) << log;
    EXPECT_NE(log.find("wLink timed out.Closing socket\r\n"), std::string::npos) << log;
    EXPECT_EQ(zemDriver(0), 0);
    EXPECT_EQ(ch.driver.wakeTime, 0u);
    EXPECT_EQ(ch.driver.deadline, 0u);
    EXPECT_EQ(ch.driver.thisState, -1);
    EXPECT_TRUE(peer.Finish()) << peer.failures();
}

TEST_F(Driver, UnknownStateIsLoggedAndReturned) {
    OpenLog();
    Channel &ch = channel();
    ch.driver.nextState = 777;
    EXPECT_EQ(zemDriver(0), 777);
    EXPECT_EQ(zemDriver(0), 777);
    ch.driver.nextState = 1000;
    EXPECT_EQ(zemDriver(0), 1000);
    std::string log = LogContent();
    size_t first = log.find("<777:");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("<777:", first + 1), std::string::npos) << "traced once\n" << log;
    size_t unknown = log.find("ERROR! Unknown state 777\r\n");
    ASSERT_NE(unknown, std::string::npos);
    EXPECT_NE(log.find("ERROR! Unknown state 777\r\n", unknown + 1), std::string::npos);
    EXPECT_NE(log.find("<1000:"), std::string::npos) << log;
}

TEST_F(Driver, ChannelChecksComeFirst) {
    EXPECT_EQ(zemDriver(2), ZEM_BAD_CHANNEL);
    EXPECT_EQ(zemDriver(-1), ZEM_BAD_CHANNEL);
    EXPECT_EQ(zemAbort(2), ZEM_BAD_CHANNEL);
    zemRelease();
    EXPECT_EQ(zemDriver(0), ZEM_NOT_ATTACHED);
    EXPECT_EQ(zemAbort(0), ZEM_NOT_ATTACHED);
    ASSERT_EQ(zemAttach(2), 1);
}

TEST_F(Driver, NonBlockingConnectNeverHoldsTheCaller) {
    ScriptedPeer peer;
    peer.Accept().WaitClose();
    peer.Start();
    zemIntegerParam(0, ZEM_BLOCKING_MODE, 0);
    zemIntegerParam(0, ZEM_AUTO_CALL, 0);
    ASSERT_EQ(channel().options.nonBlockingConnect, 1u);
    ArmConnect("127.0.0.1", peer.port());
    int32_t rc = 9999;
    int64_t slowest = 0;
    for (int calls = 0; rc > 0 && calls < 100000; ++calls) {
        auto start = std::chrono::steady_clock::now();
        rc = zemDriver(0);
        auto took = std::chrono::steady_clock::now() - start;
        slowest = std::max<int64_t>(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
    }
    EXPECT_EQ(rc, 0);
    EXPECT_LT(slowest, 200);
    int32_t slot = channel().conn.socketIndex;
    ASSERT_NE(slot, kNoSocket);
    // Connected, the socket is back in blocking mode.
    EXPECT_EQ(fcntl(gSocketTable[slot].socketHandle, F_GETFL) & O_NONBLOCK, 0);
    CloseChannelSocket(channel());
    EXPECT_TRUE(peer.Finish()) << peer.failures();

    ArmConnect("127.0.0.1", ScriptedPeer::UnusedPort());
    rc = 9999;
    for (int calls = 0; rc > 0 && calls < 100000; ++calls) rc = zemDriver(0);
    EXPECT_EQ(rc, ZEM_CONNECT_ERROR);
    EXPECT_EQ(channel().conn.socketIndex, kNoSocket);
}

// A non-blocking connect looks the name up beside the caller (state 103), once; a name
// that cannot be resolved still fails with -46.
TEST_F(Driver, NonBlockingConnectResolvesBesideTheCaller) {
    ScriptedPeer peer;
    peer.Accept().WaitClose();
    peer.Start();
    OpenLog();
    zemIntegerParam(0, ZEM_BLOCKING_MODE, 0);
    zemIntegerParam(0, ZEM_AUTO_CALL, 0);
    ArmConnect("localhost", peer.port());
    int32_t rc = 9999;
    for (int calls = 0; rc > 0 && calls < 100000; ++calls) {
        rc = zemDriver(0);
        if (rc == ST_RESOLVE_WAIT) {
            int32_t fd = 0, events = 0, timeoutMs = 0;
            EXPECT_EQ(zemPollInfo(0, &fd, &events, &timeoutMs), 1);
            EXPECT_EQ(events, 0);
            EXPECT_GT(timeoutMs, 0);
            zemPoll(100);
        }
    }
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(channel().driver.resolveJob, nullptr);
    std::string log = LogContent();
    EXPECT_NE(log.find("<103:"), std::string::npos) << log;
    EXPECT_NE(log.find("ServerIP = 127.0.0.1"), std::string::npos) << log;
    CloseChannelSocket(channel());
    EXPECT_TRUE(peer.Finish()) << peer.failures();

    ArmConnect("no-such-host.invalid", 25);
    rc = 9999;
    for (int calls = 0; rc > 0 && calls < 100000; ++calls) rc = zemDriver(0);
    EXPECT_EQ(rc, ZEM_SERVER_NOT_FOUND);
}

TEST_F(Driver, WaitForWritableEndsOnAResetConnection) {
    ScriptedPeer peer;
    peer.Accept().Silent(200).Reset();
    peer.Start();
    Connect(peer);
    ASSERT_TRUE(peer.Finish()) << peer.failures();
    SleepMs(50);
    Channel &ch = channel();
    ch.driver.waitWritable = 1;
    ch.driver.wakeTime = 0;
    ch.driver.deadline = 0;
    ch.driver.nextState = ST_FINISHED;
    EXPECT_EQ(zemDriver(0), 0);  // the step runs instead of waiting for ever
    CloseChannelSocket(ch);
}

TEST_F(Driver, AbortClosesAndTurnsAutoCallBackOn) {
    OpenLog();
    ScriptedPeer peer;
    ConnectToSilentPeer(peer);
    Channel &ch = channel();
    zemIntegerParam(0, ZEM_AUTO_CALL, 0);
    ch.driver.nextState = ST_CONNECT_WAIT;
    ch.driver.afterConnectState = ST_FINISHED;
    ch.driver.sockCode = -5;
    EXPECT_EQ(zemAbort(0), 1);
    EXPECT_EQ(ch.options.autoCall, 1u);
    EXPECT_EQ(ch.driver.afterConnectState, 0);
    EXPECT_EQ(ch.driver.sockCode, 0);
    EXPECT_EQ(ch.conn.socketIndex, kNoSocket);
    ch.driver.deadline = 0;
    ch.driver.waitWritable = 0;
    EXPECT_EQ(zemDriver(0), ZEM_ABORTED);  // the operation that was in progress never ends with 0
    EXPECT_EQ(zemDriver(0), 0);
    EXPECT_TRUE(peer.Finish()) << peer.failures();  // the peer saw our close
    EXPECT_NE(LogContent().find("*** zemAbort\r\nClosing socket\r\n"), std::string::npos) << LogContent();
}

TEST_F(Driver, VersionBanner) {
    OpenLog();
    WriteVersionBanner(channel());
    EXPECT_NE(LogContent().find(" WL Win32 Version 1.0.5 Build 1\r\nZEM Win32 Version 3.5.1 Build 2\r\n"),
              std::string::npos) << LogContent();
}

TEST(DriverStateGroups, EveryNumberBelongsToOneStateOnly) {
    std::map<int32_t, int> owner;
    for (int32_t g = 0; g < kStateTableSize; ++g) {
        const StateRow &entry = kStateTable[g];
        EXPECT_GT(entry.number, 0);
        EXPECT_LT(entry.number, 1000);
        EXPECT_NE(entry.run, nullptr) << entry.number;
        auto [it, fresh] = owner.emplace(entry.number, g);
        EXPECT_TRUE(fresh) << "state " << entry.number << " in rows " << it->second << " and " << g;
    }
    for (int32_t number : {ST_LOCAL_HOST, ST_RESOLVE_WAIT, ST_RESOLVE, ST_CONNECT, ST_CONNECT_WAIT}) {
        EXPECT_EQ(owner.count(number), 1u) << number;
    }
}

TEST(DriverStateTable, RowsAreNamedAndInNumberOrder) {
    std::set<std::string> names;
    for (int32_t i = 0; i < kStateTableSize; ++i) {
        const StateRow &row = kStateTable[i];
        ASSERT_NE(row.name, nullptr) << row.number;
        EXPECT_NE(std::string(row.name), "") << row.number;
        EXPECT_TRUE(names.insert(row.name).second) << row.name;
        if (i > 0) {
            EXPECT_LT(kStateTable[i - 1].number, row.number) << row.name;
        }
    }
}

// The reply form of a rule decides whether the step's deadline ends with the read: a POP3
// reply is waited for by its reader itself.
TEST_F(Driver, AReplyFormThatEndsTheWaitClearsTheDeadline) {
    Channel &ch = channel();
    ch.driver.deadline = 12345;
    ReadReply(ch, &kSmtpReply);
    EXPECT_EQ(ch.driver.deadline, 12345u);
    ReadReply(ch, &kPop3Reply);
    EXPECT_EQ(ch.driver.deadline, 0u);
}

// The send/reply pattern: a reply state runs only once its reply has come, and a failed
// reply ends the operation through the error exit unless the state judges it itself.
TEST_F(Driver, AReplyStateRunsOnlyOnceItsReplyHasCome) {
    struct Row {
        const char *name;
        int32_t state;
        const char *reply;
        int32_t result;  // of the step that takes the reply
        int32_t replyCode;
        bool socketKept;
    } rows[] = {
        {"accepted", ST_SMTP_COMMAND_REPLY, "250 ok\r\n", ST_FINISHED, 250, true},
        {"refusal ends", ST_SMTP_COMMAND_REPLY, "550 no\r\n", ZEM_SMTP_ERROR, 550, false},
        {"state judges", ST_VRFY_REPLY, "550 no\r\n", ST_NEXT_VRFY, 550, true},
    };
    for (const Row &row : rows) {
        ScriptedPeer peer;
        peer.Accept().Silent(300).Send(row.reply).WaitClose();
        peer.Start();
        Connect(peer);
        Channel &ch = channel();
        ch.send->verified = 1;
        ArmDriver(ch, row.state);
        ch.driver.wakeTime = ch.driver.deadline = 0;
        ch.driver.waitWritable = 0;
        ch.conn.replyCode = 0;
        // Nothing has come yet: the state stays and its reply is not read.
        EXPECT_EQ(zemDriver(0), row.state) << row.name;
        EXPECT_EQ(ch.conn.replyCode, 0) << row.name;
        ASSERT_EQ(wlWaitReadable(ch.conn.socketIndex, 2000), 1) << row.name;
        SleepMs(30);
        EXPECT_EQ(zemDriver(0), row.result) << row.name;
        EXPECT_EQ(ch.conn.replyCode, row.replyCode) << row.name;
        EXPECT_EQ(ch.conn.socketIndex != kNoSocket, row.socketKept) << row.name;
        if (row.state == ST_VRFY_REPLY) {
            EXPECT_EQ(ch.send->verified, 0);
        }
        CloseChannelSocket(ch);
        EXPECT_TRUE(peer.Finish()) << row.name << ": " << peer.failures();
    }
}

TEST_F(Driver, CommandPacingAndArming) {
    Channel &ch = channel();
    CommandPacing(ch, 1000);
    EXPECT_EQ(ch.driver.wakeTime, 1000u + static_cast<uint32_t>(gSettings.commandDelay));
    EXPECT_EQ(ch.driver.deadline, 1000u + static_cast<uint32_t>(gSettings.replyTimeout));
    ch.driver.afterConnectState = 5;
    ch.driver.sockCode = -3;
    ArmDriver(ch, ST_SMTP_START);
    EXPECT_EQ(ch.driver.nextState, ST_SMTP_START);
    EXPECT_EQ(ch.driver.afterConnectState, 0);
    EXPECT_EQ(ch.driver.sockCode, 0);
}

// ---- The auto-call loop's waits and the POP3 pauses, with a poll pause of 1000 ms ----

class DriverWaits : public Driver {
protected:
    void SetUp() override {
        Driver::SetUp();
        zemIntegerParam(0, ZEM_SLEEP_TIME, kLongPauseMs);
    }

    // Milliseconds since the last call (or since the fixture began).
    int64_t Lap() {
        auto now = std::chrono::steady_clock::now();
        int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - mark_).count();
        mark_ = now;
        return ms;
    }

    // Arms the channel for `state` with no wake-up time and the given deadline.
    void Await(int32_t state, uint32_t deadline) {
        Channel &ch = channel();
        ch.driver.nextState = state;
        ch.driver.waitWritable = 0;
        ch.driver.wakeTime = 0;
        ch.driver.deadline = deadline;
    }

    static constexpr int32_t kLongPauseMs = 1000;
    std::chrono::steady_clock::time_point mark_ = std::chrono::steady_clock::now();
};

TEST_F(DriverWaits, LoopWaitsForTheReplyAndTimesOutAtTheDeadline) {
    ScriptedPeer peer;
    ConnectToSilentPeer(peer);
    Channel &ch = channel();
    uint32_t steps = ch.driver.stepCount;
    Await(ST_HELLO_REPLY, TickCount() + 250);
    Lap();
    EXPECT_EQ(RunDriverLoop(ch), ZEM_TIMED_OUT);
    int64_t took = Lap();
    EXPECT_GE(took, 249);
    EXPECT_LT(took, 900);
    // The loop waited on the socket between the steps instead of stepping all the time.
    EXPECT_LT(ch.driver.stepCount - steps, 50u);
    EXPECT_TRUE(peer.Finish()) << peer.failures();
}

TEST_F(DriverWaits, LoopSleepsUntilTheWakeTime) {
    Channel &ch = channel();
    Await(ST_FINISHED, 0);
    ch.driver.wakeTime = TickCount() + 150;
    Lap();
    EXPECT_EQ(RunDriverLoop(ch), 0);
    int64_t took = Lap();
    EXPECT_GE(took, 149);
    EXPECT_LT(took, 900);
}

TEST_F(DriverWaits, IdleStepWithAutoCallOffReturnsAtOnce) {
    ScriptedPeer peer;
    ConnectToSilentPeer(peer);
    zemIntegerParam(0, ZEM_AUTO_CALL, 0);
    Await(ST_HELLO_REPLY, TickCount() + 60000);
    Lap();
    for (int i = 0; i < 20; ++i) EXPECT_EQ(zemDriver(0), ST_HELLO_REPLY);
    EXPECT_LT(Lap(), kLongPauseMs / 2);
    channel().driver.wakeTime = TickCount() + 60000;
    EXPECT_EQ(zemDriver(0), 9999);
    EXPECT_LT(Lap(), kLongPauseMs / 2);
    CloseChannelSocket(channel());
    EXPECT_TRUE(peer.Finish()) << peer.failures();
}

TEST_F(DriverWaits, Pop3PauseEndsWhenTheReplyComes) {
    ScriptedPeer peer;
    peer.Accept().Silent(100).Send("+OK user\r\n").Expect("PASS secret\r\n").Send("+OK in\r\n").WaitClose();
    peer.Start();
    Connect(peer);
    Channel &ch = channel();
    CopyString(ch.options.pop3Password, "secret", kUserChars);
    Await(ST_USER_REPLY, TickCount() + 5000);
    Lap();
    EXPECT_EQ(RunDriverLoop(ch), 0);
    // 100 ms of silence and the 200 ms log-in pacing; a whole pause would be 1000 ms.
    EXPECT_LT(Lap(), 800);
    EXPECT_EQ(ch.conn.replyCode, 100);
    CloseChannelSocket(ch);
    EXPECT_TRUE(peer.Finish()) << peer.failures();
}

TEST_F(DriverWaits, Pop3ReplyWithAutoCallOffStaysInItsState) {
    ScriptedPeer peer;
    peer.Accept().Silent(100).Send("+OK user\r\n").WaitClose();
    peer.Start();
    Connect(peer);
    zemIntegerParam(0, ZEM_AUTO_CALL, 0);
    Channel &ch = channel();
    Await(ST_USER_REPLY, TickCount() + 5000);
    Lap();
    // The step returns at once and stays; once the reply has come the next step reads it.
    EXPECT_EQ(zemDriver(0), ST_USER_REPLY);
    EXPECT_LT(Lap(), kLongPauseMs / 2);
    ASSERT_EQ(wlWaitReadable(ch.conn.socketIndex, 2000), 1);
    SleepMs(20);
    EXPECT_EQ(zemDriver(0), ST_PASS);
    EXPECT_EQ(ch.driver.waitWritable, 1u);
    CloseChannelSocket(ch);
    EXPECT_TRUE(peer.Finish()) << peer.failures();
}


}  // namespace
