// Shared pieces of the TLS tests: the library attached with fast settings and a log file,
// and the test SMTP server started with TLS options.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/smtp_server.h"
#include "support/tls_certs.h"
#include "zem.h"

namespace zemtest {

enum class SmtpTls { kNone, kStartTls, kImplicit };

class TlsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Server options for TLS mode `tls` with certificate `cert`, AUTH for zem/secret
    // with `mechanisms` (empty: no AUTH).
    static SmtpServerOptions ServerOptions(SmtpTls tls, const std::string &cert,
                                           const std::string &mechanisms = "");
    // Channel 0 aimed at `server` in `mode`, trusting the test CA, with AUTH credentials.
    void PrepareSmtp(const SmtpServer &server, int32_t mode);
    // The channel's log so far.
    std::string Log() const;
    // The log after the last line holding `marker` (all of it when there is none).
    std::string LogAfter(const std::string &marker) const;

    const TlsCertificates &certs_ = TestCertificates();
    std::string scratch_;
    std::string logPath_;
};

}  // namespace zemtest
