// The POP3 conversation against Dovecot: log-in with AUTH PLAIN and APOP, STAT, LIST,
// UIDL, DELE and TOP, the argument errors and the connection test of every request.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pop3_fixture.h"
#include "net/socket.h"
#include "support/dovecot.h"
#include "zem.h"

namespace zemtest {
namespace {

// Holds the conversation with a real server to its results, codes and counters, one request at a
// time. Each test fills the mailbox before connecting, since the session works on the messages
// present at log-in, and compares sizes and texts after Served has added the CR. Calls on a
// channel without a connection show the order of the library's checks: protocol first, then
// arguments, then the connection. Reply codes are read after the request they belong to, before
// the next one replaces them.
const std::string kSmall = "From: a@example.org\nSubject: one\n\nline 1\nline 2\nline 3\n";

class Pop3SessionTest : public Pop3Test {};

// Dovecot lists SASL PLAIN among its capabilities: AUTH PLAIN takes the place of USER/PASS.
TEST_F(Pop3SessionTest, LogsInWithAuthPlainAndWithApop) {
    server_->AddMessage(kSmall);
    server_->AddMessage(kSmall + "more\n");
    for (bool apop : {false, true}) {
        SCOPED_TRACE(apop ? "APOP" : "AUTH PLAIN");
        std::string log = OpenLog(0);
        ASSERT_EQ(Connect(0, apop), 0) << server_->Log();
        EXPECT_EQ(zemGetEmailCount(0), 2);
        EXPECT_EQ(zemStatistics(0, ZEM_STAT_MESSAGE_COUNT), 2);
        EXPECT_EQ(zemStatistics(0, ZEM_STAT_REPLY_CODE), 100);
        zemAbort(0);
        // The password never reaches the log; its line shows the command and asterisks.
        std::string text = ReadFile(log);
        EXPECT_EQ(text.find(DovecotServer::kPassword), std::string::npos);
        EXPECT_NE(text.find(apop ? "S: APOP ***" : "S: AUTH ***"), std::string::npos) << text;
        EXPECT_EQ(text.find("S: USER"), std::string::npos) << text;
        EXPECT_NE(text.find("Greeting seen"), std::string::npos);
        zemStringParam(0, ZEM_LOG_FILE, "");
    }
}

TEST_F(Pop3SessionTest, ConnectingAgainReleasesTheFormerConnection) {
    server_->AddMessage(kSmall);
    ASSERT_EQ(Connect(0), 0) << server_->Log();
    // Remembers the socket of the first connection to find out later whether it was released.
    const int32_t first = zemStatistics(0, ZEM_STAT_SOCKET_INDEX);
    // More connections than the server allows one user at once: each new connect must end
    // the one before it.
    for (int i = 0; i < 12; ++i) ASSERT_EQ(Connect(0), 0) << "connect " << i;
    // The index may have been given out again by now. The old one may be open exactly when it is
    // the one in use; open without being in use would be a leak.
    EXPECT_EQ(zem::wlGetOption(first, zem::WL_OPT_IS_OPEN) == 1, zemStatistics(0, ZEM_STAT_SOCKET_INDEX) == first);
    EXPECT_EQ(zemGetEmailCount(0), 1);
    zemAbort(0);
}

TEST_F(Pop3SessionTest, WrongPasswordFailsWithTheServersLine) {
    for (bool apop : {false, true}) {
        SCOPED_TRACE(apop ? "APOP" : "AUTH PLAIN");
        EXPECT_EQ(Connect(0, apop, "wrong"), ZEM_POP3_ERROR);
        EXPECT_EQ(zemStatistics(0, ZEM_STAT_REPLY_CODE), 500);
        std::string text = ErrorText(0, ZEM_POP3_ERROR);
        EXPECT_NE(text.find("POP3 returned error."), std::string::npos);
        EXPECT_NE(text.find("-ERR"), std::string::npos) << text;
        // The error exit closed the connection: a request fails at once.
        EXPECT_EQ(zemGetEmailCount(0), ZEM_NOT_CONNECTED);
    }
}

TEST_F(Pop3SessionTest, ConnectArgumentErrors) {
    // Has to come first: the channel has not been used for POP3 yet, and the next call changes
    // that even though it fails.
    EXPECT_EQ(zemGetEmailCount(1), ZEM_POP3_ONLY);
    EXPECT_EQ(zemPop3Connect(1, nullptr, "u", "p"), ZEM_NO_SERVER);
    // The channel is marked POP3 before the checks: the next request is refused for
    // want of a connection, not for the protocol.
    EXPECT_EQ(zemGetEmailCount(1), ZEM_NOT_CONNECTED);
    EXPECT_EQ(zemPop3Connect(1, "127.0.0.1", nullptr, "p"), ZEM_NO_USER);
    EXPECT_EQ(zemPop3Connect(1, "127.0.0.1", "u", nullptr), ZEM_NO_PASSWORD);
    // The name is refused for its characters, with the other arguments being valid.
    EXPECT_EQ(zemPop3Connect(1, "mail<x>", "u", "p"), ZEM_BAD_SERVER_NAME);
    // The fixture attaches four channels, so 99 lies outside the range.
    EXPECT_EQ(zemGetEmailCount(99), ZEM_BAD_CHANNEL);
}

TEST_F(Pop3SessionTest, RequestArgumentErrorsKeepTheirCodes) {
    // Fails on purpose, to mark channel 0 as POP3 without connecting it; otherwise the requests
    // below would be refused for the protocol.
    EXPECT_EQ(zemPop3Connect(0, nullptr, "u", "p"), ZEM_NO_SERVER);
    char buffer[200];
    struct Row {
        const char *what;
        // The calls run while the table is being built, from top to bottom, so all of them are
        // done before the first comparison. Bad arguments give their own codes although the
        // channel is unconnected, which shows that they are checked first.
        int32_t got;
        int32_t expected;
    } rows[] = {
        {"size of 0", zemGetEmailSize(0, 0), ZEM_NO_SUCH_MESSAGE},
        {"delete of 0", zemDeleteEmail(0, 0), ZEM_NO_SUCH_MESSAGE},
        {"uid of 0", zemGetEmailUID(0, 0, buffer, sizeof buffer), ZEM_NO_SUCH_MESSAGE},
        {"uid null buffer", zemGetEmailUID(0, 1, nullptr, 200), ZEM_NULL_BUFFER},
        {"uid small buffer", zemGetEmailUID(0, 1, buffer, 127), ZEM_BUFFER_TOO_SMALL},
        {"lines of 0", zemGetEmailLines(0, 0, 1, buffer, sizeof buffer), ZEM_NO_SUCH_MESSAGE},
        {"lines small buffer", zemGetEmailLines(0, 1, 1, buffer, 127), ZEM_BUFFER_TOO_SMALL},
        {"file of 0", zemGetEmailFile(0, 0, "a", "b", "c"), ZEM_NO_SUCH_MESSAGE},
        {"file no name", zemGetEmailFile(0, 1, nullptr, "b", "c"), ZEM_NO_FILENAME},
        {"file no dir", zemGetEmailFile(0, 1, "a", nullptr, "c"), ZEM_NO_EMAIL_PATH},
        {"file no attach dir", zemGetEmailFile(0, 1, "a", "b", nullptr), ZEM_NO_ATTACH_PATH},
        {"file unconnected", zemGetEmailFile(0, 1, "a", "b", "c"), ZEM_NOT_CONNECTED},
        {"count unconnected", zemGetEmailCount(0), ZEM_NOT_CONNECTED},
        {"uid unconnected", zemGetEmailUID(0, -1, buffer, sizeof buffer), ZEM_NOT_CONNECTED},
        {"lines unconnected", zemGetEmailLines(0, 1, 1, buffer, sizeof buffer), ZEM_NOT_CONNECTED},
        {"delete unconnected", zemDeleteEmail(0, 1), ZEM_NOT_CONNECTED},
    };
    for (const Row &row : rows) EXPECT_EQ(row.got, row.expected) << row.what;
}

TEST_F(Pop3SessionTest, SizeUidAndDelete) {
    server_->AddMessage(kSmall);
    server_->AddMessage(kSmall + "more\n");
    ASSERT_EQ(Connect(0), 0);
    int32_t served = static_cast<int32_t>(Served(kSmall).size());
    EXPECT_EQ(zemGetEmailSize(0, 1), served);
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_MESSAGE_SIZE), served);
    // -ERR fails the call (this mend: it returned a size of 0) and keeps the connection.
    EXPECT_EQ(zemGetEmailSize(0, 7), ZEM_POP3_ERROR);
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_REPLY_CODE), 500);

    char one[200];
    int32_t length = zemGetEmailUID(0, 2, one, sizeof one);
    ASSERT_GT(length, 0);
    EXPECT_EQ(length, static_cast<int32_t>(std::strlen(one)));
    EXPECT_EQ(std::string(one).rfind("+OK 2 ", 0), 0u) << one;
    EXPECT_EQ(std::string(one).substr(length - 2), "\r\n");

    char list[300];
    length = zemGetEmailUID(0, -1, list, sizeof list);
    std::string text(list, length);
    EXPECT_EQ(text.rfind("+OK", 0), 0u);
    EXPECT_NE(text.find("\r\n1 "), std::string::npos);
    EXPECT_NE(text.find("\r\n2 "), std::string::npos);
    EXPECT_EQ(text.find("\r\n.\r\n"), std::string::npos) << "the end line is not stored";
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_BUFFER_LENGTH), length);

    EXPECT_EQ(zemGetEmailCount(0), 2);
    EXPECT_EQ(zemDeleteEmail(0, 1), 0);
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_REPLY_CODE), 100);
    // Already deleted: -ERR fails the call (this mend: it returned 0, as if deleted).
    EXPECT_EQ(zemDeleteEmail(0, 1), ZEM_POP3_ERROR);
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_REPLY_CODE), 500);
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_MESSAGE_COUNT), 2) << "a delete leaves the count";
    EXPECT_EQ(zemGetEmailCount(0), 1);
}

TEST_F(Pop3SessionTest, UidListLongerThanTheBufferIsCut) {
    for (int i = 0; i < 20; ++i) server_->AddMessage(kSmall);
    ASSERT_EQ(Connect(0), 0);
    // One byte more than the call is told about; the extra byte shows whether the limit is kept.
    char buffer[129];
    std::memset(buffer, 'X', sizeof buffer);
    // The list gives up one byte for the NUL, so 128 bytes hold 127 characters, whereas TOP below
    // fills all 128.
    EXPECT_EQ(zemGetEmailUID(0, -1, buffer, 128), 127);
    EXPECT_EQ(buffer[127], '\0');
    EXPECT_EQ(buffer[128], 'X') << "nothing is written past the buffer";
    // The cut list was still read to its end: the next request gets its own reply.
    EXPECT_EQ(zemGetEmailCount(0), 20);
}

TEST_F(Pop3SessionTest, TopIntoTheApplicationsBufferAndTheLibrarys) {
    // The long last line makes the message larger than the 128-byte buffer used further down.
    server_->AddMessage(kSmall + std::string(200, 'x') + "\n");
    ASSERT_EQ(Connect(0), 0);
    std::string served = Served(kSmall);
    std::string expectedTwoLines = served.substr(0, served.find("line 3"));

    char buffer[400];
    int32_t length = zemGetEmailLines(0, 1, 2, buffer, sizeof buffer);
    // An error code is negative and would make an impossible length, so it becomes an empty text
    // and the next check reports it.
    std::string text(buffer, length > 0 ? length : 0);
    ASSERT_EQ(text.rfind("+OK", 0), 0u) << text;
    // Cuts off the status line, whose wording is the server's.
    std::string body = text.substr(text.find("\r\n") + 2);
    EXPECT_EQ(body, expectedTwoLines);
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_BUFFER_LENGTH), length);

    // A buffer of 128 bytes stores exactly the first 128 bytes of the reply.
    char small[140];
    std::memset(small, 'X', sizeof small);
    EXPECT_EQ(zemGetEmailLines(0, 1, 100, small, 128), 128);
    // The 5 bytes of "+OK\r\n" and the first 123 of the message make up the 128. No NUL is stored,
    // so the comparison must pass the length explicitly.
    EXPECT_EQ(std::string(small, 128), Served(kSmall + std::string(200, 'x')).substr(0, 128 - 5)
                                           .insert(0, "+OK\r\n"));
    EXPECT_EQ(small[128], 'X');

    // The library's buffer, read back with zemDebug item 40 and saved with parameter 41.
    length = zemGetEmailLines(0, 1, 2, const_cast<char *>("*"), 300);
    EXPECT_EQ(length, static_cast<int32_t>(text.size()));
    // The array is zeroed and one byte larger than the limit passed, so the text ends properly
    // whatever its length.
    char held[400] = {};
    zemDebug(0, ZEM_DEBUG_HELD_LINES, held, 399);
    EXPECT_EQ(std::string(held), text);
    std::string saved = scratch_ + "/held.txt";
    // Returns the number of bytes saved, which must equal the length the request reported.
    EXPECT_EQ(zemStringParam(0, ZEM_SAVE_LINES, saved.c_str()), length);
    EXPECT_EQ(ReadFile(saved), text);
}

TEST_F(Pop3SessionTest, AutoCallOffLeavesTheStepsToTheApplication) {
    server_->AddMessage(kSmall);
    ASSERT_EQ(Connect(0), 0);
    // Switched off only after the connect, so the log-in has still run to its end within one call.
    zemIntegerParam(0, ZEM_AUTO_CALL, 0);
    // The 0 only says that the request was accepted; the count is not known yet.
    EXPECT_EQ(zemGetEmailCount(0), 0);
    int32_t rc;
    // zemDriver is called until it returns 0 for finished or a negative error. The limit keeps a
    // request that never finishes from hanging the suite: rc is then still positive and the check
    // below fails.
    int steps = 0;
    while ((rc = zemDriver(0)) > 0 && steps < 100000) ++steps;
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_MESSAGE_COUNT), 1);
}

}  // namespace
}  // namespace zemtest
