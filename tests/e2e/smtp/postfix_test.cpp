// The pipelined envelope against a real server: the tests' own strict Postfix, which
// offers PIPELINING and ENHANCEDSTATUSCODES itself, drops a client that pipelines against
// RFC 2920 (smtpd_forbid_unauth_pipelining), refuses the recipients of two test domains,
// and relays what it accepts to the test SMTP server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "smtp_test_util.h"
#include "support/postfix.h"
#include "support/smtp_server.h"
#include "zem.h"

namespace zemtest {
namespace {

constexpr int kRelayWaitMs = 15000;
constexpr int kSettleMs = 500;

struct PostfixRow {
    const char *name;
    const char *to;
    int32_t skipRejected;
    int32_t result;
    int32_t rcptCount;
    int32_t enhancedClass;   // of the last reply read
    const char *replyShown;  // in zemErrorText when the send fails
    const char *relayedTo;   // the relayed envelope's recipients, null when nothing goes
};

const PostfixRow kRows[] = {
    {"AllAccepted", "<a@relay.zem.test>,<b@relay.zem.test>", 0, 0, 2, 2, nullptr,
     "[\"a@relay.zem.test\", \"b@relay.zem.test\"]"},
    {"RefusalInTheMiddleSkipped", "<a@relay.zem.test>,<x@refused.zem.test>,<c@relay.zem.test>", 1, 0, 2, 2,
     nullptr, "[\"a@relay.zem.test\", \"c@relay.zem.test\"]"},
    {"RefusalInTheMiddleEnds", "<a@relay.zem.test>,<x@refused.zem.test>,<c@relay.zem.test>", 0, ZEM_SMTP_ERROR,
     1, 5, "550 5.1.1 <x@refused.zem.test>", nullptr},
    {"TemporaryRefusalEnds", "<y@later.zem.test>,<a@relay.zem.test>", 0, ZEM_SMTP_ERROR, 0, 4,
     "450 4.2.1 <y@later.zem.test>", nullptr},
};

class PostfixPipelining : public SmtpTest {
protected:
    // Messages relayed so far, once no more come for a moment.
    static int Relayed(const SmtpServer &relay, int atLeast) {
        auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRelayWaitMs);
        while (relay.CountMessages() < atLeast && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
        return relay.CountMessages();
    }
};

TEST_F(PostfixPipelining, RepliesJudgedInOrderWithRefusalsInTheMiddle) {
    SmtpServer relay;
    StartServer(relay);
    PostfixServer postfix(relay.port());
    ASSERT_TRUE(postfix.Start()) << postfix.Problem();
    const std::string log = scratch_ + "/channel.log";
    ASSERT_GT(zemStringParam(0, ZEM_LOG_FILE, log.c_str()), 0);
    zemIntegerParam(0, ZEM_RESPONSE_WAIT, 5000);
    zemIntegerParam(0, ZEM_USE_EHLO, 1);
    zemIntegerParam(0, ZEM_PIPELINING, 1);
    zemIntegerParam(0, ZEM_SMTP_PORT, postfix.Port());
    int relayed = 0;
    for (const PostfixRow &row : kRows) {
        SCOPED_TRACE(row.name);
        zemIntegerParam(0, ZEM_SKIP_REJECTED, row.skipRejected);
        ASSERT_EQ(zemSmtpConnect(0, postfix.Address().c_str(), "Sender <sender@example.com>", nullptr), 0)
            << postfix.Log();
        const std::string before = ReadFile(log);
        EXPECT_EQ(zemSendEmail(0, row.to, nullptr, nullptr, row.name, "Sent as one group.", nullptr), row.result)
            << postfix.Log();
        // The group went before any reply was read.
        const std::string trace = ReadFile(log).substr(before.size());
        const size_t data = trace.find("S: DATA\r\n");
        EXPECT_NE(data, std::string::npos) << trace;
        EXPECT_LT(data, std::min(trace.find("R: "), trace.find("r: "))) << trace;
        EXPECT_EQ(zemStatistics(0, ZEM_STAT_RCPT_COUNT), row.rcptCount);
        EXPECT_EQ(zemStatistics(0, ZEM_STAT_ENHANCED_CLASS), row.enhancedClass);
        if (row.replyShown != nullptr) {
            EXPECT_NE(ErrorText(row.result).find(row.replyShown), std::string::npos) << ErrorText(row.result);
        }
        zemClose(0);
        if (row.relayedTo == nullptr) {
            EXPECT_EQ(Relayed(relay, relayed), relayed);
            continue;
        }
        ASSERT_EQ(Relayed(relay, relayed + 1), relayed + 1) << postfix.Log();
        ++relayed;
        EXPECT_NE(relay.Envelope(relayed).find(std::string("\"rcpt_tos\": ") + row.relayedTo), std::string::npos)
            << relay.Envelope(relayed);
        EXPECT_NE(relay.Message(relayed).find("\r\n\r\nSent as one group.\r\n"), std::string::npos);
    }
    EXPECT_TRUE(postfix.QueueEmpty()) << postfix.Log();
    // Postfix dropped no client for pipelining out of turn.
    EXPECT_EQ(postfix.Log().find("improper command pipelining"), std::string::npos) << postfix.Log();
}

}  // namespace
}  // namespace zemtest
