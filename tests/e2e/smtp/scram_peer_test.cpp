// SMTP AUTH SCRAM against scripted servers, for what the real ones cannot be made to do:
// a server that cannot prove it knows the password (RFC 5802 section 9), its signature in
// a last 334 or in the 235 (RFC 4954 section 4), the -PLUS form bound to a TLS 1.3
// session (RFC 9266), and servers that offer only what ZEM_SASL_MECHANISMS refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "smtp_test_util.h"
#include "support/peer.h"
#include "support/scram_server.h"
#include "support/tls_certs.h"
#include "zem.h"

namespace zemtest {
namespace {

constexpr const char *kSignatureWrong = "The server's SCRAM signature is wrong.";

class ScramPeer : public SmtpTest {
protected:
    void SetUp() override {
        SmtpTest::SetUp();
        zemIntegerParam(0, ZEM_USE_EHLO, 1);
        zemStringParam(0, ZEM_USER_NAME, "u");
        zemStringParam(0, ZEM_SMTP_PASSWORD, "p");
    }
    int32_t ConnectTo(ScriptedPeer &peer) {
        peer.Start();
        zemIntegerParam(0, ZEM_SMTP_PORT, peer.port());
        return zemSmtpConnect(0, "127.0.0.1", "<s@example.com>", nullptr);
    }
    // The greeting and an EHLO reply that offers `mechanisms`.
    static ScriptedPeer &Offer(ScriptedPeer &peer, const std::string &mechanisms) {
        return peer.Accept().Send("220 ready\r\n").Expect("EHLO example.com\r\n")
            .Send("250-hello\r\n250 AUTH " + mechanisms + "\r\n");
    }
};

struct SignatureFault {
    const char *name;
    std::string final;  // the server's answer to the client-final message
    const char *text;   // in zemErrorText
};

const std::string kForged = Encode("v=" + Encode(std::string(32, 'x')));

const SignatureFault kSignatureFaults[] = {
    {"WrongSignatureIn334", "334 " + kForged + "\r\n", kSignatureWrong},
    {"WrongSignatureIn235", "235 2.7.0 " + kForged + "\r\n", kSignatureWrong},
    {"SuccessWithoutSignature", "235 2.7.0 Authentication successful\r\n", kSignatureWrong},
    {"ServerError", "334 " + Encode("e=invalid-proof") + "\r\n", "The server refused the SCRAM log-in: invalid-proof."},
    {"ProofRefused", "535 5.7.8 Authentication credentials invalid\r\n", "535 5.7.8 Authentication credentials invalid"},
};

void PrintTo(const SignatureFault &row, std::ostream *out) { *out << row.name; }

class SignatureFaults : public ScramPeer, public ::testing::WithParamInterface<SignatureFault> {};

// Each fails the connect with -49 and its reason, and nothing is sent after the
// client-final message: no empty answer, no QUIT, no mail.
TEST_P(SignatureFaults, FailTheLogIn) {
    const SignatureFault &row = GetParam();
    ScriptedPeer peer;
    ScramServer server(peer, "n,,", "334 ", "535 5.7.8 ");
    server.SetMechanism("SCRAM-SHA-256");
    Offer(peer, "PLAIN LOGIN CRAM-MD5 SCRAM-SHA-1 SCRAM-SHA-256")
        .Answer([&server](const std::string &line) { return server.First(line); })
        .ReadLine().Send(row.final).WaitClose();
    EXPECT_EQ(ConnectTo(peer), ZEM_SMTP_ERROR);
    EXPECT_NE(ErrorText(ZEM_SMTP_ERROR).find(row.text), std::string::npos) << ErrorText(ZEM_SMTP_ERROR);
    EXPECT_TRUE(peer.Finish()) << peer.failures();
    EXPECT_EQ(server.refusal(), "");
    const std::vector<std::string> lines = peer.lines();
    EXPECT_EQ(lines.size(), 3u) << peer.received();
    EXPECT_EQ(peer.received().rfind("\r\n\r\n"), std::string::npos) << "no empty answer was sent";
}

INSTANTIATE_TEST_SUITE_P(Rows, SignatureFaults, ::testing::ValuesIn(kSignatureFaults),
                         [](const auto &info) { return std::string(info.param.name); });

struct LogInRow {
    const char *name;
    bool tls;               // implicit TLS (1.3)
    const char *offered;    // the AUTH line's mechanisms
    const char *mechanism;  // the one the client must use
    const char *gs2Header;  // and its binding flag
    bool finalIn235;        // the server-final message rides on the 235
};

const LogInRow kLogInRows[] = {
    {"SignatureIn334", false, "PLAIN CRAM-MD5 SCRAM-SHA-256 SCRAM-SHA-1", "SCRAM-SHA-256", "n,,", false},
    {"SignatureIn235", false, "SCRAM-SHA-256 LOGIN", "SCRAM-SHA-256", "n,,", true},
    {"PlusOverTls13", true, "PLAIN SCRAM-SHA-256 SCRAM-SHA-256-PLUS", "SCRAM-SHA-256-PLUS", "p=tls-exporter,,", false},
    // A client that could bind and sees no -PLUS form says so (RFC 5802 section 6).
    {"BindableWithoutPlus", true, "PLAIN SCRAM-SHA-256", "SCRAM-SHA-256", "y,,", true},
};

void PrintTo(const LogInRow &row, std::ostream *out) { *out << row.name; }

class LogIns : public ScramPeer, public ::testing::WithParamInterface<LogInRow> {};

// The server judges the client's binding and proof; the client takes the log-in only
// with the server's signature, wherever it comes.
TEST_P(LogIns, VerifyTheServer) {
    const LogInRow &row = GetParam();
    const TlsCertificates &certs = TestCertificates();
    ASSERT_TRUE(certs.ok);
    ScriptedPeer peer;
    ScramServer server(peer, row.gs2Header, "334 ", "535 5.7.8 ");
    server.SetMechanism(row.mechanism);
    peer.Accept();
    if (row.tls) peer.StartTls(certs.serverCert, certs.serverKey);
    peer.Send("220 ready\r\n").Expect("EHLO example.com\r\n")
        .Send(std::string("250-hello\r\n250 AUTH ") + row.offered + "\r\n")
        .Answer([&server](const std::string &line) { return server.First(line); });
    if (row.finalIn235) {
        peer.Answer([&server](const std::string &line) {
            const std::string final = server.Final(line);
            return final.rfind("334 ", 0) == 0 ? "235 2.7.0 " + server.serverFinal() + "\r\n" : final;
        });
    } else {
        peer.Answer([&server](const std::string &line) { return server.Final(line); }).Expect("\r\n")
            .Send("235 2.7.0 Authentication successful\r\n");
    }
    peer.Expect("QUIT\r\n").Send("221 bye\r\n").WaitClose();
    if (row.tls) {
        zemTlsMode(0, ZEM_TLS_IMPLICIT);
        zemTlsParam(0, ZEM_TLS_CA_FILE, certs.caFile.c_str());
    }
    EXPECT_EQ(ConnectTo(peer), 0) << ErrorText(ZEM_SMTP_ERROR);
    EXPECT_EQ(zemClose(0), 0);
    EXPECT_TRUE(peer.Finish()) << peer.failures();
    EXPECT_EQ(server.refusal(), "");
}

INSTANTIATE_TEST_SUITE_P(Rows, LogIns, ::testing::ValuesIn(kLogInRows),
                         [](const auto &info) { return std::string(info.param.name); });

// A client-first message that would make the AUTH line longer than 512 octets (RFC 5321
// section 4.5.3.1.4) goes after the server's empty 334 (RFC 4954 section 4): a user name
// that SASLprep's NFKC makes long (U+FDFA becomes 18 characters) and whose commas SCRAM
// escapes as "=2C" (RFC 5802 section 5.1).
TEST_F(ScramPeer, LongClientFirstWaitsForTheServersChallenge) {
    std::string user = "\uFDFA";
    for (int group = 0; group < 5; ++group) user += std::string(9, ',') + "\uFDFA";
    zemStringParam(0, ZEM_USER_NAME, user.c_str());
    ScriptedPeer peer;
    ScramServer server(peer, "n,,", "334 ", "535 5.7.8 ");
    server.SetMechanism("SCRAM-SHA-256");
    Offer(peer, "SCRAM-SHA-256 PLAIN").Expect("AUTH SCRAM-SHA-256\r\n").Send("334 \r\n")
        .Answer([&server](const std::string &line) { return server.First("AUTH SCRAM-SHA-256 " + line); })
        .Answer([&server](const std::string &line) { return server.Final(line); }).Expect("\r\n")
        .Send("235 2.7.0 Authentication successful\r\n").Expect("QUIT\r\n").Send("221 bye\r\n").WaitClose();
    EXPECT_EQ(ConnectTo(peer), 0) << ErrorText(ZEM_SMTP_ERROR);
    EXPECT_EQ(zemClose(0), 0);
    EXPECT_TRUE(peer.Finish()) << peer.failures();
    EXPECT_EQ(server.refusal(), "");
    ASSERT_GE(peer.lines().size(), 3u);
    EXPECT_GT(peer.lines()[2].size(), 512u - 19u) << "the message alone is longer than the line could hold";
}

struct MaskRow {
    const char *name;
    const char *ehlo;  // the server's EHLO reply
    int32_t allowed;   // ZEM_SASL_MECHANISMS
};

const MaskRow kMaskRows[] = {
    {"OnlyWeakerOffered", "250-hello\r\n250 AUTH PLAIN LOGIN CRAM-MD5 XOAUTH2\r\n",
     ZEM_MECH_SCRAM_SHA_256 | ZEM_MECH_SCRAM_SHA_256_PLUS},
    // Without TLS no -PLUS form can be used, even where it is the only one allowed.
    {"OnlyPlusAllowedInClear", "250-hello\r\n250 AUTH SCRAM-SHA-256 SCRAM-SHA-256-PLUS\r\n",
     ZEM_MECH_SCRAM_SHA_256_PLUS},
    {"NoAuthOffered", "250-hello\r\n250 8BITMIME\r\n", ZEM_MECH_PLAIN},
};

void PrintTo(const MaskRow &row, std::ostream *out) { *out << row.name; }

class MaskRefusals : public ScramPeer, public ::testing::WithParamInterface<MaskRow> {};

// A server that offers nothing the caller allows gets no AUTH and no credential: the
// connect fails with -49 and says why.
TEST_P(MaskRefusals, EndTheConnectBeforeAnyCredential) {
    const MaskRow &row = GetParam();
    ScriptedPeer peer;
    peer.Accept().Send("220 ready\r\n").Expect("EHLO example.com\r\n").Send(row.ehlo).WaitClose();
    zemIntegerParam(0, ZEM_SASL_MECHANISMS, row.allowed);
    EXPECT_EQ(ConnectTo(peer), ZEM_SMTP_ERROR);
    EXPECT_NE(ErrorText(ZEM_SMTP_ERROR).find("The server offers no log-in that ZEM_SASL_MECHANISMS allows."),
              std::string::npos)
        << ErrorText(ZEM_SMTP_ERROR);
    EXPECT_TRUE(peer.Finish()) << peer.failures();
    EXPECT_EQ(peer.lines().size(), 1u) << peer.received();
}

INSTANTIATE_TEST_SUITE_P(Rows, MaskRefusals, ::testing::ValuesIn(kMaskRows),
                         [](const auto &info) { return std::string(info.param.name); });

// Without a mask, a server that offers no mechanism the library knows is used without a
// log-in, as before; a mask that allows an offered mechanism uses it, SCRAM or not, and an
// OAuth 2.0 token too.
TEST_F(ScramPeer, MaskChoosesAmongTheOffered) {
    struct Row {
        const char *offered;
        int32_t allowed;
        const char *authLine;  // the start of the client's next line
        const char *token;     // ZEM_OAUTH_TOKEN
    } rows[] = {
        {"GSSAPI", 0, "QUIT", ""},
        {"SCRAM-SHA-256 CRAM-MD5 LOGIN", ZEM_MECH_LOGIN, "AUTH LOGIN", ""},
        {"SCRAM-SHA-1 SCRAM-SHA-256 PLAIN", ZEM_MECH_SCRAM_SHA_1 | ZEM_MECH_PLAIN, "AUTH SCRAM-SHA-1 ", ""},
        {"OAUTHBEARER XOAUTH2 SCRAM-SHA-256", ZEM_MECH_XOAUTH2, "AUTH XOAUTH2 ", "token"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.offered);
        ScriptedPeer peer;
        Offer(peer, row.offered).ReadLine().Send("421 4.3.2 closing\r\n").WaitClose();
        zemIntegerParam(0, ZEM_SASL_MECHANISMS, row.allowed);
        zemStringParam(0, ZEM_OAUTH_TOKEN, row.token);
        const int32_t rc = ConnectTo(peer);
        if (std::string(row.authLine) == "QUIT") {
            EXPECT_EQ(rc, 0);
            zemClose(0);
        }
        EXPECT_TRUE(peer.Finish()) << peer.failures();
        ASSERT_EQ(peer.lines().size(), 2u) << peer.received();
        EXPECT_EQ(peer.lines()[1].rfind(row.authLine, 0), 0u) << peer.lines()[1];
    }
}

}  // namespace
}  // namespace zemtest
