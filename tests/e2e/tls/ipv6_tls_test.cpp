// TLS to an IPv6 address against the servers on ::1: the certificate must carry the
// address as an IP address entry (RFC 6125 section 6, RFC 5280 section 4.2.1.6), for the
// server given as ::1 and as [::1]; a certificate only for a name is refused.
#include <gtest/gtest.h>

#include <string>

#include "support/dovecot.h"
#include "support/smtp_server.h"
#include "tls_fixture.h"
#include "zem.h"

namespace zemtest {
namespace {

// Connects SMTP and POP3 clients to servers on ::1 over both ways of starting TLS. Each SMTP row
// builds its own server with the chosen certificate, then either ends at the name mismatch or
// sends one message. The POP3 test takes one Dovecot through both modes in turn on channel 0. The
// fixture asks for the IPv6 loopback before the base fixture sets anything up.
struct Ipv6TlsCase {
    const char *name;
    const char *server;
    SmtpTls tls;
    int32_t mode;
    bool certificateNamesTheAddress;  // the test CA's ::1 certificate, else "other.example"'s
};

class Ipv6Tls : public TlsTest {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp at once, so neither the base SetUp nor the test body runs
        // on such a machine.
        if (!HaveIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
        TlsTest::SetUp();
    }
    void TearDown() override {
        // GoogleTest calls TearDown even after a skipped SetUp. An empty scratch_ is taken as the
        // sign that the base SetUp did not run, which leaves nothing for the base TearDown to
        // undo.
        if (!scratch_.empty()) TlsTest::TearDown();
    }
};

class SmtpTlsIpv6 : public Ipv6Tls, public ::testing::WithParamInterface<Ipv6TlsCase> {};

TEST_P(SmtpTlsIpv6, ChecksTheAddressAgainstTheCertificate) {
    const Ipv6TlsCase &c = GetParam();
    SmtpServerOptions options =
        ServerOptions(c.tls, c.certificateNamesTheAddress ? certs_.serverCert : certs_.otherNameCert, "PLAIN");
    options.listen = "::1";
    SmtpServer server(options);
    ASSERT_TRUE(server.Start());
    PrepareSmtp(server, c.mode);
    int32_t rc = zemSmtpConnect(0, c.server, "<sender@example.com>", nullptr);
    std::string log = Log();
    if (!c.certificateNamesTheAddress) {
        EXPECT_EQ(rc, ZEM_TLS_NAME_MISMATCH) << log;
        EXPECT_EQ(log.find("S: HELO"), log.rfind("S: HELO")) << log;  // nothing after the handshake
        return;
    }
    ASSERT_EQ(rc, 0) << log;
    ASSERT_EQ(zemSendEmail(0, "<rcpt@example.org>", nullptr, nullptr, "TLS over IPv6", "text\n", nullptr), 0)
        << Log();
    EXPECT_EQ(zemClose(0), 0);
    EXPECT_EQ(server.CountMessages(), 1);
    EXPECT_NE(Log().find("TLS: TLSv1.3 "), std::string::npos) << Log();
}

INSTANTIATE_TEST_SUITE_P(
    Servers, SmtpTlsIpv6,
    ::testing::Values(Ipv6TlsCase{"StartTlsBare", "::1", SmtpTls::kStartTls, ZEM_TLS_STARTTLS, true},
                      Ipv6TlsCase{"ImplicitBracketed", "[::1]", SmtpTls::kImplicit, ZEM_TLS_IMPLICIT, true},
                      Ipv6TlsCase{"StartTlsOtherName", "::1", SmtpTls::kStartTls, ZEM_TLS_STARTTLS, false},
                      Ipv6TlsCase{"ImplicitOtherName", "[::1]", SmtpTls::kImplicit, ZEM_TLS_IMPLICIT, false}),
    [](const ::testing::TestParamInfo<Ipv6TlsCase> &info) { return info.param.name; });

TEST_F(Ipv6Tls, Pop3ToDovecotOnIpv6) {
    DovecotServer dovecot;
    dovecot.ListenOn("::1");
    dovecot.EnableTls(certs_.serverCert, certs_.serverKey);
    ASSERT_TRUE(dovecot.Start()) << dovecot.Log();
    dovecot.AddMessage("From: a@x.test\nTo: b@x.test\nSubject: tls\n\nbody\n");
    for (int32_t mode : {ZEM_TLS_STARTTLS, ZEM_TLS_IMPLICIT}) {
        SCOPED_TRACE(mode);
        // STLS starts in plain text on the POP3 port, while implicit TLS needs the port that
        // expects a handshake first. Both rounds use channel 0, so the first ends with zemClose
        // before the second sets its port and mode.
        zemIntegerParam(0, ZEM_POP3_PORT, mode == ZEM_TLS_IMPLICIT ? dovecot.TlsPort() : dovecot.Port());
        ASSERT_EQ(zemTlsMode(0, mode), 1);
        ASSERT_EQ(zemTlsParam(0, ZEM_TLS_CA_FILE, certs_.caFile.c_str()), 1);
        ASSERT_EQ(zemPop3Connect(0, "::1", DovecotServer::kUser, DovecotServer::kPassword), 0)
            << Log() << dovecot.Log();
        EXPECT_EQ(zemGetEmailCount(0), 1) << Log();
        EXPECT_EQ(zemClose(0), 0);
    }
}

}  // namespace
}  // namespace zemtest
