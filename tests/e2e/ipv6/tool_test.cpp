// The zem tool's server forms for IPv6: [::1]:PORT, and an account's host ::1 with its
// port, against the aiosmtpd test server on ::1; malformed forms are usage errors.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ipv6_fixture.h"
#include "support/dovecot.h"
#include "support/smtp_server.h"

namespace zemtest {
namespace {

// The exit status the malformed rows expect from the tool; a run that sends its message gives 0.
constexpr int kUsage = 64;

class Ipv6Tool : public ::testing::Test {
protected:
    // A skip or a failed assertion here keeps the test body from running, but TearDown still runs.
    void SetUp() override {
        if (!HaveIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
        home_ = MakeScratchDir("ipv6-tool");
        ASSERT_FALSE(home_.empty());
    }
    void TearDown() override { RemoveTree(home_); }

    // Runs `zem ARGS...` with its own home (no accounts but the test's): the exit status.
    int Run(const std::vector<std::string> &args, std::string *output) {
        // env sets the three variables for the child alone, so the test process keeps its own
        // HOME, and the tool looks for its config and state under home_.
        std::vector<std::string> argv = {"/usr/bin/env", "HOME=" + home_, "XDG_CONFIG_HOME=" + home_ + "/.config",
                                         "XDG_STATE_HOME=" + home_ + "/state",
                                         std::string(ZEM_TEST_BINARY_DIR) + "/zem"};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(argv, output, 30000);
    }

    // Builds the arguments of one send. `server` goes in right after the subcommand; when it is
    // empty no --server is given, and host and port have to come from the account in home_.
    static std::vector<std::string> Message(std::vector<std::string> server) {
        std::vector<std::string> args = {"send"};
        args.insert(args.end(), server.begin(), server.end());
        args.insert(args.end(), {"--from", "<ann@example.org>", "--to", "<bob@example.org>", "--subject",
                                 "tool over IPv6", "--text", "hello\n", "--timeout", "5"});
        return args;
    }

    std::string home_;
};

// Both sends go to one server, so its count runs on: the --server run stores message 1, the
// account run message 2.
TEST_F(Ipv6Tool, SendsToAnIpv6Server) {
    SmtpServerOptions options;
    options.listen = "::1";
    SmtpServer smtp(options);
    ASSERT_TRUE(smtp.Start());
    std::string port = std::to_string(smtp.port());
    std::string output;
    EXPECT_EQ(Run(Message({"--server", "[::1]:" + port}), &output), 0) << output;
    // Fatal, because the checks below count on the second run's message being number 2.
    ASSERT_EQ(smtp.CountMessages(), 1);

    // An account's host and port: an IPv6 host takes its port as [::1]:PORT would.
    std::filesystem::create_directories(home_ + "/.config/zem");
    WriteFileBytes(home_ + "/.config/zem/config", "account default\nhost ::1\nport " + port + "\n");
    // Follows the write because chmod needs the file to exist; 0600 lets only the owner read and
    // write it.
    chmod((home_ + "/.config/zem/config").c_str(), 0600);
    EXPECT_EQ(Run(Message({}), &output), 0) << output;
    EXPECT_EQ(smtp.CountMessages(), 2);
    EXPECT_TRUE(Contains(smtp.Message(2), "Subject: tool over IPv6")) << smtp.Message(2);
}

// The first five rows break the bracket rule, "[]:25" with a port that is fine; the last three
// have a good address and a port of 0, none, or 65536, one above the highest.
TEST_F(Ipv6Tool, MalformedServerFormsAreUsageErrors) {
    struct Row {
        const char *server;
        const char *message;
    } rows[] = {
        {"[::1", "brackets hold an IPv6 address"},
        {"[::1]587", "brackets hold an IPv6 address"},
        {"[localhost]:587", "brackets hold an IPv6 address"},
        {"[127.0.0.1]", "brackets hold an IPv6 address"},
        {"[]:25", "brackets hold an IPv6 address"},
        {"[::1]:0", "bad port in --server"},
        {"[::1]:", "bad port in --server"},
        {"[::1]:65536", "bad port in --server"},
    };
    for (const Row &row : rows) {
        std::string output;
        EXPECT_EQ(Run(Message({"--server", row.server}), &output), kUsage) << row.server << "\n" << output;
        // The status is the same for every row, so the text shows which of the two rules turned
        // the form down.
        EXPECT_TRUE(Contains(output, row.message)) << row.server << "\n" << output;
    }
}

}  // namespace
}  // namespace zemtest
