// The IMAP response reader: a table of responses, each fed whole, one byte at a time and
// split in two at every offset, must give the same items; literals are handed on in
// pieces of the input and never held.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imap/imap_codes.h"
#include "imap/response_reader.h"
#include "imap/tags.h"

namespace zem {
namespace {

// The items of `pieces` fed one after another, as a line of text: "*" or "+" or the tag
// for a start, the status, [NAME|args], text<...>, a:atom, q:"quoted", NIL, ( and ),
// {n:bytes} for a literal, $ for the end, !code for a failure.
std::string Render(const std::vector<std::string> &pieces) {
    // One reader takes the pieces in turn, so whatever it holds of a half-read response must carry
    // over from one piece to the next. That is what the split runs put to the test.
    ImapReader reader;
    StartImapReader(reader);
    std::string out;
    std::string literal;
    for (const std::string &piece : pieces) {
        int32_t at = 0;
        // Each call yields at most one item: a positive code means `item` is filled, 0 that this
        // piece is used up and the next one is wanted, and a negative code that the reader has
        // failed.
        for (;;) {
            int32_t used = 0;
            ImapItem item;
            const int32_t rc = ReadImapItem(reader, piece.data() + at, static_cast<int32_t>(piece.size()) - at,
                                            &used, item);
            // Advanced before the code is looked at, because a call that returns 0 may have taken
            // bytes too.
            at += used;
            // The items read before the fault stay in front of the code, so a row also pins how
            // far the reader came: "A1 FETCH 1" must give the start "A1" and only then the
            // failure.
            if (rc < 0) return out + "!" + std::to_string(rc);
            if (rc == 0) break;
            // std::string must not be built from a null pointer, so an item without text becomes
            // "". Going by the length, not by a terminator, keeps the bytes 0 and 1 of the
            // literal8 row.
            const std::string text = item.text == nullptr ? "" : std::string(item.text, item.length);
            const std::string cut = item.cut ? "~" : "";
            switch (item.kind) {
            case ImapItemKind::kStart:
                // The sort of response and its tag stand in the reader, not in the item, so they
                // are taken here, before the reader goes on to another response.
                out += reader.kind == ImapKind::kTagged ? std::string(reader.tag)
                       : reader.kind == ImapKind::kUntagged ? "*" : "+";
                break;
            case ImapItemKind::kStatus: out += " " + text; break;
            case ImapItemKind::kCode: out += " [" + text + "|" + std::string(item.args, item.argsLength) + "]" + cut; break;
            case ImapItemKind::kText: out += " text<" + text + ">" + cut; break;
            case ImapItemKind::kAtom: out += " a:" + text + cut; break;
            case ImapItemKind::kQuoted: out += " q:\"" + text + "\"" + cut; break;
            case ImapItemKind::kNil: out += " NIL"; break;
            case ImapItemKind::kListOpen: out += " ("; break;
            case ImapItemKind::kListClose: out += " )"; break;
            // The announced size is written at once, but the bytes are gathered in `literal` and
            // written at kLiteralEnd. A literal may arrive in one piece or in twelve, and the
            // rendering must not show which.
            case ImapItemKind::kLiteralStart:
                out += " {" + std::to_string(item.literalSize) + ":";
                // Without this the row with two literals would render its second, empty one as
                // {0:abc} instead of {0:}.
                literal.clear();
                break;
            case ImapItemKind::kLiteralBytes:
                // A piece points into the input fed, never into a copy.
                EXPECT_GE(item.text, piece.data());
                // The end of the item may coincide with the end of the piece, hence no strict
                // comparison: one byte fed from inside a literal comes back as an item of length
                // 1.
                EXPECT_LE(item.text + item.length, piece.data() + piece.size());
                literal += text;
                break;
            case ImapItemKind::kLiteralEnd: out += literal + "}"; break;
            case ImapItemKind::kEnd: out += " $\n"; break;
            }
        }
    }
    // Input that stops in the middle of a response is no failure here. Its rendering just lacks
    // the closing $, which is enough to make it differ from the expected text.
    return out;
}

// One row: the bytes fed and the rendering they must give. `input` is a std::string so that it can
// hold a NUL, which needs the constructor that takes a length.
struct Case {
    const char *name;
    std::string input;
    std::string items;
};

// Built just as Render writes a failure, so a row for a fault is the items before it with one of
// these at the end.
const std::string kSyntax = "!" + std::to_string(ZEM_IMAP_SYNTAX);
const std::string kLimit = "!" + std::to_string(ZEM_IMAP_LIMIT);

// The rendering of kImapMaxDepth lists opened.
std::string NestedOpens() {
    // The row that uses this feeds kImapMaxDepth + 1 opens: the ones within the limit are
    // rendered, and the one after them must fail with kLimit.
    std::string out;
    for (int i = 0; i < kImapMaxDepth; ++i) out += " (";
    return out;
}

// The fault rows also fix when an atom is handed out. With "a\rb" the CR ends the atom, so a:a
// appears before the failure. With a NUL after the "a" the atom itself is bad and does not appear.
// A literal is framed by its count alone: {4} takes ")", CR, LF and "*", and the next ")" closes
// the list.
const std::vector<Case> &Cases() {
    // Built on the first call, and thus after kSyntax and kLimit, which the rows copy.
    static const std::vector<Case> cases = {
        {"greeting with capability code",
         "* OK [CAPABILITY IMAP4rev1 SASL-IR LITERAL+ AUTH=PLAIN] Dovecot ready.\r\n",
         "* OK [CAPABILITY|IMAP4rev1 SASL-IR LITERAL+ AUTH=PLAIN] text<Dovecot ready.> $\n"},
        {"preauth and bye", "* PREAUTH ok\r\n* BYE Logging out\r\n", "* PREAUTH text<ok> $\n* BYE text<Logging out> $\n"},
        {"tagged with codes", "A0001 OK [READ-WRITE] SELECT completed\r\nA0002 NO [TRYCREATE] no such mailbox\r\n",
         "A0001 OK [READ-WRITE|] text<SELECT completed> $\nA0002 NO [TRYCREATE|] text<no such mailbox> $\n"},
        {"lower-case status and bad", "a1 bad [AUTHENTICATIONFAILED] nope\r\n", "a1 bad [AUTHENTICATIONFAILED|] text<nope> $\n"},
        {"status without text", "* OK\r\nA3 OK\n", "* OK text<> $\nA3 OK text<> $\n"},
        {"code with numbers and flag list",
         "* OK [UIDVALIDITY 3857529045] UIDs valid\r\n* OK [PERMANENTFLAGS (\\Deleted \\Seen \\*)] Limited\r\n",
         "* OK [UIDVALIDITY|3857529045] text<UIDs valid> $\n* OK [PERMANENTFLAGS|(\\Deleted \\Seen \\*)] text<Limited> $\n"},
        {"code then no text", "* OK [UIDNEXT 4392]\r\n", "* OK [UIDNEXT|4392] text<> $\n"},
        {"continuation with base64", "+ dGVzdA==\r\n", "+ text<dGVzdA==> $\n"},
        {"bare continuation", "+\r\n+ \r\n", "+ text<> $\n+ text<> $\n"},
        {"mailbox data", "* 172 EXISTS\r\n* 1 RECENT\r\n* 22 EXPUNGE\r\n",
         "* a:172 a:EXISTS $\n* a:1 a:RECENT $\n* a:22 a:EXPUNGE $\n"},
        {"flags list", "* FLAGS (\\Answered \\Flagged $Forwarded)\r\n",
         "* a:FLAGS ( a:\\Answered a:\\Flagged a:$Forwarded ) $\n"},
        {"list with quoted delimiter and nil",
         "* LIST (\\HasNoChildren \\Sent) \"/\" \"Sent Items\"\r\n* LIST (\\Noselect) NIL foo\r\n",
         "* a:LIST ( a:\\HasNoChildren a:\\Sent ) q:\"/\" q:\"Sent Items\" $\n* a:LIST ( a:\\Noselect ) NIL a:foo $\n"},
        {"quoted escapes", "* LIST () \"\\\\\" \"a \\\"b\\\" c\"\r\n",
         "* a:LIST ( ) q:\"\\\" q:\"a \"b\" c\" $\n"},
        {"empty quoted and empty list", "* X \"\" ()\r\n", "* a:X q:\"\" ( ) $\n"},
        {"nested lists", "* X ((a b) (c (d)))\r\n", "* a:X ( ( a:a a:b ) ( a:c ( a:d ) ) ) $\n"},
        {"search", "* SEARCH 2 84 882\r\n* SEARCH\r\n", "* a:SEARCH a:2 a:84 a:882 $\n* a:SEARCH $\n"},
        {"esearch", "* ESEARCH (TAG \"A282\") UID ALL 1:5,7 COUNT 6\r\n",
         "* a:ESEARCH ( a:TAG q:\"A282\" ) a:UID a:ALL a:1:5,7 a:COUNT a:6 $\n"},
        {"fetch with literal body",
         "* 12 FETCH (UID 44 RFC822.SIZE 12 BODY[] {12}\r\nHello\r\nWorld)\r\n",
         "* a:12 a:FETCH ( a:UID a:44 a:RFC822.SIZE a:12 a:BODY[] {12:Hello\r\nWorld} ) $\n"},
        {"non-synchronizing and empty literals", "* X {3+}\r\nabc {0}\r\n\r\n", "* a:X {3:abc} {0:} $\n"},
        {"literal8", "* 1 FETCH (BINARY[] ~{2}\r\n" + std::string("\0\1", 2) + ")\r\n",
         "* a:1 a:FETCH ( a:BINARY[] {2:" + std::string("\0\1", 2) + "} ) $\n"},
        {"literal holding a line end and a close", "* 1 FETCH (BODY[HEADER] {4}\r\n)\r\n* )\r\n",
         "* a:1 a:FETCH ( a:BODY[HEADER] {4:)\r\n*} ) $\n"},
        {"section with blanks and parens",
         "* 3 FETCH (BODY[HEADER.FIELDS (FROM \"TO\")]<0> {2}\r\nab FLAGS (\\Seen))\r\n",
         "* a:3 a:FETCH ( a:BODY[HEADER.FIELDS (FROM \"TO\")]<0> {2:ab} a:FLAGS ( a:\\Seen ) ) $\n"},
        {"internal date and nil body", "* 2 FETCH (INTERNALDATE \"17-Jul-1996 02:44:25 -0700\" BODY[] NIL)\r\n",
         "* a:2 a:FETCH ( a:INTERNALDATE q:\"17-Jul-1996 02:44:25 -0700\" a:BODY[] NIL ) $\n"},
        {"line ends with LF alone", "* 1 EXISTS\nA1 OK done\n", "* a:1 a:EXISTS $\nA1 OK text<done> $\n"},
        {"tilde atom", "* X ~a\r\n", "* a:X a:~a $\n"},
        {"utf-8 in quoted and text", "* LIST () \"/\" \"Entw\xc3\xbcrfe\"\r\nA1 OK gr\xc3\xbc\xc3\x9f\r\n",
         "* a:LIST ( ) q:\"/\" q:\"Entw\xc3\xbcrfe\" $\nA1 OK text<gr\xc3\xbc\xc3\x9f> $\n"},
        // Faults: each fails the reader, and it stays failed.
        {"tagged response of no status", "A1 FETCH 1\r\n", "A1" + kSyntax},
        {"tagged bye", "A1 BYE x\r\n", "A1" + kSyntax},
        {"no blank after star", "*OK\r\n", kSyntax},
        {"empty line", "\r\n", kSyntax},
        {"unbalanced close", "* X a)\r\n", "* a:X a:a" + kSyntax},
        {"list left open", "* X (a\r\n", "* a:X ( a:a" + kSyntax},
        {"bad escape", "* X \"a\\b\"\r\n", "* a:X" + kSyntax},
        {"line end in quoted", "* X \"ab\r\ncd\"\r\n", "* a:X" + kSyntax},
        {"CR alone", "* X a\rb\r\n", "* a:X a:a" + kSyntax},
        {"literal without digits", "* X {}\r\n", "* a:X" + kSyntax},
        {"literal without line end", "* X {3}abc\r\n", "* a:X" + kSyntax},
        {"literal beyond the limit", "* X {9007199254740993}\r\n", "* a:X" + kLimit},
        {"code without end", "* OK [ALERT\r\n", "* OK" + kSyntax},
        {"NUL in an atom", std::string("* X a\0b\r\n", 9), "* a:X" + kSyntax},
        {"tag too long", std::string(kImapTagChars + 1, 'T') + " OK x\r\n", kSyntax},
        {"nesting beyond the limit", "* X " + std::string(kImapMaxDepth + 1, '('), "* a:X" + NestedOpens() + kLimit},
    };
    return cases;
}

TEST(ImapResponseReader, EveryCaseWholeByteByByteAndSplitEverywhere) {
    for (const Case &c : Cases()) {
        SCOPED_TRACE(c.name);
        const std::string &expected = c.items;
        EXPECT_EQ(Render({c.input}), expected);
        std::vector<std::string> bytes;
        // The arguments are a count and a character, giving a string of length 1 even for a NUL.
        for (char ch : c.input) bytes.emplace_back(1, ch);
        EXPECT_EQ(Render(bytes), expected) << "byte by byte";
        // Runs from 1 to size - 1, so neither piece is empty; "\r\n" has the single split at 1.
        // The ASSERT leaves the test at the first offset that differs, which keeps one fault from
        // being reported at each offset after it.
        for (size_t split = 1; split < c.input.size(); ++split) {
            ASSERT_EQ(Render({c.input.substr(0, split), c.input.substr(split)}), expected) << "split at " << split;
        }
    }
}

TEST(ImapResponseReader, StaysFailedAfterAFault) {
    ImapReader reader;
    StartImapReader(reader);
    ImapItem item;
    int32_t used = 0;
    EXPECT_EQ(ReadImapItem(reader, "\r\n", 2, &used, item), ZEM_IMAP_SYNTAX);
    // Cleared so that the 0 expected below is not a leftover of the first call. The second input
    // is well formed, yet the reader must refuse it with the same code and take none of it.
    used = 0;
    EXPECT_EQ(ReadImapItem(reader, "* OK\r\n", 6, &used, item), ZEM_IMAP_SYNTAX);
    EXPECT_EQ(used, 0);
    // Starting again is what clears the failure: the bytes just refused now give an item.
    StartImapReader(reader);
    EXPECT_EQ(ReadImapItem(reader, "* OK\r\n", 6, &used, item), 1);
}

// A literal far larger than any buffer passes in the pieces it was fed in, counted to
// its last byte; its size may go beyond 32 bits.
TEST(ImapResponseReader, HandsOnAHugeLiteralInPieces) {
    ImapReader reader;
    StartImapReader(reader);
    // Ends right after the line end of the literal's header, so the loop below must stop with
    // kLiteralStart as the last item and the next byte fed belongs to the body.
    const std::string head = "* 1 FETCH (BODY[] {5000000000}\r\n";
    ImapItem item;
    int32_t at = 0;
    std::vector<ImapItemKind> kinds;
    while (at < static_cast<int32_t>(head.size())) {
        int32_t used = 0;
        ASSERT_EQ(ReadImapItem(reader, head.data() + at, static_cast<int32_t>(head.size()) - at, &used, item), 1);
        at += used;
        kinds.push_back(item.kind);
    }
    ASSERT_EQ(item.kind, ImapItemKind::kLiteralStart);
    // 5000000000 lies above 4294967295, so a size or a countdown kept in 32 bits would show here.
    EXPECT_EQ(item.literalSize, 5000000000ull);
    // The same block of 1048576 bytes is fed again and again, so the test never holds the whole
    // literal.
    const std::string block(1 << 20, 'x');
    uint64_t received = 0;
    while (received < 5000000000ull) {
        int32_t used = 0;
        // The minimum is taken in 64 bits and only then narrowed. 4768 full blocks make 4999610368
        // bytes, which leaves 389632 for the last call; feeding more would run past the literal.
        const int32_t length = static_cast<int32_t>(std::min<uint64_t>(block.size(), 5000000000ull - received));
        ASSERT_EQ(ReadImapItem(reader, block.data(), length, &used, item), 1);
        ASSERT_EQ(item.kind, ImapItemKind::kLiteralBytes);
        // One call must hand on the whole block as one item, with nothing left over for a second
        // call.
        ASSERT_EQ(item.length, length);
        ASSERT_EQ(used, length);
        received += static_cast<uint64_t>(item.length);
    }
    int32_t used = 0;
    ASSERT_EQ(ReadImapItem(reader, ")\r\n", 3, &used, item), 1);
    EXPECT_EQ(item.kind, ImapItemKind::kLiteralEnd);
    // The end of the literal is an item of its own that takes no input: the ")" is still unread
    // and would be fed again by a caller that advances by `used`.
    EXPECT_EQ(used, 0);
}

// A word longer than its bound is kept cut, marked, and the response read on.
TEST(ImapResponseReader, CutsAWordAtItsBound) {
    // Ten characters past the bound are dropped from the atom, but they are still read: the y
    // after the blank must come out as an atom of its own.
    const std::string longAtom(kImapWordChars + 10, 'k');
    const std::string longArgs(kImapCodeChars + 10, 'c');
    EXPECT_EQ(Render({"* X " + longAtom + " y\r\n"}), "* a:X a:" + longAtom.substr(0, kImapWordChars) + "~ a:y $\n");
    // The arguments of a code have a bound of their own. The surplus is skipped up to the "]", so
    // the text after it is still found.
    EXPECT_EQ(Render({"* OK [CAPABILITY " + longArgs + "] t\r\n"}),
              "* OK [CAPABILITY|" + longArgs.substr(0, kImapCodeChars) + "]~ text<t> $\n");
}

TEST(ImapTags, CountUpwardFromA0001) {
    ImapTags tags;
    char tag[kImapTagRoom];
    // The return value is the length of the tag without its terminator: 5 for the letter and four
    // digits, 6 once the number needs a fifth digit.
    EXPECT_EQ(NextImapTag(tags, tag), 5);
    EXPECT_STREQ(tag, "A0001");
    NextImapTag(tags, tag);
    EXPECT_STREQ(tag, "A0002");
    // `issued` holds the number of the last tag given out, so 9999 leads to 10000. Four digits are
    // a least width, not a limit.
    tags.issued = 9999;
    EXPECT_EQ(NextImapTag(tags, tag), 6);
    EXPECT_STREQ(tag, "A10000");
    // One more than UINT32_MAX wraps to 0, and 0 is passed over, so the count begins again at
    // A0001.
    tags.issued = UINT32_MAX;
    NextImapTag(tags, tag);
    EXPECT_STREQ(tag, "A0001");
}

}  // namespace
}  // namespace zem
