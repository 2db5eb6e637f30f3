// Writing SMTP lines on a channel's connection: wire's senders, with the error exit for a
// failed write.
#include "smtp/writer.h"

#include <cstdarg>

#include "codec/md5.h"
#include "engine/channel.h"
#include "smtp/send_job.h"
#include "zem.h"

namespace zem {

namespace {

int32_t Sent(Channel &channel, int32_t sent) {
    if (sent < 0) return ErrorExit(channel, sent, ZEM_WRITE_ERROR);
    return 0;
}

}  // namespace

int32_t SendLine(Channel &channel, const char *text) { return Sent(channel, SendLineText(channel.conn, text)); }

int32_t SendRaw(Channel &channel, char *bytes, int32_t count) {
    return Sent(channel, SendBytes(channel.conn, bytes, count));
}

int32_t SendFormatted(Channel &channel, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int32_t sent = SendCommandV(channel.conn, false, format, args);
    va_end(args);
    return Sent(channel, sent);
}

int32_t SendText(Channel &channel, const char *prefix, const char *text, BreakForm form,
                 int32_t sourceLimit) {
    return Sent(channel, SendText(channel.conn, prefix, text, form, sourceLimit));
}

int32_t SendSmtpCommand(Channel &channel, uint32_t now, Pace pace, int32_t replyState,
                        const char *format, ...) {
    va_list args;
    va_start(args, format);
    int32_t rc = AwaitCommandV(channel, now, pace, replyState, ZEM_WRITE_ERROR, false, format, args);
    va_end(args);
    return rc;
}

int32_t SendSmtpSecret(Channel &channel, uint32_t now, Pace pace, int32_t replyState,
                       const char *prefix, const char *bytes, int32_t count) {
    int32_t rc = AwaitSecret(channel, now, pace, replyState, ZEM_WRITE_ERROR, prefix, bytes, count);
    WipeMemory(channel.send->authWork, sizeof channel.send->authWork);
    return rc;
}

}  // namespace zem
