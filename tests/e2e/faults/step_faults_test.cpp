// Replies out of step: a server that sends more than the reply due (a repeated reply, a
// stray "." or line, a second "+OK") leaves bytes waiting before the next command. That
// command is not sent and its operation fails with ZEM_OUT_OF_STEP, so a stale reply is
// never read as the answer; the connection is closed. The rest of an SMTP refusal whose
// reading stopped at its first line is known for what it is and dropped.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fault_fixture.h"

namespace zemtest {
namespace {

struct StepFault {
    const char *name;
    bool pop3;
    // The peer's whole side, log-in or greeting included.
    std::function<void(ScriptedPeer &)> script;
    int32_t connectCode;
    // The calls after the connect (their own checks inside): the last call's result.
    std::function<int32_t(const std::string &scratch)> calls;
    int32_t code;
    const char *neverSent;  // the command the stale reply would have answered
};

const std::string kUidList = "+OK\r\n1 uid-one\r\n2 uid-two\r\n.\r\n";

const StepFault kStepFaults[] = {
    // A stale "+OK" must never answer PASS: the password is not even sent.
    {"SecondOkAfterUser", true,
     [](ScriptedPeer &p) {
         p.Accept().Send("+OK ready\r\n").Expect("CAPA\r\n").Send("-ERR unknown command\r\n")
             .Expect("USER u\r\n").Send("+OK\r\n+OK\r\n").WaitClose();
     },
     ZEM_OUT_OF_STEP, nullptr, ZEM_OUT_OF_STEP, "PASS"},
    // A repeated UIDL list must not be taken for the message RETR asks for.
    {"RepeatedUidlList", true,
     [](ScriptedPeer &p) { Pop3LogIn(p).Expect("UIDL\r\n").Send(kUidList + kUidList).WaitClose(); }, 0,
     [](const std::string &scratch) {
         char uids[256] = {};
         EXPECT_EQ(zemGetEmailUID(0, -1, uids, sizeof uids), 27);
         EXPECT_EQ(std::string(uids), "+OK\r\n1 uid-one\r\n2 uid-two\r\n");
         int32_t rc = zemGetEmailFile(0, 1, "one.eml", scratch.c_str(), scratch.c_str());
         EXPECT_FALSE(FileExists(scratch + "/one.eml")) << "no message file for a message never asked for";
         return rc;
     },
     ZEM_OUT_OF_STEP, "RETR"},
    // A stray "." after a one-line reply: the size is that of the reply, STAT is not sent.
    {"StrayDotAfterList", true,
     [](ScriptedPeer &p) { Pop3LogIn(p).Expect("LIST 1\r\n").Send("+OK 1 120\r\n.\r\n").WaitClose(); }, 0,
     [](const std::string &) {
         EXPECT_EQ(zemGetEmailSize(0, 1), 120);
         return zemGetEmailCount(0);
     },
     ZEM_OUT_OF_STEP, "STAT"},
    // A line the server sends unasked is no answer to DELE: nothing is deleted on its word.
    {"LineBeforeDele", true,
     [](ScriptedPeer &p) { Pop3LogIn(p).Expect("STAT\r\n").Send("+OK 2 300\r\n+OK deleted\r\n").WaitClose(); }, 0,
     [](const std::string &) {
         EXPECT_EQ(zemGetEmailCount(0), 2);
         return zemDeleteEmail(0, 1);
     },
     ZEM_OUT_OF_STEP, "DELE"},
    // A repeated reply to MAIL FROM must not accept the recipient.
    {"RepeatedMailReply", false,
     [](ScriptedPeer &p) {
         SmtpGreeting(p).Expect("MAIL FROM:<s@example.com>\r\n").Send("250 ok\r\n250 ok\r\n").WaitClose();
     },
     0,
     [](const std::string &) {
         int32_t rc = zemSendEmail(0, "<a@x.test>", nullptr, nullptr, "s", "text", nullptr);
         EXPECT_EQ(zemStatistics(0, ZEM_STAT_RCPT_COUNT), 0);
         return rc;
     },
     ZEM_OUT_OF_STEP, "RCPT"},
    // A stray line after the HELO reply: the connect is done, the send is not begun.
    {"StrayLineAfterHelo", false,
     [](ScriptedPeer &p) {
         p.Accept().Send("220 ready\r\n").Expect("HELO example.com\r\n").Send("250 hello\r\n250 extra\r\n")
             .WaitClose();
     },
     0, [](const std::string &) { return zemSendEmail(0, "<a@x.test>", nullptr, nullptr, "s", "text", nullptr); },
     ZEM_OUT_OF_STEP, "MAIL"},
    // A reply already waiting when the message is complete is no verdict on it (RFC 2920
    // section 3.1): the final "." is not sent, so the server's later refusal (554) can
    // never be hidden behind a stale 250.
    {"StaleReplyAfterGoAhead", false,
     [](ScriptedPeer &p) {
         SmtpGreeting(p).Expect("MAIL FROM:<s@example.com>\r\n").Send("250 ok\r\n").Expect("RCPT TO:<a@x.test>\r\n")
             .Send("250 ok\r\n").Expect("DATA\r\n").Send("354 go ahead\r\n250 stale\r\n").WaitClose();
     },
     0, [](const std::string &) { return zemSendEmail(0, "<a@x.test>", nullptr, nullptr, "s", "text", nullptr); },
     ZEM_OUT_OF_STEP, "\r\n.\r\n"},
    // The same with the envelope sent as one group (the client greets with EHLO and
    // pipelines, as the server offers).
    {"StaleReplyAfterPipelinedGoAhead", false,
     [](ScriptedPeer &p) {
         zemIntegerParam(0, ZEM_USE_EHLO, 1);
         zemIntegerParam(0, ZEM_PIPELINING, 1);
         p.Accept().Send("220 ready\r\n").Expect("EHLO example.com\r\n").Send("250-hello\r\n250 PIPELINING\r\n")
             .Expect("MAIL FROM:<s@example.com>\r\n").Expect("RCPT TO:<a@x.test>\r\n").Expect("DATA\r\n")
             .Send("250 ok\r\n250 ok\r\n354 go ahead\r\n250 stale\r\n").WaitClose();
     },
     0, [](const std::string &) { return zemSendEmail(0, "<a@x.test>", nullptr, nullptr, "s", "text", nullptr); },
     ZEM_OUT_OF_STEP, "\r\n.\r\n"},
    // The reader stops at a refusing first line ("550-"): the rest of that reply is no
    // stray reply, and the next VRFY goes out and reads its own answer.
    {"RestOfARefusalDropped", false,
     [](ScriptedPeer &p) {
         SmtpGreeting(p).Expect("VRFY <a@x.test>\r\n").Send("550-no such user\r\n550 here at all\r\n")
             .Expect("VRFY <b@x.test>\r\n").Send("250 <b@x.test>\r\n").WaitClose();
     },
     0, [](const std::string &) { return zemVerifyUser(0, "<a@x.test>,<b@x.test>"); }, 1, nullptr},
};

void PrintTo(const StepFault &row, std::ostream *out) { *out << row.name; }

class StepFaults : public FaultTest, public ::testing::WithParamInterface<StepFault> {};

TEST_P(StepFaults, NeverReadAStaleReplyAsTheAnswer) {
    const StepFault &row = GetParam();
    const std::string logPath = scratch_ + "/channel.log";
    ASSERT_GT(zemStringParam(0, ZEM_LOG_FILE, logPath.c_str()), 0);
    {
        ScriptedPeer peer;
        row.script(peer);
        int32_t rc = row.pop3 ? Pop3Connect(peer) : SmtpConnect(peer);
        EXPECT_EQ(rc, row.connectCode);
        if (rc == 0 && row.calls) rc = row.calls(scratch_);
        EXPECT_EQ(rc, row.code);
        zemClose(0);
        EXPECT_TRUE(peer.Finish()) << peer.failures();
        if (row.neverSent != nullptr) {
            EXPECT_EQ(peer.received().find(row.neverSent), std::string::npos) << peer.received();
        }
    }
    if (row.code == ZEM_OUT_OF_STEP) {
        ExpectNothingHeld();
        char text[128];
        zemErrorText(0, ZEM_OUT_OF_STEP, text, sizeof text);
        EXPECT_STREQ(text, "The server sent a reply before the command.");
        // The log names what came before the command.
        EXPECT_NE(ReadFile(logPath).find("Out of step: before the command the server sent "), std::string::npos);
    }
    zemStringParam(0, ZEM_LOG_FILE, "");
}

INSTANTIATE_TEST_SUITE_P(Rows, StepFaults, ::testing::ValuesIn(kStepFaults),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zemtest
