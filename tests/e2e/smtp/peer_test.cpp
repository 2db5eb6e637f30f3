// Faults a real server cannot be made to show, against a scripted loopback peer: refusing
// or absurd greetings, and a server that closes or falls silent after the final ".".
#include <gtest/gtest.h>

#include <string>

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
