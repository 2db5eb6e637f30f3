// An OAuth 2.0 error challenge (RFC 7628 section 3.2.2) longer than a reply line we hold:
// SMTP's 334 and POP3's "+" carrying over 1 KB of base64. The log-in fails as refused,
// with the server's reason (its "status" first) in the error text, not as an overflow;
// the rest of the line cannot be answered in step, so the connection is closed.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fault_fixture.h"

namespace zemtest {
namespace {

// The error object a provider sends, its status first and a long scope after it.
std::string LongErrorChallenge() {
    const std::string json = "{\"status\":\"invalid_token\",\"scope\":\"" + std::string(1400, 's') +
                             "\",\"openid-configuration\":\"https://example.org/.well-known\"}";
    std::string encoded(json.size() * 2 + 8, '\0');
    encoded.resize(static_cast<size_t>(zemEncodeBuffer(json.data(), encoded.data(), static_cast<int32_t>(json.size()))));
    std::string line;
    for (char ch : encoded)
        if (ch != '\r' && ch != '\n') line += ch;
    return line;
}

std::string ErrorText(int32_t code) {
    char text[2048];
    zemErrorText(0, code, text, sizeof text);
    return text;
}

struct LongChallenge {
    const char *name;
    // The peer's side up to the error challenge, which the client then leaves unanswered.
    std::function<void(ScriptedPeer &, const std::string &challenge)> script;
    bool smtp;
    int32_t code;
};

const LongChallenge kLongChallenges[] = {
    {"Smtp334",
     [](ScriptedPeer &peer, const std::string &challenge) {
         peer.Accept().Send("220 ready\r\n").Expect("EHLO example.com\r\n").Send("250-hi\r\n250 AUTH XOAUTH2\r\n");
         peer.ReadLine().Send("334 " + challenge + "\r\n").WaitClose();
     },
     true, ZEM_SMTP_ERROR},
    {"Pop3Continuation",
     [](ScriptedPeer &peer, const std::string &challenge) {
         peer.Accept().Send("+OK ready\r\n").Expect("CAPA\r\n").Send("+OK\r\nSASL XOAUTH2\r\n.\r\n");
         peer.ReadLine().Send("+ " + challenge + "\r\n").WaitClose();
     },
     false, ZEM_POP3_ERROR},
};

class OauthFaultTest : public FaultTest, public ::testing::WithParamInterface<LongChallenge> {};

TEST_P(OauthFaultTest, LongErrorChallengeKeepsTheReason) {
    const LongChallenge &c = GetParam();
    const std::string challenge = LongErrorChallenge();
    ASSERT_GT(challenge.size(), 1024u);
    ScriptedPeer peer;
    c.script(peer, challenge);
    zemIntegerParam(0, ZEM_USE_EHLO, 1);
    zemStringParam(0, ZEM_USER_NAME, "u");
    zemStringParam(0, ZEM_OAUTH_TOKEN, "token");
    EXPECT_EQ(c.smtp ? SmtpConnect(peer) : Pop3Connect(peer), c.code);
    EXPECT_TRUE(peer.Finish()) << peer.failures();
    EXPECT_NE(ErrorText(c.code).find("\"status\":\"invalid_token\""), std::string::npos) << ErrorText(c.code);
    ExpectNothingHeld();
}

INSTANTIATE_TEST_SUITE_P(Rows, OauthFaultTest, ::testing::ValuesIn(kLongChallenges),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zemtest
