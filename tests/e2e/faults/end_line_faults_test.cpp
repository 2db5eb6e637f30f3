// The end of a multi-line POP3 reply is a line of '.' alone with its line end (RFC 1939
// section 3): a reply cut after ".\r" by the server's close is incomplete, whatever the
// request (RETR decoded or raw, TOP, UIDL, the listings of zemListEmails); and how the
// listing's lines reach the caller's buffer.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fault_fixture.h"

namespace zemtest {
namespace {

struct CutEnd {
    const char *name;
    const char *command;
    std::string reply;  // after the command; the peer closes after it
    std::function<int32_t(const std::string &scratch)> call;
};

int32_t Retrieve(const std::string &scratch, int32_t raw) {
    zemIntegerParam(0, ZEM_DECODER_STATE, raw);
    return zemGetEmailFile(0, 1, "cut.eml", scratch.c_str(), scratch.c_str());
}

const std::string kMessage = "+OK\r\nSubject: x\r\n\r\nbody\r\n";

const CutEnd kCutEnds[] = {
    {"RetrDecoded", "RETR 1\r\n", kMessage + ".\r", [](const std::string &s) { return Retrieve(s, 0); }},
    {"RetrRaw", "RETR 1\r\n", kMessage + ".\r", [](const std::string &s) { return Retrieve(s, 1); }},
    {"Top", "TOP 1 0\r\n", kMessage + ".\r",
     [](const std::string &) {
         char buffer[256];
         return zemGetEmailLines(0, 1, 0, buffer, sizeof buffer);
     }},
    {"Uidl", "UIDL\r\n", "+OK\r\n1 uid-a\r\n.\r",
     [](const std::string &) {
         char buffer[256];
         return zemGetEmailUID(0, -1, buffer, sizeof buffer);
     }},
    {"ListingOfSizes", "LIST\r\n", "+OK\r\n1 120\r\n.\r",
     [](const std::string &) {
         char buffer[256];
         return zemListEmails(0, ZEM_LIST_SIZES, buffer, sizeof buffer);
     }},
    {"ListingOfIds", "UIDL\r\n", "+OK\r\n1 uid-a\r\n.\r",
     [](const std::string &) {
         char buffer[256];
         return zemListEmails(0, ZEM_LIST_UIDS, buffer, sizeof buffer);
     }},
};

void PrintTo(const CutEnd &row, std::ostream *out) { *out << row.name; }

class CutEnds : public FaultTest, public ::testing::WithParamInterface<CutEnd> {};

TEST_P(CutEnds, AreIncomplete) {
    const CutEnd &row = GetParam();
    {
        ScriptedPeer peer;
        Pop3LogIn(peer).Expect(row.command).Send(row.reply).Close();
        ASSERT_EQ(Pop3Connect(peer), 0);
        EXPECT_EQ(row.call(scratch_), ZEM_LINK_CLOSED);
        EXPECT_TRUE(peer.Finish()) << peer.failures();
    }
    ExpectNothingHeld();
}

INSTANTIATE_TEST_SUITE_P(Rows, CutEnds, ::testing::ValuesIn(kCutEnds),
                         [](const auto &info) { return std::string(info.param.name); });

// The listing's lines as zemListEmails stores them: unstuffed, every line end CR LF (a
// bare LF too), a bare CR inside a line kept, a line longer than one read whole.
struct ListedLines {
    const char *name;
    std::string sent;      // after "+OK\r\n", end line included
    std::string expected;  // the buffer
};

const std::string kLong = "1 " + std::string(1021, 'u');  // 1023 characters: one read's piece

const ListedLines kListedLines[] = {
    {"Plain", "1 120\r\n2 4000\r\n.\r\n", "1 120\r\n2 4000\r\n"},
    {"Empty", ".\r\n", ""},
    {"BareLineFeeds", "1 120\n2 4000\n.\n", "1 120\r\n2 4000\r\n"},
    {"StuffedDot", "1 ..a\r\n..2 b\r\n.\r\n", "1 ..a\r\n.2 b\r\n"},
    {"BareCrInALine", "1 a\rb\r\n.\r\n", "1 a\rb\r\n"},
    {"CrLfSplitBetweenReads", kLong + "\r\n2 b\r\n.\r\n", kLong + "\r\n2 b\r\n"},
    {"CrEndsAReadInsideALine", kLong + "\rx\r\n.\r\n", kLong + "\rx\r\n"},
};

void PrintTo(const ListedLines &row, std::ostream *out) { *out << row.name; }

class ListedLineForms : public FaultTest, public ::testing::WithParamInterface<ListedLines> {};

TEST_P(ListedLineForms, ReachTheBuffer) {
    const ListedLines &row = GetParam();
    {
        ScriptedPeer peer;
        Pop3LogIn(peer).Expect("LIST\r\n").Send("+OK 2 messages\r\n" + row.sent).Expect("STAT\r\n")
            .Send("+OK 2 4120\r\n").WaitClose();
        ASSERT_EQ(Pop3Connect(peer), 0);
        std::string buffer(4096, '#');
        EXPECT_EQ(zemListEmails(0, ZEM_LIST_SIZES, buffer.data(), static_cast<int32_t>(buffer.size())),
                  static_cast<int32_t>(row.expected.size()));
        EXPECT_EQ(std::string(buffer.c_str()), row.expected);
        EXPECT_EQ(zemGetEmailCount(0), 2) << "the listing was read to its end";
        zemAbort(0);
        EXPECT_TRUE(peer.Finish()) << peer.failures();
    }
    ExpectNothingHeld();
}

INSTANTIATE_TEST_SUITE_P(Rows, ListedLineForms, ::testing::ValuesIn(kListedLines),
                         [](const auto &info) { return std::string(info.param.name); });

// A refusal keeps the connection, as for the other queries; a listing a server's CAPA
// leaves UIDL out of is refused without the command.
TEST_F(FaultTest, RefusedListingKeepsTheConnection) {
    {
        ScriptedPeer peer;
        Pop3LogIn(peer).Expect("LIST\r\n").Send("-ERR not now\r\n").Expect("STAT\r\n").Send("+OK 0 0\r\n")
            .WaitClose();
        ASSERT_EQ(Pop3Connect(peer), 0);
        char buffer[64] = "#";
        EXPECT_EQ(zemListEmails(0, ZEM_LIST_SIZES, buffer, sizeof buffer), ZEM_POP3_ERROR);
        EXPECT_EQ(zemStatistics(0, ZEM_STAT_REPLY_CODE), 500);
        EXPECT_STREQ(buffer, "");
        EXPECT_EQ(zemGetEmailCount(0), 0);
        zemAbort(0);
        EXPECT_TRUE(peer.Finish()) << peer.failures();
    }
    {
        ScriptedPeer peer;
        peer.Accept().Send("+OK ready\r\n").Expect("CAPA\r\n").Send("+OK\r\nUSER\r\n.\r\n").Expect("USER u\r\n")
            .Send("+OK\r\n").Expect("PASS p\r\n").Send("+OK\r\n").Expect("QUIT\r\n").Send("+OK\r\n").WaitClose();
        ASSERT_EQ(Pop3Connect(peer), 0);
        char buffer[64];
        EXPECT_EQ(zemListEmails(0, ZEM_LIST_UIDS, buffer, sizeof buffer), ZEM_POP3_ERROR);
        EXPECT_EQ(zemClose(0), 0);
        EXPECT_TRUE(peer.Finish()) << peer.failures();
    }
    ExpectNothingHeld();
}

}  // namespace
}  // namespace zemtest
