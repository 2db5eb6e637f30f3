// Refused recipients with ZEM_SKIP_REJECTED, command by command: a refusal leaves that
// recipient out and the later ones are still offered; a send that no recipient accepted
// fails with the last refusal instead of reporting success, and the transaction it left
// open is reset before the next send's MAIL FROM.
#include <gtest/gtest.h>

#include <string>

#include "fault_fixture.h"

namespace zemtest {
namespace {

TEST_F(FaultTest, ARefusedFirstRecipientLeavesTheOthersOffered) {
    {
        ScriptedPeer peer;
        SmtpGreeting(peer)
            .Expect("MAIL FROM:<s@example.com>\r\n").Send("250 ok\r\n")
            .Expect("RCPT TO:<a@x.test>\r\n").Send("550 5.1.1 no such user\r\n")
            .Expect("RCPT TO:<b@x.test>\r\n").Send("250 ok\r\n")
            .Expect("DATA\r\n").Send("354 go ahead\r\n")
            .ReadThrough(".\r\n").Send("250 queued\r\n")
            .WaitClose();
        zemIntegerParam(0, ZEM_SKIP_REJECTED, 1);
        ASSERT_EQ(SmtpConnect(peer), 0);
        EXPECT_EQ(zemSendEmail(0, "<a@x.test>,<b@x.test>", nullptr, nullptr, "s", "text", nullptr), 0);
        EXPECT_EQ(zemStatistics(0, ZEM_STAT_RCPT_COUNT), 1);
        zemClose(0);
        EXPECT_TRUE(peer.Finish()) << peer.failures();
    }
    ExpectNothingHeld();
}

TEST_F(FaultTest, NoRecipientAcceptedFailsAndTheNextSendResetsFirst) {
    {
        ScriptedPeer peer;
        SmtpGreeting(peer)
            .Expect("MAIL FROM:<s@example.com>\r\n").Send("250 ok\r\n")
            .Expect("RCPT TO:<a@x.test>\r\n").Send("550 5.1.1 no such user\r\n")
            .Expect("RCPT TO:<b@x.test>\r\n").Send("450 4.2.1 try later\r\n")
            .Expect("RSET\r\n").Send("250 reset\r\n")
            .Expect("MAIL FROM:<s@example.com>\r\n").Send("250 ok\r\n")
            .Expect("RCPT TO:<c@x.test>\r\n").Send("250 ok\r\n")
            .Expect("DATA\r\n").Send("354 go ahead\r\n")
            .ReadThrough(".\r\n").Send("250 queued\r\n")
            .WaitClose();
        zemIntegerParam(0, ZEM_SKIP_REJECTED, 1);
        ASSERT_EQ(SmtpConnect(peer), 0);
        EXPECT_EQ(zemSendEmail(0, "<a@x.test>,<b@x.test>", nullptr, nullptr, "s", "text", nullptr), ZEM_SMTP_ERROR);
        EXPECT_EQ(zemStatistics(0, ZEM_STAT_RCPT_COUNT), 0);
        char text[256] = {};
        zemErrorText(0, ZEM_SMTP_ERROR, text, sizeof text);
        EXPECT_NE(std::string(text).find("450 4.2.1 try later"), std::string::npos) << text;
        // The connection stays for the next message.
        EXPECT_EQ(zemStatistics(0, ZEM_STAT_CONNECTED), 1);
        EXPECT_EQ(zemSendEmail(0, "<c@x.test>", nullptr, nullptr, "s", "text", nullptr), 0);
        EXPECT_EQ(zemStatistics(0, ZEM_STAT_RCPT_COUNT), 1);
        zemClose(0);
        EXPECT_TRUE(peer.Finish()) << peer.failures();
    }
    ExpectNothingHeld();
}

// A server that closes with 421 ends the send even where refusals are skipped: no
// recipient after it is offered on a connection the server is closing.
TEST_F(FaultTest, AClosingReplyToARecipientEndsTheSkippingSend) {
    {
        ScriptedPeer peer;
        SmtpGreeting(peer)
            .Expect("MAIL FROM:<s@example.com>\r\n").Send("250 ok\r\n")
            .Expect("RCPT TO:<a@x.test>\r\n").Send("421 4.3.2 shutting down\r\n")
            .WaitClose();
        zemIntegerParam(0, ZEM_SKIP_REJECTED, 1);
        ASSERT_EQ(SmtpConnect(peer), 0);
        EXPECT_EQ(zemSendEmail(0, "<a@x.test>,<b@x.test>", nullptr, nullptr, "s", "text", nullptr), ZEM_SMTP_ERROR);
        char text[256] = {};
        zemErrorText(0, ZEM_SMTP_ERROR, text, sizeof text);
        EXPECT_NE(std::string(text).find("421 4.3.2 shutting down"), std::string::npos) << text;
        EXPECT_EQ(zemStatistics(0, ZEM_STAT_CONNECTED), 0);
        EXPECT_TRUE(peer.Finish()) << peer.failures();
        EXPECT_EQ(peer.received().find("RCPT TO:<b@x.test>"), std::string::npos) << peer.received();
    }
    ExpectNothingHeld();
}

}  // namespace
}  // namespace zemtest
