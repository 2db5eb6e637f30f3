// Delivery status notifications (RFC 3461): the exact MAIL FROM and RCPT TO lines against a
// scripted peer that offers DSN (the test SMTP server does not), the parameters left out
// where DSN is not offered, the values refused when set, and a real bounce from the test
// Postfix read by Python's email.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "smtp_test_util.h"
#include "support/peer.h"
#include "support/postfix.h"
#include "support/smtp_server.h"
#include "zem.h"

namespace zemtest {
namespace {

constexpr int kBounceWaitMs = 20000;

class DsnTest : public SmtpTest {
protected:
    // Greeting and EHLO with `ehloReply`.
    static void ScriptGreeting(ScriptedPeer &peer, const std::string &ehloReply) {
        peer.Accept().Send("220 ready\r\n").Expect("EHLO example.com\r\n").Send(ehloReply);
    }
    int32_t ConnectTo(ScriptedPeer &peer) {
        peer.Start();
        zemIntegerParam(0, ZEM_USE_EHLO, 1);
        zemIntegerParam(0, ZEM_SMTP_PORT, peer.port());
        return zemSmtpConnect(0, "127.0.0.1", "<s@example.com>", nullptr);
    }
};

struct ValueCase {
    int32_t code;
    const char *value;
    int32_t result;
};

// What each parameter keeps and refuses: a refused value also clears what was set before.
const ValueCase kValues[] = {
    {ZEM_DSN_NOTIFY, "NEVER", 5},
    {ZEM_DSN_NOTIFY, "SUCCESS,FAILURE,DELAY", 21},
    {ZEM_DSN_NOTIFY, "failure", 7},
    {ZEM_DSN_NOTIFY, "", 0},
    {ZEM_DSN_NOTIFY, "NEVER,FAILURE", ZEM_BAD_DSN_PARAMETER},
    {ZEM_DSN_NOTIFY, "FAILURE,FAILURE", ZEM_BAD_DSN_PARAMETER},
    {ZEM_DSN_NOTIFY, "FAILURE,", ZEM_BAD_DSN_PARAMETER},
    {ZEM_DSN_NOTIFY, "FAILURE\r\nRSET", ZEM_BAD_DSN_PARAMETER},
    {ZEM_DSN_NOTIFY, "SUCCESS FAILURE", ZEM_BAD_DSN_PARAMETER},
    {ZEM_DSN_RET, "HDRS", 4},
    {ZEM_DSN_RET, "full", 4},
    {ZEM_DSN_RET, "BODY", ZEM_BAD_DSN_PARAMETER},
    {ZEM_DSN_RET, "FULL\n", ZEM_BAD_DSN_PARAMETER},
    {ZEM_DSN_ENVID, "QQ314159 and +=", 15},
    {ZEM_DSN_ENVID, "id\rDATA", ZEM_BAD_DSN_PARAMETER},
    {ZEM_DSN_ENVID, "id\x7f", ZEM_BAD_DSN_PARAMETER},
};

TEST_F(DsnTest, ValuesCheckedWhenSet) {
    for (const ValueCase &row : kValues) {
        SCOPED_TRACE(row.value);
        EXPECT_EQ(zemStringParam(0, row.code, row.value), row.result);
    }
    EXPECT_EQ(zemStringParam(0, ZEM_DSN_ENVID, std::string(100, 'e').c_str()), 100);
    EXPECT_EQ(zemStringParam(0, ZEM_DSN_ENVID, std::string(101, 'e').c_str()), ZEM_BAD_DSN_PARAMETER);
    EXPECT_NE(ErrorText(ZEM_BAD_DSN_PARAMETER).find("RFC 3461"), std::string::npos);
}

// Every refused value above left its parameter empty: nothing goes, and DSN is offered.
TEST_F(DsnTest, RefusedValuesSendNothing) {
    zemStringParam(0, ZEM_DSN_NOTIFY, "FAILURE");
    EXPECT_EQ(zemStringParam(0, ZEM_DSN_NOTIFY, "FAILURE\r\nRSET"), ZEM_BAD_DSN_PARAMETER);
    ScriptedPeer peer;
    ScriptGreeting(peer, "250-peer\r\n250 DSN\r\n");
    peer.Expect("MAIL FROM:<s@example.com>\r\n").Send("250 ok\r\n")
        .Expect("RCPT TO:<a@x.test>\r\n").Send("250 ok\r\n")
        .Expect("DATA\r\n").Send("354 go\r\n").ReadThrough(".\r\n").Send("250 stored\r\n")
        .Expect("QUIT\r\n").Send("221 bye\r\n").WaitClose();
    ASSERT_EQ(ConnectTo(peer), 0);
    EXPECT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, "s", "text", nullptr), 0);
    zemClose(0);
    EXPECT_TRUE(peer.Finish()) << peer.failures();
}

struct EnvelopeCase {
    const char *name;
    int32_t pipelining;
    bool prepared;
};
const EnvelopeCase kEnvelopes[] = {
    {"PlainSendEmail", 0, false},
    {"PipelinedSendEmail", 1, false},
    {"PlainSendMessage", 0, true},
    {"PipelinedSendMessage", 1, true},
};
void PrintTo(const EnvelopeCase &row, std::ostream *out) { *out << row.name; }

class DsnEnvelope : public DsnTest, public ::testing::WithParamInterface<EnvelopeCase> {};

// RFC 3461 sections 4.1 to 4.4: NOTIFY and ORCPT on every RCPT TO, RET and ENVID on MAIL
// FROM; '+', '=', a space and 8-bit bytes as +XX in ENVID and ORCPT.
TEST_P(DsnEnvelope, ParametersOnEveryLine) {
    const EnvelopeCase &row = GetParam();
    ASSERT_EQ(zemStringParam(0, ZEM_DSN_NOTIFY, "FAILURE,DELAY"), 13);
    ASSERT_EQ(zemStringParam(0, ZEM_DSN_RET, "HDRS"), 4);
    ASSERT_EQ(zemStringParam(0, ZEM_DSN_ENVID, "QQ 3+1=4\xc3\xa9"), 10);
    const std::string mail = std::string("MAIL FROM:<s@example.com>") + (row.prepared ? " SIZE=20" : "") +
                             " RET=HDRS ENVID=QQ+203+2B1+3D4+C3+A9\r\n";
    const std::string first = "RCPT TO:<a+b@x.test> NOTIFY=FAILURE,DELAY ORCPT=rfc822;a+2Bb@x.test\r\n";
    const std::string second = "RCPT TO:<c=d@x.test> NOTIFY=FAILURE,DELAY ORCPT=rfc822;c+3Dd@x.test\r\n";
    ScriptedPeer peer;
    ScriptGreeting(peer, std::string("250-peer\r\n250-SIZE 1000\r\n250-DSN\r\n") +
                             (row.pipelining != 0 ? "250 PIPELINING\r\n" : "250 HELP\r\n"));
    if (row.pipelining != 0) {
        peer.Expect(mail).Expect(first).Expect(second).Expect("DATA\r\n")
            .Send("250 ok\r\n250 ok\r\n250 ok\r\n354 go\r\n");
    } else {
        peer.Expect(mail).Send("250 ok\r\n").Expect(first).Send("250 ok\r\n").Expect(second).Send("250 ok\r\n")
            .Expect("DATA\r\n").Send("354 go\r\n");
    }
    peer.ReadThrough(".\r\n").Send("250 stored\r\n").Expect("QUIT\r\n").Send("221 bye\r\n").WaitClose();
    zemIntegerParam(0, ZEM_PIPELINING, row.pipelining);
    OpenLog();
    ASSERT_EQ(ConnectTo(peer), 0);
    const int32_t rc = row.prepared
                           ? zemSendMessage(0, "<a+b@x.test>,<c=d@x.test>", "Subject: s\r\n\r\ntext\r\n")
                           : zemSendEmail(0, "<a+b@x.test>", "<c=d@x.test>", nullptr, "s", "text", nullptr);
    EXPECT_EQ(rc, 0) << Log();
    zemClose(0);
    EXPECT_TRUE(peer.Finish()) << peer.failures();
    EXPECT_EQ(Log().find("DSN not offered"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Rows, DsnEnvelope, ::testing::ValuesIn(kEnvelopes),
                         [](const auto &info) { return std::string(info.param.name); });

// Without DSN in the EHLO reply the lines are as without the parameters, and the log says
// once per send that they did not go.
TEST_F(DsnTest, NotOfferedNotSentAndLogged) {
    zemStringParam(0, ZEM_DSN_NOTIFY, "SUCCESS");
    zemStringParam(0, ZEM_DSN_ENVID, "id1");
    SmtpServer server;
    StartServer(server);
    OpenLog();
    zemIntegerParam(0, ZEM_USE_EHLO, 1);
    ASSERT_EQ(Connect(server), 0);
    ASSERT_EQ(zemSendEmail(0, "<a@x.test>,<b@x.test>", nullptr, nullptr, "s", "x", nullptr), 0);
    ASSERT_EQ(zemSendEmail(0, "<c@x.test>", nullptr, nullptr, "s", "x", nullptr), 0);
    zemClose(0);
    const std::string transcript = server.Transcript(1);
    const size_t mail = transcript.find("MAIL FROM:");
    ASSERT_NE(mail, std::string::npos) << transcript;
    EXPECT_EQ(transcript.substr(mail, transcript.find("\r\nDATA\r\n") + 8 - mail),
              "MAIL FROM:<sender@example.com>\r\nRCPT TO:<a@x.test>\r\nRCPT TO:<b@x.test>\r\nDATA\r\n");
    EXPECT_EQ(Occurrences(Log(), "DSN not offered: NOTIFY, RET and ENVID not sent\r\n"), 2) << Log();
}

// A real bounce: the test Postfix offers DSN and accepts the recipient; the relay behind it
// refuses it as an unknown user, and Postfix's notice comes back to the sender through the
// same relay, where Python's email reads it.
TEST_F(DsnTest, PostfixBounceCarriesEnvidAndOrcpt) {
    SmtpServerOptions options;
    options.extraArgs = {"--refuse-rcpt", "nobody@relay.zem.test"};
    SmtpServer relay(options);
    StartServer(relay);
    PostfixServer postfix(relay.port());
    ASSERT_TRUE(postfix.Start()) << postfix.Problem();
    OpenLog();
    zemIntegerParam(0, ZEM_RESPONSE_WAIT, 5000);
    zemIntegerParam(0, ZEM_USE_EHLO, 1);
    zemIntegerParam(0, ZEM_PIPELINING, 1);
    zemIntegerParam(0, ZEM_SMTP_PORT, postfix.Port());
    ASSERT_EQ(zemStringParam(0, ZEM_DSN_NOTIFY, "FAILURE"), 7);
    ASSERT_EQ(zemStringParam(0, ZEM_DSN_RET, "HDRS"), 4);
    ASSERT_EQ(zemStringParam(0, ZEM_DSN_ENVID, "zem-envid+1"), 11);
    ASSERT_EQ(zemSmtpConnect(0, postfix.Address().c_str(), "Sender <sender@example.com>", nullptr), 0)
        << postfix.Log();
    ASSERT_EQ(zemSendEmail(0, "<nobody@relay.zem.test>", nullptr, nullptr, "bounce me", "Unknown user.", nullptr), 0)
        << Log() << postfix.Log();
    zemClose(0);
    EXPECT_NE(Log().find("S: MAIL FROM:<sender@example.com> RET=HDRS ENVID=zem-envid+2B1\r\n"), std::string::npos)
        << Log();
    EXPECT_NE(Log().find("S: RCPT TO:<nobody@relay.zem.test> NOTIFY=FAILURE ORCPT=rfc822;nobody@relay.zem.test\r\n"),
              std::string::npos)
        << Log();

    auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBounceWaitMs);
    while (relay.CountMessages() < 1 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(relay.CountMessages(), 1) << postfix.Log();
    EXPECT_NE(relay.Envelope(1).find("\"rcpt_tos\": [\"sender@example.com\"]"), std::string::npos)
        << relay.Envelope(1);
    std::string report;
    ASSERT_EQ(RunProgram({"/usr/bin/python3", std::string(ZEM_TEST_SOURCE_DIR) + "/tests/e2e/smtp/dsn_report.py",
                          relay.MessagePath(1)},
                         &report),
              0)
        << report;
    EXPECT_NE(report.find("type: multipart/report\n"), std::string::npos) << report;
    EXPECT_NE(report.find("report-type: delivery-status\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Original-Envelope-Id: zem-envid+1\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Original-Recipient: rfc822;nobody@relay.zem.test\n"), std::string::npos) << report;
    EXPECT_NE(report.find("Action: failed\n"), std::string::npos) << report;
    EXPECT_EQ(report.find("defect:"), std::string::npos) << report;
}

}  // namespace
}  // namespace zemtest
