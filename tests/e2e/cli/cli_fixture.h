// The fixture of the command-line tests: the built `zem` tool run as a user runs it, with
// its own environment, standard input and separate standard output and error, against a
// Dovecot started for the suite and an SMTP test server per test that delivers into
// Dovecot's Maildir, both on 127.0.0.1.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "support/dovecot.h"
#include "support/smtp_server.h"

namespace zemtest {

// The tool's exit codes (sysexits.h).
constexpr int kUsage = 64;
constexpr int kDataErr = 65;
constexpr int kNoInput = 66;
constexpr int kUnavailable = 69;
constexpr int kCantCreate = 73;
constexpr int kTempFail = 75;
constexpr int kNoPerm = 77;
constexpr int kInterrupted = 130;  // SIGINT: 128 + 2

inline bool Contains(const std::string &text, const std::string &needle) {
    return text.find(needle) != std::string::npos;
}

inline std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The names in a directory, sorted, as one line ("a b ").
std::string DirectoryNames(const std::string &dir);

// How a run of the tool ended.
struct CliResult {
    int status = -1;  // exit status; -1 when it did not run, was killed or ran too long
    std::string out;  // standard output
    std::string err;  // standard error
};

struct CliOptions {
    std::vector<std::string> env;  // "NAME=value" added to the environment
    std::string stdinPath = "/dev/null";
    bool newSession = false;       // run without a controlling terminal
    int timeoutMs = 30000;
};

class CliTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Runs `zem ARGS...` to its end.
    CliResult Run(const std::vector<std::string> &args, const CliOptions &options = {});
    // Starts `zem ARGS...` and returns its process id at once; Wait collects it.
    pid_t Start(const std::vector<std::string> &args, const CliOptions &options = {});
    CliResult Wait(pid_t pid, int timeoutMs);

    // The server options of `zem send` and `zem pop3` for the suite's servers.
    static std::vector<std::string> SendTo(const SmtpServer &server);
    std::vector<std::string> Pop3Login() const;
    // A file in the test's scratch directory with the given bytes; its path.
    std::string ScratchFile(const std::string &name, const std::string &bytes) const;
    // A directory in the test's scratch directory; its path.
    std::string MakeDir(const std::string &name) const;

    static DovecotServer *dovecot_;
    std::unique_ptr<SmtpServer> smtp_;  // delivers into Dovecot's Maildir
    std::string scratch_;
    std::string passwordFile_;     // holds Dovecot's password
    std::string home_;             // HOME of the tool's runs, inside scratch_
    int runCount_ = 0;
};

}  // namespace zemtest
