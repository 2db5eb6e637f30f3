// Shared pieces of the TLS tests.
#include "tls_fixture.h"

#include "support/dovecot.h"

namespace zemtest {

// Attaching comes before the parameters, which are stored on channel 0. The log file is set last,
// since its path lies in the scratch directory made just before.
void TlsTest::SetUp() {
    ASSERT_TRUE(certs_.ok) << "openssl could not make the test certificates";
    ASSERT_EQ(zemAttach(4), 1);
    zemIntegerParam(0, ZEM_DELAY_TIME, 0);
    zemIntegerParam(0, ZEM_RESPONSE_WAIT, 3000);
    zemIntegerParam(0, ZEM_CONNECT_WAIT, 3000);
    scratch_ = MakeScratchDir("tls-e2e");
    ASSERT_FALSE(scratch_.empty());
    logPath_ = scratch_ + "/channel0.log";
    ASSERT_GT(zemStringParam(0, ZEM_LOG_FILE, logPath_.c_str()), 0);
}

void TlsTest::TearDown() {
    // The library is released first, so that it is done with the log file before the directory
    // goes.
    zemRelease();
    RemoveTree(scratch_);
}

SmtpServerOptions TlsTest::ServerOptions(SmtpTls tls, const std::string &cert,
                                         const std::string &mechanisms) {
    SmtpServerOptions options;
    if (!mechanisms.empty()) {
        options.user = "zem";
        options.password = "secret";
        options.mechanisms = mechanisms;
    }
    if (tls != SmtpTls::kNone) {
        // Being static, this cannot use certs_ and asks TestCertificates() for the key. The one
        // key serves each certificate passed in.
        options.extraArgs = {tls == SmtpTls::kStartTls ? "--starttls" : "--implicit-tls",
                             "--tls-cert", cert, "--tls-key", TestCertificates().serverKey};
    }
    return options;
}

// A test that wants another CA or EHLO setting has to change it after this call, which overwrites
// both.
void TlsTest::PrepareSmtp(const SmtpServer &server, int32_t mode) {
    zemIntegerParam(0, ZEM_SMTP_PORT, server.port());
    zemIntegerParam(0, ZEM_USE_EHLO, 1);
    zemStringParam(0, ZEM_USER_NAME, "zem");
    zemStringParam(0, ZEM_SMTP_PASSWORD, "secret");
    ASSERT_EQ(zemTlsMode(0, mode), 1);
    ASSERT_EQ(zemTlsParam(0, ZEM_TLS_CA_FILE, certs_.caFile.c_str()), 1);
}

std::string TlsTest::Log() const { return ReadFile(logPath_); }

std::string TlsTest::LogAfter(const std::string &marker) const {
    std::string log = Log();
    size_t at = log.rfind(marker);
    // For `a M`, `b`, `c M`, `d` on four lines and marker `M`, the result is the line `d`.
    return at == std::string::npos ? log : log.substr(log.find('\n', at) + 1);
}

}  // namespace zemtest
