// SMTP AUTH with SCRAM-SHA-256 and SCRAM-SHA-1 against real servers: the tests' strict
// Postfix offers AUTH through Dovecot SASL (smtpd_sasl_type = dovecot), so Dovecot judges
// the proof and the library the server's signature; ZEM_SASL_MECHANISMS chooses among the
// mechanisms offered, and refuses a server that offers none it allows.
#include <gtest/gtest.h>

#include <string>

#include "smtp_test_util.h"
#include "support/dovecot.h"
#include "support/postfix.h"
#include "support/smtp_server.h"
#include "zem.h"

namespace zemtest {
namespace {

struct MechanismRow {
    const char *name;
    int32_t allowed;       // ZEM_SASL_MECHANISMS
    const char *password;
    int32_t result;        // of zemSmtpConnect
    const char *logged;    // in the channel's log
};

const MechanismRow kRows[] = {
    // SCRAM-SHA-256 before SCRAM-SHA-1 and PLAIN (RFC 7677 section 2).
    {"AllAllowed", 0, DovecotServer::kPassword, 0, "AUTH SCRAM-SHA-256 ok"},
    {"Sha1Only", ZEM_MECH_SCRAM_SHA_1, DovecotServer::kPassword, 0, "AUTH SCRAM-SHA-1 ok"},
    {"PlainOnly", ZEM_MECH_PLAIN, DovecotServer::kPassword, 0, "AUTH PLAIN ok"},
    {"WrongPassword", 0, "not-the-password", ZEM_SMTP_ERROR, "535"},
    // Dovecot offers no CRAM-MD5: nothing is sent.
    {"NothingAllowedOffered", ZEM_MECH_CRAM_MD5 | ZEM_MECH_LOGIN, DovecotServer::kPassword, ZEM_SMTP_ERROR,
     "Log-in ended: The server offers no log-in that ZEM_SASL_MECHANISMS allows."},
};

class PostfixScram : public SmtpTest {};

TEST_F(PostfixScram, LogsInAsTheMaskAllows) {
    DovecotServer dovecot;
    dovecot.SetAuthMechanisms("plain scram-sha-1 scram-sha-256");
    dovecot.EnableSaslSocket();
    ASSERT_TRUE(dovecot.Start()) << "Dovecot did not start";
    SmtpServer relay;
    StartServer(relay);
    PostfixServer postfix(relay.port());
    postfix.EnableDovecotSasl(dovecot.SaslSocket());
    ASSERT_TRUE(postfix.Start()) << postfix.Problem();
    zemIntegerParam(0, ZEM_RESPONSE_WAIT, 5000);
    zemIntegerParam(0, ZEM_USE_EHLO, 1);
    zemIntegerParam(0, ZEM_SMTP_PORT, postfix.Port());
    zemStringParam(0, ZEM_USER_NAME, DovecotServer::kUser);
    for (const MechanismRow &row : kRows) {
        SCOPED_TRACE(row.name);
        const std::string log = scratch_ + "/" + row.name + ".log";
        ASSERT_GT(zemStringParam(0, ZEM_LOG_FILE, log.c_str()), 0);
        zemIntegerParam(0, ZEM_SASL_MECHANISMS, row.allowed);
        zemStringParam(0, ZEM_SMTP_PASSWORD, row.password);
        EXPECT_EQ(zemSmtpConnect(0, postfix.Address().c_str(), "Sender <sender@example.com>", nullptr), row.result)
            << ErrorText(row.result) << postfix.Log() << dovecot.Log();
        if (row.result != 0) {
            EXPECT_NE(ErrorText(row.result).find("SMTP returned error."), std::string::npos);
        }
        zemClose(0);
        zemStringParam(0, ZEM_LOG_FILE, "");
        const std::string trace = ReadFile(log);
        EXPECT_NE(trace.find(row.logged), std::string::npos) << trace;
        // Postfix carries Dovecot's server-final message in a last 334, answered empty.
        if (std::string(row.logged).find("SCRAM") != std::string::npos) {
            EXPECT_NE(trace.find("the server's signature is right"), std::string::npos) << trace;
        }
        // No password crosses the wire in SCRAM, and none shows in the trace anyway.
        EXPECT_EQ(trace.find(row.password), std::string::npos) << trace;
        if (row.allowed == (ZEM_MECH_CRAM_MD5 | ZEM_MECH_LOGIN)) {
            EXPECT_EQ(trace.find("S: AUTH"), std::string::npos) << trace;
            EXPECT_NE(ErrorText(row.result).find("ZEM_SASL_MECHANISMS allows."), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace zemtest
