// A look at a text before it is sent, to choose how its part goes out: whether it holds
// 8-bit bytes and whether a line would be longer than a message line may be (RFC 5322
// section 2.1.1), counted as the line assembler makes the lines: an LF ends one, a CR is
// dropped, and the plain wrapping breaks one after a blank.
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
    // A line would begin with a blank, or a line of the text that more text follows ends
    // in one: a format=flowed reader would take the first blank away as stuffing and join
    // the line ending in a blank with the next (RFC 3676 sections 4.2 and 4.4).
    bool blankAtFlowEdge;
    char previous;       // the last byte looked at, CRs left out
    bool blankThenBreak;  // the text looked at so far ends in a blank and a line end
};

// A survey with no bytes seen yet.
TextSurvey StartSurvey(int32_t wrapColumn);
// Looks at the next `count` bytes of the text.
void SurveyBytes(TextSurvey &survey, const char *bytes, int32_t count);

}  // namespace zem
