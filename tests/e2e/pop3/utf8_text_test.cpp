// With ZEM_UTF8 the message file is UTF-8 throughout: the text of each part it holds is
// converted from its declared charset (none, or one iconv does not know, read as
// windows-1252; a byte that does not convert is U+FFFD) and its Content-Type says utf-8.
// Small hand-written messages served by Dovecot, judged by the text Python's email
// (policy default) decodes from them.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>

#include "pop3_fixture.h"
#include "support/dovecot.h"
#include "support/mail_judges.h"
#include "zem.h"

namespace zemtest {
namespace {

struct Row {
    const char *what;
    std::string message;
    // The message Python judges when it reads the text otherwise (a charset left out is
    // windows-1252 here, where Python's email reads it as ASCII with U+FFFD); "" the same.
    std::string judged;
    const char *inMessageFile;  // a line the message file holds, "" none
    const char *inLog;          // a line the log holds, "" none
};

const std::string kMultipart = "From: a@example.org\nSubject: t\nMIME-Version: 1.0\n"
                               "Content-Type: multipart/mixed; boundary=\"b\"\n\n";

const Row kRows[] = {
    {"ISO-8859-1 text, its Content-Type relabelled",
     "From: a@example.org\nSubject: t\nContent-Type: text/plain; charset=iso-8859-1\nMIME-Version: 1.0\n"
     "Content-Transfer-Encoding: 8bit\n\ncaf\xE9 cr\xE8me br\xFBl\xE9" "e\n",
     "", "Content-Type: text/plain; charset=utf-8\r\n", ""},
    {"KOI8-R text with a quoted charset",
     "From: a@example.org\nSubject: t\nContent-Type: text/plain; format=flowed;\n charset=\"koi8-r\"\n\n"
     "\xF0\xD2\xC9\xD7\xC5\xD4, \xCD\xC9\xD2\n",
     "", "Content-Type: text/plain; format=flowed;\r\n charset=utf-8\r\n", ""},
    {"windows-1252 text in a multipart",
     kMultipart + "--b\nContent-Type: text/plain; charset=windows-1252\n\n\x93quoted\x94 \x80 5 \x85\n--b--\n",
     "", "", ""},
    {"undeclared 8-bit text is read as windows-1252",
     "From: a@example.org\nSubject: t\n\nna\xEFve \x93text\x94\n",
     "From: a@example.org\nSubject: t\nContent-Type: text/plain; charset=windows-1252\n\nna\xEFve \x93text\x94\n",
     "", "[No charset: the text is read as windows-1252]"},
    {"a charset iconv does not know is read as windows-1252",
     kMultipart + "--b\nContent-Type: text/plain; charset=x-unheard-of\n\nna\xEFve\n--b--\n",
     kMultipart + "--b\nContent-Type: text/plain; charset=windows-1252\n\nna\xEFve\n--b--\n",
     "", "[Unknown charset 'x-unheard-of': the text is read as windows-1252]"},
    {"a quoted-printable ISO-8859-1 part, a soft break inside",
     kMultipart + "--b\nContent-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n\n"
     "caf=E9 au l=\nait =E0 la cr=E8me\n--b--\n",
     "", "", ""},
    {"a base64 KOI8-R part",
     kMultipart + "--b\nContent-Type: text/plain; charset=koi8-r\nContent-Transfer-Encoding: base64\n\n"
     "8NLJ18XULCDNydIK\n--b--\n",
     "", "", ""},
    {"a byte that is not UTF-8 becomes U+FFFD",
     kMultipart + "--b\nContent-Type: text/plain; charset=utf-8\n\nok \xFF end \xC3\xA9t\xC3\xA9\n--b--\n",
     "", "ok \xEF\xBF\xBD end", "[Text bytes that did not convert, written as U+FFFD: 1]"},
};

bool IsUtf8(const std::string &text) {
    size_t at = 0;
    while (at < text.size()) {
        unsigned char lead = static_cast<unsigned char>(text[at]);
        size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
        if (length == 0 || at + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[at + k]) >> 6) != 2) return false;
        }
        at += length;
    }
    return true;
}

std::string WithLf(std::string text) {
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
    return text;
}

class Utf8TextTest : public Pop3Test, public ::testing::WithParamInterface<Row> {
protected:
    // Downloads `message` into scratch/m.eml with ZEM_UTF8 `utf8`; the message file.
    std::string Download(const std::string &message, int32_t utf8) {
        server_->ClearMailbox();
        EXPECT_FALSE(server_->AddMessage(message).empty());
        const std::string dir = scratch_ + "/att";
        std::filesystem::create_directories(dir);
        EXPECT_EQ(Connect(0), 0);
        zemIntegerParam(0, ZEM_UTF8, utf8);
        log_ = OpenLog(0);
        EXPECT_EQ(zemGetEmailFile(0, 1, "m.eml", scratch_.c_str(), dir.c_str()), 0);
        zemAbort(0);
        return ReadFile(scratch_ + "/m.eml");
    }
    std::string log_;
};

TEST_P(Utf8TextTest, MessageFileIsUtf8AsPythonDecodesIt) {
    const Row &row = GetParam();
    const std::string judged = scratch_ + "/judged.eml";
    std::FILE *copy = std::fopen(judged.c_str(), "w");
    ASSERT_NE(copy, nullptr);
    std::fputs((row.judged.empty() ? row.message : row.judged).c_str(), copy);
    std::fclose(copy);
    const MailView python = JudgeView(Judge::kPython, judged);
    ASSERT_TRUE(python.ran) << python.output;
    ASSERT_EQ(python.texts.size(), 1u) << python.output;

    const std::string message = Download(row.message, 1);
    EXPECT_TRUE(IsUtf8(message)) << message;
    EXPECT_NE(WithLf(message).find(python.texts[0].second), std::string::npos)
        << "python: " << python.texts[0].second << "\nzem: " << message;
    EXPECT_NE(message.find(row.inMessageFile), std::string::npos) << message;
    EXPECT_NE(ReadFile(log_).find(row.inLog), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Charsets, Utf8TextTest, ::testing::ValuesIn(kRows), [](const auto &info) {
    std::string name;
    for (const char *p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

// Without ZEM_UTF8 the text and its Content-Type stay as received.
TEST_F(Utf8TextTest, WithoutTheParameterTheTextKeepsItsCharset) {
    const std::string message = Download(kRows[0].message, 0);
    EXPECT_NE(message.find("Content-Type: text/plain; charset=iso-8859-1\r\n"), std::string::npos) << message;
    EXPECT_NE(message.find("caf\xE9 cr\xE8me"), std::string::npos) << message;
}

}  // namespace
}  // namespace zemtest
