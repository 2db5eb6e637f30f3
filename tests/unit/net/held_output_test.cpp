// Held output: sends collected in the slot's buffer leave in large writes, byte for byte
// and in order, before any input is awaited, when the hold ends and at the close, traced
// as if each had been sent on its own; a failed send of held bytes is reported by the
// next send and by the end of the hold.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <vector>

#include "net/socket.h"
#include "net/socket_table.h"
#include "platform/platform.h"
#include "support/peer.h"
#include "unit/net/socket_fixture.h"
#include "zem.h"

using namespace zem;
using zemtest::ScriptedPeer;

namespace {

class HeldOutput : public zemtest::SocketLayer {
protected:
    // A slot connected to the peer, its connection up.
    int32_t Connected(const ScriptedPeer &peer) {
        int32_t slot = ConnectTo(peer);
        EXPECT_EQ(wlWaitWritable(slot, 2000), 1);
        return slot;
    }
};

// Lines of every length up to 300 and one far larger than the buffer, in a pattern that
// shows any byte lost, doubled or moved.
std::string Pattern(int32_t length, int32_t seed) {
    std::string text;
    for (int32_t i = 0; i < length; ++i) text += static_cast<char>('!' + (i * 7 + seed) % 90);
    return text;
}

TEST_F(HeldOutput, HeldSendsArriveWholeAndInOrderAcrossEveryBufferBoundary) {
    std::string expected;
    std::vector<std::string> sends;
    for (int32_t length = 1; length <= 300; ++length) sends.push_back(Pattern(length, length) + "\r\n");
    sends.push_back(Pattern(kOutBytes + 100, 3));                // larger than the buffer
    for (int32_t i = 0; i < 2000; ++i) sends.push_back(Pattern(76, i) + "\r\n");
    for (const std::string &send : sends) expected += send;
    ScriptedPeer peer;
    peer.Accept().WaitClose();
    peer.Start();
    int32_t slot = Connected(peer);
    ASSERT_EQ(wlHoldOutput(slot, 1), WL_OK);
    for (const std::string &send : sends) {
        // The writable test the driver makes before each line step.
        ASSERT_EQ(wlWaitWritable(slot, 2000), 1);
        ASSERT_EQ(wlSend(slot, send.data(), static_cast<int32_t>(send.size())),
                  static_cast<int32_t>(send.size()));
    }
    EXPECT_EQ(wlHoldOutput(slot, 0), WL_OK);
    wlClose(slot);
    EXPECT_TRUE(peer.Finish()) << peer.failures();
    EXPECT_TRUE(peer.received() == expected) << peer.received().size() << " of " << expected.size();
}

TEST_F(HeldOutput, NothingLeavesUntilTheBufferRunsLowOrTheHoldEnds) {
    ScriptedPeer peer;
    size_t drained = 1;
    peer.Accept().Drain(300).Call([&] { drained = peer.received().size(); }).WaitClose();
    peer.Start();
    int32_t slot = Connected(peer);
    ASSERT_EQ(wlHoldOutput(slot, 1), WL_OK);
    const std::string line = Pattern(76, 1) + "\r\n";
    // Stays below the point where the writable test starts sending.
    const int32_t lines = (kOutBytes - kOutLowRoom) / static_cast<int32_t>(line.size());
    for (int32_t i = 0; i < lines; ++i) {
        ASSERT_EQ(wlReady(slot, WL_WRITABLE), 1);
        ASSERT_EQ(wlSend(slot, line.data(), static_cast<int32_t>(line.size())), 78);
    }
    SleepMs(400);
    EXPECT_EQ(wlSendLine(slot, "last"), 6);
    EXPECT_EQ(wlHoldOutput(slot, 0), WL_OK);
    wlClose(slot);
    EXPECT_TRUE(peer.Finish()) << peer.failures();
    // The drain, which ended before the hold did, saw nothing of the held lines.
    EXPECT_EQ(drained, 0u);
    EXPECT_EQ(peer.received().size(), static_cast<size_t>(lines) * line.size() + 6);
}

TEST_F(HeldOutput, EndingTheHoldNeverWaitsAndLaterSendsQueueBehindTheHeldBytes) {
    ScriptedPeer peer;
    peer.Accept().Silent(1500).Drain(1000).Send("done\r\n").WaitClose();
    peer.Start();
    int32_t slot = Connected(peer);
    // A small send buffer that does not grow, so that the socket soon takes nothing more.
    int small = 4096;
    ASSERT_EQ(setsockopt(SlotAt(slot)->socketHandle, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    ASSERT_EQ(wlHoldOutput(slot, 1), WL_OK);
    std::string expected;
    // Lines until neither the socket nor the buffer has room: the peer is not reading.
    for (int32_t i = 0; i < 1000000 && wlWaitWritable(slot, 20) == 1; ++i) {
        const std::string line = Pattern(76, i) + "\r\n";
        ASSERT_EQ(wlSend(slot, line.data(), 78), 78);
        expected += line;
    }
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(wlHoldOutput(slot, 0), WL_OK);
    ASSERT_GT(SlotAt(slot)->outTail - SlotAt(slot)->outHead, 0) << "the socket took everything";
    EXPECT_EQ(wlSendLine(slot, "after"), 7);
    auto took = std::chrono::steady_clock::now() - start;
    // A wait for the socket would last until the peer reads again, 1.5 s after it stopped.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 1000);
    expected += "after\r\n";
    // The wait for the answer sends what is still held as the peer takes it.
    char reply[16];
    EXPECT_EQ(wlReadLine(slot, reply, sizeof reply, 8000, 200), 6);
    EXPECT_EQ(wlClose(slot), WL_OK);
    EXPECT_TRUE(peer.Finish()) << peer.failures();
    EXPECT_TRUE(peer.received() == expected) << peer.received().size() << " of " << expected.size();
}

TEST_F(HeldOutput, WaitingForInputSendsWhatIsHeld) {
    ScriptedPeer peer;
    peer.Accept().Expect("PING\r\n").Send("PONG\r\n").WaitClose();
    peer.Start();
    int32_t slot = Connected(peer);
    ASSERT_EQ(wlHoldOutput(slot, 1), WL_OK);
    ASSERT_EQ(wlSendLine(slot, "PING"), 6);
    char reply[64];
    EXPECT_EQ(wlReadLine(slot, reply, sizeof reply, 3000, 200), 6);
    EXPECT_STREQ(reply, "PONG\r\n");
    wlClose(slot);
    EXPECT_TRUE(peer.Finish()) << peer.failures();
}

TEST_F(HeldOutput, TheCloseSendsWhatIsHeld) {
    ScriptedPeer peer;
    peer.Accept().Expect("QUIT\r\n").WaitClose();
    peer.Start();
    int32_t slot = Connected(peer);
    ASSERT_EQ(wlHoldOutput(slot, 1), WL_OK);
    ASSERT_EQ(wlSendLine(slot, "QUIT"), 6);
    EXPECT_EQ(wlClose(slot), WL_OK);
    EXPECT_TRUE(peer.Finish()) << peer.failures();
}

TEST_F(HeldOutput, EachSendIsTracedAsItIsMade) {
    OpenLog();
    ScriptedPeer peer;
    peer.Accept().Expect("one\r\n").Expect("two\r\n").Send("ok\r\n").WaitClose();
    peer.Start();
    int32_t slot = Connected(peer);
    ASSERT_EQ(wlHoldOutput(slot, 1), WL_OK);
    ASSERT_EQ(wlSendLine(slot, "one"), 5);
    ASSERT_EQ(wlSend(slot, "two\r\n", 5), 5);
    std::string log = LogContent();
    EXPECT_EQ(log.substr(log.find("S: ")), "S: one\r\nS: two\r\n");
    char reply[16];
    EXPECT_EQ(wlReadLine(slot, reply, sizeof reply, 3000, 200), 4);
    wlClose(slot);
    EXPECT_TRUE(peer.Finish()) << peer.failures();
    log = LogContent();
    EXPECT_EQ(log.substr(log.find("S: ")), "S: one\r\nS: two\r\nR: ok\r\n");
}

TEST_F(HeldOutput, AFailedSendOfHeldBytesIsReportedByTheNextSendAndTheEndOfTheHold) {
    ScriptedPeer peer;
    peer.Accept().Silent(100).Reset();
    peer.Start();
    int32_t slot = Connected(peer);
    ASSERT_EQ(wlHoldOutput(slot, 1), WL_OK);
    const std::string line = Pattern(76, 2) + "\r\n";
    int32_t rc = 0;
    // The driver's order: a line step runs once the slot is writable, has failed or
    // has ended; else the test is made again after a wait.
    for (int32_t i = 0; i < 100000 && rc >= 0; ++i) {
        if (wlWaitWritable(slot, 50) != 1 && wlReady(slot, WL_EXCEPTION) != 1 &&
            wlGetOption(slot, WL_OPT_IS_OPEN) == 1) {
            continue;
        }
        rc = wlSend(slot, line.data(), static_cast<int32_t>(line.size()));
    }
    EXPECT_TRUE(rc == ZEM_ECONNRESET || rc == ZEM_LINK_CLOSED) << rc;
    EXPECT_EQ(wlGetOption(slot, WL_OPT_IS_OPEN), 0);
    EXPECT_EQ(wlSend(slot, line.data(), static_cast<int32_t>(line.size())), rc);
    EXPECT_EQ(wlHoldOutput(slot, 0), rc);
    char reply[16];
    EXPECT_EQ(wlReadLine(slot, reply, sizeof reply, 100, 10), ZEM_LINK_CLOSED);
    EXPECT_TRUE(peer.Finish()) << peer.failures();
}

TEST_F(HeldOutput, AClaimForgetsWhatAnEarlierHolderLeft) {
    ScriptedPeer first;
    first.Accept().Silent(50).Reset();
    first.Start();
    int32_t slot = Connected(first);
    ASSERT_EQ(wlHoldOutput(slot, 1), WL_OK);
    ASSERT_EQ(wlSendLine(slot, "left behind"), 13);
    EXPECT_TRUE(first.Finish()) << first.failures();
    SleepMs(50);
    wlClose(slot);
    ScriptedPeer second;
    second.Accept().Expect("fresh\r\n").WaitClose();
    second.Start();
    ASSERT_EQ(Connected(second), slot);
    EXPECT_EQ(wlSendLine(slot, "fresh"), 7);
    wlClose(slot);
    EXPECT_TRUE(second.Finish()) << second.failures();
    EXPECT_EQ(second.received().find("left behind"), std::string::npos);
}

}  // namespace
