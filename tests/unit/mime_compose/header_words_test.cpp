// Encoded words and extended parameters, judged by other readers: a message whose Subject
// and attachment name zem encoded is read with Python's email and GMime, which must see
// the original text and name, and every header line stays 7-bit and within 78 characters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/base64.h"
#include "mime/compose/header_words.h"
#include "support/mail_judges.h"
#include "support/smtp_server.h"

namespace zem {
namespace {

using zemtest::Judge;

struct WordsRow {
    const char *name;
    std::string text;     // the application's bytes
    HeaderCharset charset;
    std::string utf8;     // what a reader must see
};

std::string Repeat(const std::string &piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

const WordsRow kRows[] = {
    {"Ascii", "Quarterly report.pdf", HeaderCharset::kUtf8, "Quarterly report.pdf"},
    {"Umlauts", "Grüße aus Köln.pdf", HeaderCharset::kUtf8, "Grüße aus Köln.pdf"},
    {"Latin1Bytes", "Gr\xfc\xdf" "e.txt", HeaderCharset::kLatin1, "Grüße.txt"},
    // Three-byte characters across many words and sections: no sequence may be split.
    {"LongCjk", Repeat("語", 70) + ".doc", HeaderCharset::kUtf8, Repeat("語", 70) + ".doc"},
    {"FourByteAndBlanks", Repeat("a 😀 ", 20) + "end", HeaderCharset::kUtf8, Repeat("a 😀 ", 20) + "end"},
    {"SpecialsAndQuotes", "Re: \"plan\"; v2 (final).pdf", HeaderCharset::kUtf8,
     "Re: \"plan\"; v2 (final).pdf"},
    {"SpecialsWithUtf8", "Re: \"plän\"; 50% = *done*.pdf", HeaderCharset::kUtf8,
     "Re: \"plän\"; 50% = *done*.pdf"},
    // B words of whole groups of three bytes, ended at the text's blanks.
    {"ArabicWords", Repeat("محمد عبد الله ", 8) + "end", HeaderCharset::kUtf8, Repeat("محمد عبد الله ", 8) + "end"},
    // Two-byte characters after one ASCII one: no B word could end without padding.
    {"MixedWidths", Repeat("aüaü", 30), HeaderCharset::kUtf8, Repeat("aüaü", 30)},
    // No valid UTF-8: Latin-1 bytes, labelled so.
    {"Latin1BytesInUtf8Mode", "Gr\xfc\xdf" "e \x93x\x94.txt", HeaderCharset::kUtf8, "Grüße “x”.txt"},
};

void PrintTo(const WordsRow &row, std::ostream *out) { *out << row.name; }

// Header fields are folded at the blanks the encoders leave between words and sections.
std::string Folded(const std::string &field) {
    std::string folded;
    for (char ch : field) folded += ch == ' ' ? std::string("\r\n ") : std::string(1, ch);
    return folded;
}

class HeaderWords : public ::testing::TestWithParam<WordsRow> {
protected:
    void SetUp() override {
        scratch_ = zemtest::MakeScratchDir("header-words");
        ASSERT_FALSE(scratch_.empty());
    }
    void TearDown() override { zemtest::RemoveTree(scratch_); }
    std::string scratch_;
};

TEST_P(HeaderWords, ReadersSeeTheTextAndTheName) {
    const WordsRow &row = GetParam();
    char words[4096];
    ASSERT_GT(EncodeWords(row.text.data(), static_cast<int32_t>(row.text.size()), row.charset,
                          static_cast<int32_t>(sizeof "Subject: " - 1), words, sizeof words), 0);
    char name[4096];
    char filename[4096];
    ASSERT_GT(FormatParameter("name", row.text.c_str(), row.charset, name, sizeof name), 0);
    ASSERT_GT(FormatParameter("filename", row.text.c_str(), row.charset, filename, sizeof filename), 0);
    const std::string message =
        "From: <a@x.test>\r\nSubject: " + Folded(words) +
        "\r\nMIME-Version: 1.0\r\nContent-Type: application/octet-stream;\r\n " + Folded(name) +
        "\r\nContent-Disposition: attachment;\r\n " + Folded(filename) +
        "\r\nContent-Transfer-Encoding: base64\r\n\r\nQUJD\r\n";
    size_t start = 0;
    for (size_t end; (end = message.find("\r\n", start)) != std::string::npos; start = end + 2) {
        EXPECT_LE(end - start, 78u) << message.substr(start, end - start);
    }
    for (unsigned char byte : message) ASSERT_LT(byte, 128) << message;
    const std::string path = scratch_ + "/words.eml";
    zemtest::WriteFileBytes(path, message);
    for (Judge judge : {Judge::kPython, Judge::kGmime}) {
        SCOPED_TRACE(zemtest::JudgeName(judge));
        const zemtest::MailView view = zemtest::JudgeView(judge, path);
        ASSERT_TRUE(view.ran) << view.output;
        EXPECT_EQ(view.subject, row.utf8) << message;
        ASSERT_EQ(view.attachments.size(), 1u) << view.output;
        EXPECT_EQ(view.attachments[0].name, row.utf8) << message;
        EXPECT_EQ(view.attachments[0].bytes, "ABC");
        EXPECT_TRUE(view.defects.empty()) << zemtest::JoinLines(view.defects);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, HeaderWords, ::testing::ValuesIn(kRows),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(HeaderWordsBounds, EveryWordFitsAndTooSmallARoomFails) {
    const std::string text = std::string(200, 'x') + "é";
    char words[1024];
    int32_t length = EncodeWords(text.data(), static_cast<int32_t>(text.size()), HeaderCharset::kUtf8,
                                 0, words, sizeof words);
    ASSERT_GT(length, 0);
    std::string all(words, static_cast<size_t>(length));
    size_t start = 0;
    for (size_t end; start < all.size(); start = end + 1) {
        end = all.find(' ', start);
        if (end == std::string::npos) end = all.size();
        EXPECT_LE(end - start, static_cast<size_t>(kEncodedWordChars));
    }
    EXPECT_EQ(EncodeWords(text.data(), static_cast<int32_t>(text.size()), HeaderCharset::kUtf8, 0, words, 40), -1);
    EXPECT_EQ(FormatParameter("filename", "é.txt", HeaderCharset::kUtf8, words, 10), -1);
    EXPECT_FALSE(NeedsEncoding("plain\ttext", 10));
    EXPECT_TRUE(NeedsEncoding("line\r\nbreak", 11));
}

struct WordCountRow {
    std::string text;
    const char *encoding;  // "?B?" or "?Q?"
    int32_t words;
};

// B where it is the shorter, as Python's email and Thunderbird choose; every B word that
// more follow ends at a blank of the text where it holds one, and holds whole groups of
// three bytes.
TEST(HeaderWordsChoice, BWhereShorterEndedAtBlanks) {
    const WordCountRow rows[] = {
        {Repeat("語", 150), "?B?", 11},
        {Repeat("Greetings from the team in Köln, see you soon ", 3), "?Q?", 3},
        {Repeat("محمد عبد الله ", 8), "?B?", 6},
    };
    for (const WordCountRow &row : rows) {
        char words[8192];
        const int32_t length = EncodeWords(row.text.data(), static_cast<int32_t>(row.text.size()), HeaderCharset::kUtf8,
                                           9, words, sizeof words);
        ASSERT_GT(length, 0);
        std::vector<std::string> each;
        for (size_t start = 0, end; start < static_cast<size_t>(length); start = end + 1) {
            end = std::string(words).find(' ', start);
            if (end == std::string::npos) end = static_cast<size_t>(length);
            each.push_back(std::string(words + start, end - start));
        }
        EXPECT_EQ(static_cast<int32_t>(each.size()), row.words) << words;
        for (size_t i = 0; i < each.size(); ++i) {
            EXPECT_NE(each[i].find(row.encoding), std::string::npos) << each[i];
            if (std::string(row.encoding) != "?B?" || i + 1 == each.size()) continue;
            const std::string base64 = each[i].substr(10, each[i].size() - 12);
            EXPECT_EQ(base64.find('='), std::string::npos) << each[i];
            char plain[128] = {};
            const int32_t bytes = Base64DecodeLine(base64.data(), plain, static_cast<int32_t>(base64.size()));
            if (row.text.find(' ') != std::string::npos) {
                const size_t seam = static_cast<size_t>(bytes);
                EXPECT_TRUE(plain[bytes - 1] == ' ' || row.text.find(std::string(plain, seam) + " ") != std::string::npos)
                    << each[i];
            }
        }
    }
}

// Display names in an address list: the ones that need it become encoded words, quoted
// ones (a comma inside) lose their quotes first, the rest stays; Python's email reads
// every name and address back.
TEST(DisplayNames, PythonReadsTheNamesAndAddressesBack) {
    struct Row {
        const char *list;
        HeaderCharset charset;
        const char *seen;  // name|address per entry, as Python prints them
    };
    const Row rows[] = {
        {"\"Gro\xdf, J\xfcrgen\" <j@x.test>, <p@x.test>,Plain Name <n@x.test>", HeaderCharset::kLatin1,
         "Groß, Jürgen|j@x.test\n|p@x.test\nPlain Name|n@x.test\n"},
        {"Zo\xc3\xab \"\\\"Z\\\"\" <z@x.test>,\"\xe2\x9c\x93\" <c@x.test>", HeaderCharset::kUtf8,
         "Zoë \"Z\"|z@x.test\n✓|c@x.test\n"},
    };
    const std::string scratch = zemtest::MakeScratchDir("display-names");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.list);
        char out[2048];
        ASSERT_GT(EncodeDisplayNames(row.list, ',', row.charset, 4, out, sizeof out), 0);
        for (const char *p = out; *p != '\0'; ++p) ASSERT_LT(static_cast<unsigned char>(*p), 128u) << out;
        const std::string path = scratch + "/to.eml";
        zemtest::WriteFileBytes(path, std::string("To: ") + out + "\r\n\r\nx\r\n");
        std::string seen;
        ASSERT_EQ(zemtest::RunProgram({"/usr/bin/python3", "-c",
                                       "import email, email.policy, sys\n"
                                       "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
                                       "for a in m['To'].addresses: print(a.display_name + '|' + a.addr_spec)\n"
                                       "assert not m['To'].defects, m['To'].defects\n",
                                       path},
                                      &seen),
                  0)
            << seen;
        EXPECT_EQ(seen, row.seen) << out;
    }
    char small[8];
    EXPECT_EQ(EncodeDisplayNames("J\xfcrgen <j@x.test>", ',', HeaderCharset::kLatin1, 4, small, sizeof small), -1);
    zemtest::RemoveTree(scratch);
}

}  // namespace
}  // namespace zem
