// Small hand-written messages served by Dovecot, one rule each, judged by what Python's
// email package (policy default) reads in them: a message whose only part is an
// attachment (with and without MIME-Version), a quoted-printable '=' that escapes nothing,
// a digest part without a Content-Type, a uuencoded part, a last part with a header and
// no body.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "pop3_fixture.h"
#include "support/dovecot.h"
#include "support/mail_judges.h"
#include "zem.h"

namespace zemtest {
namespace {

// A uuencoded file (as Python's binascii.b2a_uu writes it) in its begin ... end block.
const std::string kUuBlock = R"UU(begin 644 u.bin
M=75E;F-O9&5D(``!_R!B>71E<R!O9B!A(&9I;&4@=&AA="!S<&%N<R!T=V\@
A;&EN97,L(&)E:6YG(&QO;F=E<B!T:&%N(#0U(&)Y=&5S
`
end
)UU";

// Each row feeds the same message to two readers, Python's parser and the library through the
// server, and holds what both must agree on.
struct Row {
    // Also becomes the test's name, with each character that is not a letter or digit turned into
    // '_', so two rows must still differ after that change.
    const char *what;
    std::string message;
    // Compared index by index with Python's attachments, so the order matters here; an empty list
    // also turns on the comparison of body texts at the end of the test.
    std::vector<std::string> saved;  // the files saved, in Python's order of its attachments
    // False for the digest row, where only the file's name is checked; it has no effect on rows
    // that save nothing.
    bool sameBytes;                  // each holds Python's decoded bytes
    // The first "DIR" stands for the attachment directory, which is known only when the test runs;
    // line ends are CR LF, as in the downloaded file.
    const char *inMessageFile;       // text the message file holds
};

// Two rows append kUuBlock while this array is being initialized, so that string has to stay
// defined above it in this file.
const Row kRows[] = {
    {"a single-part image without MIME-Version",
     "From: a@example.org\nSubject: scan\nContent-Type: image/gif; name=\"logo.gif\"\n"
     "Content-Transfer-Encoding: base64\n\nR0lGODlhAQABAAAAACw=\n",
     {"logo.gif"}, true, "[Attachment saved to \"DIR/logo.gif\"]\r\n"},
    {"a single-part image with MIME-Version",
     "From: a@example.org\nSubject: scan\nMIME-Version: 1.0\nContent-Type: image/gif; name=\"logo.gif\"\n"
     "Content-Transfer-Encoding: base64\n\nR0lGODlhAQABAAAAACw=\n",
     {"logo.gif"}, true, "[Attachment saved to \"DIR/logo.gif\"]\r\n"},
    {"a single-part named text without MIME-Version",
     "From: a@example.org\nSubject: notes\nContent-Type: text/plain; name=\"notes.txt\"\n"
     "Content-Transfer-Encoding: base64\n\nbGluZSBvbmUKbGluZSB0d28K\n",
     {"notes.txt"}, true, "[Attachment saved to \"DIR/notes.txt\"]\r\n"},
    {"a single-part text given as an attachment",
     "From: a@example.org\nSubject: d\nContent-Type: text/plain\n"
     "Content-Disposition: attachment; filename=\"d.txt\"\nContent-Transfer-Encoding: base64\n\nZGF0YQ==\n",
     {"d.txt"}, true, "[Attachment saved to \"DIR/d.txt\"]\r\n"},
    {"a quoted-printable '=' that escapes nothing stays as written",
     "From: a@example.org\nSubject: qp\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"q\"\n\n"
     "--q\nContent-Type: text/plain\nContent-Transfer-Encoding: quoted-printable\n\n100=zz% x=G1 =4a=4B\n--q--\n",
     {}, false, "100=zz% x=G1 JK\r\n"},
    {"a digest part without a Content-Type is a message",
     "From: a@example.org\nSubject: digest\nMIME-Version: 1.0\nContent-Type: multipart/digest; boundary=\"d\"\n\n"
     "--d\n\nSubject: inner\n\ninner body\n--d--\n",
     {"inner.eml"}, false, "[Attachment saved to \"DIR/inner.eml\"]\r\n"},
    {"an x-uuencode part is decoded into its file",
     "From: a@example.org\nSubject: uu\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"u\"\n\n"
     "--u\nContent-Type: text/plain\n\nthe text\n--u\nContent-Type: application/octet-stream; name=\"u.bin\"\n"
     "Content-Transfer-Encoding: x-uuencode\n\nnot yet\n" + kUuBlock + "after the end\n--u--\n",
     {"u.bin"}, true, "[Attachment saved to \"DIR/u.bin\"]\r\n"},
    {"a uuencode single part without MIME-Version",
     "From: a@example.org\nSubject: uu\nContent-Type: application/octet-stream; name=\"u.bin\"\n"
     "Content-Transfer-Encoding: uuencode\n\n" + kUuBlock,
     {"u.bin"}, true, "[Attachment saved to \"DIR/u.bin\"]\r\n"},
    {"the display names of To and Cc are decoded, as From's are",
     "From: =?utf-8?q?Al=C3=AFce?= <a@example.org>\nTo: =?utf-8?q?B=C3=B6b?= <bob@example.org>\n"
     "Cc: =?utf-8?b?SsO2cmc=?= <j@example.org>\nSubject: names\n\nbody\n",
     {}, false, "To: B\xC3\xB6" "b <bob@example.org>\r\nCc: J\xC3\xB6rg <j@example.org>\r\n"},
    {"a last part with a header and no body is an empty file",
     "From: a@example.org\nSubject: empty\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"e\"\n\n"
     "--e\nContent-Type: text/plain\n\nthe text\n--e\nContent-Type: application/octet-stream; name=\"empty.bin\"\n--e--\n",
     {"empty.bin"}, true, "[Attachment saved to \"DIR/empty.bin\"]\r\n"},
};

// Pop3Test already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class PartRulesTest : public Pop3Test, public ::testing::WithParamInterface<Row> {};

// Python judges the message first, then the library downloads it from Dovecot, and the files on
// disk are compared with Python's view and the row.
TEST_P(PartRulesTest, SavedAsPythonReadsIt) {
    const Row &row = GetParam();
    // Attachments get a directory of their own, so that served.eml and m.eml, which lie in
    // scratch_ itself, do not show up in the list of saved files.
    const std::string dir = scratch_ + "/att";
    std::filesystem::create_directories(dir);
    const std::string served = scratch_ + "/served.eml";
    std::FILE *copy = std::fopen(served.c_str(), "w");
    ASSERT_NE(copy, nullptr);
    // fputs stops at a NUL byte, so a row's message must hold none, or Python would judge a
    // shorter text than the row has.
    std::fputs(row.message.c_str(), copy);
    // Closing flushes the copy; Python must not read it before that.
    std::fclose(copy);
    const MailView python = JudgeView(Judge::kPython, served);
    ASSERT_TRUE(python.ran) << python.output;
    // Has to be fatal: the loop below indexes python.attachments by the positions in row.saved.
    ASSERT_EQ(python.attachments.size(), row.saved.size()) << python.output;

    // The server is shared by the suite, so the mailbox is emptied first; the download below asks
    // for message 1 and must get this row's.
    server_->ClearMailbox();
    ASSERT_FALSE(server_->AddMessage(row.message).empty());
    ASSERT_EQ(Connect(0), 0);
    ASSERT_EQ(zemGetEmailFile(0, 1, "m.eml", scratch_.c_str(), dir.c_str()), 0);
    // The checks that follow read only files and Python's view, so the session can end here.
    zemAbort(0);

    // FilesIn returns sorted names, so a sorted copy of the row's list is compared. The whole
    // lists must match: an extra file fails, and a row with no saved files needs an empty
    // directory.
    EXPECT_EQ(FilesIn(dir), [&] {
        std::vector<std::string> sorted = row.saved;
        std::sort(sorted.begin(), sorted.end());
        return sorted;
    }());
    for (size_t i = 0; i < row.saved.size(); ++i) {
        EXPECT_EQ(python.attachments[i].name, row.saved[i]);
        if (row.sameBytes) {
            EXPECT_EQ(ReadFile(dir + "/" + row.saved[i]), python.attachments[i].bytes) << row.saved[i];
        }
    }
    // Works on a copy because the row is const. With a scratch_ of /tmp/x the first row expects
    // [Attachment saved to "/tmp/x/att/logo.gif"]; a row without "DIR" is searched for as written.
    std::string expected = row.inMessageFile;
    if (size_t at = expected.find("DIR"); at != std::string::npos) expected.replace(at, 3, dir);
    const std::string message = ReadFile(scratch_ + "/m.eml");
    EXPECT_NE(message.find(expected), std::string::npos) << message;
    // Each address line with a display name reads as Python reads the field.
    for (const std::string &address : python.addresses) {
        // Two spaces between the colon and '<' mean that the display name is empty; such an entry
        // is not compared.
        if (address.find(":  <") != std::string::npos) continue;
        std::string field = address.substr(0, address.find(':'));
        // Only the first letter is raised, so "cc" becomes "Cc". The cast keeps toupper's argument
        // in its valid range for bytes above 127.
        field[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(field[0])));
        if (field == "Cc" || field == "To" || field == "From") {
            EXPECT_NE(message.find(field + address.substr(field.size()) + "\r\n"), std::string::npos) << address;
        }
    }
    for (const auto &[type, text] : python.texts) {
        // Only the first line of each text is looked for, since the message file ends its lines
        // with CR LF and a longer piece of Python's text with bare LF would not match. A text
        // without LF is taken whole.
        if (row.saved.empty()) {
            EXPECT_NE(message.find(text.substr(0, text.find('\n'))), std::string::npos) << text;
        }
    }
}

// GoogleTest accepts only letters, digits and underscores in these names, so "a digest part
// without a Content-Type is a message" ends in "Content_Type_is_a_message".
INSTANTIATE_TEST_SUITE_P(Messages, PartRulesTest, ::testing::ValuesIn(kRows), [](const auto &info) {
    std::string name;
    for (const char *p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

}  // namespace
}  // namespace zemtest
