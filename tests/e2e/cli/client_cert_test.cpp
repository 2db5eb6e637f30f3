// `zem pop3` with a client certificate, from the command line and from an account, against
// a Dovecot that refuses the log-in without one; a key file others may read is refused
// before the session starts.
#include <sys/stat.h>

#include "cli_fixture.h"
#include "support/tls_certs.h"

namespace zemtest {
namespace {

// Each test gets a Dovecot of its own in server_, while certs_ only refers to the set
// TestCertificates() returns, so a test must not alter those files.
class CliClientCertTest : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        ASSERT_TRUE(certs_.ok);
        // TLS and the demand for a client certificate are both set before Start(), so the server
        // has them from its first connection.
        server_.EnableTls(certs_.serverCert, certs_.serverKey);
        server_.RequireClientCertificates(certs_.caFile);
        ASSERT_TRUE(server_.Start()) << server_.Log();
        server_.AddMessage("From: a@x.test\nSubject: cert\n\nbody\n");
    }
    std::vector<std::string> Login() const {
        // The list stops short of a command, so that a test can append further options and then
        // "count". --ca-file names the authority by which the tool can verify the server.
        return {"pop3", "--server", "127.0.0.1:" + std::to_string(server_.TlsPort()), "--user",
                DovecotServer::kUser, "--password-file", passwordFile_, "--timeout", "5",
                "--tls", "implicit", "--ca-file", certs_.caFile};
    }

    const TlsCertificates &certs_ = TestCertificates();
    DovecotServer server_;
};

TEST_F(CliClientCertTest, OptionsAndAccountKeysLogIn) {
    CliResult withOptions =
        Run(Join(Login(), {"--client-cert", certs_.clientCert, "--client-key", certs_.clientKey, "count"}));
    EXPECT_EQ(withOptions.status, 0) << withOptions.err;
    EXPECT_EQ(withOptions.out, "1\n") << withOptions.err;

    // The account holds nothing but the certificate and key paths; server, user and password still
    // come from Login().
    std::string config = ScratchFile("config", "account cert\nclient-cert " + certs_.clientCert +
                                                   "\nclient-key " + certs_.clientKey + "\n");
    CliResult withAccount = Run(Join(Login(), {"--config", config, "--account", "cert", "count"}));
    EXPECT_EQ(withAccount.status, 0) << withAccount.err;
    EXPECT_EQ(withAccount.out, "1\n") << withAccount.err;

    // The same log-in with neither option nor account must fail, or the two successes above would
    // not show that the certificate was sent.
    CliResult without = Run(Join(Login(), {"count"}));
    EXPECT_NE(without.status, 0);
    EXPECT_TRUE(Contains(without.err, "Client didn't present valid SSL certificate")) << without.err;
}

TEST_F(CliClientCertTest, KeyReadableByOthersIsRefusedBeforeConnecting) {
    std::string key = ScratchFile("open.key", ReadFile(certs_.clientKey));
    // The copy has the same bytes as the key that logs in above, so only its mode can cause the
    // refusal. 0644 adds read permission for group and others, and chmod sets it whatever the
    // umask.
    chmod(key.c_str(), 0644);
    CliResult result = Run(Join(Login(), {"--client-cert", certs_.clientCert, "--client-key", key, "count"}));
    EXPECT_EQ(result.status, kNoPerm) << result.err;
    EXPECT_TRUE(Contains(result.err, "--client-key " + key + ": The client key file is readable by other users."))
        << result.err;
}

}  // namespace
}  // namespace zemtest
