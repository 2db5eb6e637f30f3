// A Dovecot POP3 (and IMAP) server for the tests: started on a free 127.0.0.1 (or ::1) port with its own
// configuration in a scratch directory, serving one user's Maildir that the tests fill.
// It logs the user in by password (PLAIN, APOP) and by OAuth 2.0 bearer token
// (OAUTHBEARER, XOAUTH2), the tokens checked by an introspection stub it starts beside it.
#pragma once

#include <string>
#include <sys/types.h>

namespace zemtest {

class DovecotServer {
public:
    static constexpr const char *kUser = "zemuser";
    static constexpr const char *kPassword = "zem-secret";
    // The bearer token the introspection stub knows, short enough to go on the AUTH line.
    static constexpr const char *kOauthToken = "zem-oauth-token-7Qx2";
    // A second known token, too long for the AUTH line (RFC 5034 section 4).
    static std::string LongOauthToken() { return "zem-long-token-" + std::string(400, 'L'); }

    DovecotServer() = default;
    DovecotServer(const DovecotServer &) = delete;
    DovecotServer &operator=(const DovecotServer &) = delete;
    ~DovecotServer() { Stop(); }

    // Before Start: serve TLS with this certificate and key (PEM): STLS on the POP3 port
    // (RFC 2595) and implicit TLS on a pop3s port of its own.
    void EnableTls(const std::string &certFile, const std::string &keyFile);

    // Before Start, with EnableTls: ask every TLS client for a certificate signed by the CA
    // in `caFile` (PEM) and refuse the log-in without one.
    void RequireClientCertificates(const std::string &caFile) { clientCa_ = caFile; }
    // Before Start: the SASL mechanisms and APOP offered, in place of "plain apop
    // oauthbearer xoauth2" (without apop the greeting carries no APOP timestamp).
    void SetAuthMechanisms(const std::string &mechanisms) { mechanisms_ = mechanisms; }
    // Before Start: listen on this loopback address ("::1") instead of 127.0.0.1.
    void ListenOn(const std::string &address) { listen_ = address; }
    // Before Start: serve IMAP too (Debian's dovecot-imapd) on a port of its own, the same
    // user and Maildir; with EnableTls STARTTLS there (RFC 3501 section 6.2.1) and implicit
    // TLS on an imaps port of its own.
    void EnableImap() { imap_ = true; }
    // Before Start: a SASL listener for Postfix's smtpd (smtpd_sasl_type = dovecot) at
    // SaslSocket(), open to the postfix user, so Dovecot judges SMTP's AUTH too.
    void EnableSaslSocket() { saslSocket_ = true; }
    std::string SaslSocket() const { return dir_ + "/run/auth-smtp"; }

    // Creates the scratch directory, writes the configuration and starts Dovecot; true
    // once its port accepts connections (within a few seconds).
    bool Start();
    // Stops the server and removes the scratch directory.
    void Stop();

    int Port() const { return port_; }
    // The pop3s port (implicit TLS) once EnableTls and Start have run; 0 otherwise.
    int TlsPort() const { return tlsPort_; }
    // The IMAP port and the imaps port once EnableImap (and EnableTls) and Start have run;
    // 0 otherwise.
    int ImapPort() const { return imapPort_; }
    int ImapTlsPort() const { return imapTlsPort_; }
    const std::string &Maildir() const { return maildir_; }
    const std::string &Directory() const { return dir_; }

    // Drops a message into the Maildir's new/ folder, owned by the mail user. Line ends
    // are stored as LF (Dovecot serves them as CR LF). The file name, or "" on failure.
    std::string AddMessage(const std::string &text);
    // Adds the message stored in tests/data/mail/<name>.
    std::string AddFixture(const std::string &name);
    // Empties the mailbox (new/ and cur/).
    void ClearMailbox();
    // The server's log, for failure messages.
    std::string Log() const;

private:
    // Starts the token introspection stub on a free port; true once it accepts connections.
    bool StartIntrospection();
    // Writes `config` with free ports and starts Dovecot on it; true once this server
    // greets with `token` on the POP3 port (and the pop3s port accepts).
    bool Launch(std::string config, const std::string &token);
    // Adds the IMAP protocol and its listeners on free ports to `config`.
    bool AddImapListeners(std::string &config);

    pid_t pid_ = -1;
    pid_t introspectionPid_ = -1;
    int introspectionPort_ = 0;
    int port_ = 0;
    int tlsPort_ = 0;
    bool imap_ = false;
    bool saslSocket_ = false;
    int imapPort_ = 0;
    int imapTlsPort_ = 0;
    std::string mechanisms_;
    std::string listen_ = "127.0.0.1";
    std::string certFile_;
    std::string keyFile_;
    std::string clientCa_;
    std::string dir_;
    std::string maildir_;
    int sequence_ = 0;
};

// Reads a whole file; "" when it cannot be read.
std::string ReadFile(const std::string &path);
// A free TCP port on 127.0.0.1, or on the loopback address `listen` ("::1").
int FreeLoopbackPort(const std::string &listen = "127.0.0.1");
// True when a server accepts connections on the loopback address `listen` and `port`.
bool PortAccepts(const std::string &listen, int port);
// True when this machine listens and connects on ::1 (it has an IPv6 loopback).
bool HaveIpv6Loopback();

}  // namespace zemtest
