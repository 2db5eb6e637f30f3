// The settings of the whole library (integer parameters that apply to every channel) and
// the process-wide custom header texts. Written only by the parameter exports (api/).
#pragma once

#include <cstdint>

namespace zem {

// The command delay (integer parameter 1) a process starts with.
constexpr int32_t kDefaultCommandDelay = 25;

struct GlobalSettings {
    int32_t commandDelay;      // wake-up delay after a protocol step, ms
    int32_t lineDelay;         // wake-up delay between streamed data lines, ms
    int32_t replyTimeout;      // deadline for a reply or the next step, ms
    int32_t lineTimeout;       // deadline for the next streamed data line, ms
    int32_t readTimeout;       // wait for POP3 replies and downloaded lines, ms
    int32_t connectTimeout;    // deadline for the TCP connection, ms
    int32_t sleepTime;         // pause of polling loops, ms
    int32_t wrapColumn;        // plain lines break at a blank from this column on
    int32_t maxLineLength;     // hard length of plain and quoted-printable lines
    uint8_t pass8Bit;          // plain text passes non-printable characters
    uint8_t omitAttachNote;    // no attachment note in downloaded messages
    uint8_t omitToHeader;      // no To header in sent messages
    char recipientSeparator;   // separator of address list entries
    char attachSeparator;      // separator of attachment list entries
    char aliasSeparator;       // separator of an attachment's path and announced name
    uint8_t noFixedPauses;     // ZEM_FIXED_PAUSES 0: no 200 ms pause after a greeting or a log-in
};

// Process-wide custom header texts (string parameters 54, 55, 61).
constexpr int32_t kCustomChars = 128;
struct CustomText {
    char text[kCustomChars + 2];
    uint8_t set;               // low 8 bits of the stored length; non-zero when not empty
};

extern GlobalSettings gSettings;
extern CustomText gCustomTextType;
extern CustomText gCustomTextEncoding;
extern CustomText gCustomAttachType;
extern char gMimeBoundary[32];

}  // namespace zem
