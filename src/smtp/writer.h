// Writing SMTP lines on a channel's connection: every failed write leaves through the error
// exit with ZEM_WRITE_ERROR, so callers only pass a negative result on.
#pragma once

#include <cstdint>

#include "engine/driver.h"
#include "wire/lines.h"

namespace zem {

struct Channel;

// The text followed by CR LF. 0, or the error exit's code.
int32_t SendLine(Channel &channel, const char *text);
// `count` bytes of `bytes` unchanged (the buffer needs one writable byte after them).
int32_t SendRaw(Channel &channel, char *bytes, int32_t count);

// A line formatted into lineBuffer (at most 1023 characters), then sent as SendLine.
int32_t SendFormatted(Channel &channel, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// The text lines of wire's SendText (fold and dot rules), sent on the channel.
int32_t SendText(Channel &channel, const char *prefix, const char *text, BreakForm form,
                 int32_t sourceLimit);

// The send half of an SMTP command that reads its own reply: CommandInStep first (nothing
// may wait unread before it), the line formatted (at most 1023 characters) and sent,
// then AwaitReply with `pace` and `replyState`. 0, or the error exit's code. A command of
// a pipelined batch after the first is sent without the check.
int32_t SendSmtpCommand(Channel &channel, uint32_t now, Pace pace, int32_t replyState,
                        const char *format, ...) __attribute__((format(printf, 5, 6)));
// The send half of an AUTH line that carries a secret: CommandInStep, `prefix` and the
// base64 form of `count` bytes, then AwaitReply. The channel's AUTH work text is wiped
// after the send (or the refusal to send it).
int32_t SendSmtpSecret(Channel &channel, uint32_t now, Pace pace, int32_t replyState,
                       const char *prefix, const char *bytes, int32_t count);

}  // namespace zem
