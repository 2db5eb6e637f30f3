// Writing protocol lines on a channel's connection, with the line-break and dot rules
// that keep a header or the DATA stream from being cut or extended by the text it carries.
#include "smtp/writer.h"

#include <cstdarg>

#include "codec/strings.h"
#include "engine/driver.h"
#include "engine/channel.h"
#include "net/socket.h"
#include "platform/platform.h"
#include "zem.h"

namespace zem {

namespace {

// SendText flushes lineBuffer when fewer than this many bytes are left: the longest
// piece one source character adds ("\r\n x" or "..") and the send's extra byte.
constexpr int32_t kTextFlushRoom = 8;

}  // namespace

int32_t SendLine(Channel &channel, const char *text) {
    int32_t sent = wlSendLine(channel.conn.socketIndex, text);
    if (sent < 0) return ErrorExit(channel, sent, ZEM_WRITE_ERROR);
    return 0;
}

int32_t SendRaw(Channel &channel, char *bytes, int32_t count) {
    int32_t sent = wlSend(channel.conn.socketIndex, bytes, count);
    if (sent < 0) return ErrorExit(channel, sent, ZEM_WRITE_ERROR);
    return 0;
}

int32_t SendFormatted(Channel &channel, const char *format, ...) {
    va_list args;
    va_start(args, format);
    FormatLineV(channel.conn.lineBuffer, sizeof channel.conn.lineBuffer, format, args);
    va_end(args);
    return SendLine(channel, channel.conn.lineBuffer);
}

int32_t SendText(Channel &channel, const char *prefix, const char *text, BreakForm form,
                 int32_t sourceLimit) {
    char *out = channel.conn.lineBuffer;
    const int32_t flushAt = kLineChars - kTextFlushRoom;
    int32_t length = CopyString(out, prefix, kLineChars / 2);
    int32_t budget = sourceLimit < 0 ? -1 : sourceLimit - length;
    bool lineStart = length == 0;
    bool foldPending = false;  // a folded break waits for the text that continues it
    for (const char *p = text ? text : ""; *p != '\0' && budget != 0; ++p) {
        if (budget > 0) --budget;
        if (*p == '\r' || *p == '\n') {
            if (*p == '\r' && p[1] == '\n') ++p;  // CR LF is one break
            if (form == BreakForm::kFold) {
                // Runs of breaks and a break at the end fold into nothing: a header
                // line of blanks alone could end the header for some readers.
                foldPending = true;
                continue;
            }
            out[length++] = '\r';
            out[length++] = '\n';
            lineStart = true;
        } else {
            if (foldPending) {
                out[length++] = '\r';
                out[length++] = '\n';
                out[length++] = ' ';
                foldPending = false;
            }
            if (lineStart && *p == '.') out[length++] = '.';
            lineStart = false;
            out[length++] = *p;
        }
        if (length >= flushAt) {
            int32_t rc = SendRaw(channel, out, length);
            if (rc < 0) return rc;
            length = 0;
        }
    }
    out[length++] = '\r';
    out[length++] = '\n';
    return SendRaw(channel, out, length);
}

}  // namespace zem
