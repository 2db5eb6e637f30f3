// The SMTP and POP3 reply readers with no socket: one table of replies, each fed whole,
// one byte at a time and split at every offset, read once the arrival test finds it
// complete (as the driver reads it), with what the reader leaves unread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "wire/connection.h"
#include "wire/lines.h"
#include "wire/replies.h"
#include "zem.h"

namespace zem {
namespace {

// The bytes a peer has sent so far, handed out as the socket layer hands them to a reader
// that asks for no wait: a piece up to its line feed or the reader's room at a time.
struct FedBytes {
    std::string bytes;
    size_t read = 0;
    bool closed = false;

    static int32_t Next(void *context, char *buffer, int32_t size) {
        FedBytes &fed = *static_cast<FedBytes *>(context);
        if (fed.read == fed.bytes.size()) return fed.closed ? ZEM_LINK_CLOSED : 0;
        const size_t feed = fed.bytes.find('\n', fed.read);
        size_t take = (feed == std::string::npos ? fed.bytes.size() : feed + 1) - fed.read;
        take = std::min(take, static_cast<size_t>(size - 1));
        std::memcpy(buffer, fed.bytes.data() + fed.read, take);
        buffer[take] = '\0';
        fed.read += take;
        return static_cast<int32_t>(take);
    }
    LineSource Lines() { return LineSource{Next, this}; }
    std::string Unread() const { return bytes.substr(read); }
};

enum class Reader { kSmtp, kSmtpAccepting, kPop3, kPop3Status };

struct ReplyRow {
    const char *name;
    Reader reader;
    std::string reply;   // what the server sends
    bool closes;         // ... and then it closes the connection
    int32_t result;
    int32_t replyCode;   // 99 before the read
    std::string response;
    std::string lastReply;
    std::string unread;  // what the reader leaves for the next one
};

void PrintTo(const ReplyRow &row, std::ostream *out) { *out << row.name; }

std::string LongContinuation() {
    std::string text;
    for (int i = 0; i < 20; ++i) text += "250-" + std::string(60, static_cast<char>('a' + i % 26)) + "\r\n";
    return text;
}

const std::string kLongStatus = "+OK " + std::string(1100, 'x') + "\r\n";

const ReplyRow kRows[] = {
    {"MultiLine", Reader::kSmtp, "250-first\r\n250-second\r\n250 last\r\n", false, 0, 250,
     "250-first\r\n250-second\r\n250 last\r\n", "250 last\r\n", ""},
    {"LineFeedsAlone", Reader::kSmtp, "250-first\n250 last\n", false, 0, 250, "250-first\n250 last\n", "250 last\n", ""},
    {"BareCode", Reader::kSmtp, "354\r\n", false, 0, 354, "354\r\n", "354\r\n", ""},
    {"TemporaryFailureIsAnAnswer", Reader::kSmtp, "421 busy\r\n", false, 0, 421, "421 busy\r\n", "421 busy\r\n", ""},
    // The reading stops at a refusing first line; its continuation stays unread.
    {"RefusalStopsAtTheFirstLine", Reader::kSmtp, "550-no\r\n550 really\r\n", false, ZEM_SMTP_ERROR, 550,
     "550-no\r\n", "550-no\r\n", "550 really\r\n"},
    {"TheNextReplyStaysUnread", Reader::kSmtp, "550 no\r\n250 next\r\n", false, ZEM_SMTP_ERROR, 550, "550 no\r\n",
     "550 no\r\n", "250 next\r\n"},
    {"Overflow", Reader::kSmtp, LongContinuation(), false, ZEM_RESPONSE_OVERFLOW, 250,
     LongContinuation().substr(0, 1023), LongContinuation().substr(990, 33), LongContinuation().substr(1023)},
    // RFC 5321 section 4.2.1: a line of another code, or no reply line, makes the reply none.
    {"MixedCodesAnswerNothing", Reader::kSmtp, "250-a\r\n251 b\r\n", false, 0, 0, "250-a\r\n251 b\r\n", "251 b\r\n",
     ""},
    {"NoReplyLine", Reader::kSmtp, "hello\r\n", false, 0, 0, "hello\r\n", "hello\r\n", ""},
    {"ClosedBeforeReplying", Reader::kSmtp, "", true, 0, 0, "", "", ""},
    {"ClosedWithinTheReply", Reader::kSmtp, "250-first\r\n", true, 0, 0, "250-first\r\n", "250-first\r\n", ""},
    {"AcceptedBelow400", Reader::kSmtpAccepting, "354 go ahead\r\n", false, 0, 354, "354 go ahead\r\n",
     "354 go ahead\r\n", ""},
    {"TemporaryRefusalRefuses", Reader::kSmtpAccepting, "451 later\r\n", false, ZEM_SMTP_ERROR, 451, "451 later\r\n",
     "451 later\r\n", ""},
    {"NoCodeOverAnOpenConnection", Reader::kSmtpAccepting, "hello\r\n", false, ZEM_SMTP_ERROR, 0, "hello\r\n",
     "hello\r\n", ""},
    {"CutShortByTheClose", Reader::kSmtpAccepting, "250-first\r\n", true, ZEM_LINK_CLOSED, 0, "250-first\r\n",
     "250-first\r\n", ""},
    {"Positive", Reader::kPop3, "+OK ready\r\n", false, 0, 100, "+OK ready\r\n", "+OK ready\r\n", ""},
    {"Negative", Reader::kPop3, "-ERR no such message\r\n", false, ZEM_POP3_ERROR, 500, "-ERR no such message\r\n",
     "-ERR no such message\r\n", ""},
    {"NoStatusLineRefuses", Reader::kPop3, "+OKAY\r\n", false, ZEM_POP3_ERROR, 500, "+OKAY\r\n", "+OKAY\r\n", ""},
    {"OneLineOnly", Reader::kPop3, "+OK 2 messages\r\n1 120\r\n", false, 0, 100, "+OK 2 messages\r\n",
     "+OK 2 messages\r\n", "1 120\r\n"},
    {"ClosedInstead", Reader::kPop3, "", true, 0, 99, "", "", ""},
    {"LineCutByTheClose", Reader::kPop3, "+OK cut", true, 0, 99, "", "", ""},
    {"LineLongerThanTheRoom", Reader::kPop3, kLongStatus, false, ZEM_RESPONSE_OVERFLOW, 99, kLongStatus.substr(0, 1023),
     kLongStatus.substr(0, kLastReplyChars), kLongStatus.substr(1023)},
    {"StatusOfAHangUp", Reader::kPop3Status, "", true, ZEM_LINK_CLOSED, 99, "", "", ""},
    {"StatusRefused", Reader::kPop3Status, "-ERR [IN-USE] busy\r\n", false, ZEM_POP3_ERROR, 500,
     "-ERR [IN-USE] busy\r\n", "-ERR [IN-USE] busy\r\n", ""},
};

bool IsSmtp(Reader reader) { return reader == Reader::kSmtp || reader == Reader::kSmtpAccepting; }

int32_t Read(Reader reader, Connection &conn, FedBytes &fed) {
    switch (reader) {
    case Reader::kSmtp: return TakeSmtpReply(conn, fed.Lines());
    case Reader::kSmtpAccepting: return AcceptingVerdict(conn, TakeSmtpReply(conn, fed.Lines()), !fed.closed);
    case Reader::kPop3: return TakePop3Reply(conn, fed.Lines());
    case Reader::kPop3Status: return TakePop3Status(conn, fed.Lines());
    }
    return 0;
}

// Feeds the row's reply in the pieces that `cuts` ends, then its close; reads it at the
// first moment the arrival test finds it complete, and never before.
void FeedAndRead(const ReplyRow &row, const std::vector<size_t> &cuts) {
    Connection conn{};
    conn.socketIndex = kNoSocket;
    conn.replyCode = 99;
    const ReplyEndTest complete = IsSmtp(row.reader) ? SmtpReplyComplete : LineComplete;
    FedBytes fed;
    bool done = false;
    std::vector<size_t> ends = cuts;
    ends.push_back(row.reply.size());
    size_t from = 0;
    for (size_t step = 0; step <= ends.size(); ++step) {
        if (step < ends.size()) {
            fed.bytes += row.reply.substr(from, ends[step] - from);
            from = ends[step];
        } else {
            fed.closed = row.closes;
        }
        if (done) continue;
        const std::string waiting = fed.Unread();
        if (ArrivalOf(waiting.data(), static_cast<int32_t>(waiting.size()), fed.closed, complete) != Arrival::kComplete)
            continue;
        EXPECT_EQ(Read(row.reader, conn, fed), row.result);
        done = true;
    }
    ASSERT_TRUE(done) << "never complete";
    EXPECT_EQ(conn.replyCode, row.replyCode);
    EXPECT_EQ(std::string(conn.response), row.response);
    EXPECT_EQ(std::string(conn.lastReply), row.lastReply);
    EXPECT_EQ(fed.Unread(), row.unread);
}

class ReplyTable : public ::testing::TestWithParam<ReplyRow> {};

TEST_P(ReplyTable, WholeByteByByteAndSplitAtEveryOffset) {
    const ReplyRow &row = GetParam();
    FeedAndRead(row, {});
    std::vector<size_t> everyByte;
    for (size_t cut = 1; cut < row.reply.size(); ++cut) everyByte.push_back(cut);
    {
        SCOPED_TRACE("a byte at a time");
        FeedAndRead(row, everyByte);
    }
    for (size_t cut = 1; cut < row.reply.size(); ++cut) {
        SCOPED_TRACE("split at " + std::to_string(cut));
        FeedAndRead(row, {cut});
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, ReplyTable, ::testing::ValuesIn(kRows),
                         [](const auto &info) { return std::string(info.param.name); });

// A reader called before its reply has all come (the driver never does) finds no last
// line: the time-out, since what came of it is no reply.
TEST(ReplyReaders, CalledBeforeTheReplyIsComplete) {
    for (const char *partial : {"250-first\r\n", "250 no line end"}) {
        Connection conn{};
        FedBytes fed{partial};
        EXPECT_EQ(TakeSmtpReply(conn, fed.Lines()), ZEM_TIMED_OUT) << partial;
    }
    for (const char *partial : {"", "+OK no line end"}) {
        Connection conn{};
        FedBytes fed{partial};
        EXPECT_EQ(TakePop3Reply(conn, fed.Lines()), ZEM_TIMED_OUT) << partial;
    }
}

// RFC 5321 section 4.2: exactly three digits, then a space, '-' or the line end.
TEST(ReplyCode, ThreeDigitsThenSpaceHyphenOrLineEnd) {
    struct Row {
        const char *text;
        int32_t code;
    } rows[] = {
        {"250 OK\r\n", 250}, {"354-go", 354}, {"221\r\n", 221}, {"250\n", 250}, {"250", 0},
        {"250\rX", 0},        {"x250", 0},     {"", 0},          {"25 short", 0}, {"2500 long", 0},
        {"2\"0 x", 0},        {"05", 0},       {"250x", 0},      {"1234567890123", 0},
    };
    for (const Row &row : rows) EXPECT_EQ(ParseReplyCode(row.text), row.code) << row.text;
}

}  // namespace
}  // namespace zem
