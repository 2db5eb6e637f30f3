// The one bounded formatter every formatted line of the library goes through.
#include "platform/platform.h"

#include <cstdio>

namespace zem {

int32_t FormatLineV(char *buffer, int32_t size, const char *format, va_list args) {
    if (buffer == nullptr || size <= 0) return 0;
    if (format == nullptr) {
        buffer[0] = '\0';
        return 0;
    }
    // vsnprintf counts the terminator in its size, hence the extra one: a 4096-byte buffer gets a
    // room of 1024 and holds at most 1023 characters.
    const int32_t room = size < kFormatLimit + 1 ? size : kFormatLimit + 1;
    const int wanted = vsnprintf(buffer, static_cast<size_t>(room), format, args);
    if (wanted < 0) {
        buffer[0] = '\0';
        return 0;
    }
    // vsnprintf returns the length the whole text would have had, so a cut line reports room - 1,
    // the characters really stored.
    return wanted < room ? wanted : room - 1;
}

int32_t FormatLine(char *buffer, int32_t size, const char *format, ...) {
    va_list args;
    va_start(args, format);
    const int32_t written = FormatLineV(buffer, size, format, args);
    va_end(args);
    return written;
}

}  // namespace zem
