// Shared pieces of the SMTP end-to-end tests.
#include "smtp_test_util.h"

namespace zemtest {

// A failed assertion here makes GoogleTest skip the test body, but TearDown still runs.
void SmtpTest::SetUp() {
    ASSERT_EQ(zemAttach(kTestChannels), 1);
    zemIntegerParam(0, ZEM_DELAY_TIME, 0);
    zemIntegerParam(0, ZEM_RESPONSE_WAIT, 3000);
    zemIntegerParam(0, ZEM_CONNECT_WAIT, 3000);
    // The process-wide settings outlive zemRelease: start every test from the defaults.
    zemIntegerParam(0, ZEM_MAX_LINE_LENGTH, 78);
    zemIntegerParam(0, ZEM_PASS_8BIT, 0);
    zemIntegerParam(0, ZEM_OMIT_TO_HEADER, 0);
    zemIntegerParam(0, ZEM_RECIPIENT_SEPARATOR, ',');
    zemIntegerParam(0, ZEM_ATTACH_SEPARATOR, ',');
    zemIntegerParam(0, ZEM_ALIAS_SEPARATOR, '|');
    // An empty string is written to each of these, so a header text set by one test does not reach
    // the next.
    for (int32_t code : {ZEM_TEXT_CONTENT_TYPE, ZEM_TEXT_ENCODING_LINE, ZEM_ATTACH_CONTENT_TYPE})
        zemStringParam(0, code, "");
    scratch_ = MakeScratchDir("smtp-e2e");
    ASSERT_FALSE(scratch_.empty());
}

void SmtpTest::TearDown() {
    zemRelease();
    RemoveTree(scratch_);
}

int32_t SmtpTest::Connect(const SmtpServer &server, const char *from, int32_t channel) {
    // The port goes to the same channel that connects, and has to be set before the call that uses
    // it.
    zemIntegerParam(channel, ZEM_SMTP_PORT, server.port());
    return zemSmtpConnect(channel, "127.0.0.1", from, nullptr);
}

std::string SmtpTest::ErrorText(int32_t code) {
    char text[512];
    zemErrorText(0, code, text, sizeof text);
    return text;
}

// ASSERT_TRUE needs a function returning void and leaves only this helper, so a calling test
// continues after a failed start.
void SmtpTest::StartServer(SmtpServer &server) { ASSERT_TRUE(server.Start()); }

std::string SmtpTest::OpenLog() {
    logPath_ = scratch_ + "/channel.log";
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_GT(zemStringParam(0, ZEM_LOG_FILE, logPath_.c_str()), 0);
    return logPath_;
}

std::string CheckMessage(const std::string &path, const std::vector<std::string> &args) {
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     std::string(ZEM_TEST_SOURCE_DIR) +
                                         "/tests/e2e/smtp/check_message.py",
                                     path};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string output;
    int status = RunProgram(argv, &output);
    // A non-zero exit status fails the test and shows the checker's output, which is returned
    // either way.
    EXPECT_EQ(status, 0) << output;
    return output;
}

std::string DataOf(const std::string &transcript) {
    size_t start = transcript.rfind("\r\nDATA\r\n");
    if (start == std::string::npos) return "";
    // Skips the 8 bytes of the matched CRLF, "DATA" and CRLF.
    start += 8;
    size_t end = transcript.rfind("\r\n.\r\n");
    // An empty message shares its CRLF with the DATA line: with the match at 10, start is 18 and
    // end 16, so the rest, ".\r\n", is returned.
    if (end == std::string::npos || end < start) return transcript.substr(start);
    return transcript.substr(start, end + 5 - start);
}

bool HasBareLineEnd(const std::string &bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        // A CR as the last byte counts as bare, and so does the first one in "\r\r\n".
        if (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n')) return true;
        if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) return true;
    }
    return false;
}

int Occurrences(const std::string &text, const std::string &needle) {
    int count = 0;
    // The search resumes behind each match, so overlaps are not counted: "aa" occurs once in
    // "aaa".
    for (size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

}  // namespace zemtest
