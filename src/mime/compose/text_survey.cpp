// Looking at a text before it is sent (RFC 5322 section 2.1.1, RFC 2045 section 2.8).
#include "mime/compose/text_survey.h"

#include "mime/compose/fold.h"

namespace zem {

TextSurvey StartSurvey(int32_t wrapColumn) {
    return TextSurvey{wrapColumn, 0, false, false, false, false, false, '\n', false};
}

namespace {

// Follows the UTF-8 sequences of the text (RFC 3629 section 4, the table of well-formed
// byte sequences).
void FollowUtf8(TextSurvey &survey, unsigned char byte) {
    if (byte >= 0x80 && byte <= 0x9F) {
        survey.hasC1 = true;
        if (byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D) survey.hasCp1252Gap = true;
    }
    if (survey.utf8Needed > 0) {
        if (byte < survey.utf8Low || byte > survey.utf8High) {
            survey.notUtf8 = true;
            survey.utf8Needed = 0;
        } else {
            --survey.utf8Needed;
            survey.utf8Low = 0x80;
            survey.utf8High = 0xBF;
            return;
        }
    }
    if (byte < 0x80) return;
    survey.utf8Low = 0x80;
    survey.utf8High = 0xBF;
    if (byte >= 0xC2 && byte <= 0xDF) {
        survey.utf8Needed = 1;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        survey.utf8Needed = 2;
        if (byte == 0xE0) survey.utf8Low = 0xA0;   // no overlong form
        if (byte == 0xED) survey.utf8High = 0x9F;  // no surrogate
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        survey.utf8Needed = 3;
        if (byte == 0xF0) survey.utf8Low = 0x90;
        if (byte == 0xF4) survey.utf8High = 0x8F;  // nothing past U+10FFFF
    } else {
        survey.notUtf8 = true;
    }
}

}  // namespace

void SurveyBytes(TextSurvey &survey, const char *bytes, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        FollowUtf8(survey, byte);
        // A line ends at its LF; the line assembler drops every CR, so a bare CR joins
        // the text around it into one line.
        if (byte == '\r') continue;
        const char previous = survey.previous;
        survey.previous = static_cast<char>(byte);
        // A blank before the text's last line end joins nothing.
        if (survey.blankThenBreak) survey.blankAtFlowEdge = true;
        if (byte == '\n') {
            survey.blankThenBreak = previous == ' ';
            survey.column = 0;
            continue;
        }
        if (byte == ' ' && survey.column == 0) survey.blankAtFlowEdge = true;
        if (byte > '~') survey.has8Bit = true;
        if (byte < ' ' && byte != '\t') survey.hasControl = true;
        ++survey.column;
        if (survey.wrapColumn > 0 && byte == ' ' && survey.column >= survey.wrapColumn) {
            survey.wraps = true;
            survey.column = 0;
        }
        if (survey.column > kMaxLineOctets) survey.longLine = true;
    }
}

const char *Utf8ModeCharset(const TextSurvey &survey) {
    // A sequence the text's end cuts short is no UTF-8 either.
    if (!survey.notUtf8 && survey.utf8Needed == 0) return "utf-8";
    return survey.hasC1 && !survey.hasCp1252Gap ? "windows-1252" : "iso-8859-1";
}

}  // namespace zem
