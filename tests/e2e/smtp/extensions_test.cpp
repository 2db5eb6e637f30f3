// The SMTP extensions a channel uses when asked, against the aiosmtpd test server: the
// envelope as one group (ZEM_PIPELINING, RFC 2920) with refusals in its middle, the
// enhanced status codes and their class (statistics item 31), the OAuth 2.0 log-in with
// OAUTHBEARER and XOAUTH2 (ZEM_OAUTH_TOKEN), and SIZE.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "smtp_test_util.h"
#include "support/smtp_server.h"
#include "support/tls_certs.h"
#include "zem.h"

namespace zemtest {
namespace {

class ExtensionsTest : public SmtpTest {};

// The log's trace of the last send: every line sent ("S: ") and every reply read ("R: "
// or "r: "), in order, from its MAIL FROM on.
std::string TraceOfTheSend(const std::string &log) {
    size_t start = log.rfind("S: MAIL FROM:");
    return start == std::string::npos ? "" : log.substr(start);
}

// MAIL FROM, every RCPT TO and DATA went before the first reply was read.
bool SentAsOneGroup(const std::string &log) {
    const std::string trace = TraceOfTheSend(log);
    const size_t data = trace.find("S: DATA\r\n");
    const size_t firstRead = std::min(trace.find("R: "), trace.find("r: "));
    return data != std::string::npos && firstRead != std::string::npos && data < firstRead;
}

// ---- Pipelining ------------------------------------------------------------------------

struct PipelineCase {
    const char *name;
    const char *to;
    const char *cc;
    int32_t skipRejected;
    int32_t result;
    int32_t rcptCount;
    const char *delivered;     // the stored envelope's recipients, "" when nothing was stored
    const char *replyShown;    // in zemErrorText of the result, when it fails
    int32_t enhancedClass;     // of the last reply read
    const char *lastRecipient;
};

const PipelineCase kPipelineCases[] = {
    // "250 OK stored" carries no enhanced code.
    {"AllAccepted", "<a@x.test>,<b@x.test>", "<c@x.test>", 0, 0, 3,
     "[\"a@x.test\", \"b@x.test\", \"c@x.test\"]", nullptr, 0, "<c@x.test>"},
    {"RefusalInTheMiddleSkipped", "<a@x.test>,<no@x.test>", "<c@x.test>", 1, 0, 2,
     "[\"a@x.test\", \"c@x.test\"]", nullptr, 0, "<c@x.test>"},
    {"RefusalInTheMiddleEnds", "<a@x.test>,<no@x.test>", "<c@x.test>", 0, ZEM_SMTP_ERROR, 1, "",
     "550 5.1.1 Recipient refused", 5, "<a@x.test>"},
    {"TemporaryRefusalEnds", "<full@x.test>,<a@x.test>", nullptr, 0, ZEM_SMTP_ERROR, 0, "",
     "452 4.2.2 Mailbox full", 4, ""},
    {"TemporaryRefusalSkipped", "<full@x.test>,<a@x.test>", nullptr, 1, 0, 1, "[\"a@x.test\"]", nullptr, 0,
     "<a@x.test>"},
    // Every recipient refused: DATA is refused too (503), and the send fails with it.
    {"AllRefusedSkipped", "<no@x.test>", "<full@x.test>", 1, ZEM_SMTP_ERROR, 0, "", "503", 0, ""},
};

void PrintTo(const PipelineCase &row, std::ostream *out) { *out << row.name; }

class PipelineTable : public ExtensionsTest, public ::testing::WithParamInterface<PipelineCase> {};

TEST_P(PipelineTable, RepliesJudgedInOrderAsWithoutTheGroup) {
    const PipelineCase &row = GetParam();
    SmtpServerOptions options;
    options.extraArgs = {"--pipelining", "--enhanced-status-codes", "--refuse-rcpt", "no@x.test",
                         "--tempfail-rcpt", "full@x.test"};
    SmtpServer server(options);
    StartServer(server);
    OpenLog();
    zemIntegerParam(0, ZEM_USE_EHLO, 1);
    zemIntegerParam(0, ZEM_PIPELINING, 1);
    zemIntegerParam(0, ZEM_SKIP_REJECTED, row.skipRejected);
    ASSERT_EQ(Connect(server), 0);
    EXPECT_EQ(zemSendEmail(0, row.to, row.cc, nullptr, "Grouped", "text", nullptr), row.result) << Log();
    EXPECT_TRUE(SentAsOneGroup(Log())) << Log();
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_RCPT_COUNT), row.rcptCount);
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_ENHANCED_CLASS), row.enhancedClass);
    char last[64] = {};
    zemDebug(0, ZEM_DEBUG_LAST_RECIPIENT, last, sizeof last - 1);
    EXPECT_STREQ(last, row.lastRecipient);
    if (row.replyShown != nullptr) {
        EXPECT_NE(ErrorText(row.result).find(row.replyShown), std::string::npos) << ErrorText(row.result);
    }
    if (*row.delivered == '\0') {
        EXPECT_EQ(server.CountMessages(), 0);
        return;
    }
    ASSERT_EQ(server.CountMessages(), 1);
    EXPECT_NE(server.Envelope(1).find(std::string("\"rcpt_tos\": ") + row.delivered), std::string::npos)
        << server.Envelope(1);
    // The message itself is as without the group: the header names every recipient given.
    EXPECT_NE(server.Message(1).find(std::string("\r\nTo: ") + row.to + "\r\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Rows, PipelineTable, ::testing::ValuesIn(kPipelineCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Without ZEM_PIPELINING, or without the server's offer, the envelope goes command by
// command as it always did.
TEST_F(ExtensionsTest, NoGroupUnlessAskedForAndOffered) {
    SmtpServerOptions options;
    options.extraArgs = {"--pipelining"};
    SmtpServer offering(options);
    StartServer(offering);
    SmtpServer plain;
    StartServer(plain);
    OpenLog();
    zemIntegerParam(0, ZEM_USE_EHLO, 1);
    ASSERT_EQ(Connect(offering), 0);
    ASSERT_EQ(zemSendEmail(0, "<a@x.test>,<b@x.test>", nullptr, nullptr, "s", "x", nullptr), 0);
    EXPECT_FALSE(SentAsOneGroup(Log())) << Log();
    const std::string unasked = offering.Transcript(1);

    zemIntegerParam(0, ZEM_PIPELINING, 1);
    ASSERT_EQ(Connect(plain), 0);
    ASSERT_EQ(zemSendEmail(0, "<a@x.test>,<b@x.test>", nullptr, nullptr, "s", "x", nullptr), 0);
    EXPECT_FALSE(SentAsOneGroup(Log())) << Log();

    ASSERT_EQ(Connect(offering), 0);
    ASSERT_EQ(zemSendEmail(0, "<a@x.test>,<b@x.test>", nullptr, nullptr, "s", "x", nullptr), 0);
    EXPECT_TRUE(SentAsOneGroup(Log())) << Log();
    // The same lines go either way; only when they go differs.
    const std::string grouped = offering.Transcript(2);
    auto envelope = [](const std::string &transcript) {
        const size_t mail = transcript.find("MAIL FROM:");
        return transcript.substr(mail, transcript.find("\r\nDATA\r\n") + 8 - mail);
    };
    EXPECT_EQ(envelope(grouped), envelope(unasked));
    EXPECT_EQ(envelope(grouped),
              "MAIL FROM:<sender@example.com>\r\nRCPT TO:<a@x.test>\r\nRCPT TO:<b@x.test>\r\nDATA\r\n");
}

// An entry without its '<' stops the send before the group goes: nothing is offered.
TEST_F(ExtensionsTest, AnEntryWithoutItsBracketStopsTheGroupBeforeItGoes) {
    SmtpServerOptions options;
    options.extraArgs = {"--pipelining"};
    SmtpServer server(options);
    StartServer(server);
    OpenLog();
    zemIntegerParam(0, ZEM_USE_EHLO, 1);
    zemIntegerParam(0, ZEM_PIPELINING, 1);
    ASSERT_EQ(Connect(server), 0);
    EXPECT_EQ(zemSendEmail(0, "<a@x.test>", "<c@x.test>,d@x.test", nullptr, "s", "x", nullptr), ZEM_EMPTY_ADDRESS);
    EXPECT_EQ(Log().find("S: MAIL FROM"), std::string::npos) << Log();
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_RCPT_COUNT), 0);
}

// ---- Enhanced status codes without the group -----------------------------------------

TEST_F(ExtensionsTest, EnhancedClassOnlyWhenOffered) {
    const std::vector<std::string> refusals = {"--refuse-rcpt", "no@x.test", "--tempfail-rcpt", "full@x.test"};
    SmtpServerOptions offering;
    offering.extraArgs = refusals;
    offering.extraArgs.push_back("--enhanced-status-codes");
    SmtpServer server(offering);
    StartServer(server);
    SmtpServerOptions silent;
    silent.extraArgs = refusals;
    SmtpServer plain(silent);
    StartServer(plain);
    zemIntegerParam(0, ZEM_USE_EHLO, 1);
    ASSERT_EQ(Connect(server), 0);
    EXPECT_EQ(zemSendEmail(0, "<full@x.test>", nullptr, nullptr, nullptr, "x", nullptr), ZEM_SMTP_ERROR);
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_ENHANCED_CLASS), 4);  // try again later
    EXPECT_NE(ErrorText(ZEM_SMTP_ERROR).find("452 4.2.2 Mailbox full"), std::string::npos);
    ASSERT_EQ(Connect(server), 0);
    EXPECT_EQ(zemSendEmail(0, "<no@x.test>", nullptr, nullptr, nullptr, "x", nullptr), ZEM_SMTP_ERROR);
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_ENHANCED_CLASS), 5);  // do not try again
    ASSERT_EQ(Connect(server), 0);
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_ENHANCED_CLASS), 0);  // the EHLO reply has none
    // A server that did not offer them: the same text shows, yet no class is claimed.
    ASSERT_EQ(Connect(plain), 0);
    EXPECT_EQ(zemSendEmail(0, "<no@x.test>", nullptr, nullptr, nullptr, "x", nullptr), ZEM_SMTP_ERROR);
    EXPECT_NE(ErrorText(ZEM_SMTP_ERROR).find("550 5.1.1 Recipient refused"), std::string::npos);
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_ENHANCED_CLASS), 0);
    // A HELO greeting learns of no extension.
    zemIntegerParam(0, ZEM_USE_EHLO, 0);
    ASSERT_EQ(Connect(server), 0);
    EXPECT_EQ(zemSendEmail(0, "<full@x.test>", nullptr, nullptr, nullptr, "x", nullptr), ZEM_SMTP_ERROR);
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_ENHANCED_CLASS), 0);
}

// ---- SIZE --------------------------------------------------------------------------------

TEST_F(ExtensionsTest, TheSizeTheServerOffers) {
    SmtpServerOptions options;
    options.extraArgs = {"--size", "2000"};
    SmtpServer server(options);
    StartServer(server);
    zemIntegerParam(0, ZEM_USE_EHLO, 1);
    ASSERT_EQ(Connect(server), 0);
    ASSERT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, "small", std::string(1000, 'a').c_str(), nullptr), 0);
    EXPECT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, "big", std::string(3000, 'a').c_str(), nullptr),
              ZEM_MESSAGE_TOO_LARGE);
    EXPECT_NE(ErrorText(ZEM_MESSAGE_TOO_LARGE).find("the server takes 2000)"), std::string::npos)
        << ErrorText(ZEM_MESSAGE_TOO_LARGE);
    EXPECT_EQ(server.CountMessages(), 1);
}

// ---- OAuth 2.0 ---------------------------------------------------------------------------

// A token of the length providers hand out: its AUTH line is longer than any other.
std::string Token(char fill) {
    std::string token = "ya29.";
    for (int i = 0; token.size() < 2500; ++i) token += static_cast<char>(fill + i % 20);
    return token;
}

struct OauthCase {
    const char *name;
    const char *offered;
    bool rightToken;
    const char *mechanism;  // the one used, null when none is
    int32_t result;
};

const OauthCase kOauthCases[] = {
    {"OauthBearerPreferred", "PLAIN,XOAUTH2,OAUTHBEARER", true, "OAUTHBEARER", 0},
    {"Xoauth2", "LOGIN,XOAUTH2", true, "XOAUTH2", 0},
    {"OauthBearerRefused", "OAUTHBEARER", false, "OAUTHBEARER", ZEM_SMTP_ERROR},
    {"Xoauth2Refused", "XOAUTH2,CRAM-MD5", false, "XOAUTH2", ZEM_SMTP_ERROR},
    // The token asks for OAuth: no password mechanism is tried instead.
    {"NeitherOffered", "CRAM-MD5,LOGIN,PLAIN", true, nullptr, ZEM_SMTP_ERROR},
};

void PrintTo(const OauthCase &row, std::ostream *out) { *out << row.name; }

class OauthTable : public ExtensionsTest, public ::testing::WithParamInterface<OauthCase> {};

TEST_P(OauthTable, LogsInOrFailsWith49AndKeepsTheTokenOutOfTheLog) {
    const OauthCase &row = GetParam();
    const std::string token = Token('A');
    SmtpServerOptions options;
    options.user = "jane.doe@example.com";
    options.password = "pw";
    options.mechanisms = row.offered;
    options.oauthToken = token;
    SmtpServer server(options);
    StartServer(server);
    OpenLog();
    zemIntegerParam(0, ZEM_USE_EHLO, 1);
    zemStringParam(0, ZEM_USER_NAME, options.user.c_str());
    zemStringParam(0, ZEM_SMTP_PASSWORD, "pw");
    const std::string sent = row.rightToken ? token : Token('a');
    zemStringParam(0, ZEM_OAUTH_TOKEN, sent.c_str());
    const int32_t rc = Connect(server);
    const std::string log = Log();
    EXPECT_EQ(rc, row.result) << log;
    // The AUTH line shows as its command word and asterisks; neither the token nor any
    // long piece of its base64 form is in the log.
    EXPECT_EQ(log.find(sent.substr(0, 40)), std::string::npos);
    for (int shift = 0; shift < 3; ++shift) {
        char piece[64] = {};
        zemEncodeBuffer(sent.substr(100 + static_cast<size_t>(shift), 30).c_str(), piece, 30);
        EXPECT_EQ(log.find(std::string(piece).substr(4, 24)), std::string::npos) << piece;
    }
    if (row.mechanism == nullptr) {
        EXPECT_EQ(log.find("S: AUTH"), std::string::npos) << log;
        EXPECT_NE(log.find("OAuth: the server offers neither OAUTHBEARER nor XOAUTH2"), std::string::npos) << log;
        return;
    }
    const size_t line = log.find("S: AUTH ");
    ASSERT_NE(line, std::string::npos) << log;
    const std::string traced = log.substr(line + 8, log.find("\r\n", line) - line - 8);
    EXPECT_EQ(traced.find_first_not_of('*'), std::string::npos) << traced;
    if (row.result != 0) {
        const std::string text = ErrorText(rc);
        EXPECT_NE(text.find("\"status\":\"invalid_token\""), std::string::npos) << text;
        EXPECT_NE(text.find("535 5.7.8"), std::string::npos) << text;
        EXPECT_NE(log.find("OAuth refused: {\"status\":\"invalid_token\""), std::string::npos) << log;
        EXPECT_EQ(zemStatistics(0, ZEM_STAT_CONNECTED), 0);
        return;
    }
    EXPECT_NE(log.find(std::string("AUTH ") + row.mechanism + " ok"), std::string::npos) << log;
    ASSERT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, "OAuth", "x", nullptr), 0);
    const std::string envelope = server.Envelope(1);
    EXPECT_NE(envelope.find("\"authenticated\": true"), std::string::npos) << envelope;
    EXPECT_NE(envelope.find(std::string("\"mechanism\": \"") + row.mechanism + "\""), std::string::npos) << envelope;
    EXPECT_NE(envelope.find("\"user\": \"jane.doe@example.com\""), std::string::npos) << envelope;
    if (std::string(row.mechanism) == "OAUTHBEARER") {
        // RFC 7628 section 3.1: the server's name and port as the client connected to them.
        EXPECT_NE(envelope.find("\"host\": \"127.0.0.1\", \"port\": \"" + std::to_string(server.port()) + "\""),
                  std::string::npos)
            << envelope;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, OauthTable, ::testing::ValuesIn(kOauthCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The token over STARTTLS, as it should travel: the extensions learnt in clear are
// forgotten (no AUTH there), the EHLO after the handshake offers OAUTHBEARER, and the
// token asks for the log-in even without ZEM_USE_EHLO.
TEST_F(ExtensionsTest, OauthAfterStartTls) {
    const TlsCertificates &certs = TestCertificates();
    ASSERT_TRUE(certs.ok);
    SmtpServerOptions options;
    options.user = "u@example.com";
    options.mechanisms = "PLAIN,OAUTHBEARER";
    options.oauthToken = Token('K');
    options.extraArgs = {"--starttls", "--tls-cert", certs.serverCert, "--tls-key", certs.serverKey};
    SmtpServer server(options);
    StartServer(server);
    OpenLog();
    zemTlsMode(0, ZEM_TLS_STARTTLS);
    zemTlsParam(0, ZEM_TLS_CA_FILE, certs.caFile.c_str());
    zemStringParam(0, ZEM_USER_NAME, options.user.c_str());
    zemStringParam(0, ZEM_OAUTH_TOKEN, options.oauthToken.c_str());
    ASSERT_EQ(Connect(server), 0) << Log();
    EXPECT_NE(Log().find("AUTH OAUTHBEARER ok"), std::string::npos) << Log();
    ASSERT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, "s", "x", nullptr), 0);
    EXPECT_NE(server.Envelope(1).find("\"mechanism\": \"OAUTHBEARER\""), std::string::npos) << server.Envelope(1);
    EXPECT_EQ(Log().find(options.oauthToken.substr(0, 40)), std::string::npos);
}

// After a failed OAuth log-in, a new connect's failure shows no stale server reason.
TEST_F(ExtensionsTest, TheRefusalReasonBelongsToItsConnect) {
    SmtpServerOptions options;
    options.user = "u";
    options.mechanisms = "XOAUTH2";
    options.oauthToken = "right";
    options.extraArgs = {"--refuse-rcpt", "no@x.test"};
    SmtpServer server(options);
    StartServer(server);
    zemIntegerParam(0, ZEM_USE_EHLO, 1);
    zemStringParam(0, ZEM_USER_NAME, "u");
    zemStringParam(0, ZEM_OAUTH_TOKEN, "wrong");
    ASSERT_EQ(Connect(server), ZEM_SMTP_ERROR);
    EXPECT_NE(ErrorText(ZEM_SMTP_ERROR).find("invalid_token"), std::string::npos);
    zemStringParam(0, ZEM_OAUTH_TOKEN, "right");
    ASSERT_EQ(Connect(server), 0);
    EXPECT_EQ(zemSendEmail(0, "<no@x.test>", nullptr, nullptr, nullptr, "x", nullptr), ZEM_SMTP_ERROR);
    EXPECT_EQ(ErrorText(ZEM_SMTP_ERROR).find("invalid_token"), std::string::npos) << ErrorText(ZEM_SMTP_ERROR);
}

}  // namespace
}  // namespace zemtest
