// The library's settings and custom header texts, with their defaults.
#include "config/settings.h"

namespace zem {

GlobalSettings gSettings = {
    kDefaultCommandDelay,
    0,      // lineDelay
    25000,  // replyTimeout
    25000,  // lineTimeout
    25000,  // readTimeout
    60000,  // connectTimeout
    100,    // sleepTime
    61,     // wrapColumn
    78,     // maxLineLength
    0, 0, 0,
    ',', ',', '|',
    0,      // noFixedPauses: the fixed pauses are kept (ZEM_FIXED_PAUSES 1)
};
CustomText gCustomTextType;
CustomText gCustomTextEncoding;
CustomText gCustomAttachType;
char gMimeBoundary[32];

}  // namespace zem
