// The EHLO reply into the capability record: each keyword line by itself, then the reply
// reader over a socket pair fed the reply whole, split at every offset, a byte at a time,
// and replies far longer than the reader's room; and the enhanced status code a reply
// carries.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "engine/channel.h"
#include "net/socket.h"
#include "wire/connection.h"
#include "wire/replies.h"
#include "zem.h"

namespace zem {
namespace {

// The record as a line of text, so that a table row says all of it at once.
std::string Describe(const Capabilities &caps) {
    std::string text;
    if (caps.eightBitMime) text += "8BITMIME ";
    if (caps.size) text += "SIZE=" + std::to_string(caps.sizeLimit) + " ";
    if (caps.pipelining) text += "PIPELINING ";
    if (caps.startTls) text += "STARTTLS ";
    if (caps.enhancedStatusCodes) text += "ENHANCEDSTATUSCODES ";
    if (caps.smtpUtf8) text += "SMTPUTF8 ";
    if (caps.dsn) text += "DSN ";
    if (caps.auth) text += "AUTH:";
    const std::pair<uint16_t, const char *> mechanisms[] = {
        {kAuthCramMd5, "cram"},         {kAuthLogin, "login"},          {kAuthPlain, "plain"},
        {kAuthXoauth2, "xoauth2"},      {kAuthOauthBearer, "oauthbearer"}, {kAuthScramSha1, "scram1"},
        {kAuthScramSha1Plus, "scram1+"}, {kAuthScramSha256, "scram256"}, {kAuthScramSha256Plus, "scram256+"}};
    for (const auto &[bit, name] : mechanisms)
        if (caps.authMechanisms & bit) text += std::string(name) + ",";
    return text;
}

// The record from an EHLO reply's lines after the first, as the reader notes them.
Capabilities FromReply(const std::string &reply) {
    Capabilities caps{};
    size_t start = reply.find('\n') + 1;
    for (size_t end; (end = reply.find('\n', start)) != std::string::npos; start = end + 1) {
        NoteCapability(caps, reply.substr(start, end + 1 - start).c_str());
    }
    return caps;
}

struct KeywordRow {
    const char *name;
    const char *lines;  // the lines after the greeting
    const char *record;
};

const KeywordRow kKeywordRows[] = {
    {"EveryKeyword",
     "250-8BITMIME\r\n250-SIZE 35882577\r\n250-PIPELINING\r\n250-STARTTLS\r\n250-ENHANCEDSTATUSCODES\r\n"
     "250-SMTPUTF8\r\n250-AUTH LOGIN PLAIN CRAM-MD5 XOAUTH2 OAUTHBEARER\r\n250 DSN\r\n",
     "8BITMIME SIZE=35882577 PIPELINING STARTTLS ENHANCEDSTATUSCODES SMTPUTF8 DSN AUTH:cram,login,plain,"
     "xoauth2,oauthbearer,"},
    {"LowerAndMixedCase", "250-pipelining\r\n250-Size 1000\r\n250-auth login Plain\r\n250 StartTLS\r\n",
     "SIZE=1000 PIPELINING STARTTLS AUTH:login,plain,"},
    {"OddSpacing", "250-  SIZE \t 2048\r\n250-AUTH   PLAIN\t\tLOGIN  \r\n250 \tPIPELINING \r\n",
     "SIZE=2048 PIPELINING AUTH:login,plain,"},
    {"OldAuthForm", "250-AUTH=LOGIN PLAIN\r\n250 8BITMIME\r\n", "8BITMIME AUTH:login,plain,"},
    {"BothAuthForms", "250-AUTH CRAM-MD5\r\n250-AUTH=LOGIN\r\n250 OK\r\n", "AUTH:cram,login,"},
    {"AuthWithoutAKnownMechanism", "250-AUTH GSSAPI NTLM SCRAM-SHA-512\r\n250 OK\r\n", "AUTH:"},
    {"ScramMechanisms", "250-AUTH SCRAM-SHA-256 scram-sha-1-plus SCRAM-SHA-256-PLUS SCRAM-SHA-1\r\n250 OK\r\n",
     "AUTH:scram1,scram1+,scram256,scram256+,"},
    {"SizeWithoutALimitAndCapped", "250-SIZE\r\n250 OK\r\n", "SIZE=0 "},
    {"SizeBeyondFourGigabytes", "250 SIZE 99999999999\r\n", "SIZE=4294967295 "},
    // Only whole words count: a keyword that begins like a known one, a mechanism inside
    // a longer name, or the word in a parameter names nothing.
    {"WholeWordsOnly",
     "250-PIPELININGX\r\n250-X-AUTH PLAIN\r\n250-AUTH LOGINX XPLAIN CRAM-MD5-PLUS\r\n250-DSNX\r\n"
     "250 HELP STARTTLS\r\n",
     "AUTH:"},
    {"BareCodeLinesAndNoSeparator", "250\r\n250-\r\n250PIPELINING\r\n250 \r\n", ""},
};

void PrintTo(const KeywordRow &row, std::ostream *out) { *out << row.name; }

class KeywordTable : public ::testing::TestWithParam<KeywordRow> {};

TEST_P(KeywordTable, FillsTheRecord) {
    const std::string reply = std::string("250-zem.test greets AUTH PIPELINING\r\n") + GetParam().lines;
    EXPECT_EQ(Describe(FromReply(reply)), GetParam().record);
}

INSTANTIATE_TEST_SUITE_P(Rows, KeywordTable, ::testing::ValuesIn(kKeywordRows),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- The reader over a socket pair --------------------------------------------------

class EhloReader : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(zemAttach(1), 1);
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        peer_ = ends[1];
        const int32_t slot = wlAdoptSocket(ends[0]);
        ASSERT_GE(slot, 0);
        HoldSocket(conn(), slot);
    }
    void TearDown() override {
        DropSocket(conn());
        if (peer_ >= 0) close(peer_);
        zemRelease();
    }
    Connection &conn() { return ChannelAt(0)->conn; }

    void Send(const std::string &bytes) {
        for (size_t at = 0; at < bytes.size();) {
            ssize_t n = write(peer_, bytes.data() + at, bytes.size() - at);
            ASSERT_GT(n, 0);
            at += static_cast<size_t>(n);
        }
    }
    // One call of the reader as the EHLO reply state's rule makes it.
    int32_t Read() { return ReadAcceptingReply(conn(), ChannelAt(0)->log); }

    // Sends the reply in the pieces that `cuts` ends, reading after each as the driver
    // would, and checks that every read but the last leaves the reply open.
    void Feed(const std::string &reply, const std::vector<size_t> &cuts) {
        ExpectCapabilities(conn());
        size_t from = 0;
        for (size_t cut : cuts) {
            Send(reply.substr(from, cut - from));
            from = cut;
            ASSERT_EQ(Read(), 0);
            ASSERT_TRUE(ReplyContinues(conn())) << "after " << cut << " bytes";
            ClearExchange(conn());  // as each driver step begins
        }
        Send(reply.substr(from));
        ASSERT_EQ(Read(), 0);
        ASSERT_FALSE(ReplyContinues(conn()));
    }

    int peer_ = -1;
};

const std::string kGreeting = "250-smtp.zem.test at your service\r\n";
const std::string kReply = kGreeting +
                           "250-SIZE 10240000\r\n250-8BITMIME\r\n250-AUTH=LOGIN\r\n250-auth plain xoauth2\r\n"
                           "250-ENHANCEDSTATUSCODES\r\n250 PIPELINING\r\n";
const char *kReplyRecord = "8BITMIME SIZE=10240000 PIPELINING ENHANCEDSTATUSCODES AUTH:login,plain,xoauth2,";

TEST_F(EhloReader, WholeSplitAtEveryOffsetAndAByteAtATime) {
    Feed(kReply, {});
    EXPECT_EQ(Describe(conn().caps), kReplyRecord);
    EXPECT_EQ(std::string(conn().response), kReply);
    EXPECT_EQ(std::string(conn().lastReply), "250 PIPELINING\r\n");
    EXPECT_EQ(conn().replyCode, 250);
    for (size_t cut = 1; cut < kReply.size(); ++cut) {
        SCOPED_TRACE(cut);
        Feed(kReply, {cut});
        EXPECT_EQ(Describe(conn().caps), kReplyRecord);
        EXPECT_EQ(std::string(conn().response), kReply);
    }
    std::vector<size_t> everyByte;
    for (size_t cut = 1; cut < kReply.size(); ++cut) everyByte.push_back(cut);
    Feed(kReply, everyByte);
    EXPECT_EQ(Describe(conn().caps), kReplyRecord);
    EXPECT_EQ(std::string(conn().response), kReply);
}

// RFC 5321 bounds neither the lines of a reply nor their number: 100 lines of 40 bytes,
// and one of 20 KiB, more than the socket layer's input ring holds, with the keywords the
// record needs at the end.
TEST_F(EhloReader, RepliesLongerThanTheReaderRoom) {
    std::string many = kGreeting;
    for (int i = 0; many.size() < 4096 - 64; ++i) many += "250-X-VENDOR-EXTENSION-" + std::to_string(1000 + i) + "-PARAM\r\n";
    many += "250-AUTH CRAM-MD5\r\n250 SIZE 5000\r\n";
    ASSERT_GE(many.size(), 4000u);
    Feed(many, {});
    EXPECT_EQ(Describe(conn().caps), "SIZE=5000 AUTH:cram,");
    EXPECT_EQ(std::string(conn().response), many.substr(0, kReplyRoom - 1));
    EXPECT_EQ(std::string(conn().lastReply), "250 SIZE 5000\r\n");

    const std::string longLine = "250-X-" + std::string(20 << 10, 'y') + "\r\n";
    const std::string huge = kGreeting + longLine + "250-STARTTLS\r\n250 8BITMIME\r\n";
    Feed(huge, {1000, 9000, 17000, huge.size() - 20});
    EXPECT_EQ(Describe(conn().caps), "8BITMIME STARTTLS ");
    EXPECT_EQ(std::string(conn().response), huge.substr(0, kReplyRoom - 1));
}

// A refusal ends the reading at its first line and the record stays empty; a reply the
// peer's close cuts short accepts nothing.
TEST_F(EhloReader, RefusalAndClose) {
    ExpectCapabilities(conn());
    Send("554 5.7.1 go away\r\n");
    EXPECT_EQ(Read(), ZEM_SMTP_ERROR);
    EXPECT_EQ(conn().replyCode, 554);
    EXPECT_EQ(Describe(conn().caps), "");
    EXPECT_FALSE(ReplyContinues(conn()));

    ExpectCapabilities(conn());
    Send(kGreeting + "250-PIPELINING\r\n");
    EXPECT_EQ(Read(), 0);
    EXPECT_TRUE(ReplyContinues(conn()));
    close(peer_);
    peer_ = -1;
    EXPECT_EQ(Read(), ZEM_LINK_CLOSED);
    EXPECT_FALSE(ReplyContinues(conn()));
}

// ---- Enhanced status codes -----------------------------------------------------------

TEST_F(EhloReader, EnhancedCodeOfAReply) {
    struct Row {
        const char *reply;
        bool offered;
        const char *code;
        int32_t codeClass;
    };
    const Row rows[] = {
        {"250 2.1.5 Ok\r\n", true, "2.1.5", 2},
        {"550 5.1.1 no such user\r\n", true, "5.1.1", 5},
        {"451-4.3.0 first\r\n451 4.3.0 second\r\n", true, "4.3.0", 4},
        {"452 4.2.2 Mailbox full\r\n", true, "4.2.2", 4},
        {"451 4.999.999\r\n", true, "4.999.999", 4},
        {"250 2.0.0\r\n", true, "2.0.0", 2},
        {"250 2.1.5 Ok\r\n", false, "", 0},       // not offered: none kept
        {"250 OK\r\n", true, "", 0},              // the reply carries none
        {"550 4.1.1 class differs\r\n", true, "", 0},
        {"354 3.0.0 no such class\r\n", true, "", 0},
        {"250 2.1000.1 subject too long\r\n", true, "", 0},
        {"250 2..1 empty subject\r\n", true, "", 0},
        {"250 2.1.5x glued\r\n", true, "", 0},
        {"250-2.1.5 first\r\n250 last\r\n", true, "2.1.5", 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.reply);
        conn().caps = Capabilities{};
        conn().caps.enhancedStatusCodes = row.offered ? 1 : 0;
        Send(row.reply);
        Read();
        EXPECT_EQ(std::string(conn().enhancedCode), row.code);
        EXPECT_EQ(conn().enhancedClass, row.codeClass);
        EXPECT_EQ(zemStatistics(0, ZEM_STAT_ENHANCED_CLASS), row.codeClass);
    }
}

}  // namespace
}  // namespace zem
