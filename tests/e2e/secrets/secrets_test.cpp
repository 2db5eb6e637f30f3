// Passwords never reach a log: a channel log with its traffic records is written while
// the library logs in with SMTP AUTH (CRAM-MD5, LOGIN, PLAIN) against the test SMTP
// server and with POP3 AUTH PLAIN and APOP against Dovecot, and then searched for the
// password in clear, in base64 (alone and in the PLAIN credentials, at each alignment)
// and as the CRAM-MD5 and APOP digests. The forms come from secret_forms.py.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/dovecot.h"
#include "support/fault_env.h"
#include "support/smtp_server.h"
#include "zem.h"

namespace zemtest {
namespace {

constexpr const char *kUser = "zemuser";
constexpr const char *kSmtpPassword = "Sentinel-Pw-4711$q";

int Occurrences(const std::string &text, const std::string &needle) {
    int count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

// The text after the first `marker` up to `end`; "" without either.
std::string After(const std::string &text, const std::string &marker, const std::string &end) {
    size_t start = text.find(marker);
    if (start == std::string::npos) return "";
    start += marker.size();
    size_t stop = text.find(end, start);
    return stop == std::string::npos ? "" : text.substr(start, stop - start);
}

class SecretsTest : public ::testing::Test {
protected:
    void SetUp() override {
        scratch_ = MakeScratchDir("secrets");
        ASSERT_FALSE(scratch_.empty());
        log_ = scratch_ + "/channel.log";
    }

    // Attaches the library with channel 0's log open (a fresh file each time). The log is
    // opened before the credentials are set, so their parameter records are logged too.
    void AttachWithLog() {
        ASSERT_EQ(zemAttach(1), 1);
        QuickSettings(5000);
        ASSERT_GT(zemStringParam(0, ZEM_LOG_FILE, log_.c_str()), 0);
        zemStringParam(0, ZEM_USER_NAME, kUser);
    }
    void TearDown() override {
        zemAbort(0);
        zemRelease();
        if (!HasFailure()) RemoveTree(scratch_);
    }

    // The log after zemRelease has closed it.
    std::string FinishedLog() {
        zemRelease();
        return ReadFile(log_);
    }

    // Fails for every leaking form of `password` in `log`; `challenge` and `timestamp`
    // (when not empty) add the CRAM-MD5 and APOP digests.
    static void ExpectNoSecret(const std::string &log, const std::string &password,
                               const std::string &challenge, const std::string &timestamp) {
        std::vector<std::string> argv = {"/usr/bin/python3",
                                         std::string(ZEM_TEST_SOURCE_DIR) + "/tests/e2e/secrets/secret_forms.py",
                                         "--user", kUser, "--password", password};
        if (!challenge.empty()) argv.insert(argv.end(), {"--challenge", challenge});
        if (!timestamp.empty()) argv.insert(argv.end(), {"--timestamp", timestamp});
        std::string output;
        ASSERT_EQ(RunProgram(argv, &output), 0) << output;
        int forms = 0;
        for (size_t start = 0; start < output.size();) {
            size_t end = output.find('\n', start);
            if (end == std::string::npos) end = output.size();
            std::string line = output.substr(start, end - start);
            start = end + 1;
            size_t tab = line.find('\t');
            if (tab == std::string::npos) continue;
            ++forms;
            EXPECT_EQ(Occurrences(log, line.substr(tab + 1)), 0) << line.substr(0, tab) << ": " << line;
        }
        // clear, 3 base64, 3 PLAIN, and the digests asked for
        EXPECT_EQ(forms, 7 + (challenge.empty() ? 0 : 4) + (timestamp.empty() ? 0 : 1));
        EXPECT_GT(Occurrences(log, kUser), 0) << "the log holds no user name: was it written?";
        EXPECT_GT(Occurrences(log, "S: "), 2) << "the log holds no traffic records";
    }

    std::string scratch_;
    std::string log_;
};

TEST_F(SecretsTest, SmtpAuthenticationKeepsThePasswordOutOfTheLog) {
    for (const char *mechanism : {"CRAM-MD5", "LOGIN", "PLAIN"}) {
        SCOPED_TRACE(mechanism);
        SmtpServerOptions options;
        options.user = kUser;
        options.password = kSmtpPassword;
        options.mechanisms = mechanism;
        SmtpServer server(options);
        ASSERT_TRUE(server.Start());
        AttachWithLog();
        zemIntegerParam(0, ZEM_SMTP_PORT, server.port());
        zemIntegerParam(0, ZEM_USE_EHLO, 1);
        zemStringParam(0, ZEM_SMTP_PASSWORD, kSmtpPassword);
        ASSERT_EQ(zemSmtpConnect(0, "127.0.0.1", "<s@x.test>", nullptr), 0);
        EXPECT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, "s", "text", nullptr), 0);
        EXPECT_EQ(zemClose(0), 0);
        zemIntegerParam(0, ZEM_USE_EHLO, 0);
        std::string log = FinishedLog();
        EXPECT_NE(log.find(std::string("AUTH ") + mechanism + " ok\r\n"), std::string::npos) << log;
        std::string challenge = After(log, "Challenge '", "'\r\n");
        if (std::string(mechanism) == "CRAM-MD5") {
            ASSERT_FALSE(challenge.empty()) << log;
        }
        ExpectNoSecret(log, kSmtpPassword, challenge, "");
        EXPECT_EQ(server.CountMessages(), 1);
    }
}

TEST_F(SecretsTest, Pop3LogInKeepsThePasswordOutOfTheLog) {
    DovecotServer dovecot;
    ASSERT_TRUE(dovecot.Start());
    for (bool apop : {false, true}) {
        SCOPED_TRACE(apop ? "APOP" : "AUTH PLAIN");
        AttachWithLog();
        zemIntegerParam(0, ZEM_POP3_PORT, dovecot.Port());
        zemIntegerParam(0, ZEM_USE_APOP, apop ? 1 : 0);
        ASSERT_EQ(zemPop3Connect(0, "127.0.0.1", kUser, DovecotServer::kPassword), 0);
        EXPECT_EQ(zemGetEmailCount(0), 0);
        EXPECT_EQ(zemClose(0), 0);
        zemIntegerParam(0, ZEM_USE_APOP, 0);
        std::string log = FinishedLog();
        // RFC 1939 section 7: the timestamp is the greeting's text in angle brackets.
        std::string timestamp = After(log, "+OK", "\r\n");
        size_t open = timestamp.find('<');
        timestamp = open == std::string::npos ? "" : timestamp.substr(open, timestamp.find('>', open) + 1 - open);
        ASSERT_FALSE(timestamp.empty()) << log;
        EXPECT_NE(log.find(apop ? "S: APOP " : "S: AUTH "), std::string::npos) << log;
        ExpectNoSecret(log, DovecotServer::kPassword, "", timestamp);
    }
}

}  // namespace
}  // namespace zemtest
