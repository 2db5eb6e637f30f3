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
    // UTF-8 (RFC 3629 section 4): the bytes a sequence still needs and the range its next
    // byte must lie in, which shuts out overlong forms, surrogates and code points past
    // U+10FFFF.
    uint8_t utf8Needed = 0;
    uint8_t utf8Low = 0x80;
    uint8_t utf8High = 0xBF;
    bool notUtf8 = false;      // a byte that no valid UTF-8 text holds there
    bool hasC1 = false;        // a byte in 0x80-0x9F: a control in ISO-8859-1
    bool hasCp1252Gap = false; // one that windows-1252 leaves unassigned (0x81, 0x8D, 0x8F, 0x90, 0x9D)
};

// A survey with no bytes seen yet.
TextSurvey StartSurvey(int32_t wrapColumn);
// Looks at the next `count` bytes of the text.
void SurveyBytes(TextSurvey &survey, const char *bytes, int32_t count);

// The charset a text looked at whole is labelled with when the application's texts are
// taken as UTF-8 (ZEM_UTF8): "utf-8" when it is valid UTF-8; else its bytes are Latin-1
// ones, never sent as invalid utf-8: "windows-1252" when it has a byte in 0x80-0x9F that
// windows-1252 gives a character (the curly quotes, the euro sign), else "iso-8859-1",
// which reads every byte as a character.
const char *Utf8ModeCharset(const TextSurvey &survey);

}  // namespace zem
