// POP3 over TLS against Dovecot: STLS on the POP3 port and implicit TLS on its pop3s
// port, with AUTH PLAIN and APOP; a refused certificate, a server without STLS and a
// scripted response injection; one download with an attachment over STLS.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/dovecot.h"
#include "support/peer.h"
#include "support/smtp_server.h"
#include "tls_fixture.h"
#include "zem.h"

namespace zemtest {
namespace {

// Logs in to a mail server over TLS on channel 0 and judges the outcome by the return code
// together with the session log. A test first starts its server or scripted peer, then sets port,
// mode and CA through Prepare, and connects last. Where order matters, the log is cut at the line
// that reports the TLS version, which separates what went out in plain text from what was
// encrypted.
bool Contains(const std::string &text, const std::string &needle) {
    return text.find(needle) != std::string::npos;
}

constexpr const char *kMessage = "From: a@x.test\nTo: b@x.test\nSubject: tls\n\nbody\n";

class Pop3Tls : public TlsTest {
protected:
    // Every certificate is paired with the same certs_.serverKey, so one added to the tests has to
    // belong to that key. ASSERT_TRUE works here because the function returns void, and on failure
    // it leaves this helper only, not the calling test.
    void StartDovecot(DovecotServer &server, const std::string &cert) {
        server.EnableTls(cert, certs_.serverKey);
        ASSERT_TRUE(server.Start()) << server.Log();
    }
    void Prepare(int port, int32_t mode, bool apop) {
        zemIntegerParam(0, ZEM_POP3_PORT, port);
        // Written in both directions, so a case without APOP does not depend on the channel's
        // default.
        zemIntegerParam(0, ZEM_USE_APOP, apop ? 1 : 0);
        ASSERT_EQ(zemTlsMode(0, mode), 1);
        ASSERT_EQ(zemTlsParam(0, ZEM_TLS_CA_FILE, certs_.caFile.c_str()), 1);
    }
    int32_t Connect() {
        return zemPop3Connect(0, "127.0.0.1", DovecotServer::kUser, DovecotServer::kPassword);
    }
};

struct LoginCase {
    const char *name;
    int32_t mode;
    bool apop;
};

class Pop3TlsLogin : public Pop3Tls, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(Pop3TlsLogin, LogsInAndCountsOverTls) {
    const LoginCase &c = GetParam();
    DovecotServer server;
    StartDovecot(server, certs_.serverCert);
    server.AddMessage(kMessage);
    Prepare(c.mode == ZEM_TLS_IMPLICIT ? server.TlsPort() : server.Port(), c.mode, c.apop);
    ASSERT_EQ(Connect(), 0) << Log() << server.Log();
    EXPECT_EQ(zemGetEmailCount(0), 1) << Log();
    EXPECT_EQ(zemClose(0), 0);
    std::string log = Log();
    EXPECT_TRUE(Contains(log, "TLS: TLSv1.3 ")) << log;
    // With APOP the command itself is looked for; otherwise the log has to show AUTH with its
    // argument masked by asterisks. The check after this one makes sure that the password does not
    // turn up anywhere else in the log.
    EXPECT_TRUE(Contains(log, c.apop ? "S: APOP " : "S: AUTH ********\r\n")) << log;
    EXPECT_FALSE(Contains(log, DovecotServer::kPassword)) << log;
    // The log-in goes out only after the handshake.
    std::string beforeTls = log.substr(0, log.find("TLS: TLSv1.3"));
    EXPECT_FALSE(Contains(beforeTls, "S: USER") || Contains(beforeTls, "S: APOP") ||
                 Contains(beforeTls, "S: AUTH"))
        << log;
    // Comparing two truth values checks both directions: STLS must be in the log for the STARTTLS
    // mode and must be absent for implicit TLS.
    EXPECT_EQ(Contains(log, "S: STLS\r\n"), c.mode == ZEM_TLS_STARTTLS) << log;
    // RFC 2595 section 4: after STLS the capabilities are asked for again.
    std::string afterTls = log.substr(log.find("TLS: TLSv1.3"));
    // With implicit TLS the handshake comes before any POP3 command, so a CAPA ahead of it is
    // expected for STLS only. The CAPA after the handshake is required in both modes.
    EXPECT_EQ(Contains(beforeTls, "S: CAPA\r\n"), c.mode == ZEM_TLS_STARTTLS) << log;
    EXPECT_TRUE(Contains(afterTls, "S: CAPA\r\n")) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Logins, Pop3TlsLogin,
    ::testing::Values(LoginCase{"StlsAuthPlain", ZEM_TLS_STARTTLS, false},
                      LoginCase{"StlsApop", ZEM_TLS_STARTTLS, true},
                      LoginCase{"Pop3sAuthPlain", ZEM_TLS_IMPLICIT, false},
                      LoginCase{"Pop3sApop", ZEM_TLS_IMPLICIT, true}),
    [](const ::testing::TestParamInfo<LoginCase> &info) { return info.param.name; });

struct CertificateCase {
    const char *name;
    // A pointer to member, because the table is built before any fixture exists: the row names the
    // field, and certs_.*c.cert reads the path from the running test's own certificates.
    std::string TlsCertificates::*cert;
    int32_t mode;
    int32_t expected;
};

class Pop3TlsCertificate : public Pop3Tls,
                           public ::testing::WithParamInterface<CertificateCase> {};

TEST_P(Pop3TlsCertificate, RefusedCertificateSendsNoLogin) {
    const CertificateCase &c = GetParam();
    DovecotServer server;
    StartDovecot(server, certs_.*c.cert);
    Prepare(c.mode == ZEM_TLS_IMPLICIT ? server.TlsPort() : server.Port(), c.mode, false);
    EXPECT_EQ(Connect(), c.expected) << Log();
    std::string log = Log();
    EXPECT_FALSE(Contains(log, "S: USER")) << log;
    EXPECT_FALSE(Contains(log, "S: PASS")) << log;
    EXPECT_FALSE(Contains(log, "S: AUTH")) << log;
}

// An expired certificate shares the code ZEM_TLS_UNTRUSTED with one from an unknown CA; only a
// wrong name has a code of its own.
INSTANTIATE_TEST_SUITE_P(
    Certificates, Pop3TlsCertificate,
    ::testing::Values(
        CertificateCase{"StlsUntrusted", &TlsCertificates::untrustedCert, ZEM_TLS_STARTTLS,
                        ZEM_TLS_UNTRUSTED},
        CertificateCase{"StlsExpired", &TlsCertificates::expiredCert, ZEM_TLS_STARTTLS,
                        ZEM_TLS_UNTRUSTED},
        CertificateCase{"Pop3sWrongName", &TlsCertificates::otherNameCert, ZEM_TLS_IMPLICIT,
                        ZEM_TLS_NAME_MISMATCH}),
    [](const ::testing::TestParamInfo<CertificateCase> &info) { return info.param.name; });

// A server whose CAPA listing leaves STLS out does not offer it: the conversation ends
// before STLS or any credential is sent (a server without CAPA is asked with STLS itself:
// login_test.cpp).
TEST_F(Pop3Tls, ServerWithoutTlsRefusesStlsAndGetsNoPassword) {
    DovecotServer server;  // ssl = no: no STLS among the capabilities
    ASSERT_TRUE(server.Start());
    Prepare(server.Port(), ZEM_TLS_STARTTLS, false);
    EXPECT_EQ(Connect(), ZEM_TLS_NOT_OFFERED) << Log();
    std::string log = Log();
    EXPECT_TRUE(Contains(log, "S: CAPA\r\n")) << log;
    EXPECT_TRUE(Contains(log, "STLS is not among the server's capabilities")) << log;
    EXPECT_FALSE(Contains(log, "S: STLS")) << log;
    EXPECT_FALSE(Contains(log, "S: USER")) << log;
    EXPECT_FALSE(Contains(log, "S: PASS")) << log;
    EXPECT_FALSE(Contains(log, "S: AUTH")) << log;
}

TEST_F(Pop3Tls, BytesAfterTheGoAheadAreAnInjection) {
    ScriptedPeer peer;
    // The -ERR to CAPA leaves the client without a capability list, so it tries STLS directly. The
    // go-ahead and the extra +OK line are one Send, which puts plain text behind the go-ahead
    // before any handshake; a client that kept it could later take it for a protected reply.
    peer.Accept()
        .Send("+OK ready <1.2@peer>\r\n")
        .Expect("CAPA\r\n")
        .Send("-ERR unknown command\r\n")
        .Expect("STLS\r\n")
        .Send("+OK begin TLS\r\n+OK injected\r\n")
        .WaitClose();
    peer.Start();
    Prepare(peer.port(), ZEM_TLS_STARTTLS, false);
    EXPECT_EQ(Connect(), ZEM_TLS_INJECTION) << Log();
    EXPECT_TRUE(peer.Finish()) << peer.failures();
    // Ending in STLS shows that no ClientHello followed the command.
    EXPECT_TRUE(peer.received().ends_with("STLS\r\n")) << peer.received();
}

TEST_F(Pop3Tls, DownloadOverStlsSavesTheAttachmentWhole) {
    DovecotServer server;
    StartDovecot(server, certs_.serverCert);
    std::string original = scratch_ + "/original.bin";
    std::string bytes;
    // The i / 7 term keeps the pattern from repeating every 256 bytes: i = 0 gives 0, while i =
    // 256 gives 36. Zero bytes and line-end bytes occur too, so text handling anywhere on the way
    // would show up as a difference.
    for (int i = 0; i < 150000; ++i) bytes += static_cast<char>((i * 131 + i / 7) % 256);
    WriteFileBytes(original, bytes);
    // Python's email package writes the message, independently of our encoder.
    std::string composed = scratch_ + "/composed.eml";
    std::string output;
    // With -c, sys.argv[0] is "-c" itself, so original arrives as sys.argv[1] and composed as
    // sys.argv[2].
    ASSERT_EQ(RunProgram({"/usr/bin/python3", "-c",
                          "import sys\n"
                          "from email.message import EmailMessage\n"
                          "m = EmailMessage()\n"
                          "m['From'] = 'a@x.test'; m['To'] = 'b@x.test'; m['Subject'] = 'file'\n"
                          "m.set_content('see the file\\n')\n"
                          "m.add_attachment(open(sys.argv[1], 'rb').read(), maintype='application',"
                          " subtype='octet-stream', filename='data.bin')\n"
                          "open(sys.argv[2], 'wb').write(m.as_bytes())\n",
                          original, composed},
                         &output),
              0)
        << output;
    ASSERT_FALSE(server.AddMessage(ReadFile(composed)).empty());
    std::string attachDir = scratch_ + "/attachments";
    ASSERT_EQ(RunProgram({"/bin/mkdir", "-p", attachDir}, nullptr), 0);
    Prepare(server.Port(), ZEM_TLS_STARTTLS, false);
    ASSERT_EQ(Connect(), 0) << Log();
    // Fetches message 1 into scratch_ as msg.eml. The attachment goes to attachDir under the file
    // name given in the message, data.bin, which is where the comparison below reads it.
    ASSERT_EQ(zemGetEmailFile(0, 1, "msg.eml", scratch_.c_str(), attachDir.c_str()), 0) << Log();
    EXPECT_EQ(zemClose(0), 0);
    EXPECT_EQ(ReadFile(attachDir + "/data.bin"), bytes);
    EXPECT_TRUE(Contains(ReadFile(scratch_ + "/msg.eml"), "see the file")) << Log();
}

}  // namespace
}  // namespace zemtest
