// The socket layer's addresses: IPv4 and IPv6 literals and their text (RFC 5952), the
// order a name's addresses are tried in (RFC 8305 section 4), and connects over IPv6.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "net/address.h"
#include "net/socket.h"
#include "net/socket_table.h"
#include "support/dovecot.h"
#include "support/peer.h"
#include "unit/net/socket_fixture.h"
#include "zem.h"

using namespace zem;
using zemtest::HaveIpv6Loopback;
using zemtest::ScriptedPeer;
using zemtest::SocketLayer;

namespace {

// Checks how a server name becomes addresses, in which order they are to be tried, and how a slot
// connects to them. The literal, formatting and ordering tests compare addresses as text, which
// TextOf produces; it gives an empty string when wlFormatAddress reports no length. For the
// ordering, FakeAnswer builds the chain CollectAddresses reads and Order flattens the resulting
// list into one string. The SocketLayer tests use real loopback sockets with Listener as the peer,
// and are skipped on a machine without IPv6 loopback.
std::string TextOf(const NetAddress &address) {
    char text[kAddressTextRoom];
    int32_t length = wlFormatAddress(address, text, kAddressTextRoom);
    return std::string(text, length > 0 ? length : 0);
}

// How each text reads as a server name: the one address it names (in its RFC 5952 text),
// a host name the resolver must look up, or a malformed address no resolver is asked about.
TEST(SocketAddresses, LiteralsAreReadWithoutLookUp) {
    struct Row {
        const char *text;
        LiteralKind kind;
        const char *address;  // the text of the address named
    } rows[] = {
        {"::1", LiteralKind::kAddress, "::1"},
        {"[::1]", LiteralKind::kAddress, "::1"},
        {"0:0:0:0:0:0:0:1", LiteralKind::kAddress, "::1"},
        {"2001:DB8:0:0:0:0:0:ABCD", LiteralKind::kAddress, "2001:db8::abcd"},
        {"[2001:0db8:0000:0000:0001:0000:0000:0001]", LiteralKind::kAddress, "2001:db8::1:0:0:1"},
        {"2001:db8:0:1:1:1:1:1", LiteralKind::kAddress, "2001:db8:0:1:1:1:1:1"},  // one zero stays
        {"2001:0:0:1:0:0:0:1", LiteralKind::kAddress, "2001:0:0:1::1"},           // the longest run
        {"1::", LiteralKind::kAddress, "1::"},
        {"::", LiteralKind::kAddress, "::"},
        {"::ffff:192.0.2.1", LiteralKind::kAddress, "::ffff:192.0.2.1"},
        {"::FFFF:C000:0201", LiteralKind::kAddress, "::ffff:192.0.2.1"},
        {"fe80::1%1", LiteralKind::kAddress, "fe80::1%1"},
        {"127.0.0.1", LiteralKind::kAddress, "127.0.0.1"},
        {"1.2.3.4.5", LiteralKind::kAddress, "1.2.3.4"},  // the dotted-quad rule holds for IPv4
        {"0001.2.3.4", LiteralKind::kAddress, "1.2.3.4"},
        {"mail.example.com", LiteralKind::kName, ""},
        {"1.2.3", LiteralKind::kName, ""},
        {"localhost", LiteralKind::kName, ""},
        {"[::1", LiteralKind::kMalformed, ""},
        {"::1]", LiteralKind::kMalformed, ""},
        {"[::1]:25", LiteralKind::kMalformed, ""},
        {"[::1]]", LiteralKind::kMalformed, ""},
        {"[[::1]]", LiteralKind::kMalformed, ""},
        {"[]", LiteralKind::kMalformed, ""},
        {"[", LiteralKind::kMalformed, ""},
        {"[127.0.0.1]", LiteralKind::kMalformed, ""},
        {"[mail.example.com]", LiteralKind::kMalformed, ""},
        {":::", LiteralKind::kMalformed, ""},
        {"1::2::3", LiteralKind::kMalformed, ""},
        {"12345::1", LiteralKind::kMalformed, ""},
        {"::g", LiteralKind::kMalformed, ""},
        {"::1 ", LiteralKind::kMalformed, ""},
        {"1:2:3:4:5:6:7:8:9", LiteralKind::kMalformed, ""},
        {"1.2.3.4:25", LiteralKind::kMalformed, ""},
        {"mail.example.com:25", LiteralKind::kMalformed, ""},
    };
    for (const Row &row : rows) {
        NetAddress address{};
        EXPECT_EQ(ParseAddressLiteral(row.text, &address), row.kind) << row.text;
        if (row.kind == LiteralKind::kAddress) {
            EXPECT_EQ(TextOf(address), row.address) << row.text;
        }
        // A host name would send wlResolve to the resolver, whose answer depends on the machine,
        // so these rows stop here.
        if (row.kind == LiteralKind::kName) continue;
        // The look-up gives the same answer at once.
        AddressList list{};
        int32_t rc = wlResolve(row.text, &list);
        if (row.kind == LiteralKind::kMalformed) {
            EXPECT_EQ(rc, WL_HOST_UNKNOWN) << row.text;
        } else {
            ASSERT_EQ(rc, WL_OK) << row.text;
            // Fatal on purpose, since the next line reads the first entry.
            ASSERT_EQ(list.count, 1) << row.text;
            EXPECT_EQ(TextOf(list.entries[0]), row.address) << row.text;
        }
    }
}

TEST(SocketAddresses, Ipv6TextIsWrittenWholeOrNotAtAll) {
    NetAddress full{};
    ASSERT_EQ(ParseAddressLiteral("ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe", &full), LiteralKind::kAddress);
    char text[64];
    // The marker text shows that a refused call leaves the caller's buffer as it was, without even
    // a terminator at its start.
    std::strcpy(text, "unchanged");
    EXPECT_EQ(wlFormatAddress(full, text, 39), 0);  // 39 characters need 40 bytes
    EXPECT_STREQ(text, "unchanged");
    EXPECT_EQ(wlFormatAddress(full, text, 40), 39);
    EXPECT_STREQ(text, "ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe");
    NetAddress loopback{};
    ASSERT_EQ(ParseAddressLiteral("::1", &loopback), LiteralKind::kAddress);
    std::strcpy(text, "unchanged");
    // The text ::1 needs only 4 bytes, yet 16 are refused and 17 accepted: a least room applies
    // however short the text turns out.
    EXPECT_EQ(wlFormatAddress(loopback, text, 16), 0);  // below a dotted quad's room
    EXPECT_STREQ(text, "unchanged");
    EXPECT_EQ(wlFormatAddress(loopback, text, 17), 3);
    EXPECT_STREQ(text, "::1");
    EXPECT_EQ(wlFormatAddress(NetAddress{}, text, 64), 0);  // no address at all
}

// A resolver's answer as getaddrinfo gives it: one entry per address, in its order.
class FakeAnswer {
public:
    // Must be void, as the fatal assertions inside return from it. A text that does not parse is
    // reported and adds no entry.
    void Add(const char *text) {
        // Each address gets its own heap block because ai_addr points into it: when the vector of
        // owners grows, the owners move but the blocks stay put.
        auto storage = std::make_unique<sockaddr_storage>();
        std::memset(storage.get(), 0, sizeof *storage);
        addrinfo entry{};
        entry.ai_socktype = SOCK_STREAM;
        // IPv6 text always has a colon and a dotted quad never does, which is enough to choose the
        // family.
        if (std::strchr(text, ':') != nullptr) {
            auto *v6 = reinterpret_cast<sockaddr_in6 *>(storage.get());
            v6->sin6_family = AF_INET6;
            ASSERT_EQ(inet_pton(AF_INET6, text, &v6->sin6_addr), 1) << text;
            entry.ai_family = AF_INET6;
            entry.ai_addrlen = sizeof *v6;
        } else {
            auto *v4 = reinterpret_cast<sockaddr_in *>(storage.get());
            v4->sin_family = AF_INET;
            ASSERT_EQ(inet_pton(AF_INET, text, &v4->sin_addr), 1) << text;
            entry.ai_family = AF_INET;
            entry.ai_addrlen = sizeof *v4;
        }
        entry.ai_addr = reinterpret_cast<sockaddr *>(storage.get());
        addresses_.push_back(std::move(storage));
        entries_.push_back(entry);
    }
    // Links the entries only now, because a growing vector moves them and links set in Add would
    // dangle. For the same reason a further Add makes an earlier result unusable. The chain
    // belongs to this object and must not outlive it, and with no entries the result is null.
    const addrinfo *List() {
        for (size_t i = 0; i < entries_.size(); ++i)
            entries_[i].ai_next = i + 1 < entries_.size() ? &entries_[i + 1] : nullptr;
        return entries_.empty() ? nullptr : &entries_[0];
    }

private:
    std::vector<std::unique_ptr<sockaddr_storage>> addresses_;
    std::vector<addrinfo> entries_;
};

std::string Order(const AddressList &list) {
    std::string order;
    for (int32_t i = 0; i < list.count; ++i) {
        if (i > 0) order += ' ';
        order += TextOf(list.entries[i]);
    }
    return order;
}

TEST(SocketAddresses, FamiliesTakeTurnsInTheResolversOrder) {
    struct Row {
        std::vector<const char *> answer;
        const char *order;  // "" when nothing is usable
    } rows[] = {
        {{"::1", "127.0.0.1"}, "::1 127.0.0.1"},
        {{"127.0.0.1", "::1"}, "127.0.0.1 ::1"},
        // Each family keeps its order, the first address's family goes first; duplicates
        // and the unspecified addresses are left out.
        {{"2001:db8::1", "2001:db8::2", "2001:db8::3", "192.0.2.1", "2001:db8::1", "0.0.0.0", "::",
          "192.0.2.2"},
         "2001:db8::1 192.0.2.1 2001:db8::2 192.0.2.2 2001:db8::3"},
        {{"192.0.2.1", "192.0.2.2", "2001:db8::1"}, "192.0.2.1 2001:db8::1 192.0.2.2"},
        // At most kMaxServerAddresses, and a family behind many of the other is still among them.
        {{"2001:db8::1", "2001:db8::2", "2001:db8::3", "2001:db8::4", "2001:db8::5", "2001:db8::6",
          "2001:db8::7", "2001:db8::8", "2001:db8::9", "192.0.2.1"},
         "2001:db8::1 192.0.2.1 2001:db8::2 2001:db8::3 2001:db8::4 2001:db8::5 2001:db8::6 2001:db8::7"},
        {{"0.0.0.0", "::"}, ""},
        {{}, ""},
    };
    // The row of ten addresses is written for a limit of eight; with another limit the build stops
    // here instead of the row failing with a puzzling order.
    static_assert(kMaxServerAddresses == 8);
    for (const Row &row : rows) {
        FakeAnswer answer;
        for (const char *text : row.answer) answer.Add(text);
        AddressList list{};
        list.count = 5;  // emptied first
        // The result tells whether any usable address was found, so it has to be false both for an
        // answer of unspecified addresses only and for a null chain.
        EXPECT_EQ(CollectAddresses(answer.List(), &list), row.order[0] != '\0') << row.order;
        EXPECT_EQ(Order(list), row.order);
    }
}

// A listening socket that never accepts: the kernel completes connects into its backlog.
class Listener {
public:
    // The port is left at 0 so that the kernel picks a free one, which getsockname then reads
    // back. A constructor cannot use fatal assertions, so a failure at any step just leaves port_
    // at 0, and the tests check for that before they connect.
    explicit Listener(const char *address) {
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        inet_pton(AF_INET6, address, &v6.sin6_addr);
        fd_ = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        socklen_t length = sizeof v6;
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&v6), length) == 0 && listen(fd_, 8) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr *>(&v6), &length) == 0) {
            port_ = ntohs(v6.sin6_port);
        }
    }
    ~Listener() {
        if (fd_ >= 0) close(fd_);
    }
    uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: inside a
// helper it would leave only the helper and the test would run on.
#define REQUIRE_IPV6_LOOPBACK() \
    if (!HaveIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback (::1)"

TEST_F(SocketLayer, ConnectsOverIpv6) {
    REQUIRE_IPV6_LOOPBACK();
    OpenLog();
    Listener listener("::1");
    ASSERT_NE(listener.port(), 0);
    int32_t slot = wlCreate();
    ASSERT_GE(slot, 0);
    // Set before the connect, so that the line searched for below goes to this test's log.
    wlSetOption(slot, WL_OPT_LOG_HANDLE, logHandle_);
    // The name is given in brackets, but the remote address and the log line are expected to carry
    // the bare ::1.
    ASSERT_EQ(wlConnect(slot, "[::1]", listener.port()), WL_OK);
    EXPECT_EQ(wlWaitWritable(slot, 1000), 1);
    char text[64];
    EXPECT_EQ(wlRemoteAddress(slot, text, sizeof text), 3);
    EXPECT_STREQ(text, "::1");
    EXPECT_EQ(wlLocalAddress(slot, text, sizeof text), 3);
    EXPECT_STREQ(text, "::1");
    EXPECT_EQ(wlClose(slot), WL_OK);
    std::string log = LogContent();
    EXPECT_NE(log.find(", RemoteIP=::1, RemotePort=" + std::to_string(listener.port()) + "\r\n"),
              std::string::npos) << log;

    slot = wlCreate();
    ASSERT_GE(slot, 0);
    EXPECT_EQ(wlConnect(slot, "::1", ScriptedPeer::UnusedPort()), ZEM_ECONNREFUSED);
    // The port is one that is listening, so the failure can only come from the unclosed bracket in
    // the name.
    EXPECT_EQ(wlConnect(slot, "[::1", listener.port()), WL_HOST_UNKNOWN);
}

// The next attempt on a slot whose connect failed, here to the other family, runs on a new
// socket in the slot's mode, on the descriptor an event loop already watches.
TEST_F(SocketLayer, AnotherAttemptGetsAFreshSocketOnTheSameDescriptor) {
    REQUIRE_IPV6_LOOPBACK();
    Listener listener("::1");
    ASSERT_NE(listener.port(), 0);
    // Both modes are run because a refusal reaches the caller differently in each, and the
    // replacement socket has to take over either one.
    for (int32_t blocking : {1, 0}) {
        SCOPED_TRACE(blocking ? "blocking" : "non-blocking");
        int32_t slot = wlCreate();
        ASSERT_GE(slot, 0);
        // Noted before the first attempt, to be compared once the second has replaced the socket.
        int32_t descriptor = wlDescriptor(slot);
        wlSetBlocking(slot, blocking);
        NetAddress refused = Ipv4Address(0x7F000001);
        int32_t rc = wlConnectAddress(slot, "localhost", refused, ScriptedPeer::UnusedPort());
        // A blocking connect returns the refusal itself. A non-blocking one may return WL_OK with
        // the connect still under way, and the refusal then shows as an exception, polled for up
        // to 200 times 5 ms, about a second. If it is refused at once, neither branch applies and
        // the test goes straight on to the second attempt.
        if (blocking) {
            EXPECT_EQ(rc, ZEM_ECONNREFUSED);
        } else if (rc == WL_OK) {
            for (int i = 0; i < 200 && wlReady(slot, WL_EXCEPTION) != 1; ++i) SleepMs(5);
            EXPECT_EQ(wlReady(slot, WL_EXCEPTION), 1);
        }
        NetAddress next{};
        ASSERT_EQ(ParseAddressLiteral("::1", &next), LiteralKind::kAddress);
        // The slot is neither closed nor created again in between: the same one goes from a
        // refused IPv4 address to a listening IPv6 address.
        ASSERT_EQ(wlConnectAddress(slot, "localhost", next, listener.port()), WL_OK);
        EXPECT_EQ(wlDescriptor(slot), descriptor);
        // A new socket starts out blocking, so O_NONBLOCK is found here in the non-blocking round
        // only if the slot's mode was applied to the replacement too.
        EXPECT_EQ((fcntl(descriptor, F_GETFL) & O_NONBLOCK) != 0, blocking == 0);
        EXPECT_EQ(wlWaitWritable(slot, 2000), 1);
        // The refusal of the first attempt must not linger on the slot, or a caller would take the
        // working connection for a failed one.
        EXPECT_EQ(wlReady(slot, WL_EXCEPTION), 0);
        char text[64];
        EXPECT_EQ(wlRemoteAddress(slot, text, sizeof text), 3);
        EXPECT_STREQ(text, "::1");
        EXPECT_EQ(wlLocalAddress(slot, text, sizeof text), 3);
        EXPECT_EQ(wlClose(slot), WL_OK);
    }
}

}  // namespace
