// The socket layer against scripted loopback peers: the slot table, name resolution,
// connects, the input ring and line reads, sends and their trace records.
#include <fcntl.h>
#include <sys/resource.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>

#include "net/address.h"
#include "net/platform_errors.h"
#include "net/socket.h"
#include "net/socket_table.h"
#include "platform/platform.h"
#include "support/peer.h"
#include "unit/net/socket_fixture.h"
#include "zem.h"

using namespace zem;
using zemtest::ScriptedPeer;
using zemtest::SocketLayer;
using zemtest::kSleepMs;

namespace {


// Most rows are fixed pairs. ENOENT and EIO show the fallback for an errno without a partner,
// 10000 plus its value, and EPIPE shares 10054 with ECONNRESET, so a write to a dead connection
// looks like a reset.
TEST(SocketErrors, ErrnoValuesBecomeWinsockNumbers) {
    struct Row {
        int err;
        int32_t winsock;
    } rows[] = {
        {ECONNREFUSED, 10061}, {ETIMEDOUT, 10060},     {ECONNRESET, 10054},  {ECONNABORTED, 10053},
        {ENETUNREACH, 10051},  {EHOSTUNREACH, 10065},  {EHOSTDOWN, 10064},   {EADDRINUSE, 10048},
        {EADDRNOTAVAIL, 10049}, {ENOTCONN, 10057},     {EISCONN, 10056},     {EAGAIN, 10035},
        {EWOULDBLOCK, 10035},  {EALREADY, 10037},      {EINTR, 10004},       {EBADF, 10009},
        {EACCES, 10013},       {EFAULT, 10014},        {EINVAL, 10022},      {EMFILE, 10024},
        {ENOTSOCK, 10038},     {EMSGSIZE, 10040},      {ENOBUFS, 10055},     {EPIPE, 10054},
        {ESHUTDOWN, 10058},    {ENETDOWN, 10050},      {ENETRESET, 10052},   {EAFNOSUPPORT, 10047},
        {EPROTONOSUPPORT, 10043}, {EOPNOTSUPP, 10045}, {ENOENT, 10000 + ENOENT}, {EIO, 10000 + EIO},
    };
    for (const Row &row : rows) EXPECT_EQ(WinsockNumber(row.err), row.winsock) << "errno " << row.err;
}

TEST(SocketAddresses, DottedQuadsAreParsedWithoutLookUp) {
    struct Row {
        const char *text;
        bool quad;
        uint32_t value;
    } rows[] = {
        {"192.168.1.10", true, 0xC0A8010A}, {"1.2.3.4.5", true, 0x01020304},
        {"10.1.2.3", true, 0x0A010203},     {"127.0.0.1.", true, 0x7F000001},
        {"...", true, 0},                   {"..", false, 0},
        {"1.2.3", false, 0},                {"256.1.1.1", false, 0},
        {"1.2.3.4x", false, 0},             {"1.2.x.4", false, 0},
        {"0001.2.3.4", true, 0x01020304},   {"mail.example.com", false, 0},
        {"", false, 0},
    };
    for (const Row &row : rows) {
        // The filler differs from every expected value, so a parser that reports success without
        // storing a result is caught, even for the row that expects 0.
        uint32_t value = 0xDEADBEEF;
        EXPECT_EQ(ParseDottedQuad(row.text, &value), row.quad) << row.text;
        if (row.quad) {
            EXPECT_EQ(value, row.value) << row.text;
        }
    }
}

TEST(SocketAddresses, ResolveNeedsNoSlot) {
    AddressList address{};
    ASSERT_EQ(wlResolve("localhost", &address), WL_OK);
    bool loopback = false;
    for (int32_t i = 0; i < address.count; ++i)
        loopback = loopback || (address.entries[i].family == WL_FAMILY_IPV4 &&
                                Ipv4Value(address.entries[i]) == 0x7F000001u);
    EXPECT_TRUE(loopback);
    ASSERT_EQ(wlResolve("192.168.1.10", &address), WL_OK);
    ASSERT_EQ(address.count, 1);
    EXPECT_EQ(Ipv4Value(address.entries[0]), 0xC0A8010Au);
    // The reserved domain never reaches the resolver (no traffic leaves the machine).
    EXPECT_EQ(wlResolve("mail.example.invalid", &address), WL_HOST_UNKNOWN);
    EXPECT_EQ(wlResolve("INVALID.", &address), WL_HOST_UNKNOWN);
    EXPECT_EQ(wlResolve("", &address), WL_HOST_UNKNOWN);
    std::string name127(127 - 8, 'a');
    name127 += ".invalid";
    EXPECT_EQ(wlResolve(name127.c_str(), &address), WL_HOST_UNKNOWN);
    std::string name128(128, 'a');
    EXPECT_EQ(wlResolve(name128.c_str(), &address), WL_NAME_TOO_LONG);
}

TEST(SocketAddresses, FormatNeedsSeventeenBytes) {
    char text[32] = "unchanged";
    // The result is the text length without the NUL.
    EXPECT_EQ(wlFormatAddress(0x7F000001, text, 17), 9);
    EXPECT_STREQ(text, "127.0.0.1");
    EXPECT_EQ(wlFormatAddress(0xFFFFFFFF, text, 17), 15);
    EXPECT_STREQ(text, "255.255.255.255");
    std::strcpy(text, "unchanged");
    // The size is tested before anything is written: 16 is refused even though this address would
    // fit, and the old text stays whole.
    EXPECT_EQ(wlFormatAddress(0x7F000001, text, 16), 0);
    EXPECT_STREQ(text, "unchanged");
}

TEST_F(SocketLayer, TableBoundsOptionsAndModes) {
    EXPECT_EQ(wlGetOption(kSocketSlots - 1, WL_OPT_IS_OPEN), 0);
    EXPECT_EQ(wlGetOption(kSocketSlots, WL_OPT_IS_OPEN), WL_BAD_SLOT);
    EXPECT_EQ(wlGetOption(kSocketSlots + 8, WL_OPT_IS_OPEN), WL_BAD_SLOT);
    EXPECT_EQ(wlGetOption(0, WL_OPT_VERSION), 261);
    EXPECT_EQ(wlGetOption(0, WL_OPT_BUILD), 1);
    EXPECT_EQ(wlGetOption(0, 1234), WL_BAD_OPTION);
    EXPECT_EQ(wlSetOption(0, 1234, 0), WL_BAD_OPTION);
    EXPECT_EQ(wlReady(0, 4), WL_BAD_MODE);
    EXPECT_EQ(wlReady(-1, WL_READABLE), WL_BAD_SLOT);
    char buffer[8];
    EXPECT_EQ(wlRead(0, buffer, 0), WL_BAD_LENGTH);
    EXPECT_EQ(wlSend(0, buffer, 0), WL_BAD_LENGTH);
    ASSERT_EQ(wlInit(5, kSleepMs), WL_OK);
    EXPECT_EQ(wlGetOption(4, WL_OPT_IS_OPEN), 0);
    EXPECT_EQ(wlGetOption(5, WL_OPT_IS_OPEN), WL_BAD_SLOT);
    EXPECT_EQ(wlSetHost(5, "127.0.0.1"), WL_BAD_SLOT);
    std::string name128(128, 'a');
    EXPECT_EQ(wlSetHost(0, name128.c_str()), WL_NAME_TOO_LONG);
}

TEST_F(SocketLayer, AllSlotsTakenThenTheLowestFreeOneIsClaimed) {
    ASSERT_EQ(wlInit(3, kSleepMs), WL_OK);
    EXPECT_EQ(wlCreate(), 0);
    EXPECT_EQ(wlCreate(), 1);
    EXPECT_EQ(wlCreate(), 2);
    EXPECT_EQ(wlCreate(), WL_NO_FREE_SLOT);
    EXPECT_EQ(wlClose(1), WL_OK);
    // The first close has already freed the slot, so a repeated close is reported and changes
    // nothing; slot 1 is then the only one left to claim.
    EXPECT_EQ(wlClose(1), WL_NOT_OPEN);
    EXPECT_EQ(wlCreate(), 1);
    EXPECT_EQ(wlCreate(), WL_NO_FREE_SLOT);
}

// The input ring and held output exist only while a slot is claimed: free slots (an idle
// channel's) hold none, and a failed socket creation leaves none behind.
TEST_F(SocketLayer, OnlyClaimedSlotsHoldBuffers) {
    ASSERT_EQ(wlInit(kSocketSlots, kSleepMs), WL_OK);
    for (int32_t slot = 0; slot < kSocketSlots; ++slot) {
        EXPECT_EQ(SlotAt(slot)->inputRing, nullptr) << slot;
        EXPECT_EQ(SlotAt(slot)->outBuffer, nullptr) << slot;
    }
    ASSERT_EQ(wlCreate(), 0);
    EXPECT_NE(SlotAt(0)->inputRing, nullptr);
    EXPECT_NE(SlotAt(0)->outBuffer, nullptr);
    EXPECT_EQ(SlotAt(1)->inputRing, nullptr);
    EXPECT_EQ(wlClose(0), WL_OK);
    EXPECT_EQ(SlotAt(0)->inputRing, nullptr);
    EXPECT_EQ(SlotAt(0)->outBuffer, nullptr);
}

TEST_F(SocketLayer, FailedSocketCreationFreesTheSlot) {
    ASSERT_EQ(wlInit(3, kSleepMs), WL_OK);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit none = saved;
    none.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    int32_t rc = wlCreate();
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(rc, WL_SOCKET_FAILED);
    EXPECT_EQ(SlotAt(0)->inputRing, nullptr);
    EXPECT_EQ(wlCreate(), 0);
}

TEST_F(SocketLayer, AReclaimedSlotDoesNotInheritTheLog) {
    OpenLog();
    int32_t slot = wlCreate();
    ASSERT_GE(slot, 0);
    wlSetOption(slot, WL_OPT_LOG_HANDLE, logHandle_);
    EXPECT_EQ(wlClose(slot), WL_OK);
    ScriptedPeer peer;
    peer.Accept().Expect("HELO\r\n").WaitClose();
    peer.Start();
    // Claimed by hand instead of through ConnectTo, which would set the log handle on the new slot
    // and hide an inherited one.
    ASSERT_EQ(wlCreate(), slot);
    ASSERT_EQ(wlConnect(slot, "127.0.0.1", peer.port()), WL_OK);
    EXPECT_EQ(wlSendLine(slot, "HELO"), 6);
    wlClose(slot);
    EXPECT_TRUE(peer.Finish()) << peer.failures();
    // Both the connect and the send would have left a record if the handle had survived the close.
    EXPECT_EQ(LogContent(), "");
}

TEST_F(SocketLayer, InitClosesSocketsAnEarlierAttachLeft) {
    ScriptedPeer peer;
    peer.Accept().WaitClose();
    peer.Start();
    int32_t slot = ConnectTo(peer);
    EXPECT_EQ(slot, 0);
    // The slot is still connected at this point; the new init has to close its socket before it
    // resets the table, or the peer would wait for the end of the stream in vain.
    ASSERT_EQ(wlInit(128, kSleepMs), WL_OK);
    EXPECT_TRUE(peer.Finish(3000)) << peer.failures();  // the peer saw the close
    EXPECT_EQ(wlCreate(), 0);
}

TEST_F(SocketLayer, RefusedConnectGivesTheWinsockNumber) {
    int32_t slot = wlCreate();
    ASSERT_GE(slot, 0);
    EXPECT_EQ(wlConnect(slot, "127.0.0.1", ScriptedPeer::UnusedPort()), ZEM_ECONNREFUSED);
    // The name is refused before a connection is tried, so port 25 is not contacted.
    EXPECT_EQ(wlConnect(slot, "nowhere.invalid", 25), WL_HOST_UNKNOWN);
}

TEST_F(SocketLayer, ConnectIsLoggedAndAddressesAreKnown) {
    OpenLog();
    ScriptedPeer peer;
    peer.Accept().WaitClose();
    peer.Start();
    int32_t slot = ConnectTo(peer);
    // The connection must be up before the addresses are asked for.
    EXPECT_EQ(wlWaitWritable(slot, 1000), 1);
    char text[32];
    EXPECT_EQ(wlRemoteAddress(slot, text, sizeof text), 9);
    EXPECT_STREQ(text, "127.0.0.1");
    EXPECT_EQ(wlLocalAddress(slot, text, sizeof text), 9);
    EXPECT_STREQ(text, "127.0.0.1");
    EXPECT_EQ(wlClose(slot), WL_OK);
    EXPECT_TRUE(peer.Finish()) << peer.failures();
    std::string log = LogContent();
    EXPECT_NE(log.find("RemoteIP=7f000001, RemotePort=" + std::to_string(peer.port()) + "\r\n"),
              std::string::npos) << log;
    // Searching backwards from position 0 can match only at the very start, so this tests that the
    // log begins with the connect record.
    EXPECT_EQ(log.rfind("Socket=", 0), 0u) << log;
}

TEST_F(SocketLayer, ChunksEndAtLineFeeds) {
    ScriptedPeer peer;
    peer.Accept().Send("250 OK\r\n220 x").WaitClose();
    peer.Start();
    int32_t slot = ConnectTo(peer);
    ASSERT_EQ(wlWaitReadable(slot, 2000), 1);
    char buffer[1024];
    // Both pieces must have arrived before the first chunk is taken.
    SleepMs(50);
    // A chunk stops after the first line feed, 8 bytes here, though more is waiting. The next one
    // has no line feed and returns the 5 bytes there are.
    EXPECT_EQ(wlReadChunk(slot, buffer, sizeof buffer), 8);
    EXPECT_STREQ(buffer, "250 OK\r\n");
    EXPECT_EQ(wlReadChunk(slot, buffer, sizeof buffer), 5);
    EXPECT_STREQ(buffer, "220 x");
    EXPECT_EQ(wlReadChunk(slot, buffer, sizeof buffer), 0);
    // One byte has room for the NUL alone, so no data could be returned.
    EXPECT_EQ(wlReadChunk(slot, buffer, 1), WL_BAD_LENGTH);
    wlClose(slot);
    EXPECT_TRUE(peer.Finish()) << peer.failures();
}

TEST_F(SocketLayer, PeekDoesNotConsume) {
    ScriptedPeer peer;
    std::string data(400, 'p');
    // The peer sends the tail only after it has read a line, so nothing of it can arrive before
    // the reset and be discarded with the first 400 bytes.
    peer.Accept().Send(data).ReadLine().Send("tail\r\n").WaitClose();
    peer.Start();
    int32_t slot = ConnectTo(peer);
    ASSERT_EQ(wlWaitReadable(slot, 2000), 1);
    SleepMs(50);
    char first[512] = {}, second[512] = {};
    // A peek returns at most 255 bytes, whatever the buffer size and however much is waiting.
    EXPECT_EQ(wlPeek(slot, first, 300), 255);
    EXPECT_EQ(wlPeek(slot, second, 300), 255);
    EXPECT_EQ(std::string(first, 255), std::string(second, 255));
    EXPECT_EQ(wlPeek(slot, first, 0), WL_BAD_LENGTH);
    EXPECT_EQ(wlWaitReadable(slot, 0), 1);
    // The ring took all 400 bytes at once; the reset discards them, and what the peer
    // sends next is all a read sees.
    EXPECT_EQ(wlResetInput(slot), WL_OK);
    EXPECT_EQ(wlWaitReadable(slot, 0), 0);
    EXPECT_EQ(wlSendLine(slot, "go"), 4);
    EXPECT_EQ(wlReadLine(slot, first, sizeof first, 2000, 200), 6);
    EXPECT_STREQ(first, "tail\r\n");
    wlClose(slot);
    EXPECT_TRUE(peer.Finish()) << peer.failures();
}

TEST_F(SocketLayer, NulInsideALineDoesNotHideItsLineFeed) {
    ScriptedPeer peer;
    // The length is given because a string built from the bare literal would end at the NUL inside
    // it.
    peer.Accept().Send(std::string("a\0b\r\n.\r\n", 8)).WaitClose();
    peer.Start();
    int32_t slot = ConnectTo(peer);
    char buffer[64];
    EXPECT_EQ(wlReadLine(slot, buffer, sizeof buffer, 2000, 200), 5);
    // Compared by length; a C string comparison would stop after the "a".
    EXPECT_EQ(std::string(buffer, 5), std::string("a\0b\r\n", 5));
    EXPECT_EQ(wlReadLine(slot, buffer, sizeof buffer, 2000, 200), 3);
    EXPECT_STREQ(buffer, ".\r\n");
    wlClose(slot);
    EXPECT_TRUE(peer.Finish()) << peer.failures();
}

TEST_F(SocketLayer, LongLineComesInPieces) {
    ScriptedPeer peer;
    // 1998 characters and the line end make 2000 bytes. The first read fills the 1024-byte buffer
    // with 1023 and a NUL, and the second returns the remaining 977.
    std::string line(1998, 'x');
    line += "\r\n";
    peer.Accept().Trickle(line, 300, 10).WaitClose();
    peer.Start();
    int32_t slot = ConnectTo(peer);
    char buffer[1024];
    std::string got;
    int32_t n = wlReadLine(slot, buffer, sizeof buffer, 2000, 500);
    EXPECT_EQ(n, 1023);
    // An error code is negative and would become an enormous count in the cast, and a failed
    // EXPECT does not end the test.
    got.append(buffer, static_cast<size_t>(n > 0 ? n : 0));
    n = wlReadLine(slot, buffer, sizeof buffer, 2000, 500);
    EXPECT_EQ(n, 977);
    got.append(buffer, static_cast<size_t>(n > 0 ? n : 0));
    EXPECT_EQ(got, line);
    EXPECT_EQ(buffer[n], '\0');
    // Nothing more: the first wait runs out.
    EXPECT_EQ(wlReadLine(slot, buffer, sizeof buffer, 50, 50), 0);
    wlClose(slot);
    EXPECT_TRUE(peer.Finish()) << peer.failures();
}

TEST_F(SocketLayer, PeerCloseEndsReadsAndFreesTheSlotOnClose) {
    ScriptedPeer peer;
    peer.Accept().Send("bye\r\n").Close();
    peer.Start();
    int32_t slot = ConnectTo(peer);
    // The peer has sent its line and closed before the first read, so the test covers data still
    // waiting on a connection that has already ended.
    ASSERT_TRUE(peer.Finish()) << peer.failures();
    char buffer[64];
    EXPECT_EQ(wlReadLine(slot, buffer, sizeof buffer, 2000, 100), 5);
    // The end of the stream counts as readable. It takes the following read to turn it into
    // ZEM_LINK_CLOSED, after which the slot no longer counts as open.
    EXPECT_EQ(wlWaitReadable(slot, 1000), 1);
    EXPECT_EQ(wlRead(slot, buffer, sizeof buffer), ZEM_LINK_CLOSED);
    EXPECT_EQ(wlPeek(slot, buffer, sizeof buffer), ZEM_LINK_CLOSED);
    EXPECT_EQ(wlGetOption(slot, WL_OPT_IS_OPEN), 0);
    // The dead socket is released: the slot is free again at once.
    EXPECT_EQ(wlClose(slot), WL_NOT_OPEN);
    EXPECT_EQ(wlCreate(), slot);
}

TEST_F(SocketLayer, ClaimEmptiesTheRing) {
    ScriptedPeer first;
    first.Accept().Send("stale line\r\n").WaitClose();
    first.Start();
    int32_t slot = ConnectTo(first);
    ASSERT_EQ(wlWaitReadable(slot, 2000), 1);
    char buffer[64];
    ASSERT_GT(wlPeek(slot, buffer, sizeof buffer), 0);  // the bytes now sit in the ring
    EXPECT_EQ(wlClose(slot), WL_OK);
    EXPECT_TRUE(first.Finish()) << first.failures();

    ScriptedPeer second;
    second.Accept().WaitClose();
    second.Start();
    // The same slot has to be claimed again, otherwise an empty ring would prove nothing.
    EXPECT_EQ(ConnectTo(second), slot);
    EXPECT_EQ(wlWaitReadable(slot, 0), 0);
    EXPECT_EQ(wlPeek(slot, buffer, sizeof buffer), 0);
    wlClose(slot);
    EXPECT_TRUE(second.Finish()) << second.failures();
}

TEST_F(SocketLayer, SendLineShortAndLong) {
    OpenLog();
    ScriptedPeer peer;
    // The lengths sit on either side of a limit: 125 characters and the line end make 127 bytes
    // and go in one send, while 126 make 128 and go in two.
    std::string longText(200, 'L'), fits(125, 'f'), over(126, 'o');
    peer.Accept().Expect("0123456789\r\n").Expect(longText + "\r\n").Expect(fits + "\r\n")
        .Expect(over + "\r\n").WaitClose();
    peer.Start();
    int32_t slot = ConnectTo(peer);
    EXPECT_EQ(wlSendLine(slot, "0123456789"), 12);
    EXPECT_EQ(wlSendLine(slot, longText.c_str()), 202);
    EXPECT_EQ(wlSendLine(slot, fits.c_str()), 127);
    EXPECT_EQ(wlSendLine(slot, over.c_str()), 128);
    wlClose(slot);
    EXPECT_TRUE(peer.Finish()) << peer.failures();
    // A line up to 125 characters is one trace record, a longer one its text and its line end.
    std::string log = LogContent();
    // Where a line was split, its line end has a record of its own, seen here as a second "S: "
    // directly after the text. The returned counts still cover both sends.
    EXPECT_NE(log.find("S: 0123456789\r\nS: " + longText + "S: \r\nS: " + fits + "\r\nS: " + over +
                       "S: \r\n"),
              std::string::npos) << log;
}

// Masking applies to the trace alone; the peer must receive the real text. The first word stays
// readable when a blank follows it, and a line without a blank is masked whole.
TEST_F(SocketLayer, MarkedLinesAreTracedWithAsterisks) {
    OpenLog();
    ScriptedPeer peer;
    peer.Accept().Expect("PASS secret\r\n").Expect("c2VjcmV0\r\n").Expect("AUTH PLAIN dG9wc2VjcmV0\r\n").WaitClose();
    peer.Start();
    int32_t slot = ConnectTo(peer);
    EXPECT_EQ(wlSendLineMarked(slot, "PASS secret"), 13);
    EXPECT_EQ(wlSendLineMarked(slot, "c2VjcmV0"), 10);
    // An array, so that sizeof minus one gives the length without the closing NUL.
    const char plain[] = "AUTH PLAIN dG9wc2VjcmV0\r\n";
    EXPECT_EQ(wlSendMarked(slot, plain, sizeof plain - 1), static_cast<int32_t>(sizeof plain - 1));
    wlClose(slot);
    EXPECT_TRUE(peer.Finish()) << peer.failures();
    std::string log = LogContent();
    EXPECT_NE(log.find("S: PASS ********\r\nS: ********\r\nS: AUTH ********\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
    EXPECT_EQ(log.find("c2VjcmV0"), std::string::npos) << log;
}

TEST_F(SocketLayer, ReadsAreTracedFromTheRing) {
    OpenLog();
    ScriptedPeer peer;
    peer.Accept().Send("+OK ready\r\n").WaitClose();
    peer.Start();
    int32_t slot = ConnectTo(peer);
    char buffer[64];
    EXPECT_EQ(wlReadLine(slot, buffer, sizeof buffer, 2000, 100), 11);
    wlClose(slot);
    EXPECT_TRUE(peer.Finish()) << peer.failures();
    EXPECT_NE(LogContent().find("R: +OK ready\r\n"), std::string::npos) << LogContent();
}

TEST_F(SocketLayer, SendToAClosedPeerFailsWithoutSigpipe) {
    ScriptedPeer peer;
    int32_t slot = ConnectToResetPeer(peer);
    int32_t rc = WL_OK;
    for (int i = 0; i < 10 && rc > 0; ++i) rc = wlSendLine(slot, "NOOP");
    // The reset shows as "not writable" (-1) or as the send error; the process lives on.
    EXPECT_TRUE(rc == ZEM_LINK_CLOSED || rc == ZEM_ECONNRESET) << rc;
    // The failed send leaves the slot in the exception state, and such a slot is not reported as
    // writable.
    EXPECT_EQ(wlReady(slot, WL_EXCEPTION), 1);
    EXPECT_EQ(wlWaitWritable(slot, 1000), 0);
}

TEST_F(SocketLayer, WaitsWithoutInputReturnAtOnce) {
    ScriptedPeer peer;
    peer.Accept().WaitClose();
    peer.Start();
    int32_t slot = ConnectTo(peer);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(wlWaitReadable(slot, 0), 0);
    EXPECT_EQ(wlWaitReadable(slot, 100), 0);
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // The tick counter has whole milliseconds: the wait may end up to 1 ms early.
    EXPECT_GE(elapsed.count(), 99);
    char buffer[8];
    // 0 means that nothing has arrived yet; a closed connection would give ZEM_LINK_CLOSED
    // instead.
    EXPECT_EQ(wlRead(slot, buffer, sizeof buffer), 0);
    EXPECT_EQ(wlFlushInput(slot), WL_OK);
    wlClose(slot);
    EXPECT_TRUE(peer.Finish()) << peer.failures();
}

TEST_F(SocketLayer, WritableWaitEndsAtOnceOnAReset) {
    // A poll pause far longer than the wait takes: the error ends the wait, not a pause.
    ASSERT_EQ(wlInit(kSocketSlots, 1000), WL_OK);
    ScriptedPeer peer;
    int32_t slot = ConnectToResetPeer(peer);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(wlWaitWritable(slot, 5000), 0);
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    // The bound is half of one poll pause, so even a single pause before the error is noticed
    // would fail the test. The time matters because a wait that runs out returns 0 too.
    EXPECT_LT(elapsed.count(), 500);
    EXPECT_EQ(wlReady(slot, WL_EXCEPTION), 1);
    // A send after the failed test makes its own test and fails without a signal.
    EXPECT_EQ(wlSendLine(slot, "NOOP"), ZEM_LINK_CLOSED);
}

TEST_F(SocketLayer, SocketsAreCloseOnExecAndNeverLowDescriptors) {
    int32_t slot = wlCreate();
    ASSERT_GE(slot, 0);
    int handle = gSocketTable[slot].socketHandle;
    // Descriptors 0 to 2 are the standard streams; a socket with one of those numbers would
    // receive whatever the process prints or reports there.
    EXPECT_GE(handle, 3);
    int flags = fcntl(handle, F_GETFD);
    // This has to stop the test on failure: -1 has every bit set and would pass the flag test
    // below.
    ASSERT_GE(flags, 0);
    EXPECT_TRUE(flags & FD_CLOEXEC);
}

}  // namespace
