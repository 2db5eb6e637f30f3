// The socket layer's connect race (RFC 8305 section 5) against loopback listeners: an
// attempt that never completes (a listener whose backlog is full) and one that does, on
// one slot. The slot keeps its descriptor from the first attempt to the connection; that
// descriptor shows POLLIN when an attempt ends and when the next attempt falls due.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "net/address.h"
#include "net/socket.h"
#include "support/black_hole.h"
#include "support/fault_env.h"
#include "support/peer.h"
#include "zem.h"

using namespace zem;
using zemtest::BlackHole;
using zemtest::ScriptedPeer;

namespace {

constexpr int32_t kNextAfterMs = 250;
constexpr int kPollLimitMs = 2000;

NetAddress AddressOf(const char *text) {
    NetAddress address{};
    EXPECT_EQ(ParseAddressLiteral(text, &address), LiteralKind::kAddress);
    return address;
}

// Open epoll instances and timers of the process (/proc/self/fd).
int WaitersOpen() {
    int count = 0;
    for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (target == "anon_inode:[eventpoll]" || target == "anon_inode:[timerfd]") ++count;
    }
    return count;
}

// Waits on the slot's descriptor as an event loop would: the ms it took, or -1.
int64_t WaitForInput(int32_t slot) {
    auto start = std::chrono::steady_clock::now();
    pollfd entry{wlDescriptor(slot), POLLIN, 0};
    if (poll(&entry, 1, kPollLimitMs) != 1) return -1;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

class ConnectRace : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(wlInit(kSocketSlots, 2), WL_OK);
        descriptors_ = zemtest::OpenDescriptors();
    }
    void TearDown() override {
        for (int32_t slot = 0; slot < kSocketSlots; ++slot) wlClose(slot);
        wlRelease();
    }
    int descriptors_ = 0;
};

TEST_F(ConnectRace, TheLaterAttemptWinsOnTheSlotsDescriptor) {
    ScriptedPeer peer;
    peer.Accept().Expect("hello\r\n").Close();
    peer.Start();
    BlackHole hole("127.0.0.2", peer.port());
    if (!hole.ready()) GTEST_SKIP() << hole.reason();
    const int32_t slot = wlCreate();
    ASSERT_GE(slot, 0);
    const int32_t descriptor = wlDescriptor(slot);
    const int before = zemtest::OpenDescriptors();

    ASSERT_EQ(wlConnectAttempt(slot, "race", AddressOf("127.0.0.2"), peer.port(), kNextAfterMs), WL_OK);
    EXPECT_EQ(wlConnectProgress(slot), WL_PENDING);
    // The waiter wakes an event loop when the next attempt is due, once.
    const int64_t waited = WaitForInput(slot);
    EXPECT_GE(waited, kNextAfterMs - 5);
    EXPECT_LT(waited, kNextAfterMs + 500);
    EXPECT_EQ(wlConnectProgress(slot), WL_NEXT_DUE);
    EXPECT_EQ(wlConnectProgress(slot), WL_PENDING);
    EXPECT_EQ(zemtest::OpenDescriptors(), before + 2) << "the attempt's socket and the timer";

    ASSERT_EQ(wlConnectAttempt(slot, "race", AddressOf("127.0.0.1"), peer.port(), 0), WL_OK);
    EXPECT_GE(WaitForInput(slot), 0);  // the second attempt has ended
    ASSERT_EQ(wlConnectProgress(slot), WL_OK);
    EXPECT_EQ(wlDescriptor(slot), descriptor);
    char remote[kAddressTextRoom];
    EXPECT_GT(wlRemoteAddress(slot, remote, sizeof remote), 0);
    EXPECT_EQ(std::string(remote), "127.0.0.1");
    EXPECT_EQ(WaitersOpen(), 0) << "the waiter and its timer went with the race";
    EXPECT_EQ(wlSendLine(slot, "hello"), 7);
    EXPECT_TRUE(peer.Finish()) << peer.failures();
}

// A refusal is the race's last failure: with nothing else trying, the connect has failed.
TEST_F(ConnectRace, ARefusalWithNothingElseTryingEndsIt) {
    const int32_t slot = wlCreate();
    ASSERT_GE(slot, 0);
    EXPECT_EQ(wlConnectProgress(slot), WL_NOT_OPEN);  // nothing started
    EXPECT_EQ(wlConnectAttempt(slot, "race", AddressOf("127.0.0.1"), ScriptedPeer::UnusedPort(), 0),
              ZEM_ECONNREFUSED);
    EXPECT_EQ(wlConnectProgress(slot), ZEM_ECONNREFUSED);
    EXPECT_EQ(wlClose(slot), WL_OK);
    EXPECT_EQ(zemtest::OpenDescriptors(), descriptors_);
}

}  // namespace
