// Writing the channel's diagnostic log. Every record is one write at the moment of the
// event; nothing is formatted when the channel has no log.
#pragma once

#include <cstdint>

namespace zem {

struct Channel;

// Writes `length` bytes to the channel's log, when it has one.
void LogWrite(Channel &channel, const char *bytes, int32_t length);
// Writes a NUL-terminated text to the channel's log, when it has one.
void LogText(Channel &channel, const char *text);
// Formats into the channel's logLine (1023 characters at most) and writes it, when the
// channel has a log. No argument may point into logLine itself.
void LogFormat(Channel &channel, const char *format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace zem
