// The look at a text before it is sent: lines counted as the line assembler makes them (an
// LF ends one, a CR is dropped, the plain wrapping breaks after a blank from its column on),
// and the blanks a format=flowed reader would not read as they stand.
#include <gtest/gtest.h>

#include <string>

#include "mime/compose/text_survey.h"

namespace zem {
namespace {

struct SurveyRow {
    const char *name;
    std::string text;
    int32_t wrapColumn;
    bool longLine;
    bool wraps;
    bool blankAtFlowEdge;
};

const std::string kWrapped = std::string(70, 'a') + " " + std::string(70, 'b');

const SurveyRow kSurveyRows[] = {
    {"LineOf998", std::string(998, 'x') + "\n", 0, false, false, false},
    {"LineOf999", std::string(999, 'x') + "\n", 0, true, false, false},
    {"LfEndsALine", std::string(600, 'x') + "\n" + std::string(600, 'y'), 0, false, false, false},
    // The assembler drops a bare CR: the line around it is one line of 1200.
    {"BareCrJoins", std::string(600, 'x') + "\r" + std::string(600, 'y') + "\n", 0, true, false, false},
    {"CrLfEndsALine", std::string(600, 'x') + "\r\n" + std::string(600, 'y'), 0, false, false, false},
    {"WrapBreaksAfterABlank", kWrapped + "\n", 61, false, true, false},
    {"WrappedLinesStayShort", [] {
         std::string text;
         for (int i = 0; i < 300; ++i) text += "word ";
         return text;
     }(), 61, false, true, false},
    // A blank at the start of a line, the one after a wrapping break included.
    {"IndentedLine", kWrapped + "\n  indented\n", 61, false, true, true},
    {"BlankAfterTheBreak", std::string(70, 'a') + "  b\n", 61, false, true, true},
    // A blank before a line end that more text follows; the text's last one joins nothing.
    {"BlankBeforeALineEnd", kWrapped + " \nnext\n", 61, false, true, true},
    {"BlankBeforeAnEmptyLine", kWrapped + " \n\n", 61, false, true, true},
    {"BlankBeforeTheLastLineEnd", kWrapped + " \n", 61, false, true, false},
    {"BlankBeforeTheLastCrLf", kWrapped + " \r\n", 61, false, true, false},
    {"BlankAtTheVeryEnd", kWrapped + " ", 61, false, true, false},
};

class SurveyTable : public ::testing::TestWithParam<SurveyRow> {};

TEST_P(SurveyTable, CountsLinesAsTheAssemblerMakesThem) {
    const SurveyRow &row = GetParam();
    TextSurvey survey = StartSurvey(row.wrapColumn);
    SurveyBytes(survey, row.text.data(), static_cast<int32_t>(row.text.size()));
    EXPECT_EQ(survey.longLine, row.longLine);
    EXPECT_EQ(survey.wraps, row.wraps);
    EXPECT_EQ(survey.blankAtFlowEdge, row.blankAtFlowEdge);

    // Looked at in pieces of one byte, the text gives the same survey.
    TextSurvey pieces = StartSurvey(row.wrapColumn);
    for (const char byte : row.text) SurveyBytes(pieces, &byte, 1);
    EXPECT_EQ(pieces.longLine, row.longLine);
    EXPECT_EQ(pieces.wraps, row.wraps);
    EXPECT_EQ(pieces.blankAtFlowEdge, row.blankAtFlowEdge);
}

INSTANTIATE_TEST_SUITE_P(Rows, SurveyTable, ::testing::ValuesIn(kSurveyRows),
                         [](const ::testing::TestParamInfo<SurveyRow> &info) { return std::string(info.param.name); });

TEST(Survey, EightBitAndControlBytes) {
    TextSurvey survey = StartSurvey(0);
    SurveyBytes(survey, "a\tb\r\nc", 6);
    EXPECT_FALSE(survey.has8Bit);
    EXPECT_FALSE(survey.hasControl);
    SurveyBytes(survey, "\x7f", 1);
    EXPECT_TRUE(survey.has8Bit);
    SurveyBytes(survey, "\x01", 1);
    EXPECT_TRUE(survey.hasControl);
}

struct CharsetRow {
    const char *name;
    std::string text;
    const char *label;
};

const CharsetRow kCharsetRows[] = {
    {"Ascii", "plain text\r\n", "utf-8"},
    {"Utf8", "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x98\x80", "utf-8"},
    {"Latin1", "Caf\xe9 cr\xe8me", "iso-8859-1"},
    {"Windows1252Quotes", "\x93quoted\x94 \x80 5", "windows-1252"},
    // A byte windows-1252 leaves unassigned: only ISO-8859-1 reads every byte.
    {"Windows1252Gap", "\x80 and \x81", "iso-8859-1"},
    {"Overlong", "\xc0\xaf", "iso-8859-1"},
    {"OverlongThreeBytes", "\xe0\x80\xaf", "windows-1252"},  // 0x80: the euro sign
    {"Surrogate", "\xed\xa0\x80", "windows-1252"},
    {"BeyondU10FFFF", "\xf4\x90\x80\x80", "iso-8859-1"},
    {"LoneContinuation", "a\x9c", "windows-1252"},
    {"CutShortAtTheEnd", "ok \xe2\x82", "windows-1252"},
    {"InterruptedByALineEnd", "\xc3\r\n\xbc", "iso-8859-1"},
    {"HighestCodePoint", "\xf4\x8f\xbf\xbf", "utf-8"},
};

TEST(Survey, CharsetLabelInUtf8Mode) {
    for (const CharsetRow &row : kCharsetRows) {
        TextSurvey whole = StartSurvey(0);
        SurveyBytes(whole, row.text.data(), static_cast<int32_t>(row.text.size()));
        EXPECT_STREQ(Utf8ModeCharset(whole), row.label) << row.name;
        // A sequence split between two looks is followed across them.
        TextSurvey pieces = StartSurvey(0);
        for (const char byte : row.text) SurveyBytes(pieces, &byte, 1);
        EXPECT_STREQ(Utf8ModeCharset(pieces), row.label) << row.name << " byte by byte";
    }
}

}  // namespace
}  // namespace zem
