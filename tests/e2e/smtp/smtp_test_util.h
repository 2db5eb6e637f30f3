// Shared pieces of the SMTP end-to-end tests: a library fixture with fast settings, the
// independent message checker and small text helpers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/smtp_server.h"
#include "zem.h"

namespace zemtest {

constexpr int kTestChannels = 8;

// Attaches the library with fast pacing and short time-outs; releases it afterwards.
class SmtpTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Connects `channel` to the server from `from`; the result of zemSmtpConnect.
    int32_t Connect(const SmtpServer &server, const char *from = "Sender <sender@example.com>",
                    int32_t channel = 0);
    // zemErrorText of `code` on channel 0 (with the server's line for ZEM_SMTP_ERROR).
    std::string ErrorText(int32_t code);
    // Starts `server` or fails the test.
    void StartServer(SmtpServer &server);
    // Opens channel 0's log in the scratch directory; its path.
    std::string OpenLog();
    // What the log opened by OpenLog holds so far.
    std::string Log() const { return ReadFile(logPath_); }

    std::string scratch_;
    std::string logPath_;
};

// What check_message.py says about a stored message (one fact a line).
std::string CheckMessage(const std::string &path, const std::vector<std::string> &args = {});

// The last DATA part of a transcript: from the line after "DATA" to the final ".".
std::string DataOf(const std::string &transcript);
// True when the bytes hold a CR not followed by LF, or an LF not preceded by CR.
bool HasBareLineEnd(const std::string &bytes);
// Number of times `needle` occurs in `text`.
int Occurrences(const std::string &text, const std::string &needle);

}  // namespace zemtest
