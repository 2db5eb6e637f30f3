// Connects through a proxy (ZEM_PROXY): a POP3 session with the test Dovecot and a send to
// the test aiosmtpd through Dante (SOCKS5, RFC 1928, without and with the user name and
// password of RFC 1929) and through tinyproxy (HTTP CONNECT, RFC 9110 section 9.3.6), each
// proxy started here on a loopback port with its own configuration; scripted proxies for
// what a real one does not show at will (a refusal, a close mid-handshake, silence).
//
// Dante checks a user name and password against the system's accounts and resolves names
// through the system's hosts file. It runs in a mount namespace of its own where a passwd,
// a shadow and a hosts file of the test lie over the system's: nothing of the system
// changes, and the mail server's name is one only the proxy can resolve.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/channel.h"
#include "engine/states.h"
#include "support/dovecot.h"
#include "support/fault_env.h"
#include "support/peer.h"
#include "support/smtp_server.h"
#include "support/tls_certs.h"
#include "zem.h"

namespace zemtest {
namespace {

using Clock = std::chrono::steady_clock;

// A name the test's hosts file gives the proxy: the library's own look-up never finds it.
constexpr const char *kProxyOnlyName = "mail.zem-proxy.test";
// StartDante() appends this account to its copies of the passwd and shadow files. A name the
// system's passwd already holds would not do: a look-up takes the first matching entry, which is
// the system's.
constexpr const char *kProxyUser = "zemproxy";
// The space, ':', '@' and '%' have a meaning of their own in a URL or are not allowed there, so a
// log-in with this password succeeds only when the escapes of the URL are undone before it is
// sent.
constexpr const char *kProxyPassword = "pr0xy s3cret:@%";
// kProxyPassword with its special characters escaped: space is %20, ':' is %3A, '@' is %40 and '%'
// is %25. The two must change together: the URL carries this form, while Dante checks against a
// hash of the other.
constexpr const char *kProxyPasswordEscaped = "pr0xy%20s3cret%3A%40%25";
constexpr int32_t kWaitMs = 5000;

// A daemon of the test in a process group of its own, stopped with its children.
class Daemon {
public:
    // A test that returns early on a failed assertion still takes its daemon down; after an
    // explicit Stop() this does nothing.
    ~Daemon() { Stop(); }

    // Runs argv (argv[0] looked up on PATH), its output into `logFile`; true once
    // 127.0.0.1:port accepts connections (within 10 s).
    bool Start(const std::vector<std::string> &argv, const std::string &logFile, int port) {
        // The child makes itself a group leader, redirects its output and becomes the program; the
        // parent alternates between probing the port and checking that the child still lives.
        pid_ = fork();
        if (pid_ == 0) {
            // Both sides of the fork set the group, since either may run first: Stop() signals the
            // group -pid_, which must exist by then. Once the child has called execvp the parent's
            // call fails, which does no harm because the child has already made the group.
            setpgid(0, 0);
            FILE *out = freopen(logFile.c_str(), "w", stdout);
            // Standard error joins the same file, so a daemon's complaint about its configuration
            // shows up in the text the tests print when Start() is false.
            if (out != nullptr) dup2(fileno(out), 2);
            std::vector<char *> args;
            for (const std::string &arg : argv) args.push_back(const_cast<char *>(arg.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            // Reached only when execvp fails. _exit skips the exit handlers and the stdio buffers
            // copied from the test process, which would otherwise run or be written a second time.
            _exit(127);
        }
        if (pid_ < 0) return false;
        setpgid(pid_, pid_);
        // 200 rounds with a sleep of 50 ms make the 10 s; the time the probes themselves take
        // comes on top.
        for (int i = 0; i < 200; ++i) {
            if (PortAccepts("127.0.0.1", port)) return true;
            int status = 0;
            // The child ended before it listened, for instance on a bad configuration. It has been
            // reaped here, so pid_ is cleared: its number may be given to another process, which
            // Stop() must not signal.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // The daemon runs but does not accept. pid_ stays set, so that Stop() or the destructor
        // still ends it.
        return false;
    }

    // Asks the group to end with SIGTERM, waits up to 100 times 20 ms, about 2 s, and then kills
    // it. The wait is for the direct child alone, as only that one is this process's to reap.
    void Stop() {
        // This guard also keeps the negation below harmless: with pid_ at -1, kill(-pid_) would
        // signal process 1, and with 0 the test's own group.
        if (pid_ <= 0) return;
        kill(-pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    // Above 0 from a successful fork until the child is reaped; -1 means there is nothing to stop.
    pid_t pid_ = -1;
};

// Whether a mount namespace can be made here (root, and a container that allows it).
bool NamespacesWork() {
    std::string output;
    // Tries the same unshare -m that StartDante() relies on, with a program that does nothing, so
    // that a refusal is found before a test depends on it.
    return RunProgram({"/usr/bin/unshare", "-m", "/bin/true"}, &output, 10000) == 0;
}

// The two mail servers and the namespace check are shared by the whole suite, as they are costly
// to repeat; the proxies, the scratch directory and the log belong to a single test. Tests that
// use Dante adapt to namespaces_, by a server address in place of the name or by a skip.
class ProxyTest : public ::testing::Test {
protected:
    // A server that does not start leaves its pointer null, and the assertions at the head of
    // SetUp() then fail each test with the reason instead of letting it use a dead server.
    static void SetUpTestSuite() {
        dovecot_ = new DovecotServer;
        if (!dovecot_->Start()) {
            delete dovecot_;
            dovecot_ = nullptr;
        }
        smtp_ = new SmtpServer;
        if (!smtp_->Start()) {
            delete smtp_;
            smtp_ = nullptr;
        }
        namespaces_ = NamespacesWork();
    }
    static void TearDownTestSuite() {
        delete dovecot_;
        dovecot_ = nullptr;
        delete smtp_;
        smtp_ = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(dovecot_, nullptr) << "Dovecot did not start";
        ASSERT_NE(smtp_, nullptr) << "aiosmtpd did not start";
        // The mailbox outlives a test, and ExpectPop3Session() counts on finding it empty.
        dovecot_->ClearMailbox();
        ASSERT_EQ(zemAttach(2), 1);
        QuickSettings(kWaitMs);
        zemIntegerParam(0, ZEM_USE_APOP, 0);
        scratch_ = MakeScratchDir("proxy");
        ASSERT_FALSE(scratch_.empty());
        log_ = scratch_ + "/channel.log";
        ASSERT_GT(zemStringParam(0, ZEM_LOG_FILE, log_.c_str()), 0);
    }
    // The channel is aborted and the library released before the proxies go, so no session is left
    // to run into a vanished proxy. The proxies stop before the scratch directory is removed,
    // since their configuration and logs lie in it; after a failure it is kept for reading.
    void TearDown() override {
        zemAbort(0);
        zemRelease();
        dante_.Stop();
        tinyproxy_.Stop();
        if (!HasFailure()) RemoveTree(scratch_);
    }

    // Dante on a free port, with `method` (none, username) for its clients; in its own
    // namespace when one can be made. False when it did not start.
    bool StartDante(const std::string &method) {
        const int port = FreeLoopbackPort();
        const std::string config = scratch_ + "/danted.conf";
        // The user.* lines are written for root alone, where Dante can change its identity: it
        // keeps root for privileged work and is nobody otherwise. The pass rules admit loopback
        // clients and leave the destination open, so a refusal in these tests comes from the
        // method or from the server's port.
        WriteFileBytes(config, "logoutput: " + scratch_ + "/danted.log\n"
                               "internal: 127.0.0.1 port = " + std::to_string(port) + "\n"
                               "external: 127.0.0.1\n"
                               "clientmethod: none\n"
                               "socksmethod: " + method + "\n" +
                               (geteuid() == 0 ? "user.privileged: root\nuser.unprivileged: nobody\n" : "") +
                               "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                               "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n");
        std::vector<std::string> argv{"danted", "-f", config, "-N", "1"};
        if (namespaces_) {
            WriteFileBytes(scratch_ + "/hosts", "127.0.0.1 localhost " + std::string(kProxyOnlyName) + "\n");
            // The system's entries stay in front because Dante, started as root, still has to find
            // root and nobody, which its configuration names. The "x" sends the password check to
            // the shadow file.
            WriteFileBytes(scratch_ + "/passwd", ReadFile("/etc/passwd") + kProxyUser +
                                                     ":x:64999:64999::/nonexistent:/usr/sbin/nologin\n");
            std::string hash;
            // Makes a salted SHA-512 crypt hash, the form a shadow entry holds. The line end
            // openssl prints is cut off below, as it would split the entry in two.
            RunProgram({"/usr/bin/openssl", "passwd", "-6", kProxyPassword}, &hash);
            while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
            WriteFileBytes(scratch_ + "/shadow", ReadFile("/etc/shadow") + kProxyUser + ":" + hash + ":19000:0:99999:7:::\n");
            // Each && lets the next step run only if the mount before it worked, so a failed mount
            // ends the shell and Start() returns false rather than running Dante on the system's
            // files. The exec replaces the shell, which keeps the process Daemon watches and stops
            // the same one that is Dante.
            const std::string mounts = "mount --bind " + scratch_ + "/hosts /etc/hosts && mount --bind " + scratch_ +
                                       "/passwd /etc/passwd && mount --bind " + scratch_ +
                                       "/shadow /etc/shadow && exec danted -f " + config + " -N 1";
            argv = {"unshare", "-m", "/bin/sh", "-c", mounts};
        }
        // Holds no user or password; the log-in test puts them in after the scheme.
        danteUrl_ = "socks5://127.0.0.1:" + std::to_string(port);
        return dante_.Start(argv, scratch_ + "/danted.out", port);
    }

    // tinyproxy on a free port that lets CONNECT through to the test servers' ports (and
    // `extraPort`) only.
    bool StartTinyproxy(int extraPort = 0) {
        const int port = FreeLoopbackPort();
        const std::string config = scratch_ + "/tinyproxy.conf";
        // The ConnectPort lines are what the refusal test leans on: once one is given, tinyproxy
        // answers CONNECT to a port not listed with 403. A test with a server of its own must
        // therefore pass that port in as extraPort.
        WriteFileBytes(config, "Port " + std::to_string(port) + "\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\n" +
                                   "ConnectPort " + std::to_string(dovecot_->Port()) + "\nConnectPort " +
                                   std::to_string(smtp_->port()) + "\nMaxClients 8\n" +
                                   (extraPort != 0 ? "ConnectPort " + std::to_string(extraPort) + "\n" : "") +
                                   (geteuid() == 0 ? "User nobody\nGroup nogroup\n" : ""));
        tinyproxyUrl_ = "http://127.0.0.1:" + std::to_string(port);
        return tinyproxy_.Start({"tinyproxy", "-d", "-c", config}, scratch_ + "/tinyproxy.out", port);
    }

    // The name the mail servers are reached by through Dante.
    const char *DanteServerName() const { return namespaces_ ? kProxyOnlyName : "127.0.0.1"; }

    // Returns the code instead of asserting on it, so that it serves both the sessions that must
    // work and the log-ins that must be refused.
    int32_t Pop3Connect(const char *server) {
        zemIntegerParam(0, ZEM_POP3_PORT, dovecot_->Port());
        return zemPop3Connect(0, server, DovecotServer::kUser, DovecotServer::kPassword);
    }

    // A POP3 session: two messages counted, the first downloaded as the server holds it.
    void ExpectPop3Session(const char *server) {
        // The count of 2 below holds only on an empty mailbox, so a test may call this once and
        // must not add messages before it. A failed ASSERT here leaves this helper, not the test
        // that called it.
        ASSERT_NE(dovecot_->AddMessage("Subject: one\n\nthrough the proxy\n"), "");
        ASSERT_NE(dovecot_->AddMessage("Subject: two\n\nsecond\n"), "");
        const int32_t rc = Pop3Connect(server);
        ASSERT_EQ(rc, 0) << ErrorText(rc) << Log();
        EXPECT_EQ(zemGetEmailCount(0), 2);
        zemIntegerParam(0, ZEM_DECODER_STATE, 1);
        ASSERT_EQ(zemGetEmailFile(0, 1, "one.eml", scratch_.c_str(), scratch_.c_str()), 0);
        EXPECT_NE(ReadFile(scratch_ + "/one.eml").find("through the proxy"), std::string::npos);
        EXPECT_EQ(zemClose(0), 0);
    }

    // A send to aiosmtpd: stored as sent.
    void ExpectSmtpSend(const char *server) {
        // The SMTP server keeps its messages from one test to the next, so the check is relative:
        // with 3 stored before, there must be 4 afterwards and the new one is Message(4).
        const int before = smtp_->CountMessages();
        zemIntegerParam(0, ZEM_SMTP_PORT, smtp_->port());
        ASSERT_EQ(zemSmtpConnect(0, server, "<sender@example.com>", nullptr), 0) << Log();
        ASSERT_EQ(zemSendEmail(0, "<rcpt@example.com>", nullptr, nullptr, "Proxied", "sent through the proxy", nullptr), 0)
            << Log();
        EXPECT_EQ(zemClose(0), 0);
        ASSERT_EQ(smtp_->CountMessages(), before + 1);
        EXPECT_NE(smtp_->Message(before + 1).find("sent through the proxy"), std::string::npos);
    }

    // Reads the file anew at each call, so the text covers everything the test has logged up to
    // that moment, earlier sessions included.
    std::string Log() const { return ReadFile(log_); }
    static std::string ErrorText(int32_t code) {
        char text[512] = {};
        zemErrorText(0, code, text, sizeof text);
        return text;
    }

    // Null when the server did not start; owned by the suite and deleted in TearDownTestSuite().
    static DovecotServer *dovecot_;
    static SmtpServer *smtp_;
    static bool namespaces_;
    std::string scratch_;
    std::string log_;
    // Members rather than locals, so that TearDown() can stop them after the library has let go of
    // its connections.
    Daemon dante_;
    Daemon tinyproxy_;
    std::string danteUrl_;
    std::string tinyproxyUrl_;
};

DovecotServer *ProxyTest::dovecot_ = nullptr;
SmtpServer *ProxyTest::smtp_ = nullptr;
bool ProxyTest::namespaces_ = false;

// With a namespace the server goes by kProxyOnlyName, which stands only in the hosts file laid
// over Dante's. A session that works therefore shows that the name itself was handed to the proxy
// and not looked up on this side.
TEST_F(ProxyTest, Socks5WithoutUserCarriesPop3AndSmtpAndTheProxyResolvesTheName) {
    ASSERT_TRUE(StartDante("none")) << ReadFile(scratch_ + "/danted.out");
    ASSERT_EQ(zemStringParam(0, ZEM_PROXY, danteUrl_.c_str()), 1);
    ExpectPop3Session(DanteServerName());
    ExpectSmtpSend(DanteServerName());
    const std::string log = Log();
    EXPECT_NE(log.find("Proxy: SOCKS5 connected"), std::string::npos) << log;
    // Comes last because the session and the send are already checked by then; the skip reports
    // just that the resolving of the name was not.
    if (!namespaces_) GTEST_SKIP() << "no mount namespace here: the server went by address, not by a name only the proxy knows";
}

TEST_F(ProxyTest, Socks5UserAndPasswordLogInAndAWrongPasswordIsRefused) {
    if (!namespaces_) GTEST_SKIP() << "no mount namespace here: Dante's user accounts are the system's";
    ASSERT_TRUE(StartDante("username")) << ReadFile(scratch_ + "/danted.out");
    const std::string url = "socks5://" + std::string(kProxyUser) + ":" + kProxyPasswordEscaped + "@" +
                            danteUrl_.substr(std::string("socks5://").size());
    ASSERT_EQ(zemStringParam(0, ZEM_PROXY, url.c_str()), 1);
    ExpectPop3Session(kProxyOnlyName);
    ExpectSmtpSend(kProxyOnlyName);

    const std::string wrong = "socks5://" + std::string(kProxyUser) + ":wrong-one@" +
                              danteUrl_.substr(std::string("socks5://").size());
    ASSERT_EQ(zemStringParam(0, ZEM_PROXY, wrong.c_str()), 1);
    const int32_t rc = Pop3Connect(kProxyOnlyName);
    EXPECT_EQ(rc, ZEM_PROXY_AUTH);
    EXPECT_NE(ErrorText(rc).find("status"), std::string::npos) << ErrorText(rc);
    // One log covers the good and the refused log-ins, so it is searched for the password as sent,
    // as written in the URL, and for the wrong one. The masked URL must be there too, which shows
    // that the proxy was logged with its credentials replaced and not simply left out.
    const std::string log = Log();
    for (const char *secret : {kProxyPassword, kProxyPasswordEscaped, "wrong-one"})
        EXPECT_EQ(log.find(secret), std::string::npos) << "the log shows " << secret;
    EXPECT_NE(log.find("socks5://********@127.0.0.1"), std::string::npos) << log;
}

TEST_F(ProxyTest, Socks5ProxyThatCannotReachTheServerSaysWhy) {
    ASSERT_TRUE(StartDante("none")) << ReadFile(scratch_ + "/danted.out");
    ASSERT_EQ(zemStringParam(0, ZEM_PROXY, danteUrl_.c_str()), 1);
    // With no listener on that port Dante's own connect is refused, which it passes on as SOCKS5
    // reply 5. The user and password below are never used, as no POP3 session begins.
    zemIntegerParam(0, ZEM_POP3_PORT, ScriptedPeer::UnusedPort());
    const int32_t rc = zemPop3Connect(0, "127.0.0.1", "u", "p");
    EXPECT_EQ(rc, ZEM_PROXY_REFUSED);
    EXPECT_EQ(ErrorText(rc), "The proxy did not connect to the server. (SOCKS5 reply 5: connection refused)");
}

TEST_F(ProxyTest, HttpConnectCarriesPop3AndSmtpAndAForbiddenPortIsRefused) {
    ASSERT_TRUE(StartTinyproxy()) << ReadFile(scratch_ + "/tinyproxy.out");
    ASSERT_EQ(zemStringParam(0, ZEM_PROXY, tinyproxyUrl_.c_str()), 1);
    ExpectPop3Session("127.0.0.1");
    ExpectSmtpSend("127.0.0.1");
    EXPECT_NE(Log().find("S: CONNECT 127.0.0.1:"), std::string::npos);

    // tinyproxy lets CONNECT through to its ConnectPort list only.
    zemIntegerParam(0, ZEM_SMTP_PORT, ScriptedPeer::UnusedPort());
    // The port is unused as well as unlisted, so the 403 checked below is what tells the proxy's
    // own rule from a server that did not answer.
    const int32_t rc = zemSmtpConnect(0, "127.0.0.1", "<sender@example.com>", nullptr);
    EXPECT_EQ(rc, ZEM_PROXY_REFUSED);
    EXPECT_NE(ErrorText(rc).find("HTTP/1.1 403"), std::string::npos) << ErrorText(rc);
}

TEST_F(ProxyTest, AUrlThatDoesNotParseFailsAtOnceAndKeepsTheSetting) {
    ASSERT_TRUE(StartTinyproxy());
    ASSERT_EQ(zemStringParam(0, ZEM_PROXY, tinyproxyUrl_.c_str()), 1);
    // In order: no port, a scheme that is neither socks5 nor http, an escaped line feed in the
    // password, and credentials in an http URL, a form the error text below does not offer.
    for (const char *url : {"socks5://h", "ftp://h:21", "socks5://u:p%0a@h:1", "http://u:p@h:3128"})
        EXPECT_EQ(zemStringParam(0, ZEM_PROXY, url), ZEM_BAD_PROXY) << url;
    EXPECT_EQ(ErrorText(ZEM_BAD_PROXY), "The proxy URL is not socks5://[user:password@]host:port or http://host:port.");
    ExpectPop3Session("127.0.0.1");
    // "" connects directly again.
    ASSERT_EQ(zemStringParam(0, ZEM_PROXY, ""), 1);
    ASSERT_EQ(Pop3Connect("127.0.0.1"), 0);
    EXPECT_EQ(zemClose(0), 0);
}

// TLS runs end to end through the tunnel: implicit TLS through Dante, STLS through
// tinyproxy, each verified against the server's name, never the proxy's.
TEST_F(ProxyTest, TlsThroughTheTunnelIsVerifiedAgainstTheServersName) {
    const TlsCertificates &certs = TestCertificates();
    ASSERT_TRUE(certs.ok);
    // A second Dovecot, since the shared one has no TLS switched on. Its port is not in
    // tinyproxy's usual list and is passed to StartTinyproxy() below; Dante has no such list.
    DovecotServer tls;
    tls.EnableTls(certs.serverCert, certs.serverKey);
    ASSERT_TRUE(tls.Start()) << tls.Log();
    ASSERT_NE(tls.AddMessage("Subject: sealed\n\nover TLS\n"), "");
    ASSERT_TRUE(StartDante("none")) << ReadFile(scratch_ + "/danted.out");
    ASSERT_TRUE(StartTinyproxy(tls.Port()));
    zemTlsParam(0, ZEM_TLS_CA_FILE, certs.caFile.c_str());

    // STLS starts on the plain POP3 port and implicit TLS has a port of its own, hence Port() in
    // one row and TlsPort() in the other. Both proxies must be running by now, because the rows
    // copy their URLs.
    const struct {
        std::string proxy;
        int32_t mode;
        int port;
    } rows[] = {{danteUrl_, ZEM_TLS_IMPLICIT, tls.TlsPort()}, {tinyproxyUrl_, ZEM_TLS_STARTTLS, tls.Port()}};
    for (const auto &row : rows) {
        ASSERT_EQ(zemStringParam(0, ZEM_PROXY, row.proxy.c_str()), 1);
        zemTlsMode(0, row.mode);
        zemIntegerParam(0, ZEM_POP3_PORT, row.port);
        const int32_t rc = zemPop3Connect(0, "127.0.0.1", DovecotServer::kUser, DovecotServer::kPassword);
        ASSERT_EQ(rc, 0) << row.proxy << ": " << ErrorText(rc) << Log();
        EXPECT_EQ(zemGetEmailCount(0), 1);
        EXPECT_EQ(zemClose(0), 0);
    }
    EXPECT_NE(Log().find("TLS: TLSv1."), std::string::npos);

    // The certificate names 127.0.0.1, the proxy's address, but not the server's name.
    if (!namespaces_) GTEST_SKIP() << "no mount namespace here: no name that only the proxy resolves";
    ASSERT_EQ(zemStringParam(0, ZEM_PROXY, danteUrl_.c_str()), 1);
    zemTlsMode(0, ZEM_TLS_IMPLICIT);
    zemIntegerParam(0, ZEM_POP3_PORT, tls.TlsPort());
    EXPECT_EQ(zemPop3Connect(0, kProxyOnlyName, DovecotServer::kUser, DovecotServer::kPassword), ZEM_TLS_NAME_MISMATCH);
}

// The tool: --proxy, and an account's proxy key, which with credentials in it asks for a
// file closed to others as a password does.
TEST_F(ProxyTest, TheToolConnectsThroughTheProxyOfItsOptionOrItsAccount) {
    ASSERT_TRUE(StartTinyproxy());
    ASSERT_NE(dovecot_->AddMessage("Subject: one\n\nx\n"), "");
    const std::string tool = std::string(ZEM_TEST_BINARY_DIR) + "/zem";
    const std::string server = "127.0.0.1:" + std::to_string(dovecot_->Port());
    // Handed to /usr/bin/env, which sets the variable for the tool; --password-env then names the
    // variable to read.
    const std::string password = "ZEMPW=" + std::string(DovecotServer::kPassword);
    std::string output;
    EXPECT_EQ(RunProgram({"/usr/bin/env", password, tool, "pop3", "--server", server, "--user", DovecotServer::kUser,
                          "--password-env", "ZEMPW", "--proxy", tinyproxyUrl_, "-v", "count"},
                         &output),
              0)
        << output;
    EXPECT_NE(output.find("CONNECT " + server + " HTTP/1.1"), std::string::npos) << output;
    EXPECT_EQ(RunProgram({"/usr/bin/env", password, tool, "pop3", "--server", server, "--user", DovecotServer::kUser,
                          "--password-env", "ZEMPW", "--proxy", "socks5://nowhere", "count"},
                         &output),
              64)
        << output;
    EXPECT_NE(output.find("bad proxy"), std::string::npos) << output;
    // A proxy that cannot be reached is named as the one that failed.
    const std::string nowhere = "socks5://127.0.0.1:" + std::to_string(ScriptedPeer::UnusedPort());
    EXPECT_EQ(RunProgram({"/usr/bin/env", password, tool, "pop3", "--server", server, "--user", DovecotServer::kUser,
                          "--password-env", "ZEMPW", "--proxy", nowhere, "count"},
                         &output),
              75)
        << output;
    EXPECT_NE(output.find("port " + std::to_string(dovecot_->Port()) + " through the proxy: error -36"), std::string::npos)
        << output;

    const std::string config = scratch_ + "/config";
    WriteFileBytes(config, "account box\npop3-host " + server + "\nuser " + DovecotServer::kUser + "\npassword " +
                               DovecotServer::kPassword + "\nproxy " + tinyproxyUrl_ + "\n");
    // The file holds the mailbox password here, so it has to be closed to others before the tool
    // will take it.
    chmod(config.c_str(), 0600);
    EXPECT_EQ(RunProgram({tool, "pop3", "--config", config, "--account", "box", "-v", "count"}, &output), 0) << output;
    EXPECT_NE(output.find("CONNECT " + server), std::string::npos) << output;

    // Credentials in an account's proxy: the file must be closed to others.
    WriteFileBytes(config, "account box\npop3-host " + server + "\nuser " + DovecotServer::kUser + "\nproxy socks5://u:p@" +
                               tinyproxyUrl_.substr(std::string("http://").size()) + "\n");
    // The account no longer has a password line; that comes from the environment. The credentials
    // in the proxy URL are thus the only reason left for the tool to refuse a file others can
    // read.
    chmod(config.c_str(), 0644);
    EXPECT_EQ(RunProgram({"/usr/bin/env", password, tool, "pop3", "--config", config, "--account", "box",
                          "--password-env", "ZEMPW", "count"},
                         &output),
              77)
        << output;
}

// ---- Scripted proxies ------------------------------------------------------------------

class ScriptedProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(zemAttach(2), 1);
        QuickSettings(kFaultWait);
        // Counted after zemAttach(), so that whatever attaching opens is part of the baseline.
        descriptors_ = OpenDescriptors();
    }
    void TearDown() override {
        // Compared before zemRelease(), which might otherwise close a leaked socket and hide it.
        // The peers are locals of the tests and are gone by now.
        EXPECT_EQ(OpenDescriptors(), descriptors_) << "a socket was left open";
        zemRelease();
    }

    // Connects POP3 to 127.0.0.1:110 through the peer as the proxy of `scheme`.
    int32_t ConnectThrough(ScriptedPeer &peer, const std::string &scheme) {
        // The script must be complete before this call, as the peer starts playing it here. The
        // socks5 URL carries u:p, so that the greeting offers a log-in; the http one has none,
        // because such a URL is refused. Nothing need listen on port 110: the peer plays the proxy
        // and, where wanted, the server behind it.
        peer.Start();
        const std::string url = scheme + "://" + (scheme == "socks5" ? "u:p@" : "") + "127.0.0.1:" + std::to_string(peer.port());
        EXPECT_EQ(zemStringParam(0, ZEM_PROXY, url.c_str()), 1);
        zemIntegerParam(0, ZEM_POP3_PORT, 110);
        return zemPop3Connect(0, "127.0.0.1", "u", "p");
    }
    static std::string ErrorText(int32_t code) {
        char text[512] = {};
        zemErrorText(0, code, text, sizeof text);
        return text;
    }

    // In milliseconds. The silent-proxy test derives both its time limits and the peer's silence
    // from it.
    static constexpr int32_t kFaultWait = 400;
    int descriptors_ = 0;
};

// RFC 1928 greeting: version 5, two methods offered, 0 (no log-in) and 2 (user name and password).
// The length is given here and below because the bytes include zeros, at which a plain literal
// would end.
const std::string kSocksGreeting("\x05\x02\x00\x02", 4);
// RFC 1929 log-in: version 1, then "u" and "p", each after its length of 1.
const std::string kSocksAuth("\x01\x01u\x01p", 5);
const std::string kSocksConnect("\x05\x01\x00\x01\x7f\x00\x00\x01\x00\x6e", 10);

struct ScriptRow {
    const char *name;
    const char *scheme;
    // Called before the peer starts, to lay down the steps it will play.
    std::function<void(ScriptedPeer &)> script;
    int32_t code;
    const char *text;  // the error text, "" when not compared
};

TEST_F(ScriptedProxyTest, RefusalsAndBrokenHandshakes) {
    const ScriptRow rows[] = {
        {"socks refusal", "socks5",
         [](ScriptedPeer &p) {
             // The counts 4, 5 and 10 given to Drain are the lengths of kSocksGreeting, kSocksAuth
             // and kSocksConnect. A change to the address, user or password that ConnectThrough()
             // uses changes them.
             p.Accept().Drain(300, 4).Send(std::string("\x05\x02", 2)).Drain(300, 5).Send(std::string("\x01\x00", 2));
             p.Drain(300, 10).Send(std::string("\x05\x05\x00\x01\x00\x00\x00\x00\x00\x00", 10)).WaitClose();
         },
         ZEM_PROXY_REFUSED, "The proxy did not connect to the server. (SOCKS5 reply 5: connection refused)"},
        {"socks not allowed", "socks5",
         [](ScriptedPeer &p) {
             // Choosing method 0 skips the log-in, so the request follows the greeting directly.
             // The refusal stops after two bytes and the connection stays open: the code must be
             // acted on without waiting for the rest of the reply.
             p.Accept().Drain(300, 4).Send(std::string("\x05\x00", 2)).Drain(300, 10).Send(std::string("\x05\x02", 2));
             p.WaitClose();
         },
         ZEM_PROXY_REFUSED, "The proxy did not connect to the server. (SOCKS5 reply 2: connection not allowed by ruleset)"},
        {"socks no method", "socks5",
         [](ScriptedPeer &p) { p.Accept().Drain(300, 4).Send(std::string("\x05\xff", 2)).WaitClose(); },
         ZEM_PROXY_AUTH, "The proxy refused the log-in. (SOCKS5: no acceptable authentication method)"},
        {"socks password refused", "socks5",
         [](ScriptedPeer &p) {
             p.Accept().Drain(300, 4).Send(std::string("\x05\x02", 2)).Drain(300, 5).Send(std::string("\x01\x01", 2));
             p.WaitClose();
         },
         ZEM_PROXY_AUTH, "The proxy refused the log-in. (SOCKS5 user name and password: status 1)"},
        {"socks closes mid-reply", "socks5",
         [](ScriptedPeer &p) {
             // The code says success, but three bytes are not a whole reply, so the close must
             // count as a broken handshake and not as a connection.
             p.Accept().Drain(300, 4).Send(std::string("\x05\x00", 2)).Drain(300, 10).Send(std::string("\x05\x00\x00", 3));
             p.Close();
         },
         ZEM_PROXY_FAILED, "The proxy closed the connection or broke its protocol. (it closed the connection after 3 bytes of its reply)"},
        {"socks4 answer", "socks5",
         [](ScriptedPeer &p) { p.Accept().Drain(300, 4).Send(std::string("\x00\x5a", 2)).WaitClose(); },
         ZEM_PROXY_FAILED, "The proxy closed the connection or broke its protocol. (SOCKS version 0)"},
        {"http forbidden", "http",
         [](ScriptedPeer &p) {
             // The target must stand in both the request line and the Host field, and the empty
             // line must end the request, since no mail command may follow before the proxy has
             // answered.
             p.Accept().Expect("CONNECT 127.0.0.1:110 HTTP/1.1\r\n").Expect("Host: 127.0.0.1:110\r\n").Expect("\r\n");
             p.Send("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n").WaitClose();
         },
         ZEM_PROXY_REFUSED, "The proxy did not connect to the server. HTTP/1.1 403 Forbidden"},
        {"http wants credentials", "http",
         [](ScriptedPeer &p) {
             p.Accept().ReadThrough("\r\n");
             p.Send("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"x\"\r\n\r\n").WaitClose();
         },
         ZEM_PROXY_AUTH, "The proxy refused the log-in. HTTP/1.1 407 Proxy Authentication Required"},
        {"http closes mid-head", "http",
         [](ScriptedPeer &p) { p.Accept().ReadThrough("\r\n").Send("HTTP/1.1 200 Connection established\r\n").Close(); },
         ZEM_PROXY_FAILED, ""},
        {"http answers with a greeting", "http",
         [](ScriptedPeer &p) { p.Accept().ReadThrough("\r\n").Send("+OK POP3 ready\r\n").WaitClose(); },
         ZEM_PROXY_FAILED, "The proxy closed the connection or broke its protocol. (its reply is of no form the proxy's protocol has)"},
    };
    for (const ScriptRow &row : rows) {
        ScriptedPeer peer;
        row.script(peer);
        const int32_t rc = ConnectThrough(peer, row.scheme);
        EXPECT_EQ(rc, row.code) << row.name;
        if (row.text[0] != '\0') {
            EXPECT_EQ(ErrorText(rc), row.text) << row.name;
        }
        EXPECT_TRUE(peer.Finish()) << row.name << ": " << peer.failures();
        // This row is the one that goes through greeting, log-in and request with the whole
        // exchange compared byte for byte. The match is by name, so renaming the row means
        // changing this line too.
        if (std::string(row.name) == "socks refusal") {
            EXPECT_EQ(peer.received(), kSocksGreeting + kSocksAuth + kSocksConnect) << "the bytes the proxy read";
        }
    }
}

// The bytes after the proxy's reply are the server's: the greeting that came with the
// CONNECT reply in one segment is read as the greeting.
TEST_F(ScriptedProxyTest, TheServerGreetingMayComeWithTheReply) {
    ScriptedPeer peer;
    peer.Accept().Drain(300, 4).Send(std::string("\x05\x02", 2)).Drain(300, 5).Send(std::string("\x01\x00", 2)).Drain(300, 10);
    peer.Send(std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x6e", 10) + "+OK ready\r\n");
    // What a drain reads stays in the peer's line buffer: the handshake's bytes (no line
    // feed among them) begin the first line.
    peer.Expect(kSocksGreeting + kSocksAuth + kSocksConnect + "CAPA\r\n").Send("-ERR no\r\n").Expect("USER u\r\n").Send("+OK\r\n").Expect("PASS p\r\n").Send("+OK in\r\n");
    peer.Expect("QUIT\r\n").Send("+OK bye\r\n").Close();
    ASSERT_EQ(ConnectThrough(peer, "socks5"), 0) << ErrorText(zemStatistics(0, ZEM_STAT_SOCK_CODE));
    EXPECT_EQ(zemClose(0), 0);
    EXPECT_TRUE(peer.Finish()) << peer.failures();
}

// A proxy that never answers is bounded by the one connect wait, and with auto-call off
// every step returns at once while the application's loop waits on one descriptor for
// input (zemPollInfo).
TEST_F(ScriptedProxyTest, ASilentProxyEndsWithinTheConnectWait) {
    for (const char *scheme : {"socks5", "http"}) {
        ScriptedPeer peer;
        // Silent for 1900 ms, well beyond the 1000 ms allowed below, so the end has to come from
        // the library's own wait and not from the peer closing.
        peer.Accept().Silent(kFaultWait + 1500);
        // With auto-call off the connect call returns 0 with the work still to do, and the loop
        // below carries it on through zemDriver().
        zemIntegerParam(0, ZEM_AUTO_CALL, 0);
        // The HTTP round also with the look-up beside the caller.
        zemIntegerParam(0, ZEM_BLOCKING_MODE, std::string(scheme) == "http" ? 0 : 1);
        const auto start = Clock::now();
        ASSERT_EQ(ConnectThrough(peer, scheme), 0);
        int32_t rc = 0;
        bool sawHandshakeWait = false;
        int64_t longestStepMs = 0;
        // The 5 s are a stop for the test itself, in case the wait is never ended; rc then fails
        // the comparison with ZEM_TIMED_OUT.
        while (rc >= 0 && Clock::now() - start < std::chrono::seconds(5)) {
            int32_t fd = -1, events = 0, timeoutMs = 0;
            if (zemPollInfo(0, &fd, &events, &timeoutMs) == 0) break;
            // Taken before zemDriver() runs, so it is the state that the reported descriptor and
            // events belong to.
            const int32_t next = zem::ChannelAt(0)->driver.nextState;
            if ((next == zem::ST_SOCKS_METHOD || next == zem::ST_HTTP_CONNECT) && events == POLLIN && fd >= 0)
                sawHandshakeWait = true;
            pollfd entry{fd, static_cast<short>(events), 0};
            // Without a descriptor poll() gets no entries and merely sleeps. The time is held to
            // 100 ms: -1 becomes 100, 400 becomes 100 and 40 stays 40, so the 5 s stop is looked
            // at often.
            poll(&entry, fd >= 0 ? 1 : 0, timeoutMs < 0 || timeoutMs > 100 ? 100 : timeoutMs);
            const auto stepStart = Clock::now();
            rc = zemDriver(0);
            // Times the driver call alone, without the poll() before it. A step that sat out the
            // 400 ms wait inside the library would break the 200 ms limit below.
            longestStepMs = std::max<int64_t>(longestStepMs, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stepStart).count());
            if (rc == 0) break;
        }
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        EXPECT_EQ(rc, ZEM_TIMED_OUT) << scheme;
        // The 5 ms allow for rounding in the clocks; together the two limits accept 395 to 999 ms.
        // An end before that would mean the wait was cut short, and a later one that it was
        // started afresh for a part of the handshake.
        EXPECT_GE(elapsed, kFaultWait - 5) << scheme;
        EXPECT_LT(elapsed, kFaultWait + 600) << scheme;
        EXPECT_LT(longestStepMs, 200) << scheme;
        EXPECT_TRUE(sawHandshakeWait) << scheme << ": the handshake's wait was not on the socket's input";
        zemIntegerParam(0, ZEM_AUTO_CALL, 1);
        peer.Finish();
    }
}

}  // namespace
}  // namespace zemtest
