// Looking at a text before it is sent (RFC 5322 section 2.1.1, RFC 2045 section 2.8).
#include "mime/compose/text_survey.h"

#include "mime/compose/fold.h"

namespace zem {

TextSurvey StartSurvey(int32_t wrapColumn) {
    return TextSurvey{wrapColumn, 0, false, false, false, false, false, '\n', false};
}

void SurveyBytes(TextSurvey &survey, const char *bytes, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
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

}  // namespace zem
