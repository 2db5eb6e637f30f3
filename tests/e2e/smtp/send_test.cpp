// Sending messages to the test SMTP server: envelope, header lines, MIME structure per
// body format, text and attachments, each checked with Python's email package.
#include <gtest/gtest.h>

#include <string>

#include "smtp_test_util.h"
#include "support/smtp_server.h"
#include "zem.h"

namespace zemtest {
namespace {

class SendTest : public SmtpTest {};

TEST_F(SendTest, PlainMessageWalksToCcBccInOrderAndLeavesBccOutOfTheHeader) {
    SmtpServer server;
    StartServer(server);
    ASSERT_EQ(Connect(server), 0);
    ASSERT_EQ(zemSendEmail(0, "A <a@x.test>,<b@x.test>", "C <c@x.test>", "<d@x.test>",
                           "Hello", "line one\nline two\r\n", nullptr),
              0);
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_RCPT_COUNT), 4);
    ASSERT_EQ(server.CountMessages(), 1);
    EXPECT_NE(server.Envelope(1).find(
                  "\"rcpt_tos\": [\"a@x.test\", \"b@x.test\", \"c@x.test\", \"d@x.test\"]"),
              std::string::npos)
        << server.Envelope(1);
    std::string facts = CheckMessage(server.MessagePath(1));
    EXPECT_NE(facts.find("tree text/plain"), std::string::npos) << facts;
    EXPECT_EQ(facts.find("d@x.test"), std::string::npos) << facts;
    EXPECT_EQ(zemClose(0), 0);
}

}  // namespace
}  // namespace zemtest
