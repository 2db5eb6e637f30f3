// Prepared messages in BDAT chunks (RFC 3030) against a scripted loopback peer, for what a
// real server does not show on demand: the chunks' framing on the wire, a refused middle
// chunk, the chunks after a pipelined envelope, and a server that offers no CHUNKING.
#include <gtest/gtest.h>

#include <string>

#include "smtp_test_util.h"
#include "support/peer.h"
#include "zem.h"

namespace zemtest {
namespace {

// Long enough for each chunk's bytes to arrive within it on loopback.
constexpr int kChunkDrainMs = 1000;
constexpr const char *kChunkingEhlo = "250-peer.test\r\n250-8BITMIME\r\n250 CHUNKING\r\n";

// Lines that start with '.', which BDAT sends as they are, and enough of them (about
// 700 KiB) to need several chunks.
const std::string kManyChunks = [] {
    std::string message = "From: <s@example.com>\nTo: <a@x.test>\nSubject: chunks\n\n";
    for (int i = 0; message.size() < 700u * 1024; ++i) message += "." + std::to_string(i) + std::string(90, 'c') + "\n";
    return message;
}();

std::string WithCrLf(const std::string &message) {
    std::string out;
    for (char c : message) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

struct Chunks {
    std::string bytes;  // the chunks' bytes joined
    int count = 0;      // BDAT commands read
    int last = 0;       // of them with LAST
    bool framed = true; // every chunk held the bytes its command named
};

// The BDAT chunks in what the peer read after the envelope (from the first "BDAT ").
Chunks ParseChunks(const std::string &received) {
    Chunks chunks;
    size_t at = received.find("BDAT ");
    while (at != std::string::npos && at < received.size()) {
        if (received.compare(at, 5, "BDAT ") != 0) break;
        const size_t end = received.find("\r\n", at);
        if (end == std::string::npos) break;
        const std::string command = received.substr(at, end - at);
        const size_t size = std::stoul(command.substr(5));
        ++chunks.count;
        if (command.ends_with(" LAST")) ++chunks.last;
        if (end + 2 + size > received.size()) {
            chunks.framed = false;
            break;
        }
        chunks.bytes += received.substr(end + 2, size);
        at = end + 2 + size;
        if (command.ends_with(" LAST")) break;
    }
    return chunks;
}

class ChunkingTest : public SmtpTest {
protected:
    int32_t ConnectTo(ScriptedPeer &peer, int32_t pipelining = 0) {
        peer.Start();
        zemIntegerParam(0, ZEM_SMTP_PORT, peer.port());
        zemIntegerParam(0, ZEM_USE_EHLO, 1);
        zemIntegerParam(0, ZEM_CHUNKING, 1);
        zemIntegerParam(0, ZEM_PIPELINING, pipelining);
        return zemSmtpConnect(0, "127.0.0.1", "<s@example.com>", nullptr);
    }
    static ScriptedPeer &Greet(ScriptedPeer &peer, const char *ehloReply) {
        return peer.Accept().Send("220 ready\r\n").Expect("EHLO example.com\r\n").Send(ehloReply);
    }
    static ScriptedPeer &Envelope(ScriptedPeer &peer) {
        return peer.Expect("MAIL FROM:<s@example.com> BODY=8BITMIME\r\n")
            .Send("250 ok\r\n")
            .Expect("RCPT TO:<a@x.test>\r\n")
            .Send("250 ok\r\n");
    }
};

// Each chunk's reply is awaited before the next; the last carries LAST, and the chunks
// joined are the message with CR LF line ends and no dot added.
TEST_F(ChunkingTest, SeveralChunksOneAtATime) {
    const std::string message = kManyChunks + "8-bit: Gr\xc3\xbc\xc3\x9f" "e\n";
    ScriptedPeer peer;
    Envelope(Greet(peer, kChunkingEhlo));
    // A drain keeps what it read for the line steps: QUIT is found in received() instead.
    for (int i = 0; i < 3; ++i) peer.Drain(kChunkDrainMs).Send("250 2.0.0 chunk ok\r\n");
    peer.Drain(kChunkDrainMs).Send("221 bye\r\n").Close();
    ASSERT_EQ(ConnectTo(peer), 0);
    EXPECT_EQ(zemSendMessage(0, "<a@x.test>", message.c_str()), 0) << ErrorText(-1);
    zemClose(0);
    EXPECT_TRUE(peer.Finish(20000)) << peer.failures();
    const Chunks chunks = ParseChunks(peer.received());
    EXPECT_TRUE(chunks.framed);
    EXPECT_EQ(chunks.count, 3);
    EXPECT_EQ(chunks.last, 1);
    EXPECT_TRUE(chunks.bytes == WithCrLf(message)) << chunks.bytes.size() << " vs " << WithCrLf(message).size();
    EXPECT_EQ(peer.received().find("DATA\r\n"), std::string::npos);
    EXPECT_TRUE(peer.received().ends_with("e\r\nQUIT\r\n"));
}

// A refused middle chunk fails the send with the server's line; no later chunk, and so
// no LAST, is ever sent.
TEST_F(ChunkingTest, RefusedSecondChunkFailsTheSend) {
    ScriptedPeer peer;
    Envelope(Greet(peer, kChunkingEhlo));
    peer.Drain(kChunkDrainMs).Send("250 ok\r\n").Drain(kChunkDrainMs).Send("552 5.3.4 message too big\r\n");
    peer.Drain(kChunkDrainMs).Close();
    ASSERT_EQ(ConnectTo(peer), 0);
    const std::string message = kManyChunks + "\xc3\xbc\n";
    EXPECT_EQ(zemSendMessage(0, "<a@x.test>", message.c_str()), ZEM_SMTP_ERROR);
    EXPECT_NE(ErrorText(ZEM_SMTP_ERROR).find("552"), std::string::npos) << ErrorText(ZEM_SMTP_ERROR);
    zemClose(0);
    EXPECT_TRUE(peer.Finish(20000)) << peer.failures();
    const Chunks chunks = ParseChunks(peer.received());
    EXPECT_EQ(chunks.count, 2);
    EXPECT_EQ(chunks.last, 0);
    EXPECT_EQ(peer.received().find(" LAST\r\n"), std::string::npos);
}

// With PIPELINING the envelope goes as one group without DATA, and the chunk follows the
// recipient's reply.
TEST_F(ChunkingTest, AfterAPipelinedEnvelope) {
    const std::string message = "Subject: p\n\n.\n..x\nend\n";
    ScriptedPeer peer;
    Greet(peer, "250-peer.test\r\n250-PIPELINING\r\n250 CHUNKING\r\n")
        .Expect("MAIL FROM:<s@example.com>\r\n")
        .Expect("RCPT TO:<a@x.test>\r\n")
        .Send("250 ok\r\n250 ok\r\n")
        .Expect("BDAT " + std::to_string(WithCrLf(message).size()) + " LAST\r\n")
        .Expect("Subject: p\r\n")
        .Expect("\r\n")
        .Expect(".\r\n")
        .Expect("..x\r\n")
        .Expect("end\r\n")
        .Send("250 2.0.0 queued\r\n")
        .Expect("QUIT\r\n")
        .Send("221 bye\r\n")
        .Close();
    ASSERT_EQ(ConnectTo(peer, 1), 0);
    EXPECT_EQ(zemSendMessage(0, "<a@x.test>", message.c_str()), 0) << ErrorText(-1);
    zemClose(0);
    EXPECT_TRUE(peer.Finish()) << peer.failures();
}

// A server that offers no CHUNKING gets DATA and the dot rule, as without the parameter.
TEST_F(ChunkingTest, WithoutTheOfferDataAsBefore) {
    ScriptedPeer peer;
    Greet(peer, "250-peer.test\r\n250 SIZE 1000000\r\n")
        .Expect("MAIL FROM:<s@example.com> SIZE=20\r\n")
        .Send("250 ok\r\n")
        .Expect("RCPT TO:<a@x.test>\r\n")
        .Send("250 ok\r\n")
        .Expect("DATA\r\n")
        .Send("354 go ahead\r\n")
        .Expect("Subject: d\r\n")
        .Expect("\r\n")
        .Expect("..\r\n")
        .Expect("x\r\n")
        .Expect(".\r\n")
        .Send("250 queued\r\n")
        .Expect("QUIT\r\n")
        .Send("221 bye\r\n")
        .Close();
    ASSERT_EQ(ConnectTo(peer), 0);
    EXPECT_EQ(zemSendMessage(0, "<a@x.test>", "Subject: d\n\n.\nx\n"), 0) << ErrorText(-1);
    zemClose(0);
    EXPECT_TRUE(peer.Finish()) << peer.failures();
}

}  // namespace
}  // namespace zemtest
