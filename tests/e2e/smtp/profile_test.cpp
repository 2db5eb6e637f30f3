// ZEM_PROFILE: today's defaults in one parameter. The same messages with and without it,
// read by Python's email and GMime: with it the text arrives as the application gave it,
// its end included; and what it sets shows on the wire. Against Postfix's smtp-sink, which
// offers AUTH to anyone, a connect with the profile and no user name logs in to nothing.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "smtp_test_util.h"
#include "support/mail_judges.h"
#include "support/smtp_server.h"
#include "zem.h"

extern char **environ;

namespace zemtest {
namespace {

constexpr int kStoreWaitMs = 10000;

struct ProfileRow {
    const char *name;
    int32_t format;  // ZEM_BODY_FORMAT
    std::string text;
    std::string alt;  // ZEM_ALT_TEXT, "" none
    bool attachment;  // a small file goes with it
};

const ProfileRow kRows[] = {
    {"PlainEndingInALineBreak", 0, "Regards,\nAnn\n", "", false},
    {"PlainWithoutALineBreakAtTheEnd", 0, "Regards,\nAnn", "", false},
    {"PlainTwoLineBreaksAtTheEnd", 0, "Regards,\nAnn\n\n", "", false},
    {"PlainWithAttachment", 0, "Regards,\nAnn\n", "", true},
    {"PlainWithoutALineBreakWithAttachment", 0, "Ann", "", true},
    {"QuotedPrintable", 1, "Gr\xc3\xbc\xc3\x9f" "e\nAnn\n", "", false},
    {"QuotedPrintableWithoutALineBreak", 1, "Ann", "", true},
    {"HtmlWithAlt", 2, "<html><p>Gr\xc3\xbc\xc3\x9f" "e</p></html>\n", "Gr\xc3\xbc\xc3\x9f" "e\n", false},
    {"HtmlWithAltAndAttachment", 2, "<html><p>Hi</p></html>\n", "Hi\n", true},
    {"BareCrAndCrLf", 0, "one\rtwo\r\nthree\n", "", false},
};

void PrintTo(const ProfileRow &row, std::ostream *out) { *out << row.name; }

std::string Lf(std::string text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string WithoutTrailingBreaks(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

bool Holds(const SmtpServer &server, int count) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStoreWaitMs);
    while (server.CountMessages() < count) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class ProfileTable : public SmtpTest, public ::testing::WithParamInterface<ProfileRow> {
protected:
    void TearDown() override {
        zemIntegerParam(0, ZEM_PROFILE, 0);
        SmtpTest::TearDown();
    }
    // Sends the row's message, with the profile or without; the texts Python reads in it.
    std::vector<std::string> Texts(const SmtpServer &server, const ProfileRow &row, bool profile, int n) {
        zemIntegerParam(0, ZEM_PROFILE, profile ? 1 : 0);
        zemIntegerParam(0, ZEM_UTF8, 1);
        zemIntegerParam(0, ZEM_BODY_FORMAT, row.format);
        if (!row.alt.empty()) zemStringParam(0, ZEM_ALT_TEXT, row.alt.c_str());
        const std::string file = scratch_ + "/report.pdf";
        WriteFileBytes(file, "%PDF-1.4 a small file\n");
        EXPECT_EQ(Connect(server), 0);
        EXPECT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, "Profile", row.text.c_str(),
                               row.attachment ? file.c_str() : nullptr),
                  0);
        zemClose(0);
        std::vector<std::string> texts;
        if (!Holds(server, n)) return texts;
        const MailView python = JudgeView(Judge::kPython, server.MessagePath(n));
        const MailView gmime = JudgeView(Judge::kGmime, server.MessagePath(n));
        EXPECT_EQ(JoinLines(python.defects), "");
        EXPECT_EQ(JoinLines(gmime.defects), "");
        EXPECT_EQ(CompareViews(python, gmime), "");
        // The judges leave the end of a text out: Python's email is asked for all of it.
        std::istringstream facts(CheckMessage(server.MessagePath(n), {"--exact-texts"}));
        for (std::string line; std::getline(facts, line);) {
            if (!line.starts_with("exact-text ")) continue;
            const std::string hex = line.substr(line.rfind(' ') + 1);
            std::string text;
            for (size_t i = 0; i + 1 < hex.size(); i += 2) text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
            texts.push_back(text);
        }
        return texts;
    }
};

TEST_P(ProfileTable, TextArrivesAsGivenWithTheProfile) {
    const ProfileRow &row = GetParam();
    SmtpServer server;
    StartServer(server);
    std::vector<std::string> given;
    if (!row.alt.empty()) given.push_back(Lf(row.alt));
    given.push_back(Lf(row.text));
    std::vector<std::string> trimmed;
    for (const std::string &text : given) trimmed.push_back(WithoutTrailingBreaks(text));

    // Without the profile only the end of a text may differ.
    zemIntegerParam(0, ZEM_PIPELINING, 0);
    std::vector<std::string> before = Texts(server, row, false, 1);
    for (std::string &text : before) text = WithoutTrailingBreaks(text);
    EXPECT_EQ(before, trimmed);
    // With it every byte, the end included; a single text part's last line always ends
    // in CR LF (RFC 5321 section 4.1.1.4: DATA is lines).
    std::vector<std::string> expected = given;
    if (row.format == 0 && !row.attachment && !expected.back().ends_with("\n")) expected.back() += "\n";
    EXPECT_EQ(Texts(server, row, true, 2), expected);
}

INSTANTIATE_TEST_SUITE_P(Texts, ProfileTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<ProfileRow> &info) { return std::string(info.param.name); });

using Profile = SmtpTest;

// What the profile sets shows on the wire; parameters set after it override it, and 0
// gives the first defaults back.
TEST_F(Profile, SetsTodaysDefaultsAndIsOverridden) {
    SmtpServer server;
    StartServer(server);
    // A PDF: every image type goes inline by its extension whether or not types are guessed.
    const std::string file = scratch_ + "/report.pdf";
    WriteFileBytes(file, "%PDF-1.4\n");
    const struct {
        int32_t profile;
        int32_t messageIdAfter;  // -1: not set after the profile
        bool ehlo, messageId, guessed, utf8;
    } cases[] = {
        {1, -1, true, true, true, true},
        {1, 0, true, false, true, true},
        {0, -1, false, false, false, false},
    };
    int n = 0;
    for (const auto &c : cases) {
        zemIntegerParam(0, ZEM_PROFILE, c.profile);
        if (c.messageIdAfter >= 0) zemIntegerParam(0, ZEM_MESSAGE_ID, c.messageIdAfter);
        ASSERT_EQ(Connect(server), 0);
        ASSERT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, "Gr\xc3\xbc\xc3\x9f" "e", "Text.\n", file.c_str()), 0);
        zemClose(0);
        ASSERT_TRUE(Holds(server, ++n));
        const std::string transcript = server.Transcript(n);
        const std::string message = server.Message(n);
        SCOPED_TRACE(transcript);
        EXPECT_EQ(transcript.find("EHLO ") != std::string::npos, c.ehlo);
        EXPECT_EQ(message.find("\r\nMessage-ID: <") != std::string::npos, c.messageId);
        EXPECT_EQ(message.find("Content-Type: application/pdf") != std::string::npos, c.guessed);
        EXPECT_EQ(message.find("=?utf-8?") != std::string::npos, c.utf8);
    }
}

// Postfix's smtp-sink on a free loopback port, killed at the end.
class SmtpSink {
public:
    bool Start() {
        if (access("/usr/sbin/smtp-sink", X_OK) != 0) return false;
        const int probe = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
            close(probe);
            return false;
        }
        port_ = ntohs(address.sin_port);
        close(probe);
        const std::string listen = "127.0.0.1:" + std::to_string(port_);
        // smtp-sink drops root for this user once its socket is open.
        const char *argv[] = {"smtp-sink", "-u", "nobody", listen.c_str(), "16", nullptr};
        if (posix_spawn(&pid_, "/usr/sbin/smtp-sink", nullptr, nullptr, const_cast<char **>(argv), environ) != 0)
            return false;
        for (int i = 0; i < 250; ++i) {
            const int s = socket(AF_INET, SOCK_STREAM, 0);
            const bool up = connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
            close(s);
            if (up) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    ~SmtpSink() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    uint16_t port() const { return port_; }

private:
    pid_t pid_ = -1;
    uint16_t port_ = 0;
};

TEST_F(Profile, OfferedAuthWithoutCredentialsIsLeftAlone) {
    SmtpSink sink;
    ASSERT_TRUE(sink.Start()) << "smtp-sink (postfix) did not start";
    zemIntegerParam(0, ZEM_SMTP_PORT, sink.port());
    zemIntegerParam(0, ZEM_PROFILE, 1);
    EXPECT_EQ(zemSmtpConnect(0, "127.0.0.1", "Sender <sender@example.com>", nullptr), 0) << ErrorText(ZEM_SMTP_ERROR);
    const std::string message = "From: <sender@example.com>\nTo: <a@x.test>\nSubject: Sink\n\nText.\n";
    EXPECT_EQ(zemSendMessage(0, "<a@x.test>", message.c_str()), 0);
    zemClose(0);
    zemIntegerParam(0, ZEM_PROFILE, 0);
    // With EHLO alone an offered AUTH is still tried with the empty credentials.
    zemIntegerParam(0, ZEM_USE_EHLO, 1);
    EXPECT_LT(zemSmtpConnect(0, "127.0.0.1", "Sender <sender@example.com>", nullptr), 0);
    zemClose(0);
}

}  // namespace
}  // namespace zemtest
