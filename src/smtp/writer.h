// Writing protocol lines on a channel's connection: every failed write leaves through
// the error exit with ZEM_WRITE_ERROR, so callers only pass a negative result on.
#pragma once

#include <cstdint>

namespace zem {

struct Channel;

// How line breaks inside a text are sent (SendText).
enum class BreakForm {
    kFold,   // CR LF and a space: the text continues one header (RFC 5322 section 2.2.3);
             // runs of breaks and a break at the end are dropped
    kLines,  // CR LF, and a line that begins with '.' gets a second one (RFC 5321 4.5.2)
};

// The text followed by CR LF. 0, or the error exit's code.
int32_t SendLine(Channel &channel, const char *text);
// `count` bytes of `bytes` unchanged (the buffer needs one writable byte after them).
int32_t SendRaw(Channel &channel, char *bytes, int32_t count);
// A line formatted into lineBuffer (at most 1023 characters), then sent as SendLine.
int32_t SendFormatted(Channel &channel, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// `prefix` and `text` as one line ended by CR LF, with every line break inside the text
// (CR LF, a bare CR or a bare LF) sent in `form`; so no bare CR or LF ever goes out.
// `sourceLimit` caps the characters of prefix and text taken (-1: no cap). The output
// goes out through lineBuffer in pieces, so a text of any length fits.
int32_t SendText(Channel &channel, const char *prefix, const char *text, BreakForm form,
                 int32_t sourceLimit);

}  // namespace zem
