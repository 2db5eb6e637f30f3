// The frame's view of a channel's connection, over a loopback peer on 127.0.0.1: the
// address items of zemDebug, the connection state, the log handed to the socket slot,
// and the connection closed by zemRelease.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "engine/channel.h"
#include "frame_fixture.h"
#include "net/socket.h"
#include "zem.h"

namespace zem::test {
namespace {

// A listening socket on 127.0.0.1 with a port of the system's choice.
class LoopbackListener {
public:
    LoopbackListener() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address);
        listen(fd_, 1);
        socklen_t length = sizeof address;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~LoopbackListener() { close(fd_); }
    int port() const { return port_; }
    // The accepted connection, or -1 when none came within the wait.
    int Accept(int waitMs) {
        pollfd entry{fd_, POLLIN, 0};
        if (poll(&entry, 1, waitMs) != 1) return -1;
        return accept(fd_, nullptr, nullptr);
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A port nobody listens on: bound once, then given up.
int UnusedPort() {
    LoopbackListener gone;
    return gone.port();
}

using SocketItems = AttachedTest;

// Claims a socket slot for channel 0 and connects it to `port`.
int32_t ConnectChannel(Channel &channel, int port) {
    int32_t slot = wlCreate();
    if (slot < 0) return slot;
    channel.conn.socketIndex = slot;
    return wlConnect(slot, "127.0.0.1", port);
}

TEST_F(SocketItems, ConnectedChannel) {
    LoopbackListener listener;
    ASSERT_EQ(ConnectChannel(Record(0), listener.port()), WL_OK);
    const int peer = listener.Accept(2000);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(wlWaitWritable(Record(0).conn.socketIndex, 2000), 1);

    EXPECT_EQ(zemStatistics(0, ZEM_STAT_CONNECTED), 1);
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_SOCKET_INDEX), Record(0).conn.socketIndex);
    char buffer[64];
    EXPECT_EQ(zemDebug(0, ZEM_DEBUG_SERVER_IP, buffer, 16), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(zemDebug(0, ZEM_DEBUG_SERVER_IP, buffer, 17), 9);
    EXPECT_STREQ(buffer, "127.0.0.1");
    EXPECT_EQ(zemDebug(0, ZEM_DEBUG_LOCAL_IP, buffer, 40), 9);
    EXPECT_STREQ(buffer, "127.0.0.1");

    // A log opened now reaches the slot the channel holds: its traffic is traced there.
    const std::string log = OpenLog(0);
    ASSERT_GT(wlSendText(Record(0).conn.socketIndex, "NOOP\r\n"), 0);
    EXPECT_NE(ReadWholeFile(log).find("NOOP"), std::string::npos);

    // Release closes the connection: the peer sees the end of the stream.
    zemRelease();
    char byte[16];
    ssize_t got;
    do {
        got = recv(peer, byte, sizeof byte, 0);
    } while (got > 0);
    EXPECT_EQ(got, 0);
    close(peer);
    EXPECT_EQ(zemAttach(kChannels), 1);  // for the fixture's release
}

TEST_F(SocketItems, RefusedConnectShowsAsConnectError) {
    const int port = UnusedPort();
    int32_t slot = wlCreate();
    ASSERT_GE(slot, 0);
    Record(1).conn.socketIndex = slot;
    ASSERT_EQ(wlSetBlocking(slot, 0), WL_OK);
    wlConnect(slot, "127.0.0.1", port);
    int32_t state = 0;
    for (int i = 0; i < 200 && state == 0; ++i) {
        state = zemStatistics(1, ZEM_STAT_CONNECTED);
        if (state == 0) usleep(5000);
    }
    EXPECT_EQ(state, ZEM_CONNECT_ERROR);
}

}  // namespace
}  // namespace zem::test
