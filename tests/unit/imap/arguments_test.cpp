// Mailbox names in modified UTF-7 both ways (RFC 3501 section 5.1.3 and its examples),
// and the command arguments built from a caller's text: atoms, quoted strings, literal
// heads, and a line break from the caller refused.
#include <gtest/gtest.h>

#include <string>

#include "imap/commands.h"
#include "imap/imap_codes.h"
#include "imap/mailbox_names.h"

namespace zem {
namespace {

// `size` is what the decoder is told it may fill, so it must not exceed the 256 bytes of `out`. A
// refusal and an empty name both come back as an empty string; only `rc` tells them apart.
std::string Decoded(const std::string &name, int32_t *rc, int32_t size = 256) {
    char out[256];
    *rc = DecodeMailboxName(name.data(), static_cast<int32_t>(name.size()), out, size);
    return *rc >= 0 ? std::string(out) : std::string();
}

// The reverse of Decoded, with the same bound on `size`. Passing the length explicitly lets a name
// with a NUL inside reach the encoder whole instead of ending at the NUL.
std::string Encoded(const std::string &name, int32_t *rc, int32_t size = 256) {
    char out[256];
    *rc = EncodeMailboxName(name.data(), static_cast<int32_t>(name.size()), out, size);
    return *rc >= 0 ? std::string(out) : std::string();
}

TEST(ImapMailboxNames, BothWays) {
    struct Row {
        std::string utf7;
        std::string utf8;
    };
    // Each pair must hold in both directions, so the left side is the one exact form the encoder
    // may produce. For example, APw is 18 bits: 16 make the unit 00FC (u with diaeresis) and the
    // last 2 are zero. 2D3eAA is 36 bits: the units D83D and DE00, then 4 zero bits.
    const Row rows[] = {
        {"INBOX", "INBOX"},
        {"~peter/mail/&U,BTFw-/&ZeVnLIqe-", "~peter/mail/\xe5\x8f\xb0\xe5\x8c\x97/\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"},
        {"&-", "&"},
        {"Tom &- Jerry", "Tom & Jerry"},
        {"Entw&APw-rfe", "Entw\xc3\xbcrfe"},
        {"&AMQ-rger &- Co", "\xc3\x84rger & Co"},
        {"&2D3eAA-", "\xf0\x9f\x98\x80"},             // U+1F600 as a surrogate pair
        {"&Jjo-!", "\xe2\x98\xba!"},                  // RFC 2152's smiling face
        {"&AAkACg-", "\t\n"},                         // controls are shifted, never sent bare
        {"", ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.utf7);
        int32_t rc = 0;
        EXPECT_EQ(Decoded(row.utf7, &rc), row.utf8);
        // A result of zero or more is the output's length in bytes without the terminator: "&-"
        // decodes to 1 byte, and "&" encodes to 2. The empty row expects 0, which is a success.
        EXPECT_EQ(rc, static_cast<int32_t>(row.utf8.size()));
        EXPECT_EQ(Encoded(row.utf8, &rc), row.utf7);
        EXPECT_EQ(rc, static_cast<int32_t>(row.utf7.size()));
    }
}

TEST(ImapMailboxNames, InvalidFormsRefused) {
    // Each row breaks one rule, so a decoder that is lenient on a single point fails here. In
    // "&Jjp-" the 18 bits give the valid unit 263A but leave 01 over, where "&Jjo-" leaves 00.
    // "&Jj-" has only 12 bits, fewer than one 16-bit unit.
    const char *badUtf7[] = {
        "&Jjo!",                 // no '-' (RFC 3501 section 5.1.3)
        "&U,BTFw-&ZeVnLIqe-",    // a superfluous shift (RFC 3501 section 5.1.3)
        "&",                     // cut short
        "a&Jjo/-",               // '/' is not of the alphabet
        "&Jjo=-",                // no padding
        "&AGE-",                 // 'a' shifted
        "&AAA-",                 // NUL
        "&2D0-",                 // a high surrogate alone
        "&3gA-",                 // a low surrogate alone
        "&Jjp-",                 // bits left over that are not zero
        "&Jj-",                  // not a whole unit
        "caf\xc3\xa9",           // 8-bit bytes are never sent bare
        "a\tb",                  // nor controls
    };
    for (const char *name : badUtf7) {
        SCOPED_TRACE(name);
        int32_t rc = 0;
        Decoded(name, &rc);
        EXPECT_EQ(rc, ZEM_IMAP_BAD_NAME);
    }
    // These are std::string rather than char pointers because the last row holds a NUL and needs
    // its length of 3; as a C string it would be the valid name "a".
    const std::string badUtf8[] = {
        "\xc3",              // cut short
        "\xc0\xaf",          // overlong
        "\xed\xa0\x80",      // a surrogate
        "\xf4\x90\x80\x80",  // beyond U+10FFFF
        "\xff",
        std::string("a\0b", 3),
    };
    for (const std::string &name : badUtf8) {
        int32_t rc = 0;
        Encoded(name, &rc);
        EXPECT_EQ(rc, ZEM_IMAP_BAD_NAME);
    }
    int32_t rc = 0;
    // The buffer has 256 bytes, but the functions are told 8. The decoded name needs 9 bytes and
    // the encoded one 12, so both must report the limit instead of returning a shortened name.
    Decoded("Entw&APw-rfe", &rc, 8);
    EXPECT_EQ(rc, ZEM_IMAP_LIMIT);
    Encoded("Entw\xc3\xbcrfe", &rc, 8);
    EXPECT_EQ(rc, ZEM_IMAP_LIMIT);
}

// `line` is what stands in the buffer after the call, on failure too, so a row can check that a
// refused argument left nothing behind.
struct Built {
    int32_t rc;
    std::string line;
};

// Puts a fixed command start of 13 characters in front of the argument. The text is then cut by
// `line.length`, not at a terminator, so a length that was not put back after a refusal would
// show. `size` must not exceed kImapLineChars.
Built Build(const std::string &text, bool utf8, bool mailbox = false, int32_t size = 64) {
    char buffer[kImapLineChars];
    ImapLine line{buffer, size, 0};
    AppendImapText(line, "A0001 SELECT ");
    const int32_t rc = mailbox ? AppendImapMailbox(line, text.data(), static_cast<int32_t>(text.size()), utf8)
                               : AppendImapString(line, text.data(), static_cast<int32_t>(text.size()), utf8);
    return Built{rc, std::string(buffer, line.length)};
}

TEST(ImapArguments, AtomsQuotedStringsAndRefusals) {
    struct Row {
        std::string text;
        bool utf8;
        bool mailbox;
        int32_t rc;
        std::string line;
    };
    // NIL is quoted because the bare word means "no value" in IMAP, and % and * because they are
    // list wildcards. Without UTF-8, 8-bit text as a plain string asks for a literal, while a
    // mailbox name is encoded to ASCII first and may then still need quotes for a space. The last
    // row needs 13 + 60 = 73 characters where 64 are allowed.
    const Row rows[] = {
        {"INBOX", false, false, 0, "A0001 SELECT INBOX"},
        {"Sent Items", false, false, 0, "A0001 SELECT \"Sent Items\""},
        {"a\"b\\c", false, false, 0, "A0001 SELECT \"a\\\"b\\\\c\""},
        {"", false, false, 0, "A0001 SELECT \"\""},
        {"NIL", false, false, 0, "A0001 SELECT \"NIL\""},
        {"50%*", false, false, 0, "A0001 SELECT \"50%*\""},
        {"x]y", false, false, 0, "A0001 SELECT x]y"},
        {"gr\xc3\xbc\xc3\x9f", true, false, 0, "A0001 SELECT \"gr\xc3\xbc\xc3\x9f\""},
        {"gr\xc3\xbc\xc3\x9f", false, false, kImapLiteralNeeded, "A0001 SELECT "},
        {"Entw\xc3\xbcrfe", false, true, 0, "A0001 SELECT Entw&APw-rfe"},
        {"Entw\xc3\xbcrfe", true, true, 0, "A0001 SELECT \"Entw\xc3\xbcrfe\""},
        {"Tom & Jerry", false, true, 0, "A0001 SELECT \"Tom &- Jerry\""},
        {"a\xc3", true, true, ZEM_IMAP_BAD_NAME, "A0001 SELECT "},
        // A line break from the caller never reaches the line.
        {"INBOX\r\nA0002 DELETE INBOX", false, false, ZEM_IMAP_BAD_ARGUMENT, "A0001 SELECT "},
        {"x\ny", true, false, ZEM_IMAP_BAD_ARGUMENT, "A0001 SELECT "},
        {std::string("x\0y", 3), false, false, ZEM_IMAP_BAD_ARGUMENT, "A0001 SELECT "},
        {"INBOX\r\nA0002 DELETE INBOX", false, true, ZEM_IMAP_BAD_ARGUMENT, "A0001 SELECT "},
        {"x\ry", true, true, ZEM_IMAP_BAD_ARGUMENT, "A0001 SELECT "},
        {std::string(60, 'a'), false, false, ZEM_IMAP_LIMIT, "A0001 SELECT "},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        const Built built = Build(row.text, row.utf8, row.mailbox);
        EXPECT_EQ(built.rc, row.rc);
        EXPECT_EQ(built.line, row.line);
    }
}

TEST(ImapArguments, LiteralHeadsByTheServersOffer) {
    struct Row {
        bool plus;
        bool minus;
        uint64_t size;
        const char *head;
        bool nonSync;
    };
    // A head with "+" lets the client send the literal without waiting for the server. With only
    // `minus` offered that holds up to 4096 bytes, so 4097 falls back to the waiting form.
    // 5000000000 does not fit in 32 bits and checks that the size is not cut.
    const Row rows[] = {
        {false, false, 310, "{310}", false},
        {true, false, 5000000000ull, "{5000000000+}", true},
        {false, true, 4096, "{4096+}", true},
        {false, true, 4097, "{4097}", false},
        {false, false, 0, "{0}", false},
    };
    for (const Row &row : rows) {
        char buffer[64];
        ImapLine line{buffer, sizeof buffer, 0};
        ImapCapabilities caps;
        caps.literalPlus = row.plus;
        caps.literalMinus = row.minus;
        // Starts as the opposite of the expected value, so a call that forgets to set it fails the
        // row.
        bool nonSync = !row.nonSync;
        ASSERT_EQ(AppendImapLiteralHead(line, row.size, caps, &nonSync), 0);
        EXPECT_STREQ(buffer, row.head);
        EXPECT_EQ(nonSync, row.nonSync);
    }
    // "{123456}" takes 8 characters and the buffer has 6. The length must stay 0, so that no
    // half-written head can be sent.
    char small[6];
    ImapLine line{small, sizeof small, 0};
    bool nonSync = false;
    EXPECT_EQ(AppendImapLiteralHead(line, 123456, ImapCapabilities{}, &nonSync), ZEM_IMAP_LIMIT);
    EXPECT_EQ(line.length, 0);
}

TEST(ImapArguments, FlagListsAndSearchCriteria) {
    struct Row {
        const char *text;
        bool flags;  // else criteria
        bool utf8;
        int32_t rc;
        const char *line;
    };
    // Flags are split at spaces and joined again with single ones, so a bracket or a backslash
    // inside a word is refused. Criteria pass through unchanged, except that digits in braces at
    // the end, even before trailing spaces, would announce a literal and are refused; "{}" and
    // "x}" announce none.
    const Row rows[] = {
        {"\\Seen", true, false, 0, "A0001 SELECT (\\Seen)"},
        {"  \\Seen   \\Flagged $Forwarded  ", true, false, 0, "A0001 SELECT (\\Seen \\Flagged $Forwarded)"},
        {"", true, false, 0, "A0001 SELECT ()"},
        {"\\*", true, false, ZEM_IMAP_BAD_ARGUMENT, "A0001 SELECT "},
        {"\\", true, false, ZEM_IMAP_BAD_ARGUMENT, "A0001 SELECT "},
        {"a\\b", true, false, ZEM_IMAP_BAD_ARGUMENT, "A0001 SELECT "},
        {"\\Seen) (x", true, false, ZEM_IMAP_BAD_ARGUMENT, "A0001 SELECT "},
        {"$Label]", true, false, ZEM_IMAP_BAD_ARGUMENT, "A0001 SELECT "},
        {"\\Seen\r\nA0002 EXPUNGE", true, false, ZEM_IMAP_BAD_ARGUMENT, "A0001 SELECT "},
        {"UNSEEN", false, false, 0, "A0001 SELECT UNSEEN"},
        {"SINCE 1-Jan-2027 FROM \"ann\"", false, false, 0, "A0001 SELECT SINCE 1-Jan-2027 FROM \"ann\""},
        {"SUBJECT {3}", false, false, ZEM_IMAP_BAD_ARGUMENT, "A0001 SELECT "},
        {"SUBJECT {3+}  ", false, false, ZEM_IMAP_BAD_ARGUMENT, "A0001 SELECT "},
        {"SUBJECT x}", false, false, 0, "A0001 SELECT SUBJECT x}"},
        {"SUBJECT {}", false, false, 0, "A0001 SELECT SUBJECT {}"},
        {"ALL\r\nA0002 DELETE INBOX", false, false, ZEM_IMAP_BAD_ARGUMENT, "A0001 SELECT "},
        {"   ", false, false, ZEM_IMAP_BAD_ARGUMENT, "A0001 SELECT "},
        {"SUBJECT \"gr\xc3\xbc\xc3\x9f\"", false, false, ZEM_IMAP_BAD_ARGUMENT, "A0001 SELECT "},
        {"SUBJECT \"gr\xc3\xbc\xc3\x9f\"", false, true, 0, "A0001 SELECT SUBJECT \"gr\xc3\xbc\xc3\x9f\""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        char buffer[128];
        ImapLine line{buffer, sizeof buffer, 0};
        AppendImapText(line, "A0001 SELECT ");
        // The `utf8` column matters only to criteria rows, as the flag builder takes no such
        // argument.
        EXPECT_EQ(row.flags ? AppendImapFlags(line, row.text) : AppendImapCriteria(line, row.text, row.utf8), row.rc);
        EXPECT_EQ(std::string(buffer, line.length), row.line);
    }
}

}  // namespace
}  // namespace zem
