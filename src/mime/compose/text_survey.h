// A look at a text before it is sent, to choose how its part goes out: whether it holds
// 8-bit bytes and whether a line would be longer than a message line may be (RFC 5322
// section 2.1.1), counted as the plain wrapping would make the lines.
#pragma once

#include <cstdint>

namespace zem {

struct TextSurvey {
    int32_t wrapColumn;  // a line breaks at a blank from this column on; 0: never
    int32_t column;      // characters of the line being looked at
    bool has8Bit;        // a byte above 126
    bool hasControl;     // a control character other than a tab and a line end
    bool wraps;          // a line would break at a blank
    bool longLine;       // a line would be longer than kMaxLineOctets
};

// A survey with no bytes seen yet.
TextSurvey StartSurvey(int32_t wrapColumn);
// Looks at the next `count` bytes of the text.
void SurveyBytes(TextSurvey &survey, const char *bytes, int32_t count);

}  // namespace zem
