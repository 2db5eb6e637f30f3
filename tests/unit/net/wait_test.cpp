// The socket layer's waits against scripted loopback peers, with a poll pause far longer
// than the waits: a wait ends when the socket is ready or at its own time-out, never at
// the next pause, and a sample that found input does not outlive the input.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "net/socket.h"
#include "net/socket_table.h"
#include "platform/platform.h"
#include "support/peer.h"
#include "zem.h"

using namespace zem;
using zemtest::ScriptedPeer;

namespace {

// Far longer than any wait below: a wait that slept it would stand out.
constexpr int32_t kLongPauseMs = 1000;

class SocketWaits : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(wlInit(kSocketSlots, kLongPauseMs), WL_OK); }
    void TearDown() override {
        for (int32_t slot = 0; slot < kSocketSlots; ++slot) wlClose(slot);
        wlRelease();
    }

    int32_t ConnectTo(const ScriptedPeer &peer) {
        int32_t slot = wlCreate();
        EXPECT_GE(slot, 0);
        EXPECT_EQ(wlConnect(slot, "127.0.0.1", peer.port()), WL_OK);
        return slot;
    }

    // Milliseconds since the last call (or since the fixture began).
    int64_t Lap() {
        auto now = std::chrono::steady_clock::now();
        int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - mark_).count();
        mark_ = now;
        return ms;
    }

    std::chrono::steady_clock::time_point mark_ = std::chrono::steady_clock::now();
};

TEST_F(SocketWaits, ReadableWaitEndsWhenInputArrivesOrAtItsTimeOut) {
    ScriptedPeer peer;
    peer.Accept().Silent(150).Send("+OK ready\r\n").WaitClose();
    peer.Start();
    int32_t slot = ConnectTo(peer);
    Lap();
    EXPECT_EQ(wlWaitReadable(slot, 40), 0);
    int64_t timedOut = Lap();
    EXPECT_GE(timedOut, 39);               // the tick counter has whole milliseconds
    EXPECT_LT(timedOut, kLongPauseMs / 2);
    EXPECT_EQ(wlWaitReadable(slot, 5000), 1);
    EXPECT_LT(Lap(), kLongPauseMs / 2);
    char line[64];
    EXPECT_EQ(wlReadLine(slot, line, sizeof line, 0, 0), 11);
    // The sample that saw the line is used up by the receive that took it.
    wlClearIdle(slot);
    EXPECT_EQ(wlWaitReadable(slot, 0), 0);
    EXPECT_EQ(wlIdleMode(slot), WL_READABLE);
    wlClose(slot);
    EXPECT_TRUE(peer.Finish()) << peer.failures();
}

TEST_F(SocketWaits, WritableWaitEndsWhenRoomOpensOrAtItsTimeOut) {
    ScriptedPeer peer;
    peer.Accept().Silent(300).Drain(1500);
    peer.Start();
    int32_t slot = ConnectTo(peer);
    ASSERT_EQ(wlWaitWritable(slot, 2000), 1);
    // Fill both socket buffers while the peer does not read.
    std::vector<char> block(64 * 1024, 'x');
    int fd = gSocketTable[slot].socketHandle;
    while (::send(fd, block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL) > 0) {
    }
    ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << errno;
    Lap();
    EXPECT_EQ(wlWaitWritable(slot, 40), 0);
    int64_t timedOut = Lap();
    EXPECT_GE(timedOut, 39);
    EXPECT_LT(timedOut, kLongPauseMs / 2);
    EXPECT_EQ(wlIdleMode(slot), WL_WRITABLE);
    // The peer starts reading about 300 ms after it accepted.
    EXPECT_EQ(wlWaitWritable(slot, 5000), 1);
    EXPECT_LT(Lap(), kLongPauseMs);
    EXPECT_EQ(wlSendLine(slot, "NOOP"), 6);
    wlClose(slot);
    EXPECT_TRUE(peer.Finish()) << peer.failures();
}

TEST_F(SocketWaits, IdleModeTellsWhatTheLastTestMissedUntilDataMoves) {
    ScriptedPeer peer;
    peer.Accept().Expect("PING\r\n").Send("PONG\r\n").WaitClose();
    peer.Start();
    int32_t slot = ConnectTo(peer);
    ASSERT_EQ(wlWaitWritable(slot, 2000), 1);
    EXPECT_EQ(wlIdleMode(slot), 0);
    EXPECT_EQ(wlWaitReadable(slot, 0), 0);
    EXPECT_EQ(wlIdleMode(slot), WL_READABLE);
    EXPECT_EQ(wlSendLine(slot, "PING"), 6);
    EXPECT_EQ(wlIdleMode(slot), 0);  // bytes went out after the miss
    EXPECT_EQ(wlClearIdle(slot), WL_OK);
    EXPECT_EQ(wlWaitReadable(slot, 5000), 1);
    EXPECT_EQ(wlIdleMode(slot), 0);
    char line[64];
    EXPECT_EQ(wlReadLine(slot, line, sizeof line, 0, 0), 6);
    EXPECT_EQ(wlIdleMode(WL_BAD_SLOT), WL_BAD_SLOT);
    EXPECT_EQ(wlClearIdle(kSocketSlots), WL_BAD_SLOT);
    wlClose(slot);
    EXPECT_TRUE(peer.Finish()) << peer.failures();
}

}  // namespace
