// A channel's diagnostic log: its file and the line its records are formatted in. Every
// record is one write at the moment of the event; nothing is formatted when there is no log.
#pragma once

#include <cstdint>

#include "config/limits.h"

namespace zem {

struct LogSink {
    int32_t handle;                          // diagnostic log file, 0 none
    char line[kLineChars + 2];               // every log record is formatted here
};

// Closes the log's file, if any, and opens `path` as the new one (created or emptied):
// the handle, or 0 when it cannot be created (the log is then closed).
int32_t LogOpen(LogSink &log, const char *path);
// Closes the log's file, if any.
void LogClose(LogSink &log);
// Writes `length` bytes to the log, when there is one.
void LogWrite(LogSink &log, const char *bytes, int32_t length);
// Writes a NUL-terminated text to the log, when there is one.
void LogText(LogSink &log, const char *text);
// Formats into the log's line (1023 characters at most) and writes it, when there is a
// log. No argument may point into that line itself.
void LogFormat(LogSink &log, const char *format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace zem
