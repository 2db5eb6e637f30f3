// The channel's diagnostic log: every record goes out in one write at the moment of the
// event; with no log open nothing is formatted or written.
#include "log/log.h"

#include <cstdarg>

#include "codec/strings.h"
#include "platform/platform.h"

namespace zem {

int32_t LogOpen(LogSink &log, const char *path) {
    LogClose(log);
    int32_t handle = FileCreate(path);
    log.handle = handle > 0 ? handle : 0;
    return log.handle;
}

void LogClose(LogSink &log) {
    if (log.handle != 0) FileClose(log.handle);
    log.handle = 0;
}

void LogWrite(LogSink &log, const char *bytes, int32_t length) {
    // A log that cannot be written simply misses the record: the result is not examined.
    if (log.handle == 0 || bytes == nullptr || length <= 0) return;
    FileWrite(log.handle, bytes, length);
}

void LogText(LogSink &log, const char *text) { LogWrite(log, text, StringLength(text)); }

void LogFormat(LogSink &log, const char *format, ...) {
    if (log.handle == 0) return;
    va_list args;
    va_start(args, format);
    int32_t length = FormatLineV(log.line, sizeof log.line, format, args);
    va_end(args);
    LogWrite(log, log.line, length);
}

}  // namespace zem
