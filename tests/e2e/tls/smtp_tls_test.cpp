// SMTP over TLS against the test server: STARTTLS and implicit TLS with each login
// mechanism, the certificate checks, a server without STARTTLS and response injection.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/peer.h"
#include "support/smtp_server.h"
#include "tls_fixture.h"
#include "zem.h"

namespace zemtest {
namespace {

// Drives the SMTP client on channel 0 through TLS set-up, log-in and sending, and through the ways
// these can fail. Tests that need a complete server use SmtpServer and check what it received as
// well as the client's log. Tests that need a precise or broken reply script a ScriptedPeer, and
// one uses its own OpenSSL peer to end TLS while TCP stays open. Channel settings are made before
// zemSmtpConnect, since the connect runs the handshake with them.
constexpr const char *kFrom = "Sender <sender@example.com>";

bool Contains(const std::string &text, const std::string &needle) {
    return text.find(needle) != std::string::npos;
}

struct LoginCase {
    const char *name;
    // What the server does, while mode is what the client is told to do; a row has to set the two
    // to the same kind of TLS.
    SmtpTls tls;
    int32_t mode;
    const char *mechanism;
};

class SmtpTlsLogin : public TlsTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(SmtpTlsLogin, AuthenticatesAndSendsOverTls) {
    const LoginCase &c = GetParam();
    SmtpServer server(ServerOptions(c.tls, certs_.serverCert, c.mechanism));
    ASSERT_TRUE(server.Start());
    PrepareSmtp(server, c.mode);
    ASSERT_EQ(zemSmtpConnect(0, "127.0.0.1", kFrom, nullptr), 0) << Log();
    ASSERT_EQ(zemSendEmail(0, "<rcpt@x.test>", nullptr, nullptr, "Over TLS", "secret text\n",
                           nullptr),
              0)
        << Log();
    EXPECT_EQ(zemClose(0), 0);
    ASSERT_EQ(server.CountMessages(), 1);
    // The server's own record of the session confirms the log-in, so the test does not rest on the
    // client's log alone.
    EXPECT_TRUE(Contains(server.Envelope(1), "\"authenticated\": true")) << server.Envelope(1);
    std::string log = Log();
    EXPECT_TRUE(Contains(log, "TLS: TLSv1.3 ")) << log;
    EXPECT_TRUE(Contains(log, "S: AUTH ")) << log;
    // The message body is "secret text", which this pattern does not match because the line end
    // must follow the word directly. It catches a logged line that ends in "secret".
    EXPECT_FALSE(Contains(log, "secret\r\n")) << log;
    // NoVerifyAcceptsAnyCertificateAndSaysSo shows that a WARNING is logged when verification is
    // off, so its absence here means the certificate was checked.
    EXPECT_FALSE(Contains(log, "WARNING")) << log;
    if (c.mode == ZEM_TLS_STARTTLS) {
        // The AUTH offer is taken from the EHLO reply after the handshake (the server
        // offers none before it); EHLO is sent twice.
        EXPECT_TRUE(Contains(log, "S: STARTTLS\r\n")) << log;
        std::string afterTls = LogAfter("TLS: TLSv1.3");
        EXPECT_TRUE(afterTls.starts_with("<182:") || Contains(afterTls, "S: EHLO example.com"))
            << afterTls;
        EXPECT_TRUE(Contains(afterTls, "S: EHLO example.com\r\n")) << afterTls;
    } else {
        EXPECT_FALSE(Contains(log, "STARTTLS")) << log;
        // Log entries carry the state number; 108 is the implicit handshake, the same state that
        // DriveCountingHandshakeSteps counts.
        EXPECT_TRUE(Contains(log, "<108:")) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Mechanisms, SmtpTlsLogin,
    ::testing::Values(LoginCase{"StartTlsCram", SmtpTls::kStartTls, ZEM_TLS_STARTTLS, "CRAM-MD5"},
                      LoginCase{"StartTlsLogin", SmtpTls::kStartTls, ZEM_TLS_STARTTLS, "LOGIN"},
                      LoginCase{"StartTlsPlain", SmtpTls::kStartTls, ZEM_TLS_STARTTLS, "PLAIN"},
                      LoginCase{"ImplicitCram", SmtpTls::kImplicit, ZEM_TLS_IMPLICIT, "CRAM-MD5"},
                      LoginCase{"ImplicitLogin", SmtpTls::kImplicit, ZEM_TLS_IMPLICIT, "LOGIN"},
                      LoginCase{"ImplicitPlain", SmtpTls::kImplicit, ZEM_TLS_IMPLICIT, "PLAIN"}),
    [](const ::testing::TestParamInfo<LoginCase> &info) { return info.param.name; });

struct CertificateCase {
    const char *name;
    // Names a field of TlsCertificates instead of a path, since the paths belong to the fixture
    // and the table is built before any fixture exists.
    std::string TlsCertificates::*cert;
    SmtpTls tls;
    int32_t mode;
    int32_t expected;
};

class SmtpTlsCertificate : public TlsTest,
                           public ::testing::WithParamInterface<CertificateCase> {};

TEST_P(SmtpTlsCertificate, RefusedCertificateEndsTheConnectionBeforeAnyCommand) {
    const CertificateCase &c = GetParam();
    SmtpServer server(ServerOptions(c.tls, certs_.*c.cert, "PLAIN"));
    ASSERT_TRUE(server.Start());
    PrepareSmtp(server, c.mode);
    EXPECT_EQ(zemSmtpConnect(0, "127.0.0.1", kFrom, nullptr), c.expected) << Log();
    std::string log = Log();
    // Holds for the server's lines as well as the client's: before the handshake this server
    // offers no AUTH, and the refused handshake never leads to a second EHLO.
    EXPECT_FALSE(Contains(log, "AUTH")) << log;
    // Nothing goes out once the handshake has begun.
    std::string afterStart = c.mode == ZEM_TLS_STARTTLS ? LogAfter("S: STARTTLS") : log;
    // The newline in the pattern ties it to the start of a log line sent by the client. With
    // STARTTLS, the EHLO and STARTTLS commands rightly come first and are cut off; with implicit
    // TLS the whole log must be free of commands.
    EXPECT_FALSE(Contains(afterStart, "\nS: ")) << afterStart;
    EXPECT_TRUE(Contains(log, "ZemCode=" + std::to_string(c.expected))) << log;
    // The failed connect has to give up its socket by itself, as the test does not call zemClose.
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_SOCKET_INDEX), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, SmtpTlsCertificate,
    ::testing::Values(
        CertificateCase{"UntrustedCa", &TlsCertificates::untrustedCert, SmtpTls::kStartTls,
                        ZEM_TLS_STARTTLS, ZEM_TLS_UNTRUSTED},
        CertificateCase{"WrongName", &TlsCertificates::otherNameCert, SmtpTls::kStartTls,
                        ZEM_TLS_STARTTLS, ZEM_TLS_NAME_MISMATCH},
        CertificateCase{"Expired", &TlsCertificates::expiredCert, SmtpTls::kStartTls,
                        ZEM_TLS_STARTTLS, ZEM_TLS_UNTRUSTED},
        CertificateCase{"ImplicitUntrustedCa", &TlsCertificates::untrustedCert,
                        SmtpTls::kImplicit, ZEM_TLS_IMPLICIT, ZEM_TLS_UNTRUSTED},
        CertificateCase{"ImplicitWrongName", &TlsCertificates::otherNameCert, SmtpTls::kImplicit,
                        ZEM_TLS_IMPLICIT, ZEM_TLS_NAME_MISMATCH}),
    [](const ::testing::TestParamInfo<CertificateCase> &info) { return info.param.name; });

using SmtpTlsOptions = TlsTest;

TEST_F(SmtpTlsOptions, VerifyNameAcceptsACertificateForThatName) {
    SmtpServer server(ServerOptions(SmtpTls::kStartTls, certs_.otherNameCert, "PLAIN"));
    ASSERT_TRUE(server.Start());
    PrepareSmtp(server, ZEM_TLS_STARTTLS);
    ASSERT_EQ(zemTlsParam(0, ZEM_TLS_VERIFY_NAME, "other.example"), 1);
    EXPECT_EQ(zemSmtpConnect(0, "127.0.0.1", kFrom, nullptr), 0) << Log();
    EXPECT_EQ(zemClose(0), 0);
}

TEST_F(SmtpTlsOptions, CaDirectoryIsTrusted) {
    SmtpServer server(ServerOptions(SmtpTls::kImplicit, certs_.serverCert, "PLAIN"));
    ASSERT_TRUE(server.Start());
    PrepareSmtp(server, ZEM_TLS_IMPLICIT);
    ASSERT_EQ(zemTlsParam(0, ZEM_TLS_CA_FILE, ""), 1);
    ASSERT_EQ(zemTlsParam(0, ZEM_TLS_CA_DIR, certs_.caDir.c_str()), 1);
    // Connects by name, so the certificate has to match localhost here, while most tests make it
    // match 127.0.0.1.
    EXPECT_EQ(zemSmtpConnect(0, "localhost", kFrom, nullptr), 0) << Log();
    EXPECT_EQ(zemClose(0), 0);
}

TEST_F(SmtpTlsOptions, SystemTrustStoreDoesNotKnowThePrivateCa) {
    SmtpServer server(ServerOptions(SmtpTls::kImplicit, certs_.serverCert, "PLAIN"));
    ASSERT_TRUE(server.Start());
    PrepareSmtp(server, ZEM_TLS_IMPLICIT);
    ASSERT_EQ(zemTlsParam(0, ZEM_TLS_CA_FILE, ""), 1);
    // The name is right and the other tests accept this certificate through the test CA, so the
    // refusal is about trust alone.
    EXPECT_EQ(zemSmtpConnect(0, "127.0.0.1", kFrom, nullptr), ZEM_TLS_UNTRUSTED) << Log();
}

TEST_F(SmtpTlsOptions, NoVerifyAcceptsAnyCertificateAndSaysSo) {
    SmtpServer server(ServerOptions(SmtpTls::kStartTls, certs_.untrustedCert, "PLAIN"));
    ASSERT_TRUE(server.Start());
    PrepareSmtp(server, ZEM_TLS_STARTTLS);
    // This option has no text to pass, so null is accepted; for the CA and name options
    // ArgumentChecks expects ZEM_NULL_POINTER instead.
    ASSERT_EQ(zemTlsParam(0, ZEM_TLS_NO_VERIFY, nullptr), 1);
    EXPECT_EQ(zemSmtpConnect(0, "127.0.0.1", kFrom, nullptr), 0) << Log();
    EXPECT_TRUE(Contains(Log(), "WARNING: TLS certificate verification is off\r\n")) << Log();
    EXPECT_EQ(zemClose(0), 0);
}

TEST_F(SmtpTlsOptions, ServerWithoutStartTlsGivesNotOfferedAndNoLogin) {
    SmtpServer server(ServerOptions(SmtpTls::kNone, "", "PLAIN"));
    ASSERT_TRUE(server.Start());
    PrepareSmtp(server, ZEM_TLS_STARTTLS);
    // The server does offer AUTH in plain text. The client must stop all the same, because going
    // on without TLS would expose the log-in that the caller asked to protect.
    EXPECT_EQ(zemSmtpConnect(0, "127.0.0.1", kFrom, nullptr), ZEM_TLS_NOT_OFFERED) << Log();
    std::string log = Log();
    EXPECT_TRUE(Contains(log, "250-AUTH")) << log;  // offered, and never used
    EXPECT_FALSE(Contains(log, "S: AUTH")) << log;
    EXPECT_FALSE(Contains(log, "S: STARTTLS")) << log;
    char text[128];
    zemErrorText(0, ZEM_TLS_NOT_OFFERED, text, sizeof text);
    EXPECT_STREQ(text, "Server does not offer TLS.");
}

TEST_F(SmtpTlsOptions, StartTlsUsesEhloEvenWhenEhloIsOff) {
    SmtpServer server(ServerOptions(SmtpTls::kStartTls, certs_.serverCert));
    ASSERT_TRUE(server.Start());
    PrepareSmtp(server, ZEM_TLS_STARTTLS);
    // STARTTLS is announced in the reply to EHLO, so the TLS mode has to win over this setting. A
    // HELO would bring no list of extensions to find the offer in.
    zemIntegerParam(0, ZEM_USE_EHLO, 0);
    ASSERT_EQ(zemSmtpConnect(0, "127.0.0.1", kFrom, nullptr), 0) << Log();
    ASSERT_EQ(zemSendEmail(0, "<rcpt@x.test>", nullptr, nullptr, "s", "t\n", nullptr), 0) << Log();
    EXPECT_EQ(zemClose(0), 0);
    EXPECT_EQ(server.CountMessages(), 1);
    EXPECT_FALSE(Contains(Log(), "S: HELO")) << Log();
}

// Steps channel 0 with auto-call off until it finishes or fails, counting the steps that
// leave it in the implicit-TLS handshake; bounded by time, not by a count of calls (a
// loaded machine makes a server slow).
int32_t DriveCountingHandshakeSteps(int *handshakeSteps) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int32_t rc;
    // Ends on 0 (finished), on a negative code (failed) or when the time is up. In the last case
    // the returned state is still positive, so a caller expecting 0 or a negative code fails
    // instead of hanging.
    while ((rc = zemDriver(0)) > 0 && std::chrono::steady_clock::now() < limit)
        if (rc == 108) ++*handshakeSteps;
    return rc;
}

TEST_F(SmtpTlsOptions, HandshakeStepsNeverWaitWithAutoCallOff) {
    SmtpServer server(ServerOptions(SmtpTls::kImplicit, certs_.serverCert));
    ASSERT_TRUE(server.Start());
    PrepareSmtp(server, ZEM_TLS_IMPLICIT);
    // Has to be off before the connect: zemSmtpConnect then returns 0 for an operation merely
    // begun, and the zemDriver calls carry it on.
    zemIntegerParam(0, ZEM_AUTO_CALL, 0);
    ASSERT_EQ(zemSmtpConnect(0, "127.0.0.1", kFrom, nullptr), 0);
    int handshakeSteps = 0;
    const int32_t rc = DriveCountingHandshakeSteps(&handshakeSteps);
    EXPECT_EQ(rc, 0) << Log();
    // At least one step must have returned in the middle of the handshake; a single call that ran
    // the whole handshake would leave the count at 0.
    EXPECT_GE(handshakeSteps, 1) << Log();
    // Turned on again so that zemClose runs to its end in one call, as in the other tests.
    zemIntegerParam(0, ZEM_AUTO_CALL, 1);
    EXPECT_EQ(zemClose(0), 0);
}

TEST_F(SmtpTlsOptions, SendWithAttachmentArrivesWhole) {
    SmtpServer server(ServerOptions(SmtpTls::kStartTls, certs_.serverCert, "PLAIN"));
    ASSERT_TRUE(server.Start());
    PrepareSmtp(server, ZEM_TLS_STARTTLS);
    std::string attachment = scratch_ + "/data.bin";
    std::string bytes;
    // 7919 is odd, so each run of 256 bytes holds every byte value once: 0, 239, 222 and so on.
    // The largest product, 199999 * 7919, is about 1.58 billion and fits an int; a count much
    // above 270000 would overflow.
    for (int i = 0; i < 200000; ++i) bytes += static_cast<char>((i * 7919) % 256);
    WriteFileBytes(attachment, bytes);
    ASSERT_EQ(zemSmtpConnect(0, "127.0.0.1", kFrom, nullptr), 0) << Log();
    ASSERT_EQ(zemSendEmail(0, "<rcpt@x.test>", nullptr, nullptr, "Attached", "see the file\n",
                           attachment.c_str()),
              0)
        << Log();
    EXPECT_EQ(zemClose(0), 0);
    ASSERT_EQ(server.CountMessages(), 1);
    std::string output;
    // The checker reads the message as the server stored it and compares part 2, the attachment,
    // with the file that was sent. Both the exit status and the printed findings are tested.
    int status = RunProgram({"/usr/bin/python3",
                             std::string(ZEM_TEST_SOURCE_DIR) + "/tests/e2e/smtp/check_message.py",
                             server.MessagePath(1), "--part-file", "2=" + attachment},
                            &output);
    EXPECT_EQ(status, 0) << output;
    EXPECT_TRUE(Contains(output, "file 2 equal")) << output;
    EXPECT_TRUE(Contains(output, "defects 0")) << output;
}

TEST_F(SmtpTlsOptions, ServerGoneAfterTheHandshakeIsAnErrorNotASignal) {
    SmtpServer server(ServerOptions(SmtpTls::kImplicit, certs_.serverCert));
    ASSERT_TRUE(server.Start());
    PrepareSmtp(server, ZEM_TLS_IMPLICIT);
    ASSERT_EQ(zemSmtpConnect(0, "127.0.0.1", kFrom, nullptr), 0) << Log();
    // Stops the server after a successful connect, so the client learns of it only when it next
    // uses the socket. Writing to a closed connection raises SIGPIPE by default, which would end
    // the whole test program.
    server.Stop();
    // Every operation on the dead connection fails with a code; none raises a signal.
    for (int i = 0; i < 3; ++i)
        EXPECT_LT(zemSendEmail(0, "<rcpt@x.test>", nullptr, nullptr, "s", "t\n", nullptr), 0);
    // The result is not checked, as the connection is already gone; the call only winds up the
    // channel.
    zemClose(0);
}

// Scripted servers for what a real one cannot be made to do.
class SmtpTlsPeer : public TlsTest {
protected:
    // Scripts the opening that the STARTTLS peers share. The test adds its own EHLO reply and
    // whatever follows, and starts the peer once the script is complete.
    void Begin(ScriptedPeer &peer) {
        peer.Accept().Send("220 peer ready\r\n").Expect("EHLO example.com\r\n");
    }
    // Needs a started peer, since its port is read here. Sets only the port, the mode and the CA,
    // leaving other settings, such as the shorter ZEM_RESPONSE_WAIT of the broken handshakes, as
    // the test made them.
    int32_t Connect(const ScriptedPeer &peer) {
        zemIntegerParam(0, ZEM_SMTP_PORT, peer.port());
        zemTlsMode(0, ZEM_TLS_STARTTLS);
        zemTlsParam(0, ZEM_TLS_CA_FILE, certs_.caFile.c_str());
        return zemSmtpConnect(0, "127.0.0.1", kFrom, nullptr);
    }
};

// A server that takes its time over the handshake: with auto-call off every step returns
// at once with the handshake state unchanged, until the server gives up.
TEST_F(SmtpTlsPeer, HandshakeStepsReturnWhileTheServerIsSilent) {
    ScriptedPeer peer;
    // No greeting is scripted, because with implicit TLS the client speaks first. Its ClientHello
    // gets no answer until the peer closes.
    peer.Accept().Silent(300).Close();
    peer.Start();
    zemIntegerParam(0, ZEM_SMTP_PORT, peer.port());
    zemTlsMode(0, ZEM_TLS_IMPLICIT);
    zemTlsParam(0, ZEM_TLS_CA_FILE, certs_.caFile.c_str());
    zemIntegerParam(0, ZEM_AUTO_CALL, 0);
    ASSERT_EQ(zemSmtpConnect(0, "127.0.0.1", kFrom, nullptr), 0);
    int handshakeSteps = 0;
    const int32_t rc = DriveCountingHandshakeSteps(&handshakeSteps);
    // A negative code means that the close was noticed. 0 would be a finished connect, and a
    // positive value would mean that the 20 seconds ran out.
    EXPECT_LT(rc, 0) << Log();
    EXPECT_GT(handshakeSteps, 1) << Log();
    zemIntegerParam(0, ZEM_AUTO_CALL, 1);
    EXPECT_TRUE(peer.Finish()) << peer.failures();
}

TEST_F(SmtpTlsPeer, BytesAfterTheGoAheadAreAnInjection) {
    ScriptedPeer peer;
    Begin(peer);
    // The forged lines look like an EHLO reply and share one Send with the go-ahead. A client that
    // kept them in its buffer across the handshake would read them as the encrypted reply to its
    // second EHLO and pick its log-in from them.
    peer.Send("250-peer\r\n250-AUTH PLAIN\r\n250 STARTTLS\r\n")
        .Expect("STARTTLS\r\n")
        .Send("220 go ahead\r\n250-AUTH PLAIN\r\n250 injected\r\n")
        .WaitClose();
    peer.Start();
    EXPECT_EQ(Connect(peer), ZEM_TLS_INJECTION) << Log();
    EXPECT_TRUE(peer.Finish()) << peer.failures();
    // The client never began the handshake: no ClientHello, nothing after STARTTLS.
    std::string received = peer.received();
    EXPECT_TRUE(received.ends_with("STARTTLS\r\n")) << received;
    char text[128];
    zemErrorText(0, ZEM_TLS_INJECTION, text, sizeof text);
    EXPECT_STREQ(text, "Data received before the TLS handshake.");
}

struct BrokenHandshakeCase {
    const char *name;
    bool answers;       // the peer answers the ClientHello with bytes that are not TLS
    int32_t expected;
};

class SmtpTlsBrokenHandshake : public SmtpTlsPeer,
                               public ::testing::WithParamInterface<BrokenHandshakeCase> {};

TEST_P(SmtpTlsBrokenHandshake, EndsWithItsCodeAndSendsNothingMore) {
    const BrokenHandshakeCase &c = GetParam();
    // Shortens the wait for the Silent row, which ends only when this time-out expires.
    zemIntegerParam(0, ZEM_RESPONSE_WAIT, 500);
    ScriptedPeer peer;
    Begin(peer);
    peer.Send("250-peer\r\n250 STARTTLS\r\n").Expect("STARTTLS\r\n").Send("220 go ahead\r\n");
    // The Drain separates these bytes from the go-ahead. Arriving together with it, they would
    // count as ZEM_TLS_INJECTION and not as a failed handshake.
    if (c.answers) peer.Drain(200).Send("250 this is no TLS record\r\n");
    peer.WaitClose();
    peer.Start();
    EXPECT_EQ(Connect(peer), c.expected) << Log();
    EXPECT_TRUE(peer.Finish()) << peer.failures();
    EXPECT_FALSE(Contains(peer.received(), "AUTH")) << peer.received();
}

INSTANTIATE_TEST_SUITE_P(
    Handshakes, SmtpTlsBrokenHandshake,
    ::testing::Values(BrokenHandshakeCase{"NotTls", true, ZEM_TLS_HANDSHAKE},
                      BrokenHandshakeCase{"Silent", false, ZEM_TIMED_OUT}),
    [](const ::testing::TestParamInfo<BrokenHandshakeCase> &info) { return info.param.name; });

struct RefusalCase {
    const char *name;
    const char *ehlo;
    const char *startTlsReply;  // null: STARTTLS is never sent
};

class SmtpTlsRefusal : public SmtpTlsPeer, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(SmtpTlsRefusal, NoUpgradeMeansNoLogin) {
    const RefusalCase &c = GetParam();
    ScriptedPeer peer;
    Begin(peer);
    peer.Send(c.ehlo);
    // Without a reply in the row the script goes straight from the EHLO answer to waiting for the
    // client to close.
    if (c.startTlsReply != nullptr) peer.Expect("STARTTLS\r\n").Send(c.startTlsReply);
    peer.WaitClose();
    peer.Start();
    // A missing offer and a refused STARTTLS give the same code, so a caller sees one result
    // whenever the upgrade cannot be had.
    EXPECT_EQ(Connect(peer), ZEM_TLS_NOT_OFFERED) << Log();
    EXPECT_TRUE(peer.Finish()) << peer.failures();
    EXPECT_FALSE(Contains(peer.received(), "AUTH")) << peer.received();
    // Rules out falling back to sending the message without TLS.
    EXPECT_FALSE(Contains(peer.received(), "MAIL")) << peer.received();
}

// The offer must be a whole keyword at the start of a line: STARTTLSX and a STARTTLS among the
// AUTH parameters do not count. Case does not matter, so "starttls" does lead to the command. Only
// 220 is a go-ahead, hence the 250 row is a refusal too.
INSTANTIATE_TEST_SUITE_P(
    Refusals, SmtpTlsRefusal,
    ::testing::Values(
        RefusalCase{"NotInEhlo", "250-peer\r\n250-AUTH PLAIN\r\n250 STARTTLSX\r\n", nullptr},
        RefusalCase{"OnlyAsParameter", "250-peer\r\n250 AUTH PLAIN STARTTLS\r\n", nullptr},
        RefusalCase{"Refused454", "250-peer\r\n250 STARTTLS\r\n", "454 TLS not available\r\n"},
        RefusalCase{"Refused501", "250-peer\r\n250 starttls\r\n", "501 syntax error\r\n"},
        RefusalCase{"Accepted250", "250-peer\r\n250 STARTTLS\r\n", "250 ok\r\n"}),
    [](const ::testing::TestParamInfo<RefusalCase> &info) { return info.param.name; });

TEST_F(SmtpTlsOptions, CommandLineSendsThroughStartTls) {
    SmtpServer server(ServerOptions(SmtpTls::kStartTls, certs_.serverCert, "LOGIN"));
    ASSERT_TRUE(server.Start());
    // The tool is given the variable's name, which keeps the password itself out of its argument
    // list.
    setenv("ZEM_TLS_TEST_PASSWORD", "secret", 1);
    std::string tool = std::string(ZEM_TEST_BINARY_DIR) + "/zem";
    std::vector<std::string> args = {tool, "send", "--server",
                                     "127.0.0.1:" + std::to_string(server.port()),
                                     "--from", "<sender@example.com>", "--to", "<rcpt@x.test>",
                                     "--subject", "cli", "--text", "hello", "--user", "zem",
                                     "--password-env", "ZEM_TLS_TEST_PASSWORD", "--quiet",
                                     "--timeout", "3", "--tls", "starttls"};
    std::string output;
    // Without the CA the system's store refuses the private certificate: EX_NOPERM, and
    // the tool points at --ca-file.
    EXPECT_EQ(RunProgram(args, &output), 77) << output;
    EXPECT_NE(output.find("-76"), std::string::npos) << output;
    EXPECT_NE(output.find("--ca-file"), std::string::npos) << output;
    args.insert(args.end(), {"--ca-file", certs_.caFile});
    EXPECT_EQ(RunProgram(args, &output), 0) << output;
    // Still one message after two runs: the run with the refused certificate delivered nothing.
    EXPECT_EQ(server.CountMessages(), 1);
    args.back() = "bogus";
    // The arguments now end in --tls, starttls, --ca-file and the path. The last was just
    // replaced, and the third from the end is the TLS mode, so "sometimes" becomes the value of
    // --tls. Arguments appended later would shift this index.
    args[args.size() - 3] = "sometimes";
    EXPECT_EQ(RunProgram(args, &output), 64) << output;  // EX_USAGE
}

// A plain TEST without the fixture, because the first two checks need the library while it is not
// attached.
TEST(TlsExports, ArgumentChecks) {
    EXPECT_EQ(zemTlsMode(0, ZEM_TLS_STARTTLS), ZEM_NOT_ATTACHED);
    EXPECT_EQ(zemTlsParam(0, ZEM_TLS_CA_FILE, "x"), ZEM_NOT_ATTACHED);
    // Two channels are attached, 0 and 1, so 2 is the first number out of range and 1 is the one
    // used for the valid calls.
    ASSERT_EQ(zemAttach(2), 1);
    EXPECT_EQ(zemTlsMode(2, ZEM_TLS_STARTTLS), ZEM_BAD_CHANNEL);
    EXPECT_EQ(zemTlsParam(-1, ZEM_TLS_CA_FILE, "x"), ZEM_BAD_CHANNEL);
    for (int32_t mode : {ZEM_TLS_OFF, ZEM_TLS_STARTTLS, ZEM_TLS_IMPLICIT})
        EXPECT_EQ(zemTlsMode(1, mode), 1) << mode;
    for (int32_t mode : {-1, 3, 1000}) EXPECT_EQ(zemTlsMode(1, mode), -1) << mode;
    for (int32_t code : {ZEM_TLS_CA_FILE, ZEM_TLS_CA_DIR, ZEM_TLS_VERIFY_NAME}) {
        EXPECT_EQ(zemTlsParam(1, code, "name"), 1) << code;
        EXPECT_EQ(zemTlsParam(1, code, nullptr), ZEM_NULL_POINTER) << code;
    }
    EXPECT_EQ(zemTlsParam(1, ZEM_TLS_NO_VERIFY, nullptr), 1);
    for (int32_t code : {0, 5, -1}) EXPECT_EQ(zemTlsParam(1, code, "x"), -1) << code;
    // A path longer than the bound is cut, never written past the record's array.
    EXPECT_EQ(zemTlsParam(1, ZEM_TLS_CA_FILE, std::string(5000, 'a').c_str()), 1);
    struct {
        int32_t code;
        const char *text;
    } texts[] = {{ZEM_TLS_NOT_OFFERED, "Server does not offer TLS."},
                 {ZEM_TLS_HANDSHAKE, "TLS handshake failed."},
                 {ZEM_TLS_UNTRUSTED, "Server certificate is not trusted."},
                 {ZEM_TLS_NAME_MISMATCH, "Server certificate does not match the server name."},
                 {ZEM_TLS_INJECTION, "Data received before the TLS handshake."}};
    for (const auto &row : texts) {
        char text[128];
        zemErrorText(0, row.code, text, sizeof text);
        EXPECT_STREQ(text, row.text) << row.code;
    }
    // Detaches the library again, so a later test can attach it with its own number of channels.
    zemRelease();
}

// A TLS server that ends its stream with close_notify in the middle of a reply line and
// keeps the TCP connection open: the library must take that as the end of the connection
// at once, as it takes a TCP close, not wait for the rest of the line until the time-out.
class CloseNotifyPeer {
public:
    explicit CloseNotifyPeer(const TlsCertificates &certs) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        // The zeroed port makes the system choose a free one, which getsockname reads back below.
        // Parallel test runs therefore do not compete for a fixed port.
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address);
        // Listening starts before the constructor returns, so a client may connect at once and is
        // queued until the thread accepts it.
        listen(listener_, 1);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length);
        port_ = ntohs(address.sin_port);
        context_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(context_, certs.serverCert.c_str());
        SSL_CTX_use_PrivateKey_file(context_, certs.serverKey.c_str(), SSL_FILETYPE_PEM);
        // Started last, because Serve uses the listener and the context. The thread keeps a
        // pointer to this object, which has to stay in place until the join.
        thread_ = std::thread([this] { Serve(); });
    }
    ~CloseNotifyPeer() {
        // Joins before the context and the listener are released, since Serve may still be using
        // them.
        Finish();
        SSL_CTX_free(context_);
        close(listener_);
    }
    uint16_t port() const { return port_; }
    void Finish() {
        // The joinable check lets the test call Finish and the destructor call it again.
        if (thread_.joinable()) thread_.join();
    }
    // The client closed while the peer still held the TCP connection open.
    bool clientClosedFirst() const { return clientClosedFirst_; }

private:
    void Serve() {
        pollfd wait{listener_, POLLIN, 0};
        // Bounded so that the join in Finish cannot hang when no client ever connects.
        if (poll(&wait, 1, 5000) != 1) return;
        int connection = accept(listener_, nullptr, nullptr);
        SSL *ssl = SSL_new(context_);
        SSL_set_fd(ssl, connection);
        if (SSL_accept(ssl) == 1) {
            const char partial[] = "220-half a line";
            // Leaves out the terminating zero. The text lacks its line end, and the dash after 220
            // announces further lines, so the client is left inside an unfinished reply.
            SSL_write(ssl, partial, sizeof partial - 1);
            SSL_shutdown(ssl);  // close_notify; the TCP connection stays open
            // Until the client closes (its close_notify may come first), at most 4 s; the
            // client's reply time-out is 8 s.
            auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(4);
            pollfd gone{connection, POLLIN, 0};
            char bytes[256];
            // Short polls of 100 ms let the loop look at the time limit regularly. A poll that
            // times out returns 0 and the loop goes on; only an error ends it early.
            while (std::chrono::steady_clock::now() < limit && poll(&gone, 1, 100) >= 0) {
                // Reads the raw socket below TLS. Positive counts are the client's last TLS bytes
                // and are dropped; 0 is an orderly TCP close and a negative result a broken
                // connection, and both count as the client having gone.
                if ((gone.revents & POLLIN) != 0 && recv(connection, bytes, sizeof bytes, 0) <= 0) {
                    clientClosedFirst_ = true;
                    break;
                }
            }
        }
        SSL_free(ssl);
        // SSL_free does not close a descriptor set with SSL_set_fd, so the socket needs its own
        // close.
        close(connection);
    }

    int listener_ = -1;
    uint16_t port_ = 0;
    SSL_CTX *context_ = nullptr;
    // Written by the serving thread without a lock, so it may be read only after Finish has joined
    // that thread.
    bool clientClosedFirst_ = false;
    std::thread thread_;
};

TEST_F(TlsTest, CloseNotifyInTheMiddleOfALineEndsTheConnection) {
    CloseNotifyPeer peer(certs_);
    zemIntegerParam(0, ZEM_SMTP_PORT, peer.port());
    // Longer than the 4 seconds for which the peer holds the connection, so the client's own
    // time-out cannot be what closes it first.
    zemIntegerParam(0, ZEM_RESPONSE_WAIT, 8000);
    zemTlsMode(0, ZEM_TLS_IMPLICIT);
    zemTlsParam(0, ZEM_TLS_CA_FILE, certs_.caFile.c_str());
    EXPECT_EQ(zemSmtpConnect(0, "127.0.0.1", kFrom, nullptr), ZEM_LINK_CLOSED) << Log();
    peer.Finish();
    // The return code alone is not enough: a client that ignored close_notify would also report
    // ZEM_LINK_CLOSED once the peer gave up after 4 seconds and closed TCP. The flag tells the two
    // apart.
    EXPECT_TRUE(peer.clientClosedFirst()) << "the client waited for the TCP close";
}

}  // namespace
}  // namespace zemtest
