// zemErrorText: the fixed texts, the reply appended to three of them, the buffer bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/channel.h"
#include "engine/errors.h"
#include "frame_fixture.h"
#include "zem.h"

namespace zem::test {
namespace {

using ErrorText = AttachedTest;

struct TextRow {
    int32_t code;
    const char *text;  // "" when the code has none
};

const TextRow kTexts[] = {
    {ZEM_CANNOT_COMPLY, "Cannot comply"},
    {ZEM_LINK_CLOSED, "wLink has been closed."},
    {ZEM_NO_RECIPIENT, "Must have at least one recipient."},
    {ZEM_MISSING_LT, "Missing '<' delimiter in email address."},
    {ZEM_UNEXPECTED_GT, "Found unexpected '>' character in email address."},
    {ZEM_NO_WINSOCK, "Cannot access WINSOCK"},
    {ZEM_NOT_CONNECTED, "Not connected to server"},
    {ZEM_BUFFER_TOO_SMALL, "Buffer size < 128."},
    {ZEM_BAD_CHANNEL, "Channel out of range."},
    {ZEM_ECONNREFUSED, "Connection refused by remote host."},
    {ZEM_ENOTSOCK, "Not a valid socket"},
    {ZEM_VERNOTSUPPORTED, "WINSOCK doesn't support requested version."},
    {ZEM_NO_DATA, "No data is available."},
    {-10062, ""},  // a platform error without a text
    {-1009, ""},   // a socket-layer code
    {-2, ""},
    {999, ""},     // the end marker itself
    {1, ""},
};

TEST_F(ErrorText, TableOfTexts) {
    for (const TextRow &row : kTexts) {
        SCOPED_TRACE(row.code);
        char buffer[128];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(zemErrorText(0, row.code, buffer, sizeof buffer),
                  static_cast<int32_t>(std::strlen(row.text)));
        EXPECT_STREQ(buffer, row.text);
        EXPECT_EQ(ErrorTextOf(row.code) == nullptr, row.text[0] == '\0');
    }
}

TEST_F(ErrorText, EveryLibraryCodeHasItsOwnText) {
    for (int32_t code = -73; code <= -71; ++code) EXPECT_NE(ErrorTextOf(code), nullptr) << code;
    EXPECT_EQ(ErrorTextOf(-2), nullptr);
    EXPECT_EQ(ErrorTextOf(-42), nullptr);
}

TEST_F(ErrorText, CutToTheBuffer) {
    char buffer[10];
    EXPECT_EQ(zemErrorText(0, ZEM_BAD_CHANNEL, buffer, 10), 9);
    EXPECT_STREQ(buffer, "Channel o");
    EXPECT_EQ(zemErrorText(0, ZEM_BAD_CHANNEL, buffer, 1), 0);
    EXPECT_STREQ(buffer, "");
    // Without room for even the terminator nothing is written.
    buffer[0] = '#';
    EXPECT_EQ(zemErrorText(0, ZEM_BAD_CHANNEL, buffer, 0), 0);
    EXPECT_EQ(zemErrorText(0, ZEM_BAD_CHANNEL, nullptr, 10), 0);
    EXPECT_EQ(buffer[0], '#');
}

TEST_F(ErrorText, ReplyFollowsTheThreeReplyCodes) {
    const std::string reply = "550 5.1.1 <x@y>: Recipient address rejected\r\n";
    std::strcpy(Record(1).conn.response, reply.c_str());
    for (int32_t code : {ZEM_SMTP_ERROR, ZEM_POP3_ERROR, ZEM_CONNECT_ERROR}) {
        SCOPED_TRACE(code);
        const std::string expected = std::string(ErrorTextOf(code)) + " " + reply;
        char buffer[128];
        EXPECT_EQ(zemErrorText(1, code, buffer, sizeof buffer),
                  static_cast<int32_t>(expected.size()));
        EXPECT_EQ(std::string(buffer), expected);
    }
    // Another code on the same channel gets no reply; the same code on another channel
    // gets that channel's reply (empty here).
    char buffer[128];
    EXPECT_EQ(zemErrorText(1, ZEM_TIMED_OUT, buffer, sizeof buffer), 16);
    EXPECT_EQ(zemErrorText(0, ZEM_CONNECT_ERROR, buffer, sizeof buffer), 29);
    EXPECT_STREQ(buffer, "Error attempting to connect. ");
}

TEST_F(ErrorText, AppendedReplyStaysInsideTheBuffer) {
    std::strcpy(Record(0).conn.response, "554 no\r\n");
    struct Row {
        int32_t size;
        const char *expected;
    };
    // "SMTP returned error." has 20 characters.
    const Row rows[] = {
        {21, "SMTP returned error."},    // the text alone fills the room
        {22, "SMTP returned error. "},   // room for the space only
        {25, "SMTP returned error. 554"},
        {200, "SMTP returned error. 554 no\r\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.size);
        char buffer[200];
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(zemErrorText(0, ZEM_SMTP_ERROR, buffer, row.size),
                  static_cast<int32_t>(std::strlen(row.expected)));
        EXPECT_STREQ(buffer, row.expected);
        EXPECT_EQ(buffer[row.size < 200 ? row.size : 199], '#');
    }
    // A full response buffer is cut at the buffer given.
    std::memset(Record(0).conn.response, 'r', kLineChars);
    Record(0).conn.response[kLineChars] = '\0';
    char big[4096];
    EXPECT_EQ(zemErrorText(0, ZEM_SMTP_ERROR, big, sizeof big), 20 + 1 + kLineChars);
    EXPECT_EQ(zemErrorText(0, ZEM_SMTP_ERROR, big, 128), 127);
}

TEST(ErrorTextBeforeAttach, ReturnsNotAttachedAndLeavesTheBuffer) {
    char buffer[16] = "untouched";
    EXPECT_EQ(zemErrorText(0, ZEM_NO_RECIPIENT, buffer, sizeof buffer), ZEM_NOT_ATTACHED);
    EXPECT_STREQ(buffer, "untouched");
}

}  // namespace
}  // namespace zem::test
