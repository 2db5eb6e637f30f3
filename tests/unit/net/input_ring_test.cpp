// The input ring: read in big pieces, topped up only when it runs low, parsed where it
// lies; the lines of a long stream come out whole and in order across every top-up.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "net/socket.h"
#include "net/socket_table.h"
#include "platform/platform.h"
#include "support/peer.h"
#include "unit/net/socket_fixture.h"
#include "zem.h"

using namespace zem;
using zemtest::ScriptedPeer;
using zemtest::SocketLayer;

namespace {

// Lines of 1 to 1,400 characters (some longer than a reader's piece, some with a NUL
// inside), each ended by CR LF, in a pattern that shows a byte lost, doubled or moved.
std::string LineStream(int32_t bytes) {
    std::string stream;
    uint32_t state = 12345;
    while (static_cast<int32_t>(stream.size()) < bytes) {
        state = state * 1103515245u + 12345u;
        int32_t length = 1 + static_cast<int32_t>((state >> 8) % 1400);
        for (int32_t i = 0; i < length; ++i) stream += static_cast<char>('!' + (stream.size() * 7 + i) % 90);
        if (state % 11 == 0) stream[stream.size() - static_cast<size_t>(length) / 2 - 1] = '\0';
        stream += "\r\n";
    }
    return stream;
}

// The driver's way of reading: a look at what has come (wlGather), then one line.
std::string ReadAll(int32_t slot, size_t expected) {
    std::string got;
    char buffer[1024];
    while (got.size() < expected) {
        const char *bytes = nullptr;
        int32_t over = 0;
        int32_t held = wlGather(slot, &bytes, &over);
        if (held < 0 || (held == 0 && over != 0)) break;
        if (held == 0) {
            if (wlWaitReadable(slot, 2000) == 0) break;
            continue;
        }
        int32_t n = wlReadLine(slot, buffer, sizeof buffer, 0, 0);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

TEST_F(SocketLayer, LinesOfALongStreamComeWholeAcrossTopUps) {
    const std::string stream = LineStream(600000);
    for (int32_t piece : {1 << 20, 1448, 7}) {
        SCOPED_TRACE(piece);
        ScriptedPeer peer;
        // Sent at once, in segments, and trickled a few bytes at a time at the start.
        if (piece == 7) {
            peer.Accept().Trickle(stream.substr(0, 700), piece, 1).Send(stream.substr(700)).WaitClose();
        } else {
            peer.Accept().Trickle(stream, piece, 0).WaitClose();
        }
        peer.Start();
        int32_t slot = ConnectTo(peer);
        EXPECT_TRUE(ReadAll(slot, stream.size()) == stream);
        wlClose(slot);
        EXPECT_TRUE(peer.Finish()) << peer.failures();
    }
}

// A ring that holds a reader's piece and more is parsed before it is topped up; once it
// runs low the top-up takes everything that has come in one piece.
TEST_F(SocketLayer, TheRingIsToppedUpOnlyWhenItRunsLow) {
    const std::string line = std::string(98, 'x') + "\r\n";
    std::string first, second;
    for (int i = 0; i < 40; ++i) first += line;
    for (int i = 0; i < 200; ++i) second += line;
    std::atomic<bool> firstSent{false}, sent{false};
    ScriptedPeer peer;
    peer.Accept().Send(first).Call([&] { firstSent = true; }).Silent(100).Send(second)
        .Call([&] { sent = true; }).WaitClose();
    peer.Start();
    int32_t slot = ConnectTo(peer);
    const char *bytes = nullptr;
    int32_t over = 0;
    // Each batch is all there (one write on loopback) before the ring looks at it.
    while (!firstSent) SleepMs(5);
    SleepMs(50);
    ASSERT_EQ(wlGather(slot, &bytes, &over), 4000);
    while (!sent) SleepMs(5);
    SleepMs(50);
    // 4,000 bytes are held: nothing is received behind them.
    EXPECT_EQ(wlGather(slot, &bytes, &over), 4000);
    char buffer[256];
    for (int i = 0; i < 31; ++i) ASSERT_EQ(wlReadLine(slot, buffer, sizeof buffer, 0, 0), 100);
    EXPECT_EQ(wlGather(slot, &bytes, &over), 900 + 20000);
    EXPECT_EQ(std::string(bytes, 900 + 20000), std::string(first, 0, 900) + second);
    wlClose(slot);
    EXPECT_TRUE(peer.Finish()) << peer.failures();
}

}  // namespace
