// Header text: RFC 2047 encoded words in any charset iconv knows, and RFC 2045 / 2231
// parameters (quoted, ';' in quotes, continuations, charsets, percent escapes).
#include <gtest/gtest.h>

#include <string>

#include "mime/decode/header_text.h"

namespace zem {
namespace {

// Every row passes through one call with the same fill blank, and the decoded bytes must match
// exactly. An encoded CR and LF become one blank each, so x=0D=0Ay gives x, two blanks and y.
TEST(DecodeWords, Table) {
    struct Row {
        const char *text;
        // True keeps ISO-8859-1 words in their own bytes, so =E9 stays the single byte E9; false
        // turns it into C3 A9. The ISO-8859-2, KOI8-R and windows-1252 rows come out as UTF-8 even
        // with true.
        bool keepLatin1;
        // A literal is split where a hex digit follows an escape: \x9F directly before e would be
        // read as the one escape \x9Fe.
        const char *decoded;
    } rows[] = {
        {"Subject: plain", true, "Subject: plain"},
        {"Subject: =?UTF-8?B?R3LDvMOfZQ==?=", true, "Subject: Gr\xC3\xBC\xC3\x9F" "e"},
        {"=?ISO-8859-2?Q?=BFa=BCkaj?=", true, "\xC5\xBC" "a\xC5\xBAkaj"},
        {"=?KOI8-R?B?8NLJ18XU?=", true, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {"=?windows-1252?Q?=80_price?=", true, "\xE2\x82\xAC price"},
        {"=?iso-8859-1?q?caf=E9?=", true, "caf\xE9"},       // Latin-1 kept
        {"=?iso-8859-1?q?caf=E9?=", false, "caf\xC3\xA9"},  // ZEM_UTF8
        {"=?utf-8?q?a?= =?utf-8?q?b?=", true, "ab"},        // RFC 2047 6.2: blanks between words go
        {"=?utf-8?q?a?=\r\n =?utf-8?q?b?=", true, "ab"},    // also across a fold
        {"=?utf-8?q?a?= text =?utf-8?q?b?=", true, "a text b"},
        {"=?utf-8?Q?x=0D=0Ay?=", true, "x  y"},             // no line break injected
        {"=?no-such-charset?q?x?=", true, "=?no-such-charset?q?x?="},  // left as it stands
        {"=?utf-8?x?bad?=", true, "=?utf-8?x?bad?="},
        {"=?utf-8?q?unclosed", true, "=?utf-8?q?unclosed"},
        {"=?utf-8*en?q?lang?=", true, "lang"},              // RFC 2231 language
    };
    for (const Row &row : rows) {
        char out[256];
        DecodeWords(row.text, out, sizeof out, row.keepLatin1, ' ');
        EXPECT_EQ(std::string(out), row.decoded) << row.text;
    }
    // Four bytes of room hold abc and the terminator, so the result is 3, the length written and
    // not the six letters of the word.
    char small[4];
    EXPECT_EQ(DecodeWords("=?utf-8?q?abcdef?=", small, sizeof small, true, ' '), 3) << "bounded by the room";
}

// Sections are ordered by number, not as text: 10, 9 and 0 give a, j, k. Only a section whose key
// ends in a star has its percent escapes decoded.
TEST(FindNameParameter, Table) {
    struct Row {
        const char *value;
        const char *key;
        // 0 is no such parameter, 1 the plain form, 2 a starred form, which wins even when the
        // plain one stands first.
        int32_t found;
        // Expected in UTF-8 whatever the charset: %E9 under iso-8859-1 becomes C3 A9, as there is
        // no switch to keep Latin-1 here.
        const char *name;
    } rows[] = {
        {" attachment; filename=\"a.pdf\"", "filename", 1, "a.pdf"},
        {" attachment; filename=a.pdf", "filename", 1, "a.pdf"},
        {" attachment; filename=\"a;b.pdf\"; size=3", "filename", 1, "a;b.pdf"},
        {" attachment; filename=\"q\\\"x.pdf\"", "filename", 1, "q\"x.pdf"},
        {" application/pdf; name=\"n.pdf\"", "name", 1, "n.pdf"},
        {" application/pdf; filename=\"n.pdf\"", "name", 0, ""},
        {" attachment; filename*=UTF-8''r%C3%A9al.bin", "filename", 2, "r\xC3\xA9" "al.bin"},
        {" attachment; filename*=iso-8859-1'fr'r%E9al.bin", "filename", 2, "r\xC3\xA9" "al.bin"},
        {" attachment; filename=\"plain.bin\"; filename*=UTF-8''x.bin", "filename", 2, "x.bin"},
        {" attachment; filename*0*=UTF-8''a%C3%A9; filename*1=\"-b\"; filename*2*=%2Ec", "filename", 2,
         "a\xC3\xA9-b.c"},
        {" attachment; filename*0=\"long \"; filename*1=\"name.txt\"", "filename", 2, "long name.txt"},
        // Sections are joined by their numbers wherever they stand; the first of a number
        // counts, a missing one leaves no hole.
        {" attachment; filename*2*=%2Ec; filename*1=\"-b\"; filename*0*=UTF-8''a%C3%A9", "filename", 2,
         "a\xC3\xA9-b.c"},
        {" attachment; filename*0=\"x\"; filename*1=\".txt\"; filename*0=\"y\"", "filename", 2, "x.txt"},
        {" attachment; filename*0=\"a\"; filename*2=\"c\"", "filename", 2, "ac"},
        {" attachment; filename*10=\"k\"; filename*9=\"j\"; filename*0=\"a\"", "filename", 2, "ajk"},
        {" attachment; filename=\"=?utf-8?q?r=C3=A9sum=C3=A9.pdf?=\"", "filename", 1, "r\xC3\xA9sum\xC3\xA9.pdf"},
        {" attachment\r\n filename=\"folded.txt\"", "filename", 1, "folded.txt"},
        {" attachment", "filename", 0, ""},
    };
    for (const Row &row : rows) {
        // Starts empty, so a call that reports a name without writing one fails the comparison
        // below instead of reading stray bytes.
        char out[256] = "";
        EXPECT_EQ(FindNameParameter(row.value, row.key, out, sizeof out), row.found) << row.value;
        if (row.found != 0) {
            EXPECT_EQ(std::string(out), row.name) << row.value;
        }
    }
}

// The key matches in either case, and a semicolon inside quotes does not end the value.
TEST(FindParameter, BoundaryForms) {
    struct Row {
        const char *value;
        const char *boundary;
    } rows[] = {
        {" multipart/mixed; boundary=\"b1\"", "b1"},
        {" multipart/mixed; BOUNDARY=plain", "plain"},
        {" multipart/mixed;\tboundary=\"with space\"", "with space"},
        {" multipart/mixed; charset=x; boundary=\"=_a;b\"", "=_a;b"},
    };
    for (const Row &row : rows) {
        char out[128];
        // Has to be an ASSERT: out is uninitialised, and without a result of 1 the next line could
        // read it.
        ASSERT_EQ(FindParameter(row.value, "boundary", out, sizeof out), 1) << row.value;
        EXPECT_EQ(std::string(out), row.boundary);
    }
    char out[128];
    EXPECT_EQ(FindParameter(" multipart/mixed", "boundary", out, sizeof out), 0);
}

}  // namespace
}  // namespace zem
