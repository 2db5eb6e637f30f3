// The test SMTP server (tests/servers/smtp_server.py on Debian's aiosmtpd) as a fixture:
// started with fork/exec on a free 127.0.0.1 (or ::1) port, with its own store directory, and
// killed at the end. Also small process and file helpers the SMTP tests share.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/dovecot.h"  // ReadFile

namespace zemtest {

// Runs argv (argv[0] a path) with an optional environment addition, collects its standard
// output (and standard error) into `output`, and returns its exit status; -1 when it did
// not run or was killed. Kills it after `timeoutMs`.
int RunProgram(const std::vector<std::string> &argv, std::string *output,
               int timeoutMs = 60000);

void WriteFileBytes(const std::string &path, const std::string &bytes);
bool FileExists(const std::string &path);

// A fresh directory under the build tree, named after `tag`; removed by RemoveTree.
std::string MakeScratchDir(const std::string &tag);
void RemoveTree(const std::string &path);

struct SmtpServerOptions {
    std::string user;                    // empty: no AUTH offered
    std::string password;
    std::string mechanisms;              // e.g. "LOGIN"; empty: CRAM-MD5, LOGIN and PLAIN
    std::string oauthToken;              // the token XOAUTH2 and OAUTHBEARER accept, with `user`
    std::string maildir;                 // also deliver into this Maildir when set
    std::vector<std::string> extraArgs;  // --refuse-rcpt ADDR, --tempfail-message, ...
    std::string listen = "127.0.0.1";    // the loopback address listened on ("::1")
};

class SmtpServer {
public:
    explicit SmtpServer(SmtpServerOptions options = {});
    ~SmtpServer();
    SmtpServer(const SmtpServer &) = delete;
    SmtpServer &operator=(const SmtpServer &) = delete;

    // Starts the server and waits (at most 10 s) until it listens; false when it did not.
    bool Start();
    void Stop();

    uint16_t port() const { return port_; }
    const std::string &storeDir() const { return storeDir_; }

    // Messages stored so far (their N.json files exist).
    int CountMessages() const;
    // Message n (from 1): its bytes, the client's transcript up to its final ".", and its
    // envelope as JSON.
    std::string Message(int n) const;
    std::string Transcript(int n) const;
    std::string Envelope(int n) const;
    std::string MessagePath(int n) const;

private:
    SmtpServerOptions options_;
    std::string scratch_;
    std::string storeDir_;
    pid_t pid_ = -1;
    uint16_t port_ = 0;
};

}  // namespace zemtest
