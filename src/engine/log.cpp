// The channel's diagnostic log: every record goes out in one write at the moment of the
// event; with no log open nothing is formatted or written.
#include "engine/log.h"

#include <cstdarg>

#include "codec/strings.h"
#include "engine/channel.h"
#include "platform/platform.h"

namespace zem {

void LogWrite(Channel &channel, const char *bytes, int32_t length) {
    // A log that cannot be written simply misses the record: the result is not examined.
    if (channel.logHandle == 0 || bytes == nullptr || length <= 0) return;
    FileWrite(channel.logHandle, bytes, length);
}

void LogText(Channel &channel, const char *text) {
    LogWrite(channel, text, StringLength(text));
}

void LogFormat(Channel &channel, const char *format, ...) {
    if (channel.logHandle == 0) return;
    va_list args;
    va_start(args, format);
    int32_t length = FormatLineV(channel.logLine, sizeof channel.logLine, format, args);
    va_end(args);
    LogWrite(channel, channel.logLine, length);
}

}  // namespace zem
