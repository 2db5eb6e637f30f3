// Sending protocol lines on a channel's connection, with the line-break and dot rules that
// keep a header or the DATA stream from being cut or extended by the text it carries.
#include "wire/lines.h"

#include "codec/base64.h"
#include "codec/md5.h"
#include "codec/strings.h"
#include "net/socket.h"
#include "platform/platform.h"

namespace zem {

namespace {

// SendText flushes lineBuffer when fewer than this many bytes are left: the longest
// piece one source character adds ("\r\n x" or "..") and the send's extra byte.
constexpr int32_t kTextFlushRoom = 8;

}  // namespace

int32_t SendLineText(Connection &conn, const char *text) { return wlSendLine(conn.socketIndex, text); }

int32_t SendBytes(Connection &conn, char *bytes, int32_t count) { return wlSend(conn.socketIndex, bytes, count); }

int32_t SendCommandV(Connection &conn, bool secret, const char *format, va_list args) {
    FormatLineV(conn.lineBuffer, sizeof conn.lineBuffer, format, args);
    if (!secret) return wlSendLine(conn.socketIndex, conn.lineBuffer);
    int32_t sent = wlSendLineMarked(conn.socketIndex, conn.lineBuffer);
    WipeMemory(conn.lineBuffer, sizeof conn.lineBuffer);
    return sent;
}

int32_t SendCommand(Connection &conn, bool secret, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int32_t sent = SendCommandV(conn, secret, format, args);
    va_end(args);
    return sent;
}

int32_t SendEncodedSecret(Connection &conn, const char *prefix, const char *bytes, int32_t count) {
    int32_t length = CopyString(conn.lineBuffer, prefix, kLineChars);
    length += Base64EncodeLine(bytes, count, conn.lineBuffer + length, kLineChars - length - 2);
    if (length > 0) {
        conn.lineBuffer[length++] = '\r';
        conn.lineBuffer[length++] = '\n';
    }
    int32_t sent = wlSendMarked(conn.socketIndex, conn.lineBuffer, length);
    WipeMemory(conn.lineBuffer, sizeof conn.lineBuffer);
    return sent;
}

int32_t SendText(Connection &conn, const char *prefix, const char *text, BreakForm form, int32_t sourceLimit) {
    char *out = conn.lineBuffer;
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
            int32_t sent = wlSend(conn.socketIndex, out, length);
            if (sent < 0) return sent;
            length = 0;
        }
    }
    out[length++] = '\r';
    out[length++] = '\n';
    return wlSend(conn.socketIndex, out, length);
}

bool InputWaiting(const Connection &conn, int32_t waitMs) { return wlWaitReadable(conn.socketIndex, waitMs) == 1; }

bool AnyInput(const Connection &conn, int32_t waitMs) { return wlWaitReadable(conn.socketIndex, waitMs) != 0; }

void PauseForInput(const Connection &conn, int32_t waitMs) { wlWaitReadable(conn.socketIndex, waitMs); }

bool AcceptsDataOrPause(const Connection &conn, int32_t waitMs) {
    if (wlWaitWritable(conn.socketIndex, 0) == 1) return true;
    uint32_t end = TickCount() + static_cast<uint32_t>(waitMs);
    if (wlWaitWritable(conn.socketIndex, waitMs) == 1) return false;
    int32_t left = static_cast<int32_t>(end - TickCount());
    if (left > 0) SleepMs(left);
    return false;
}

}  // namespace zem
