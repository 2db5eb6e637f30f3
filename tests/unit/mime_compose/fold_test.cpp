// Folding header fields: every line within 78 characters where a blank allows it, within
// 998 always, nothing of the content cut, address lists folded between their entries
// only; Python's email reads the folded fields back as they were.
#include <gtest/gtest.h>

#include <string>

#include "mime/compose/fold.h"
#include "support/mail_judges.h"
#include "support/smtp_server.h"

namespace zem {
namespace {

// The field as the message writer sends it: prefix, then line after line.
std::string FoldField(const std::string &prefix, const std::string &value, FoldStyle style) {
    std::string out = prefix;
    int32_t column = static_cast<int32_t>(prefix.size());
    const char *p = value.c_str();
    while (*p != '\0') {
        FoldPoint fold = NextFold(p, column, style, ',');
        out.append(p, static_cast<size_t>(fold.length));
        p += fold.length;
        if (*p == '\0') break;
        out += fold.insertBlank ? "\r\n " : "\r\n";
        column = fold.insertBlank ? 1 : 0;
    }
    return out;
}

std::string Unfolded(std::string text) {
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 2);
    return text;
}

std::vector<size_t> LineLengths(const std::string &field) {
    std::vector<size_t> lengths;
    size_t start = 0;
    for (size_t end; (end = field.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lengths.push_back(end - start);
    }
    lengths.push_back(field.size() - start);
    return lengths;
}

std::string Words(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += std::string(i > 0 ? " " : "") + "word" + std::to_string(i);
    return text;
}

std::string Recipients(int count, const char *form) {
    std::string list;
    for (int i = 0; i < count; ++i) {
        char entry[96];
        std::snprintf(entry, sizeof entry, form, i, i);
        list += std::string(i > 0 ? "," : "") + entry;
    }
    return list;
}

struct FoldRow {
    const char *name;
    std::string prefix;
    std::string value;
    FoldStyle style;
    size_t longest;  // the longest line allowed
};

const FoldRow kRows[] = {
    {"ShortStaysWhole", "Subject: ", "A short subject", FoldStyle::kText, 24},
    {"ManyWords", "Subject: ", Words(300), FoldStyle::kText, 78},
    {"TwelveHundredCharacters", "Subject: ", std::string(600, 'a') + " " + std::string(599, 'b'),
     FoldStyle::kText, 610},
    {"BlankRunsAndTabs", "Subject: ", "one  two\tthree   " + Words(40), FoldStyle::kText, 78},
    {"HundredFiftyRecipients", "To: ", Recipients(150, "Name %d <person%d@example.org>"),
     FoldStyle::kAddresses, 78},
    {"ListWithoutBlanks", "To: ", Recipients(150, "<p%d.%d@example.org>"), FoldStyle::kAddresses, 78},
    {"QuotedNamesWithCommas", "To: ", Recipients(60, "\"Smith, Bob %d\" <bob%d@example.org>"),
     FoldStyle::kAddresses, 78},
    // Text in quotes folds at its blanks too (RFC 5322 3.2.4 allows FWS in a quoted
    // string), so a long quoted parameter value can be folded.
    {"QuotedText", "Subject: ", "name=\"" + Words(30) + ".png\"", FoldStyle::kText, 78},
};

void PrintTo(const FoldRow &row, std::ostream *out) { *out << row.name; }

class Fold : public ::testing::TestWithParam<FoldRow> {};

TEST_P(Fold, LinesKeepTheirBoundsAndTheContent) {
    const FoldRow &row = GetParam();
    const std::string field = FoldField(row.prefix, row.value, row.style);
    for (size_t length : LineLengths(field)) {
        EXPECT_LE(length, row.longest) << field;
        EXPECT_LE(length, static_cast<size_t>(kMaxLineOctets));
    }
    // Every line after the first begins with a blank, none is blank alone.
    size_t start = field.find("\r\n");
    for (; start != std::string::npos; start = field.find("\r\n", start + 2)) {
        ASSERT_TRUE(field[start + 2] == ' ' || field[start + 2] == '\t') << field;
        EXPECT_NE(field.find_first_not_of(" \t", start + 2), start + 2 + field.substr(start + 2).find("\r\n"));
    }
    const std::string unfolded = Unfolded(field);
    if (row.style == FoldStyle::kText) {
        EXPECT_EQ(unfolded, row.prefix + row.value);
    }

    // Python reads the same Subject or the same addresses.
    const std::string scratch = zemtest::MakeScratchDir("fold");
    ASSERT_FALSE(scratch.empty());
    const std::string path = scratch + "/folded.eml";
    zemtest::WriteFileBytes(path, "From: <a@x.test>\r\n" + field + "\r\nMIME-Version: 1.0\r\n\r\nbody\r\n");
    const zemtest::MailView view = zemtest::JudgeView(zemtest::Judge::kPython, path);
    EXPECT_TRUE(view.ran) << view.output;
    EXPECT_TRUE(view.defects.empty()) << zemtest::JoinLines(view.defects);
    if (row.style == FoldStyle::kText) {
        EXPECT_EQ(view.subject, row.value);
    }
    EXPECT_TRUE(zemtest::CheckWireRules(path).empty()) << zemtest::JoinLines(zemtest::CheckWireRules(path));
    zemtest::RemoveTree(scratch);
}

INSTANTIATE_TEST_SUITE_P(Rows, Fold, ::testing::ValuesIn(kRows),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(FoldPlaces, AddressListsFoldBetweenEntriesFirstThenBetweenEncodedWords) {
    const std::string name(90, 'n');
    const std::string word = "=?utf-8?Q?" + std::string(40, 'w') + "?=";
    // Between two entries where one fits, though a place inside an entry fits later.
    const std::string two = "Ann <a@x>, " + word + " " + word + " <b@x>";
    EXPECT_EQ(NextFold(two.c_str(), 4, FoldStyle::kAddresses, ',').length, 10);
    // Else between two encoded words of a name, or before the '<'...
    const std::string words = word + " " + word + " <a@x>, B <b@x>";
    EXPECT_EQ(NextFold(words.c_str(), 4, FoldStyle::kAddresses, ',').length, static_cast<int32_t>(word.size()));
    const std::string before = std::string(70, 'n') + " <" + std::string(20, 'a') + "@x>";
    EXPECT_EQ(NextFold(before.c_str(), 4, FoldStyle::kAddresses, ',').length, 70);
    // ... but not between the words of a plain name, which GMime would read with the line
    // break, nor inside a quoted string or a comment: the first place after it.
    const std::string plain = "A " + name + " <a@x>, B <b@x>";
    EXPECT_EQ(NextFold(plain.c_str(), 4, FoldStyle::kAddresses, ',').length, static_cast<int32_t>(name.size()) + 2);
    const std::string quoted = "\"A " + name + "\" <a@x>, B <b@x>";
    EXPECT_EQ(NextFold(quoted.c_str(), 4, FoldStyle::kAddresses, ',').length, static_cast<int32_t>(name.size()) + 4);
    const std::string comment = "(" + word + " " + word + ") <a@x>, B <b@x>";
    EXPECT_EQ(NextFold(comment.c_str(), 4, FoldStyle::kAddresses, ',').length, 2 * static_cast<int32_t>(word.size()) + 3);
    // A quoted comma is no separator to fold after.
    const std::string comma = "\"Smith, Bob " + std::string(80, 's') + "\" <b@x>";
    EXPECT_EQ(NextFold(comma.c_str(), 4, FoldStyle::kAddresses, ',').length, static_cast<int32_t>(comma.size()) - 6);
    // Without a blank after the separator the next line gets one of its own.
    const FoldPoint tight = NextFold(("<a@x>," + name).c_str(), 60, FoldStyle::kAddresses, ',');
    EXPECT_EQ(tight.length, 6);
    EXPECT_TRUE(tight.insertBlank);
    // A field ends at a line break, which the writer folds itself.
    EXPECT_EQ(NextFold("first\r\nsecond", 9, FoldStyle::kText, ',').length, 5);
}

}  // namespace
}  // namespace zem
