// Address lists: the first-entry search, the bracket check before sending, zemVerifyFormat.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mime/compose/address.h"
#include "mime/compose/fold.h"
#include "engine/channel.h"
#include "zem.h"

namespace zem {
namespace {

struct FormatRow {
    const char *address;
    int32_t expected;
};

const FormatRow kFormatRows[] = {
    {"<user@example.org>", 1},
    {"Some One <some.one@example.org>", 1},
    {"  <a-b_c/d$e&f'g@h.i>", 1},
    {"<a@b>, broken second entry", 1},            // only the first entry is examined
    {"<a@b> trailing text with blanks", 1},       // nothing outside the brackets either
    {"", ZEM_EMPTY_ADDRESS},
    {"user@example.org", ZEM_MISSING_LT},
    {"first@x, Second <second@y>", ZEM_MISSING_LT},  // the '<' lies after the separator
    {"<user@example.org", ZEM_MISSING_GT},
    {"<a@b, c>", ZEM_MISSING_GT},                 // the '>' lies after the separator
    {"> <a@b", ZEM_MISSING_GT},                   // the only '>' comes before the '<'
    {"> <a@b>", ZEM_MISSING_GT},                  // the first '>' decides
    {"<>", ZEM_NULL_POINTER},
    {"<@example.org>", ZEM_EMPTY_ADDRESS},
    {"<user@>", ZEM_EMPTY_ADDRESS},
    {"<a@b@c>", ZEM_TOO_MANY_AT},
    {"<a@b@ c>", ZEM_TOO_MANY_AT},                // counted before the bad character
    {"<a b@c>", ZEM_BAD_ADDRESS_CHAR},
    {"<a@b\r\n>", ZEM_BAD_ADDRESS_CHAR},
    {"<a@b!>", ZEM_BAD_ADDRESS_CHAR},             // the last character is checked too
    {"<a+tag@b>", ZEM_BAD_ADDRESS_CHAR},
    {"<user.example.org>", ZEM_MISSING_AT},
    {"<a>", ZEM_MISSING_AT},
    // A separator or a bracket inside a quoted string or a comment is text of the entry
    // (RFC 5322 sections 3.2.2, 3.2.4, 3.4).
    {"\"Smith, Bob\" <bob@example.org>", 1},
    {"\"Bob \\\"B, x\\\" S\" <b@x>", 1},       // quoted pairs keep their quote
    {"\"a<b>, c\" <x@y>", 1},
    {"(Sales, East) <b@x>", 1},
    {"<b@x> (Smith, Bob)", 1},
    {"\"Smith, Bob\" bob@example.org", ZEM_MISSING_LT},
    {"Bob\" <b@x>", 1},                         // a quote never closed is text
    {"\"Smith, Bob <bob@x>", ZEM_MISSING_LT},     // ... and so the ',' separates
    {"(a, <b@x>", ZEM_MISSING_LT},               // a '(' never closed is text too
};

TEST(VerifyFormat, TableOfAddresses) {
    for (const FormatRow &row : kFormatRows) {
        EXPECT_EQ(zemVerifyFormat(row.address), row.expected)
            << testing::PrintToString(row.address);
    }
    EXPECT_EQ(zemVerifyFormat(nullptr), ZEM_NULL_POINTER);
}

TEST(VerifyFormat, FollowsTheRecipientSeparator) {
    const char saved = gSettings.recipientSeparator;
    gSettings.recipientSeparator = ';';
    // A ',' is now ordinary text before the brackets, and ';' ends the first entry.
    EXPECT_EQ(zemVerifyFormat("Doe, John <john@example.org>"), 1);
    EXPECT_EQ(zemVerifyFormat("john@x; <b@c>"), ZEM_MISSING_LT);
    gSettings.recipientSeparator = saved;
    EXPECT_EQ(zemVerifyFormat("Doe, John <john@example.org>"), ZEM_MISSING_LT);
}

TEST(FindInFirstEntry, StopsAtTheSeparator) {
    const char *list = "Ann <ann@x>, Bob <bob@y>";
    EXPECT_EQ(FindInFirstEntry(list, '<'), list + 4);
    EXPECT_EQ(FindInFirstEntry(list, 'B'), nullptr);
    const char *noBracket = "ann@x, Bob <bob@y>";
    EXPECT_EQ(FindInFirstEntry(noBracket, '<'), nullptr);
    EXPECT_EQ(FindInFirstEntry("", '<'), nullptr);
    EXPECT_EQ(FindInFirstEntry(nullptr, '<'), nullptr);
    const char *quoted = "\"B<, \" <b@y>";
    EXPECT_EQ(FindInFirstEntry(quoted, '<'), quoted + 7);
}

struct EntryRow {
    const char *list;
    int32_t open;   // offset of the entry's '<', -1 none
    int32_t close;  // offset of its '>', -1 none
    int32_t end;    // offset of the separator or the NUL
};

const EntryRow kEntryRows[] = {
    {"Ann <ann@x>, Bob <bob@y>", 4, 10, 11},
    {"\"Smith, Bob\" <bob@x>, <c@y>", 13, 19, 20},
    {"\"a\\\"<,\" <b@x>", 8, 12, 13},               // the escaped quote does not close
    {"(x, (y, z) <w>) <b@x>, c", 16, 20, 21},          // nested comments
    {"<\"a,b\"@x>, <c@y>", 0, 8, 9},                 // a quoted local part
    {"a\\\"b, <c@y>", -1, -1, 4},                     // a backslash outside quotes is text
    {"\"never closed, <a@b>", -1, -1, 13},  // never closed: the ',' separates
    {"(never closed, <a@b>", -1, -1, 13},
    {"> <a@b", 2, -1, 6},
    {"", -1, -1, 0},
};

TEST(NextAddressEntry, HonoursQuotesAndComments) {
    for (const EntryRow &row : kEntryRows) {
        const AddressEntry entry = NextAddressEntry(row.list, ',');
        auto offset = [&](const char *p) { return p == nullptr ? -1 : static_cast<int32_t>(p - row.list); };
        EXPECT_EQ(offset(entry.open), row.open) << row.list;
        EXPECT_EQ(offset(entry.close), row.close) << row.list;
        EXPECT_EQ(offset(entry.end), row.end) << row.list;
    }
}

TEST(NextAddressEntry, WalksAListEntryByEntry) {
    const char *list = "\"Doe, J.\" <j@x>,(c, d) <k@y>, \"\\\\\" <l@z>";
    std::vector<std::string> mailboxes;
    for (const char *entry = list;;) {
        const AddressEntry found = NextAddressEntry(entry, ',');
        mailboxes.emplace_back(found.open, found.close + 1);
        if (*found.end == '\0') break;
        entry = found.end + 1;
    }
    EXPECT_EQ(mailboxes, (std::vector<std::string>{"<j@x>", "<k@y>", "<l@z>"}));
}

TEST(HasLineBreak, FindsCarriageReturnsAndLineFeeds) {
    EXPECT_FALSE(HasLineBreak("<a@b>"));
    EXPECT_FALSE(HasLineBreak(""));
    EXPECT_FALSE(HasLineBreak(nullptr));
    EXPECT_TRUE(HasLineBreak("<a@b>\r\nRCPT TO:<c@d>"));
    EXPECT_TRUE(HasLineBreak("x\n"));
    EXPECT_TRUE(HasLineBreak("\ry"));
}

class BracketCheck : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(zemAttach(1), 1); }
    void TearDown() override { zemRelease(); }
    Channel &channel() { return *ChannelAt(0); }
};

struct BracketRow {
    const char *list;
    BracketScope scope;
    int32_t expected;
};

TEST_F(BracketCheck, BothScopes) {
    const BracketRow rows[] = {
        {"<a@b>", BracketScope::kFirstEntry, 0},
        {"Ann <a@b>, plain@c", BracketScope::kFirstEntry, 0},  // later entries pass here
        {"", BracketScope::kFirstEntry, ZEM_EMPTY_ADDRESS},
        {nullptr, BracketScope::kWholeString, ZEM_EMPTY_ADDRESS},
        {"<a@b", BracketScope::kFirstEntry, ZEM_MISSING_GT},
        {"<a@b, c>", BracketScope::kFirstEntry, ZEM_MISSING_GT},
        {"<a@b, c>", BracketScope::kWholeString, 0},           // the whole string counts
        {"> <a@b", BracketScope::kWholeString, ZEM_MISSING_GT},
        {"Doe, John <j@x>", BracketScope::kWholeString, 0},
    };
    for (const BracketRow &row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.list));
        channel().driver.nextState = 204;
        EXPECT_EQ(CheckAddressBrackets(row.list, row.scope), row.expected);
        EXPECT_EQ(channel().driver.nextState, 204);  // the conversation goes on
    }
}

// Without its '<' an address is refused in both scopes; the sender's refusal ends the
// conversation through the error exit, with no socket-layer code (the recipients' case,
// which closes the connection too, is in the SMTP conversation tests).
TEST_F(BracketCheck, MissingOpeningBracketEndsTheConversation) {
    EXPECT_EQ(CheckAddressBrackets("a@b, <c@d>", BracketScope::kFirstEntry), ZEM_MISSING_LT);
    EXPECT_EQ(CheckAddressBrackets("a@b", BracketScope::kWholeString), ZEM_MISSING_LT);
    channel().driver.nextState = 204;
    channel().driver.sockCode = 77;
    EXPECT_EQ(zemSmtpConnect(0, "127.0.0.1", "a@b", nullptr), ZEM_MISSING_LT);
    EXPECT_EQ(channel().driver.nextState, 0);  // through the error exit
    EXPECT_EQ(channel().driver.sockCode, 0);   // with no socket-layer code
}

}  // namespace
}  // namespace zem

namespace zem {
namespace {

// Lists of the characters that steer the walk, in every mix: the entries tile the list,
// each within its bounds, and a fold always moves on.
TEST(NextAddressEntry, AnyMixOfQuotesCommentsAndBracketsStaysInBounds) {
    constexpr char kAlphabet[] = "\"\\()<>, a=?";
    uint32_t seed = 12345;
    for (int round = 0; round < 3000; ++round) {
        std::string list;
        const int length = round % 40;
        for (int i = 0; i < length; ++i) {
            seed = seed * 1103515245u + 12345u;
            list += kAlphabet[(seed >> 16) % (sizeof kAlphabet - 1)];
        }
        const char *begin = list.c_str();
        const char *nul = begin + list.size();
        for (const char *entry = begin;;) {
            const AddressEntry found = NextAddressEntry(entry, ',');
            ASSERT_TRUE(found.end >= entry && found.end <= nul) << list;
            ASSERT_TRUE(found.open == nullptr || (found.open >= entry && found.open < found.end)) << list;
            ASSERT_TRUE(found.close == nullptr || (found.close > found.open && found.close < found.end)) << list;
            if (*found.end == '\0') break;
            ASSERT_EQ(*found.end, ',') << list;
            entry = found.end + 1;
        }
        for (const char *text = begin; *text != '\0';) {
            const FoldPoint fold = NextFold(text, 70, FoldStyle::kAddresses, ',');
            ASSERT_GT(fold.length, 0) << list;
            ASSERT_LE(text + fold.length, nul) << list;
            text += fold.length;
        }
    }
}

}  // namespace
}  // namespace zem
