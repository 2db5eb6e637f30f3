// Faults a real server cannot be made to show, against a scripted loopback peer: refusing
// or absurd greetings, a server that closes or falls silent after the final ".", EHLO
// replies far longer than a reader's room, and the pipelined envelope's odd replies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "smtp_test_util.h"
#include "support/peer.h"
#include "zem.h"

namespace zemtest {
namespace {

// Runs the mail client against a peer whose replies are fixed in advance and checks which error
// code comes back. A test writes its script first, then ConnectTo starts the peer and points
// channel 0 at its port. Sending tests put ScriptEnvelope in front, so their own steps begin after
// the go-ahead for DATA. Finish comes last and tells whether the conversation kept to the script.
class PeerTest : public SmtpTest {
protected:
    int32_t ConnectTo(ScriptedPeer &peer) {
        peer.Start();
        zemIntegerParam(0, ZEM_SMTP_PORT, peer.port());
        return zemSmtpConnect(0, "127.0.0.1", "<s@example.com>", nullptr);
    }
    // The conversation up to the server's go-ahead for DATA.
    static void ScriptEnvelope(ScriptedPeer &peer) {
        peer.Accept()
            .Send("220 ready\r\n")
            .Expect("HELO example.com\r\n")
            .Send("250 hello\r\n")
            .Expect("MAIL FROM:<s@example.com>\r\n")
            .Send("250 ok\r\n")
            .Expect("RCPT TO:<a@x.test>\r\n")
            .Send("250 ok\r\n")
            .Expect("DATA\r\n")
            .Send("354 go ahead\r\n");
    }
};

struct GreetingCase {
    const char *name;
    const char *greeting;
};
// The second code has 20 digits, about 1e20, while 64 bits end near 1.8e19, so it overflows even a
// 64-bit integer.
const GreetingCase kGreetings[] = {
    {"TemporaryRefusal", "421 4.3.2 busy, come back later\r\n"},
    {"CodeTooLargeForAnInteger", "99999999999999999999 what\r\n"},
};

void PrintTo(const GreetingCase &row, std::ostream *out) { *out << row.name; }

class GreetingTable : public PeerTest, public ::testing::WithParamInterface<GreetingCase> {};

TEST_P(GreetingTable, EndsTheConnectWith49) {
    ScriptedPeer peer;
    peer.Accept().Send(GetParam().greeting).WaitClose();
    EXPECT_EQ(ConnectTo(peer), ZEM_SMTP_ERROR);
    // The first eight characters, such as "421 4.3.", are enough to show that the error text
    // carries the server's own line.
    EXPECT_NE(ErrorText(ZEM_SMTP_ERROR).find(std::string(GetParam().greeting).substr(0, 8)), std::string::npos)
        << ErrorText(ZEM_SMTP_ERROR);
    EXPECT_TRUE(peer.Finish()) << peer.failures();
}

INSTANTIATE_TEST_SUITE_P(Rows, GreetingTable, ::testing::ValuesIn(kGreetings),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(PeerTest, TemporaryRefusalOfHelloEndsTheConnect) {
    ScriptedPeer peer;
    peer.Accept().Send("220 ready\r\n").Expect("HELO example.com\r\n").Send("450 later\r\n").WaitClose();
    EXPECT_EQ(ConnectTo(peer), ZEM_SMTP_ERROR);
    EXPECT_TRUE(peer.Finish()) << peer.failures();
}

TEST_F(PeerTest, CloseAfterTheFinalDotIsNoSuccess) {
    ScriptedPeer peer;
    ScriptEnvelope(peer);
    peer.Drain(700).Close();
    ASSERT_EQ(ConnectTo(peer), 0);
    EXPECT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, "s", "text", nullptr),
              ZEM_LINK_CLOSED);
    EXPECT_TRUE(peer.Finish()) << peer.failures();
    // Finding the text and the final dot at the peer shows that the message went out whole, so the
    // error comes from the missing reply.
    EXPECT_NE(peer.received().find("\r\ntext\r\n\r\n.\r\n"), std::string::npos) << peer.received();
}

TEST_F(PeerTest, SilenceAfterTheFinalDotTimesOut) {
    // Shorter than the 3000 of SetUp, so that the library gives up while the peer is still silent
    // and before it closes.
    zemIntegerParam(0, ZEM_RESPONSE_WAIT, 800);
    ScriptedPeer peer;
    ScriptEnvelope(peer);
    peer.Drain(300).Silent(2500).Close();
    ASSERT_EQ(ConnectTo(peer), 0);
    EXPECT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, "s", "text", nullptr),
              ZEM_TIMED_OUT);
    EXPECT_TRUE(peer.Finish()) << peer.failures();
}

TEST_F(PeerTest, A354AfterTheFinalDotIsNoAcceptance) {
    ScriptedPeer peer;
    ScriptEnvelope(peer);
    // 354 is the right answer to DATA, but the end of the message needs a 2xx reply, so the same
    // code must fail here.
    peer.Drain(500).Send("354 again?\r\n").WaitClose();
    ASSERT_EQ(ConnectTo(peer), 0);
    EXPECT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, "s", "text", nullptr),
              ZEM_SMTP_ERROR);
    EXPECT_TRUE(peer.Finish()) << peer.failures();
}

}  // namespace
}  // namespace zemtest

namespace zemtest {
namespace {

// ---- The EHLO reply and the pipelined envelope, where a real server cannot show it ------

class ExtensionPeerTest : public PeerTest {
protected:
    int32_t ConnectWithEhlo(ScriptedPeer &peer) {
        zemIntegerParam(0, ZEM_USE_EHLO, 1);
        return ConnectTo(peer);
    }
    // The greeting, then `ehloReply` to EHLO, in pieces of `piece` bytes when it is given.
    static void ScriptGreeting(ScriptedPeer &peer, const std::string &ehloReply, int piece = 0) {
        peer.Accept().Send("220 ready\r\n").Expect("EHLO example.com\r\n");
        if (piece > 0) {
            peer.Trickle(ehloReply, piece, 2);
        } else {
            peer.Send(ehloReply);
        }
    }
    static void ScriptQuit(ScriptedPeer &peer) { peer.Expect("QUIT\r\n").Send("221 bye\r\n").WaitClose(); }
    // The group of a send to `recipients`, all of which must come before any reply.
    static void ExpectGroup(ScriptedPeer &peer, const std::vector<std::string> &recipients) {
        peer.Expect("MAIL FROM:<s@example.com>\r\n");
        for (const std::string &to : recipients) peer.Expect("RCPT TO:" + to + "\r\n");
        peer.Expect("DATA\r\n");
    }
};

// RFC 5321 bounds neither the lines of a reply nor their number: 100 lines (4 KiB), with
// the mechanism at the end, and a reply of 40 KiB, more than the input ring holds, both
// arriving in pieces over many steps.
TEST_F(ExtensionPeerTest, LongEhloRepliesAreReadWhole) {
    std::string reply = "250-peer.zem.test\r\n";
    for (int i = 0; i < 98; ++i) reply += "250-X-EXTENSION-" + std::to_string(100 + i) + " with a longer parameter\r\n";
    reply += "250 AUTH LOGIN\r\n";
    ASSERT_GE(reply.size(), 4000u);
    ScriptedPeer peer;
    ScriptGreeting(peer, reply, 700);
    peer.Expect("AUTH LOGIN\r\n").Send("334 VXNlcm5hbWU6\r\n").Expect("dQ==\r\n").Send("334 UGFzc3dvcmQ6\r\n")
        .Expect("cA==\r\n").Send("235 2.7.0 ok\r\n");
    ScriptQuit(peer);
    zemStringParam(0, ZEM_USER_NAME, "u");
    zemStringParam(0, ZEM_SMTP_PASSWORD, "p");
    EXPECT_EQ(ConnectWithEhlo(peer), 0);
    char last[160] = {};
    zemDebug(0, ZEM_DEBUG_LAST_REPLY, last, sizeof last - 1);
    EXPECT_STREQ(last, "235 2.7.0 ok\r\n");
    zemClose(0);
    EXPECT_TRUE(peer.Finish()) << peer.failures();

    std::string huge = "250-peer.zem.test\r\n";
    while (huge.size() < (40 << 10)) huge += "250-X-" + std::string(1000, 'x') + "\r\n";
    huge += "250 PIPELINING\r\n";
    ScriptedPeer big;
    ScriptGreeting(big, huge, 4096);
    ExpectGroup(big, {"<a@x.test>"});
    big.Send("250 ok\r\n250 ok\r\n354 go\r\n").Drain(300).Send("250 stored\r\n").Close();
    zemIntegerParam(0, ZEM_PIPELINING, 1);
    ASSERT_EQ(ConnectWithEhlo(big), 0);
    EXPECT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, "s", "text", nullptr), 0);
    EXPECT_TRUE(big.Finish()) << big.failures();
}

// RFC 2920 section 3.1: with every recipient refused, the server may still answer DATA
// with 354; the data is ended at once by "." and the send fails as it does without the
// group (skipRejected: with the reply to the "."; otherwise with the first refusal).
TEST_F(ExtensionPeerTest, GoAheadAfterEveryRecipientRefused) {
    ScriptedPeer peer;
    ScriptGreeting(peer, "250-peer\r\n250 PIPELINING\r\n");
    ExpectGroup(peer, {"<a@x.test>", "<b@x.test>"});
    peer.Send("250 ok\r\n550 5.1.1 no a\r\n550 5.1.1 no b\r\n354 go ahead anyway\r\n")
        .Expect(".\r\n")
        .Send("554 5.5.1 no valid recipients\r\n");
    ScriptQuit(peer);
    zemIntegerParam(0, ZEM_PIPELINING, 1);
    zemIntegerParam(0, ZEM_SKIP_REJECTED, 1);
    ASSERT_EQ(ConnectWithEhlo(peer), 0);
    EXPECT_EQ(zemSendEmail(0, "<a@x.test>,<b@x.test>", nullptr, nullptr, "s", "text", nullptr), ZEM_SMTP_ERROR);
    EXPECT_NE(ErrorText(ZEM_SMTP_ERROR).find("554 5.5.1 no valid recipients"), std::string::npos)
        << ErrorText(ZEM_SMTP_ERROR);
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_RCPT_COUNT), 0);
    zemClose(0);
    EXPECT_TRUE(peer.Finish()) << peer.failures();
    EXPECT_EQ(peer.received().find("text"), std::string::npos) << peer.received();

    // Without skipRejected the first refusal ends the send; the connection goes, and
    // with it the transaction, before any data.
    ScriptedPeer strict;
    ScriptGreeting(strict, "250-peer\r\n250 PIPELINING\r\n");
    ExpectGroup(strict, {"<a@x.test>", "<b@x.test>"});
    strict.Send("250 ok\r\n550 5.1.1 no a\r\n250 ok\r\n354 go ahead\r\n").WaitClose();
    zemIntegerParam(0, ZEM_SKIP_REJECTED, 0);
    ASSERT_EQ(ConnectWithEhlo(strict), 0);
    EXPECT_EQ(zemSendEmail(0, "<a@x.test>,<b@x.test>", nullptr, nullptr, "s", "text", nullptr), ZEM_SMTP_ERROR);
    EXPECT_NE(ErrorText(ZEM_SMTP_ERROR).find("550 5.1.1 no a"), std::string::npos) << ErrorText(ZEM_SMTP_ERROR);
    EXPECT_TRUE(strict.Finish()) << strict.failures();
    EXPECT_EQ(strict.received().find("text"), std::string::npos) << strict.received();
}

// A server that closes the connection with 421 in the middle of the replies: the send
// fails with -49 and the 421 in zemErrorText, even where a refused recipient is skipped,
// and its class says "try later".
TEST_F(ExtensionPeerTest, ClosingReplyInTheMiddleEndsTheSend) {
    ScriptedPeer peer;
    ScriptGreeting(peer, "250-peer\r\n250-ENHANCEDSTATUSCODES\r\n250 PIPELINING\r\n");
    ExpectGroup(peer, {"<a@x.test>", "<b@x.test>", "<c@x.test>"});
    peer.Send("250 2.1.0 ok\r\n250 2.1.5 ok\r\n421 4.3.2 shutting down\r\n").Close();
    zemIntegerParam(0, ZEM_PIPELINING, 1);
    zemIntegerParam(0, ZEM_SKIP_REJECTED, 1);
    ASSERT_EQ(ConnectWithEhlo(peer), 0);
    EXPECT_EQ(zemSendEmail(0, "<a@x.test>,<b@x.test>,<c@x.test>", nullptr, nullptr, "s", "x", nullptr),
              ZEM_SMTP_ERROR);
    EXPECT_NE(ErrorText(ZEM_SMTP_ERROR).find("421 4.3.2 shutting down"), std::string::npos)
        << ErrorText(ZEM_SMTP_ERROR);
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_ENHANCED_CLASS), 4);
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_RCPT_COUNT), 1);
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_CONNECTED), 0);
    EXPECT_TRUE(peer.Finish()) << peer.failures();
}

// In the group as command by command, only 250 accepts the sender and only 250 or 251 a
// recipient: a 199 or a 334 there is no acceptance, and the send fails with -49 before
// any data.
TEST_F(ExtensionPeerTest, PipelinedRepliesThatAcceptNothing) {
    struct Row {
        const char *name;
        const char *replies;
    };
    const Row rows[] = {
        {"SenderAnswered199", "199 odd\r\n250 ok\r\n354 go\r\n"},
        {"RecipientAnswered334", "250 ok\r\n334 VXNlcm5hbWU6\r\n354 go\r\n"},
        {"RecipientAnswered199", "250 ok\r\n199 odd\r\n354 go\r\n"},
    };
    zemIntegerParam(0, ZEM_PIPELINING, 1);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedPeer peer;
        ScriptGreeting(peer, "250-peer\r\n250 PIPELINING\r\n");
        ExpectGroup(peer, {"<a@x.test>"});
        peer.Send(row.replies).WaitClose();
        ASSERT_EQ(ConnectWithEhlo(peer), 0);
        EXPECT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, "s", "text", nullptr), ZEM_SMTP_ERROR);
        EXPECT_EQ(zemStatistics(0, ZEM_STAT_RCPT_COUNT), 0);
        EXPECT_TRUE(peer.Finish()) << peer.failures();
        EXPECT_EQ(peer.received().find("text"), std::string::npos) << peer.received();
    }
}

}  // namespace
}  // namespace zemtest
