// POP3 faults a real server cannot be made to show, against a scripted loopback peer:
// the APOP digest and its timestamp, reply parsing, silent servers, and replies cut off
// before their final "." line.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "engine/channel.h"
#include "smtp/send_job.h"
#include "support/dovecot.h"
#include "support/peer.h"
#include "zem.h"

namespace zemtest {
namespace {

// Each silent span in the scripts is a multiple of this, 1200 or 1600 ms, so the client's wait
// runs out before the peer closes. With a shorter silence the client would see the close first and
// report ZEM_LINK_CLOSED instead of ZEM_TIMED_OUT.
constexpr int32_t kShortWait = 400;  // ms: reply, read and connect time-outs

// Each test writes the peer's whole script first, then calls Start, drives channel 0 through the
// public calls, and asks Finish whether the conversation went as scripted. A test that needs
// several connections makes a local peer for each and sets ZEM_POP3_PORT again before Connect.
class Pop3FaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(zemAttach(2), 1);
        zemIntegerParam(0, ZEM_DELAY_TIME, 0);
        zemIntegerParam(0, ZEM_RESPONSE_WAIT, kShortWait);
        zemIntegerParam(0, ZEM_CONNECT_WAIT, kShortWait);
        zemIntegerParam(0, ZEM_SLEEP_TIME, 2);
        zemIntegerParam(0, ZEM_POP3_PORT, peer_.port());
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/zem-pop3-fault-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        scratch_ = pattern;
    }
    void TearDown() override {
        // A failed ASSERT leaves the test body early, possibly with the connection open, so the
        // channel is ended here before the library is released.
        zemAbort(0);
        zemRelease();
        std::error_code ignored;
        std::filesystem::remove_all(scratch_, ignored);
    }

    // The peer's side of a USER/PASS log-in; it does not know CAPA (RFC 2449).
    ScriptedPeer &LogIn(const char *greeting = "+OK ready\r\n") {
        return NoCapa(peer_.Accept().Send(greeting)).Expect("USER u\r\n").Send("+OK\r\n")
            .Expect("PASS p\r\n").Send("+OK logged in\r\n");
    }
    // A server that does not know CAPA answers it -ERR.
    static ScriptedPeer &NoCapa(ScriptedPeer &peer) { return peer.Expect("CAPA\r\n").Send("-ERR unknown command\r\n"); }
    // ZEM_USE_APOP is set on each call, so the choice made for one connection does not carry over
    // to the next. The default user and password are the ones LogIn() expects.
    int32_t Connect(bool apop = false, const char *user = "u", const char *password = "p") {
        zemIntegerParam(0, ZEM_USE_APOP, apop ? 1 : 0);
        return zemPop3Connect(0, "127.0.0.1", user, password);
    }
    // The tests look into the internal record for what the public calls do not return here, such
    // as open file handles and the line store.
    const zem::Channel &Record() { return *zem::ChannelAt(0); }

    ScriptedPeer peer_;
    std::string scratch_;
};

// The digest is the MD5 of the timestamp, angle brackets included, followed directly by the
// secret. The peer compares the whole line, so the hex digits must be lower case too.
TEST_F(Pop3FaultTest, ApopSendsTheDigestOfTimestampAndSecret) {
    // The example of RFC 1939 section 7.
    NoCapa(peer_.Accept().Send("+OK POP3 server ready <1896.697170952@dbc.mtview.ca.us>\r\n"))
        .Expect("APOP mrose c4c9334bac560ecc979e58001b3e22fb\r\n").Send("+OK maildrop has 1\r\n")
        .Expect("STAT\r\n").Send("+OK 1 369\r\n").WaitClose();
    peer_.Start();
    EXPECT_EQ(Connect(true, "mrose", "tanstaaf"), 0);
    EXPECT_EQ(zemGetEmailCount(0), 1);
    // The script ends in WaitClose, so the client has to hang up before Finish can find the script
    // completed.
    zemAbort(0);
    EXPECT_TRUE(peer_.Finish()) << peer_.failures();
}

TEST_F(Pop3FaultTest, ApopWithoutUsableTimestampIsRefused) {
    const std::string tooLong = "+OK <" + std::string(63, 'a') + ">\r\n";  // 65 characters
    for (const std::string &greeting : {std::string("+OK no stamp\r\n"),
                                        std::string("+OK open < only\r\n"), tooLong}) {
        SCOPED_TRACE(greeting);
        ScriptedPeer peer;
        // The script holds nothing after CAPA but the close: neither APOP nor USER may be sent
        // once the timestamp is found unusable. No zemAbort comes before Finish, so the refused
        // connect has to close the link itself.
        NoCapa(peer.Accept().Send(greeting)).WaitClose();
        peer.Start();
        zemIntegerParam(0, ZEM_POP3_PORT, peer.port());
        EXPECT_EQ(Connect(true), ZEM_NO_APOP_TIMESTAMP);
        EXPECT_TRUE(peer.Finish()) << peer.failures();
    }
}

TEST_F(Pop3FaultTest, CountAndSizeAreReadFromTheReply) {
    // Each reply is sent twice, to STAT and to LIST. The count is the number right after "+OK ",
    // the size is the number after the second space. In "+OK  2 320" a space stands where the
    // count should begin, giving 0, while the second space is followed by 2, giving size 2. Eleven
    // nines are over the 32-bit range even when cut to ten digits, so the count becomes
    // 2147483647.
    struct Row {
        const char *reply;
        int32_t count;
        int32_t size;
        int32_t replyCode;
    } rows[] = {
        {"+OK 2 320\r\n", 2, 320, 100},
        {"+OK  2 320\r\n", 0, 2, 100},      // STAT: the count must follow "+OK "
        {"+OK 2\r\n", 2, 0, 100},           // LIST: no second space, no size
        // A refusal is no answer of 0: the calls fail (this mend; they returned 0).
        {"-ERR busy\r\n", ZEM_POP3_ERROR, ZEM_POP3_ERROR, 500},
        {"+OKAY 3 4\r\n", ZEM_POP3_ERROR, ZEM_POP3_ERROR, 500},  // no status line: refused too
        {"+OK 99999999999 1\r\n", 2147483647, 1, 100},  // at most 10 digits, capped
    };
    LogIn();
    // All rows share one connection, so the order here must match the calls in the loop below. It
    // also shows that a refused STAT or LIST leaves the connection usable for the rows after it.
    for (const Row &row : rows) peer_.Expect("STAT\r\n").Send(row.reply).Expect("LIST 4\r\n").Send(row.reply);
    peer_.WaitClose();
    peer_.Start();
    ASSERT_EQ(Connect(), 0);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.reply);
        EXPECT_EQ(zemGetEmailCount(0), row.count);
        EXPECT_EQ(zemGetEmailSize(0, 4), row.size);
        // Read after both calls, this is the code of the LIST reply, the last one received.
        EXPECT_EQ(zemStatistics(0, ZEM_STAT_REPLY_CODE), row.replyCode);
    }
    zemAbort(0);
    EXPECT_TRUE(peer_.Finish()) << peer_.failures();
}

TEST_F(Pop3FaultTest, SilentServerTimesOut) {
    NoCapa(peer_.Accept().Send("+OK ready\r\n")).Expect("USER u\r\n").Silent(3 * kShortWait).Close();
    peer_.Start();
    EXPECT_EQ(Connect(), ZEM_TIMED_OUT);
    EXPECT_TRUE(peer_.Finish()) << peer_.failures();
    // The timed-out log-in leaves the channel unconnected, so this call fails at once and does not
    // wait for a reply.
    EXPECT_EQ(zemGetEmailCount(0), ZEM_NOT_CONNECTED);
}

TEST_F(Pop3FaultTest, ServerThatHangsUpInsteadOfReplyingIsNoSuccess) {
    NoCapa(peer_.Accept().Send("+OK ready\r\n")).Expect("USER u\r\n").Send("+OK\r\n")
        .Expect("PASS p\r\n").Close();
    peer_.Start();
    EXPECT_EQ(Connect(), ZEM_LINK_CLOSED);
    EXPECT_TRUE(peer_.Finish()) << peer_.failures();

    const char *commands[] = {"STAT\r\n", "LIST 1\r\n", "DELE 1\r\n"};
    // The first round covers a hang-up during the log-in; these cover one after it, when the
    // channel already counts as connected.
    for (const char *command : commands) {
        SCOPED_TRACE(command);
        ScriptedPeer peer;
        NoCapa(peer.Accept().Send("+OK ready\r\n")).Expect("USER u\r\n").Send("+OK\r\n")
            .Expect("PASS p\r\n").Send("+OK\r\n").Expect(command).Close();
        peer.Start();
        zemIntegerParam(0, ZEM_POP3_PORT, peer.port());
        ASSERT_EQ(Connect(), 0);
        // The first letter of the command picks the call that sends it. The message number 1 must
        // agree with the one in the command text.
        int32_t rc = command[0] == 'S'   ? zemGetEmailCount(0)
                     : command[0] == 'L' ? zemGetEmailSize(0, 1)
                                         : zemDeleteEmail(0, 1);
        EXPECT_EQ(rc, ZEM_LINK_CLOSED);
        EXPECT_TRUE(peer.Finish()) << peer.failures();
    }
}

// A STAT or LIST that fails before its command goes (here the server sent a line of its
// own after its answer, so the next command would be out of step) leaves no count or
// size of the earlier answer to be read as the present one.
TEST_F(Pop3FaultTest, AFailedStatOrListLeavesNoOldAnswer) {
    for (bool stat : {true, false}) {
        SCOPED_TRACE(stat ? "STAT" : "LIST");
        ScriptedPeer peer;
        // The answer and the stray line go out in one Send, so the stray is already on its way
        // when the second request is made. The script has the command only once: the second
        // request must fail before it sends anything.
        NoCapa(peer.Accept().Send("+OK ready\r\n")).Expect("USER u\r\n").Send("+OK\r\n")
            .Expect("PASS p\r\n").Send("+OK\r\n").Expect(stat ? "STAT\r\n" : "LIST 2\r\n")
            .Send(stat ? "+OK 3 900\r\n+OK stray\r\n" : "+OK 2 300\r\n+OK stray\r\n").WaitClose();
        peer.Start();
        zemIntegerParam(0, ZEM_POP3_PORT, peer.port());
        ASSERT_EQ(Connect(), 0);
        const int32_t item = stat ? ZEM_STAT_MESSAGE_COUNT : ZEM_STAT_MESSAGE_SIZE;
        auto ask = [stat] { return stat ? zemGetEmailCount(0) : zemGetEmailSize(0, 2); };
        ASSERT_EQ(ask(), stat ? 3 : 300);
        EXPECT_EQ(ask(), ZEM_OUT_OF_STEP);
        // The first answer was 3 or 300. The failed request must have cleared it, or a caller
        // reading the statistics would take it for the present value.
        EXPECT_EQ(zemStatistics(0, item), 0);
        EXPECT_TRUE(peer.Finish()) << peer.failures();
    }
}

// Every multi-line reply cut off before its "." line fails, whether the server closes or
// falls silent; files opened for it are closed, and what came stays where it went.
TEST_F(Pop3FaultTest, CutOffRepliesFail) {
    // The message stops inside its only part: there is no closing boundary and no "." line. The
    // one base64 line it holds, QUJD, decodes to ABC, which the decoded download must already have
    // written.
    const std::string start = "+OK 120 octets\r\nSubject: x\r\nMIME-Version: 1.0\r\n"
                              "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
                              "Content-Type: application/octet-stream; name=\"part.bin\"\r\n"
                              "Content-Transfer-Encoding: base64\r\n\r\nQUJD\r\n";
    // kRetr and kRaw send the same RETR command; they differ only in ZEM_DECODER_STATE, set below.
    enum Kind { kUid, kTop, kRetr, kRaw };
    struct Row {
        const char *what;
        Kind kind;
        bool silent;
        int32_t code;
    } rows[] = {
        {"uid list closed", kUid, false, ZEM_LINK_CLOSED},
        {"uid list silent", kUid, true, ZEM_TIMED_OUT},
        {"top closed", kTop, false, ZEM_LINK_CLOSED},
        {"top silent", kTop, true, ZEM_TIMED_OUT},
        {"retr closed", kRetr, false, ZEM_LINK_CLOSED},
        {"retr silent", kRetr, true, ZEM_TIMED_OUT},
        {"raw closed", kRaw, false, ZEM_LINK_CLOSED},
        {"raw silent", kRaw, true, ZEM_TIMED_OUT},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        ScriptedPeer peer;
        NoCapa(peer.Accept().Send("+OK ready\r\n")).Expect("USER u\r\n").Send("+OK\r\n")
            .Expect("PASS p\r\n").Send("+OK\r\n");
        const char *command = row.kind == kUid ? "UIDL\r\n" : row.kind == kTop ? "TOP 1 5\r\n" : "RETR 1\r\n";
        peer.Expect(command).Send(row.kind == kUid ? "+OK\r\n1 aaa\r\n2 bbb\r\n" : start);
        if (row.silent) peer.Silent(4 * kShortWait);
        peer.Close();
        peer.Start();
        zemIntegerParam(0, ZEM_POP3_PORT, peer.port());
        zemIntegerParam(0, ZEM_DECODER_STATE, row.kind == kRaw ? 1 : 0);
        ASSERT_EQ(Connect(), 0);
        char buffer[512] = {};
        int32_t rc;
        if (row.kind == kUid) {
            // Message number -1 asks for the whole list, so the command goes out as UIDL without
            // an argument.
            rc = zemGetEmailUID(0, -1, buffer, sizeof buffer);
            EXPECT_EQ(std::string(buffer), "+OK\r\n1 aaa\r\n2 bbb\r\n");
        } else if (row.kind == kTop) {
            rc = zemGetEmailLines(0, 1, 5, buffer, sizeof buffer);
            EXPECT_EQ(std::string(buffer), start);
            EXPECT_EQ(zemStatistics(0, ZEM_STAT_BUFFER_LENGTH), static_cast<int32_t>(start.size()));
        } else {
            rc = zemGetEmailFile(0, 1, "cut.eml", scratch_.c_str(), scratch_.c_str());
            // The handles are checked right after the failed call, before another connection on
            // this channel could change them; 0 means that no file is open.
            EXPECT_EQ(Record().download.downloadHandle, 0);
            EXPECT_EQ(Record().send->fileHandle, 0);
            EXPECT_EQ(Record().download.attachHandle, 0);
            if (row.kind == kRaw) {
                // A raw save keeps the status line and the encoded part as they came. The decoded
                // save below splits them: the part goes to part.bin, and cut.eml keeps the headers
                // without the multipart Content-Type.
                EXPECT_EQ(ReadFile(scratch_ + "/cut.eml"), start);
            } else {
                EXPECT_EQ(ReadFile(scratch_ + "/part.bin"), "ABC");
                EXPECT_EQ(ReadFile(scratch_ + "/cut.eml"), "Subject: x\r\nMIME-Version: 1.0\r\n\r\n");
            }
        }
        EXPECT_EQ(rc, row.code);
        EXPECT_TRUE(peer.Finish()) << peer.failures();
        // Without this, the silent row could pass on the ABC left by the closed row. cut.eml may
        // stay, because the exact comparison also requires each download to replace the old
        // contents.
        std::filesystem::remove(scratch_ + "/part.bin");
    }
}

TEST_F(Pop3FaultTest, DotLinesAndServerRepliesInADownload) {
    // Lines beginning with a dot carry a second one on the wire, so "..x" stands for ".x" and ".."
    // for a line of one dot. Only the single "." ends the reply.
    const std::string message = "+OK\r\nSubject: dots\r\n\r\n..x\r\n+OK in the text\r\n..\r\n"
                                "last\r\n.\r\n";
    LogIn().Expect("RETR 1\r\n").Send(message).Expect("RETR 1\r\n").Send(message)
        .Expect("TOP 1 9\r\n").Send(message).WaitClose();
    peer_.Start();
    ASSERT_EQ(Connect(), 0);
    ASSERT_EQ(zemGetEmailFile(0, 1, "d.eml", scratch_.c_str(), scratch_.c_str()), 0);
    // The decoded file has neither the status line nor the text line that begins with "+OK"; the
    // raw file and the TOP buffer below keep both.
    EXPECT_EQ(ReadFile(scratch_ + "/d.eml"), "Subject: dots\r\n\r\n.x\r\n.\r\nlast\r\n");
    zemIntegerParam(0, ZEM_DECODER_STATE, 1);
    ASSERT_EQ(zemGetEmailFile(0, 1, "r.eml", scratch_.c_str(), scratch_.c_str()), 0);
    EXPECT_EQ(ReadFile(scratch_ + "/r.eml"), message);
    char buffer[256] = {};
    const std::string top = "+OK\r\nSubject: dots\r\n\r\n.x\r\n+OK in the text\r\n.\r\nlast\r\n";
    // ZEM_DECODER_STATE is still 1 here, yet TOP gives the lines with the extra dots removed and
    // without the final "." line. Its return value is the length of that text, status line
    // included.
    EXPECT_EQ(zemGetEmailLines(0, 1, 9, buffer, sizeof buffer), static_cast<int32_t>(top.size()));
    EXPECT_EQ(std::string(buffer), top);
    zemAbort(0);
    EXPECT_TRUE(peer_.Finish()) << peer_.failures();
}

TEST_F(Pop3FaultTest, FoldedHeaderNeverOutgrowsTheLineStore) {
    const std::string filler(1000, 'p');
    const std::string message = "+OK\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; a=" +
                                filler + ";\r\n b=" + filler + ";\r\n c=" + filler +
                                ";\r\n boundary=\"z\"\r\n\r\n--z\r\n\r\nbody\r\n--z--\r\n.\r\n";
    LogIn().Expect("RETR 1\r\n").Send(message).WaitClose();
    peer_.Start();
    ASSERT_EQ(Connect(), 0);
    EXPECT_EQ(zemGetEmailFile(0, 1, "f.eml", scratch_.c_str(), scratch_.c_str()), 0);
    // The join stopped at 2048 characters: the rest of the parameter list arrived as lines
    // of its own, and the boundary it held was never seen.
    EXPECT_NE(ReadFile(scratch_ + "/f.eml").find("\r\n--z\r\n\r\nbody\r\n--z--\r\n"), std::string::npos);
    // The store must still hold a terminated string within its limit after the overlong header has
    // passed through it.
    EXPECT_LE(std::strlen(Record().conn.response), static_cast<size_t>(zem::kLineChars));
    zemAbort(0);
    EXPECT_TRUE(peer_.Finish()) << peer_.failures();
}

}  // namespace
}  // namespace zemtest
