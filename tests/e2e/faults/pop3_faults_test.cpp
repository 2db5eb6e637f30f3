// POP3 conversations broken by the server: downloads cut off by a close, a reset or
// silence, a download that streams on and then stops, a UIDL list longer than the
// buffer, negative replies to RETR and TOP, and resets between commands.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "engine/states.h"
#include "fault_fixture.h"

namespace zemtest {
namespace {

// A message with one base64 attachment ("ABC"), as the server sends it after +OK.
const std::string kMessage =
    "Subject: x\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
    "--b\r\nContent-Type: text/plain\r\n\r\nbody line\r\n--b\r\n"
    "Content-Type: application/octet-stream; name=\"part.bin\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nQUJD\r\n";

// The message file of its decoded download: the header without its MIME lines, the text.
const std::string kDecodedText = "Subject: x\r\nMIME-Version: 1.0\r\n\r\nbody line\r\n";

struct CutDownload {
    const char *name;
    bool raw;
    int end;  // 0 close, 1 reset, 2 silence
    int32_t code;
};

const CutDownload kCutDownloads[] = {
    {"DecodedClosed", false, 0, ZEM_LINK_CLOSED}, {"DecodedReset", false, 1, ZEM_LINK_CLOSED},
    {"DecodedSilent", false, 2, ZEM_TIMED_OUT},   {"RawClosed", true, 0, ZEM_LINK_CLOSED},
    {"RawReset", true, 1, ZEM_LINK_CLOSED},       {"RawSilent", true, 2, ZEM_TIMED_OUT},
};

void PrintTo(const CutDownload &row, std::ostream *out) { *out << row.name; }

class CutDownloads : public FaultTest, public ::testing::WithParamInterface<CutDownload> {};

// What came before the cut stays in the files, which are closed; the call fails.
TEST_P(CutDownloads, FailAndKeepWhatCame) {
    const CutDownload &row = GetParam();
    {
        ScriptedPeer peer;
        Pop3LogIn(peer).Expect("RETR 1\r\n").Send("+OK\r\n" + kMessage);
        if (row.end == 0) peer.Close();
        if (row.end == 1) peer.Reset();
        if (row.end == 2) peer.Silent(4 * kFaultWait).Close();
        zemIntegerParam(0, ZEM_DECODER_STATE, row.raw ? 1 : 0);
        ASSERT_EQ(Pop3Connect(peer), 0);
        EXPECT_EQ(zemGetEmailFile(0, 1, "cut.eml", scratch_.c_str(), scratch_.c_str()), row.code);
        peer.Finish();
    }
    ExpectNothingHeld();
    // A reset discards what the system had received and the library not yet read: the
    // files then hold less, but never anything that did not come.
    const std::string saved = ReadFile(scratch_ + "/cut.eml");
    const std::string expected = row.raw ? "+OK\r\n" + kMessage : kDecodedText;
    if (row.end == 1) {
        EXPECT_EQ(expected.compare(0, saved.size(), saved), 0) << saved;
    } else {
        EXPECT_EQ(saved, expected);
        if (!row.raw) {
            EXPECT_EQ(ReadFile(scratch_ + "/part.bin"), "ABC");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, CutDownloads, ::testing::ValuesIn(kCutDownloads),
                         [](const auto &info) { return std::string(info.param.name); });

// Hostile status lines: far too long, garbage with NULs, trickling in.
struct StatusFault {
    const char *name;
    std::function<void(ScriptedPeer &)> script;
    int32_t code;  // of zemPop3Connect
};

const StatusFault kStatusFaults[] = {
    // A status line longer than the reader holds (RFC 1939 section 3 allows 512
    // characters) is no greeting: what it said is not known.
    {"MebibyteGreeting",
     [](ScriptedPeer &p) { p.Accept().Send("+OK " + std::string(1 << 20, 'x') + "\r\n").WaitClose(); },
     ZEM_RESPONSE_OVERFLOW},
    // A reset in place of the greeting is the close it is, at once (this mend: the
    // greeting's wait ran to its deadline, -8).
    {"ResetInPlaceOfTheGreeting", [](ScriptedPeer &p) { p.Accept().Reset(); }, ZEM_LINK_CLOSED},
    {"GarbageGreeting",
     [](ScriptedPeer &p) { p.Accept().Send(Bytes("\0\x01\xff\0 junk\r\n")).WaitClose(); },
     ZEM_POP3_ERROR},
    {"GreetingTrickledWithinTheDeadline",
     [](ScriptedPeer &p) {
         p.Accept().Trickle("+OK ready\r\n", 1, 15).Expect("CAPA\r\n").Trickle("-ERR\r\n", 1, 15)
             .Expect("USER u\r\n").Trickle("+OK\r\n", 1, 15)
             .Expect("PASS p\r\n").Trickle("+OK in\r\n", 1, 15).WaitClose();
     },
     0},
};

void PrintTo(const StatusFault &row, std::ostream *out) { *out << row.name; }

class StatusFaults : public FaultTest, public ::testing::WithParamInterface<StatusFault> {};

TEST_P(StatusFaults, EndTheLogInWithTheirCode) {
    {
        ScriptedPeer peer;
        GetParam().script(peer);
        EXPECT_EQ(Pop3Connect(peer), GetParam().code);
        zemAbort(0);
        peer.Finish();
    }
    ExpectNothingHeld();
}

INSTANTIATE_TEST_SUITE_P(Rows, StatusFaults, ::testing::ValuesIn(kStatusFaults),
                         [](const auto &info) { return std::string(info.param.name); });

// The server accepts and resets before the library has looked at its connect: the
// connect did complete, so this is the same reset in place of the greeting, never a
// connect that failed (-36).
TEST_F(FaultTest, ResetBeforeTheConnectIsSeenIsTheGreetingsClose) {
    {
        ScriptedPeer peer;
        peer.Accept().Reset();
        peer.Start();
        zemIntegerParam(0, ZEM_AUTO_CALL, 0);
        zemIntegerParam(0, ZEM_POP3_PORT, peer.port());
        ASSERT_EQ(zemPop3Connect(0, "127.0.0.1", "u", "p"), 0);
        const zem::Channel &channel = Record();
        int32_t rc = 1;
        for (int i = 0; i < 100 && rc > 0 && channel.driver.nextState != zem::ST_CONNECT_WAIT; ++i) rc = zemDriver(0);
        ASSERT_EQ(channel.driver.nextState, zem::ST_CONNECT_WAIT);
        ASSERT_TRUE(peer.Finish()) << peer.failures();
        while (rc > 0) rc = zemDriver(0);
        EXPECT_EQ(rc, ZEM_LINK_CLOSED);
        zemAbort(0);
    }
    ExpectNothingHeld();
}

// Every byte of the greeting comes before the wait for the next one ends, but the line
// takes 2.4 s: the greeting state itself gives up once the reply time-out has passed.
TEST_F(FaultTest, GreetingTrickledBeyondTheDeadline) {
    {
        ScriptedPeer peer;
        peer.Accept().Trickle("+OK " + std::string(60, 's') + "\r\n", 1, kFaultWait / 10)
            .Expect("CAPA\r\n").Send("-ERR unknown command\r\n").Expect("USER u\r\n").Send("+OK\r\n")
            .Expect("PASS p\r\n").Send("+OK\r\n").WaitClose();
        EXPECT_EQ(Pop3Connect(peer), ZEM_TIMED_OUT);
        // The deadline ended the wait for the greeting: nothing was sent after it.
        peer.Finish();
        EXPECT_TRUE(peer.lines().empty());
    }
    ExpectNothingHeld();
}

// A download that streams line after line keeps going while lines come, and fails once
// the server stops short of the final "." line: every line that came is in the file.
TEST_F(FaultTest, DownloadThatNeverEnds) {
    std::string lines;
    for (int i = 0; i < 300; ++i) lines += "line " + std::to_string(i) + " of an endless message\r\n";
    {
        ScriptedPeer peer;
        // About 1.2 s in all, far beyond the read time-out, yet every piece is on time.
        Pop3LogIn(peer).Expect("RETR 1\r\n").Send("+OK\r\nSubject: endless\r\n\r\n")
            .Trickle(lines, 300, 40).Silent(4 * kFaultWait).Close();
        ASSERT_EQ(Pop3Connect(peer), 0);
        EXPECT_EQ(zemGetEmailFile(0, 1, "endless.eml", scratch_.c_str(), scratch_.c_str()),
                  ZEM_TIMED_OUT);
        peer.Finish();
    }
    ExpectNothingHeld();
    EXPECT_EQ(ReadFile(scratch_ + "/endless.eml"), "Subject: endless\r\n\r\n" + lines);
}

// The list is cut at the buffer's size, nothing is written past it, and the whole reply
// is still read, so the next command gets its own reply.
TEST_F(FaultTest, UidlListLongerThanTheBuffer) {
    std::string list = "+OK\r\n";
    for (int i = 1; i <= 200; ++i) list += std::to_string(i) + " unique-id-" + std::to_string(i) + "\r\n";
    constexpr int kBuffer = 128;
    constexpr int kGuard = 64;
    char area[kBuffer + kGuard];
    std::memset(area, '#', sizeof area);
    {
        ScriptedPeer peer;
        Pop3LogIn(peer).Expect("UIDL\r\n").Send(list + ".\r\n").Expect("STAT\r\n").Send("+OK 200 9000\r\n")
            .WaitClose();
        ASSERT_EQ(Pop3Connect(peer), 0);
        EXPECT_EQ(zemGetEmailUID(0, -1, area, kBuffer), kBuffer - 1);
        EXPECT_EQ(std::string(area, kBuffer - 1), list.substr(0, kBuffer - 1));
        EXPECT_EQ(area[kBuffer - 1], '\0');
        EXPECT_EQ(std::string(area + kBuffer, kGuard), std::string(kGuard, '#'));
        EXPECT_EQ(zemGetEmailCount(0), 200);
        zemAbort(0);
        EXPECT_TRUE(peer.Finish()) << peer.failures();
    }
    ExpectNothingHeld();
}

// A UIDL list is complete only with a line that holds '.' alone at a line's start (RFC
// 1939 section 3), after a positive status line. A list cut right after its '.' (by a
// close or a reset) fails, a '.' line with more on it or the '.' that begins the second
// piece of a long line ends nothing, and a status line of no kind fails the request; a
// refusal ("-ERR") is handed back in the buffer, as it always was (replyCode 500).
struct UidlReply {
    const char *name;
    std::string sent;  // after the command
    int end;           // 0 the peer waits for the close, 1 it closes, 2 it resets
    int32_t code;      // of zemGetEmailUID
    std::string buffer;
};

const std::string kLongUid = "1 " + std::string(1021, 'u');  // 1023 characters: one piece

const UidlReply kUidlReplies[] = {
    {"EndLineCutByAClose", "+OK\r\n1 uid-a\r\n.", 1, ZEM_LINK_CLOSED, ""},
    {"EndLineCutByAReset", "+OK\r\n1 uid-a\r\n.", 2, ZEM_LINK_CLOSED, ""},
    {"EndLineWithoutItsLineFeed", "+OK\r\n1 uid-a\r\n.\r", 1, ZEM_LINK_CLOSED, ""},
    {"DotLineThatEndsNothing", "+OK\r\n1 uid-a\r\n.x\r\n2 uid-b\r\n.\r\n", 0, 27,
     "+OK\r\n1 uid-a\r\n.x\r\n2 uid-b\r\n"},
    {"LongLineEndingInDot", "+OK\r\n" + kLongUid + ".\r\n2 uid-b\r\n.\r\n", 0, 5 + 1023 + 3 + 9,
     "+OK\r\n" + kLongUid + ".\r\n2 uid-b\r\n"},
    {"StatusLineWithANul", Bytes("+\0OK\r\n1 uid-a\r\n.\r\n"), 0, ZEM_POP3_ERROR, ""},
    {"Refused", "-ERR not now\r\n", 0, 14, "-ERR not now\r\n"},
};

void PrintTo(const UidlReply &row, std::ostream *out) { *out << row.name; }

class UidlReplies : public FaultTest, public ::testing::WithParamInterface<UidlReply> {};

TEST_P(UidlReplies, AreCompleteOnlyWithTheirEndLine) {
    const UidlReply &row = GetParam();
    std::string buffer(2048, '\0');
    {
        ScriptedPeer peer;
        Pop3LogIn(peer).Expect("UIDL\r\n").Send(row.sent);
        if (row.end == 0) peer.WaitClose();
        if (row.end == 1) peer.Close();
        if (row.end == 2) peer.Reset();
        ASSERT_EQ(Pop3Connect(peer), 0);
        EXPECT_EQ(zemGetEmailUID(0, -1, buffer.data(), static_cast<int32_t>(buffer.size())), row.code);
        if (row.code >= 0) {
            EXPECT_EQ(buffer.c_str(), row.buffer);
        }
        if (row.code == ZEM_POP3_ERROR || row.buffer[0] == '-') {
            EXPECT_EQ(zemStatistics(0, ZEM_STAT_REPLY_CODE), 500);
        }
        zemAbort(0);
        peer.Finish();
    }
    ExpectNothingHeld();
}

INSTANTIATE_TEST_SUITE_P(Rows, UidlReplies, ::testing::ValuesIn(kUidlReplies),
                         [](const auto &info) { return std::string(info.param.name); });

// Broken status lines answer no request: a NUL in the line (its text would end at the
// NUL, and "+OK" be all it said), a CR that ends no line, a line longer than the reader
// holds (this mend: each passed as "+OK", a count or size of 0).
struct BrokenStatus {
    const char *name;
    const char *command;
    std::string reply;
    int32_t code;
};

const BrokenStatus kBrokenStatuses[] = {
    {"StatWithANul", "STAT\r\n", Bytes("+OK\0\0 2 300\r\n"), ZEM_POP3_ERROR},
    {"RetrWithANul", "RETR 1\r\n", Bytes("+OK\0\0 2 300\r\n") + "Subject: x\r\n\r\nbody\r\n.\r\n", ZEM_POP3_ERROR},
    {"ListWithABareCr", "LIST 1\r\n", "+OK\r1 300\r\n", ZEM_POP3_ERROR},
    {"ListLongerThanTheReader", "LIST 1\r\n", "+OK 1 " + std::string(3000, '9') + "\r\n", ZEM_RESPONSE_OVERFLOW},
    {"UidlStatusWithABareCr", "UIDL\r\n", "+OK\r1 uid-a\r\n.\r\n", ZEM_POP3_ERROR},
};

void PrintTo(const BrokenStatus &row, std::ostream *out) { *out << row.name; }

class BrokenStatuses : public FaultTest, public ::testing::WithParamInterface<BrokenStatus> {};

TEST_P(BrokenStatuses, AnswerNoRequest) {
    const BrokenStatus &row = GetParam();
    {
        ScriptedPeer peer;
        Pop3LogIn(peer).Expect(row.command).Send(row.reply).WaitClose();
        zemIntegerParam(0, ZEM_DECODER_STATE, 1);
        ASSERT_EQ(Pop3Connect(peer), 0);
        const std::string command = row.command;
        char buffer[256] = {};
        int32_t rc = 0;
        if (command == "STAT\r\n") rc = zemGetEmailCount(0);
        if (command == "LIST 1\r\n") rc = zemGetEmailSize(0, 1);
        if (command == "UIDL\r\n") rc = zemGetEmailUID(0, -1, buffer, sizeof buffer);
        if (command == "RETR 1\r\n") rc = zemGetEmailFile(0, 1, "r.eml", scratch_.c_str(), scratch_.c_str());
        EXPECT_EQ(rc, row.code);
        if (rc == ZEM_POP3_ERROR) {
            EXPECT_EQ(zemStatistics(0, ZEM_STAT_REPLY_CODE), 500);
        }
        zemAbort(0);
        peer.Finish();
    }
    ExpectNothingHeld();
}

INSTANTIATE_TEST_SUITE_P(Rows, BrokenStatuses, ::testing::ValuesIn(kBrokenStatuses),
                         [](const auto &info) { return std::string(info.param.name); });

// A negative reply to RETR is the status line, not message text (raw and decoded alike):
// the call fails at once with ZEM_POP3_ERROR, keeps no error line in the file and closes it.
TEST_F(FaultTest, NegativeReplyToRetrFailsAtOnce) {
    for (bool raw : {false, true}) {
        SCOPED_TRACE(raw ? "raw" : "decoded");
        {
            ScriptedPeer peer;
            Pop3LogIn(peer).Expect("RETR 7\r\n").Send("-ERR no such message\r\n").WaitClose();
            zemIntegerParam(0, ZEM_DECODER_STATE, raw ? 1 : 0);
            ASSERT_EQ(Pop3Connect(peer), 0);
            EXPECT_EQ(zemGetEmailFile(0, 7, "neg.eml", scratch_.c_str(), scratch_.c_str()), ZEM_POP3_ERROR);
            EXPECT_EQ(zemStatistics(0, ZEM_STAT_REPLY_CODE), 500);
            EXPECT_EQ(ReadFile(scratch_ + "/neg.eml").find("-ERR"), std::string::npos);
            zemAbort(0);
            peer.Finish();
        }
        ExpectNothingHeld();
    }
}

// The same for TOP: the error line never lands in the buffer as if it were the header.
TEST_F(FaultTest, NegativeReplyToTopFailsAtOnce) {
    ScriptedPeer peer;
    Pop3LogIn(peer).Expect("TOP 7 0\r\n").Send("-ERR no such message\r\n").WaitClose();
    ASSERT_EQ(Pop3Connect(peer), 0);
    char buffer[256] = {};
    EXPECT_EQ(zemGetEmailLines(0, 7, 0, buffer, sizeof buffer), ZEM_POP3_ERROR);
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_BUFFER_LENGTH), 0);
    zemAbort(0);
    peer.Finish();
}

// A line longer than one read reaches the download in pieces of 1023 characters. Only the
// first piece of a line can be the end line or carry a stuffed dot: a line of 1023 * k + 1
// characters ending in '.' must not end the message, and a '.' that happens to begin a
// later piece stays in the text.
struct LongLine {
    const char *name;
    std::string line;  // without its CR LF
};

const LongLine kLongLines[] = {
    {"EndsInDotAfterOnePiece", std::string(1023, 'a') + "."},
    {"EndsInDotAfterThreePieces", std::string(3 * 1023, 'b') + "."},
    {"DotBeginsTheSecondPiece", std::string(1023, 'c') + ".tail"},
    {"DotBeginsEveryPiece", std::string(".") + std::string(1022, 'd') + "." + std::string(1022, 'e') + ".f"},
};

void PrintTo(const LongLine &row, std::ostream *out) { *out << row.name; }

class LongLines : public FaultTest, public ::testing::WithParamInterface<LongLine> {};

TEST_P(LongLines, ArriveWholeInEveryDownload) {
    const std::string &line = GetParam().line;
    // The server's bytes: a stuffed dot before a line that begins with one (RFC 1939 3).
    const std::string wire = (line[0] == '.' ? "." : "") + line + "\r\n";
    const std::string message = "Subject: long\r\n\r\n" + line + "\r\nlast line\r\n";
    const std::string sent = "Subject: long\r\n\r\n" + wire + "last line\r\n.\r\n";
    for (int mode : {0, 1, 2}) {  // decoded, raw, TOP into a buffer
        SCOPED_TRACE(mode);
        {
            ScriptedPeer peer;
            Pop3LogIn(peer).Expect(mode == 2 ? "TOP 1 5\r\n" : "RETR 1\r\n").Send("+OK\r\n" + sent)
                .Expect("QUIT\r\n").Send("+OK bye\r\n").WaitClose();
            zemIntegerParam(0, ZEM_DECODER_STATE, mode == 1 ? 1 : 0);
            ASSERT_EQ(Pop3Connect(peer), 0);
            if (mode == 2) {
                std::string buffer(2 * sent.size(), '\0');
                int32_t stored = zemGetEmailLines(0, 1, 5, buffer.data(), static_cast<int32_t>(buffer.size()));
                EXPECT_EQ(buffer.substr(0, stored > 0 ? stored : 0), "+OK\r\n" + message);
            } else {
                EXPECT_EQ(zemGetEmailFile(0, 1, "long.eml", scratch_.c_str(), scratch_.c_str()), 0);
                EXPECT_EQ(ReadFile(scratch_ + "/long.eml"), mode == 1 ? "+OK\r\n" + sent : message);
            }
            EXPECT_EQ(zemClose(0), 0);
            EXPECT_TRUE(peer.Finish()) << peer.failures();
        }
        ExpectNothingHeld();
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, LongLines, ::testing::ValuesIn(kLongLines),
                         [](const auto &info) { return std::string(info.param.name); });

// A header line the decoder holds for its continuation is let go by the end line: the
// download ends at once with the line in the file, and a continuation that the server
// dot-stuffed is joined without its stuffed dot.
TEST_F(FaultTest, HeldHeaderLineEndsWithTheMessage) {
    struct Row {
        std::string sent;      // after "+OK", end line included
        std::string message;   // the message file
    } rows[] = {
        {"Subject: x\r\nContent-Type: text/plain;\r\n.\r\n", "Subject: x\r\nContent-Type: text/plain;\r\n"},
        {"Subject: y\r\nContent-Type: text/plain;\r\n..dotted=1\r\n\r\nbody\r\n.\r\n",
         // Folded headers: only a line that begins with a blank continues a field, so
         // the unstuffed line stays a line of its own.
         "Subject: y\r\nContent-Type: text/plain;\r\n.dotted=1\r\n\r\nbody\r\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.message);
        {
            ScriptedPeer peer;
            Pop3LogIn(peer).Expect("RETR 1\r\n").Send("+OK\r\n" + row.sent)
                .Expect("QUIT\r\n").Send("+OK bye\r\n").WaitClose();
            ASSERT_EQ(Pop3Connect(peer), 0);
            EXPECT_EQ(zemGetEmailFile(0, 1, "held.eml", scratch_.c_str(), scratch_.c_str()), 0);
            EXPECT_EQ(ReadFile(scratch_ + "/held.eml"), row.message);
            EXPECT_EQ(zemClose(0), 0);
            EXPECT_TRUE(peer.Finish()) << peer.failures();
        }
        ExpectNothingHeld();
    }
}

// What the server's reset (or hang-up) in place of a reply gives each request.
struct ResetReply {
    const char *name;
    const char *command;
    bool reset;
};

const ResetReply kResetReplies[] = {
    {"StatReset", "STAT\r\n", true},   {"StatClosed", "STAT\r\n", false},
    {"ListReset", "LIST 1\r\n", true}, {"DeleReset", "DELE 1\r\n", true},
    {"UidlReset", "UIDL\r\n", true},   {"TopReset", "TOP 1 0\r\n", true},
    {"RetrReset", "RETR 1\r\n", true},
};

void PrintTo(const ResetReply &row, std::ostream *out) { *out << row.name; }

class ResetReplies : public FaultTest, public ::testing::WithParamInterface<ResetReply> {};

TEST_P(ResetReplies, FailTheRequest) {
    const ResetReply &row = GetParam();
    {
        ScriptedPeer peer;
        Pop3LogIn(peer).Expect(row.command);
        if (row.reset) {
            peer.Reset();
        } else {
            peer.Close();
        }
        ASSERT_EQ(Pop3Connect(peer), 0);
        char buffer[256] = {};
        std::string command = row.command;
        int32_t rc = 0;
        if (command == "STAT\r\n") rc = zemGetEmailCount(0);
        if (command == "LIST 1\r\n") rc = zemGetEmailSize(0, 1);
        if (command == "DELE 1\r\n") rc = zemDeleteEmail(0, 1);
        if (command == "UIDL\r\n") rc = zemGetEmailUID(0, -1, buffer, sizeof buffer);
        if (command == "TOP 1 0\r\n") rc = zemGetEmailLines(0, 1, 0, buffer, sizeof buffer);
        if (command == "RETR 1\r\n") rc = zemGetEmailFile(0, 1, "r.eml", scratch_.c_str(), scratch_.c_str());
        EXPECT_EQ(rc, ZEM_LINK_CLOSED);
        EXPECT_TRUE(peer.Finish()) << peer.failures();
    }
    ExpectNothingHeld();
    EXPECT_EQ(zemGetEmailCount(0), ZEM_NOT_CONNECTED);
}

INSTANTIATE_TEST_SUITE_P(Rows, ResetReplies, ::testing::ValuesIn(kResetReplies),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zemtest
