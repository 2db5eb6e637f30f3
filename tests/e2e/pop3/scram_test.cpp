// SCRAM-SHA-256 and SCRAM-SHA-1 log-ins against a Dovecot that offers them beside PLAIN,
// in clear and over STLS, and ZEM_SASL_MECHANISMS choosing among the mechanisms offered:
// Dovecot judges the proof, the library the server's signature.
#include <gtest/gtest.h>

#include <string>

#include "pop3_fixture.h"
#include "support/dovecot.h"
#include "support/tls_certs.h"
#include "zem.h"

namespace zemtest {
namespace {

// Runs its own Dovecot instead of Pop3Test's, because the mechanisms offered are chosen before the
// server starts.
class ScramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const TlsCertificates &certs = TestCertificates();
        server_ = new DovecotServer;
        server_->SetAuthMechanisms("plain scram-sha-1 scram-sha-256");
        if (certs.ok) server_->EnableTls(certs.serverCert, certs.serverKey);
        // Without certificates Start is not even tried, and the null pointer then makes SetUp fail
        // each test, those without TLS included.
        if (!certs.ok || !server_->Start()) {
            delete server_;
            server_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(server_, nullptr) << "Dovecot did not start";
        // The mailbox is left with exactly one message, which is the count the log-in test
        // expects.
        server_->ClearMailbox();
        server_->AddMessage("Subject: s\n\nbody\n");
        ASSERT_EQ(zemAttach(1), 1);
        log_ = server_->Directory() + "/zem-scram.log";
        zemIntegerParam(0, ZEM_DELAY_TIME, 0);
        zemIntegerParam(0, ZEM_RESPONSE_WAIT, 3000);
        zemIntegerParam(0, ZEM_CONNECT_WAIT, 3000);
        // Set again for each test; a test that runs a second server overrides it before
        // connecting.
        zemIntegerParam(0, ZEM_POP3_PORT, server_->Port());
    }
    void TearDown() override {
        zemAbort(0);
        zemRelease();
    }

    // The result is kept before the log parameter is set a second time, so that step also runs
    // after a failed log-in and the caller still gets the connect's own code.
    int32_t Connect(const char *password = DovecotServer::kPassword) {
        zemStringParam(0, ZEM_LOG_FILE, log_.c_str());
        const int32_t rc = zemPop3Connect(0, "127.0.0.1", DovecotServer::kUser, password);
        zemStringParam(0, ZEM_LOG_FILE, "");
        return rc;
    }
    std::string Log() { return ReadFile(log_); }

    // GoogleTest runs the suite set-up once for ScramTest and once for the derived
    // ScramMechanisms; both use this pointer, which is null again after each tear-down.
    static DovecotServer *server_;
    std::string log_;
};

DovecotServer *ScramTest::server_ = nullptr;

struct MechanismRow {
    const char *name;
    int32_t allowed;    // ZEM_SASL_MECHANISMS
    bool stls;
    // The AUTH line hides the mechanism, so it reads the same for SCRAM and PLAIN; the test tells
    // them apart by the line about the server's signature.
    const char *sent;   // the log's line of the log-in command
};

const MechanismRow kMechanismRows[] = {
    // SCRAM-SHA-256 first, before PLAIN (RFC 7677 section 2).
    {"AllAllowed", 0, false, "S: AUTH ***"},
    {"Sha1Only", ZEM_MECH_SCRAM_SHA_1, false, "S: AUTH ***"},
    {"PlainOnly", ZEM_MECH_PLAIN, false, "S: AUTH ***"},
    {"UserPassOnly", ZEM_MECH_USER_PASS, false, "S: USER zemuser"},
    // Over TLS 1.3 the client could bind: "y", as the server offers no -PLUS form.
    {"AllAllowedOverStls", 0, true, "S: AUTH ***"},
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of the raw
// bytes of the struct.
void PrintTo(const MechanismRow &row, std::ostream *out) { *out << row.name; }

class ScramMechanisms : public ScramTest, public ::testing::WithParamInterface<MechanismRow> {};

TEST_P(ScramMechanisms, LogInWithTheMechanismAllowed) {
    const MechanismRow &row = GetParam();
    const TlsCertificates &certs = TestCertificates();
    // The mechanisms and the TLS settings have to be in place before Connect, which performs the
    // whole log-in.
    zemIntegerParam(0, ZEM_SASL_MECHANISMS, row.allowed);
    if (row.stls) {
        zemTlsMode(0, ZEM_TLS_STARTTLS);
        zemTlsParam(0, ZEM_TLS_CA_FILE, certs.caFile.c_str());
    }
    ASSERT_EQ(Connect(), 0) << Log() << server_->Log();
    EXPECT_EQ(zemGetEmailCount(0), 1);
    const std::string log = Log();
    EXPECT_NE(log.find(row.sent), std::string::npos) << log;
    EXPECT_EQ(log.find(DovecotServer::kPassword), std::string::npos) << "the password never reaches the log";
    // An allowed value of 0 expects the SHA-256 line and Sha1Only the SHA-1 line. For PlainOnly
    // and UserPassOnly scram is false, and the SHA-1 line must be absent. A new row that allows
    // SHA-256 alone needs both expressions extended.
    const bool scram = row.allowed == 0 || (row.allowed & ZEM_MECH_SCRAM_SHA_1) != 0;
    const std::string verified = std::string("AUTH SCRAM-SHA-") + (row.allowed == 0 ? "256" : "1") +
                                 ": the server's signature is right";
    // Comparing the two truth values checks presence for the SCRAM rows and absence for the others
    // in one step.
    EXPECT_EQ(log.find(verified) != std::string::npos, scram) << log;
    EXPECT_EQ(zemClose(0), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, ScramMechanisms, ::testing::ValuesIn(kMechanismRows),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ScramTest, WrongPasswordFailsWithTheServersLine) {
    // Both passes use channel 0; the second starts unconnected, as the last check of the first
    // pass shows.
    for (int32_t allowed : {ZEM_MECH_SCRAM_SHA_256, ZEM_MECH_SCRAM_SHA_1}) {
        SCOPED_TRACE(allowed);
        zemIntegerParam(0, ZEM_SASL_MECHANISMS, allowed);
        EXPECT_EQ(Connect("not-the-password"), ZEM_POP3_ERROR);
        char text[512] = {};
        zemErrorText(0, ZEM_POP3_ERROR, text, sizeof text);
        EXPECT_NE(std::string(text).find("-ERR"), std::string::npos) << text;
        EXPECT_EQ(zemGetEmailCount(0), ZEM_NOT_CONNECTED);
    }
}

// A caller that allows only SCRAM is never logged in with less: a server that offers no
// SCRAM gets no credential at all.
TEST_F(ScramTest, NothingAllowedOfferedSendsNoCredential) {
    // A second server that offers PLAIN alone, while the suite's server keeps running; the port
    // set below directs the log-in to this one.
    DovecotServer plainOnly;
    plainOnly.SetAuthMechanisms("plain");
    ASSERT_TRUE(plainOnly.Start()) << plainOnly.Log();
    zemIntegerParam(0, ZEM_POP3_PORT, plainOnly.Port());
    // Neither allowed bit matches what this server offers, so the choice has to end in an error
    // and not fall back to PLAIN.
    zemIntegerParam(0, ZEM_SASL_MECHANISMS, ZEM_MECH_SCRAM_SHA_256 | ZEM_MECH_SCRAM_SHA_256_PLUS);
    EXPECT_EQ(Connect(), ZEM_POP3_ERROR);
    char text[512] = {};
    zemErrorText(0, ZEM_POP3_ERROR, text, sizeof text);
    EXPECT_NE(std::string(text).find("The server offers no log-in that ZEM_SASL_MECHANISMS allows."),
              std::string::npos)
        << text;
    const std::string log = Log();
    // AUTH, USER and PASS are searched for separately because a fallback could use either form of
    // log-in.
    EXPECT_EQ(log.find("S: AUTH"), std::string::npos) << log;
    EXPECT_EQ(log.find("S: USER"), std::string::npos) << log;
    EXPECT_EQ(log.find("S: PASS"), std::string::npos) << log;
}

}  // namespace
}  // namespace zemtest
