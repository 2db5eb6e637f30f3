// The TCP options every connection of the socket layer carries.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "net/socket.h"
#include "support/peer.h"
#include "unit/net/socket_fixture.h"

using namespace zem;
using zemtest::ScriptedPeer;
using zemtest::SocketLayer;

namespace {

int NoDelay(int32_t slot) {
    int value = -1;
    socklen_t length = sizeof value;
    if (getsockopt(wlDescriptor(slot), IPPROTO_TCP, TCP_NODELAY, &value, &length) != 0) return -1;
    return value;
}

// A command or a message's tail that waits for its reply must leave at once, not after
// the peer's delayed acknowledgement: the fresh socket, the connected one and the socket
// that replaces it for a second attempt all send without Nagle's delay.
TEST_F(SocketLayer, EveryConnectionSendsWithoutDelay) {
    ScriptedPeer peer;
    peer.Accept().Expect("one\r\n").Accept().Expect("two\r\n").WaitClose();
    peer.Start();
    int32_t slot = wlCreate();
    ASSERT_GE(slot, 0);
    EXPECT_NE(NoDelay(slot), 0);
    ASSERT_EQ(wlConnect(slot, "127.0.0.1", peer.port()), WL_OK);
    EXPECT_NE(NoDelay(slot), 0);
    EXPECT_EQ(wlSendLine(slot, "one"), 5);
    // A second connect on the slot puts a new socket on the same descriptor.
    ASSERT_EQ(wlConnect(slot, "127.0.0.1", peer.port()), WL_OK);
    EXPECT_NE(NoDelay(slot), 0);
    EXPECT_EQ(wlSendLine(slot, "two"), 5);
    wlClose(slot);
    EXPECT_TRUE(peer.Finish()) << peer.failures();
}

}  // namespace
