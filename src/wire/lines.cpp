// Sending protocol lines on a channel's connection, with the line-break and dot rules that
// keep a header or the DATA stream from being cut or extended by the text it carries.
#include "wire/lines.h"

#include <cstring>

#include "codec/base64.h"
#include "codec/md5.h"
#include "codec/strings.h"
#include "net/socket.h"
#include "net/tls.h"
#include "platform/platform.h"
#include "wire/replies.h"
#include "zem.h"

namespace zem {

namespace {

// SendText flushes lineBuffer when fewer than this many bytes are left: the longest
// piece one source character adds ("\r\n x" or "..") and the send's extra byte.
constexpr int32_t kTextFlushRoom = 8;
// The lowest SMTP reply code that refuses for good (RFC 5321 section 4.2.1).
constexpr int32_t kFirstRefusal = 500;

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
    // Its own buffer: an OAuth response is longer than any other protocol line.
    char line[kSaslLineChars + 4];
    int32_t length = CopyString(line, prefix, kLineChars);
    length += Base64EncodeLine(bytes, count, line + length, kSaslLineChars - length);
    if (length > 0) {
        line[length++] = '\r';
        line[length++] = '\n';
    }
    int32_t sent = wlSendMarked(conn.socketIndex, line, length);
    WipeMemory(line, sizeof line);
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

namespace {

// A reply line is judged once its line feed is in, or once it fills what a reader takes in
// one read (a reader then reports the overflow or hands the piece on).
constexpr int32_t kPieceBytes = kReplyRoom - 1;

}  // namespace

// RFC 5321 section 4.2.1: the last line of a reply has a space (or nothing) after its code,
// and a line that is no reply line ends it too (the reader refuses it at once instead of
// waiting for a last line); a first code of 500 or more ends the reading at that line.
bool SmtpReplyComplete(const char *bytes, int32_t count) {
    int32_t start = 0;
    while (start < count) {
        const void *feed = std::memchr(bytes + start, '\n', static_cast<size_t>(count - start));
        if (feed == nullptr) return false;
        int32_t end = static_cast<int32_t>(static_cast<const char *>(feed) - bytes) + 1;
        const char *line = bytes + start;
        if (start == 0 && ParseReplyCode(line) >= kFirstRefusal) return true;
        if (!ContinuesSmtpReply(line)) return true;
        start = end;
    }
    return false;
}

bool LineComplete(const char *bytes, int32_t count) {
    return std::memchr(bytes, '\n', static_cast<size_t>(count)) != nullptr;
}

Arrival ArrivalOf(const char *bytes, int32_t count, bool over, ReplyEndTest complete) {
    if (over || count >= kPieceBytes) return Arrival::kComplete;
    return complete(bytes, count) ? Arrival::kComplete : Arrival::kNone;
}

Arrival ReplyArrived(const Connection &conn, ReplyEndTest complete) {
    const char *bytes = nullptr;
    int32_t over = 0;
    int32_t count = wlGather(conn.socketIndex, &bytes, &over);
    if (count < 0) return Arrival::kNoSocket;
    return ArrivalOf(bytes, count, over != 0, complete);
}

// The continuation of the SMTP reply ReadSmtpReply left at its refusing first line (a
// code of 500 or more and '-', RFC 5321 section 4.2.1): the byte length of its lines with
// that code through the last one, when all of them are among `bytes`; else 0.
int32_t SmtpRefusalTail(const Connection &conn, const char *bytes, int32_t count) {
    if (conn.replyStatus != ZEM_SMTP_ERROR || !ContinuesSmtpReply(conn.lastReply)) return 0;
    int32_t start = 0;
    while (start < count) {
        const void *feed = std::memchr(bytes + start, '\n', static_cast<size_t>(count - start));
        if (feed == nullptr) return 0;
        int32_t end = static_cast<int32_t>(static_cast<const char *>(feed) - bytes) + 1;
        // The line holds its line feed, so the four characters looked at lie within it.
        const char *line = bytes + start;
        if (ParseReplyCode(line) != conn.replyCode) return 0;
        if (!ContinuesSmtpReply(line)) return end;
        start = end;
    }
    return 0;
}

namespace {

// Reads and drops `count` bytes of input (traced as any read).
void DropInput(const Connection &conn, int32_t count) {
    char scratch[kReplyRoom];
    while (count > 0) {
        int32_t n = wlRead(conn.socketIndex, scratch, count < kReplyRoom ? count : kReplyRoom);
        if (n <= 0) return;
        count -= n;
    }
}

}  // namespace

int32_t CheckInStep(Connection &conn, StaleTail tail, int32_t *discarded) {
    *discarded = 0;
    const char *bytes = nullptr;
    int32_t over = 0;
    int32_t count = wlGather(conn.socketIndex, &bytes, &over);
    if (count <= 0) return 0;
    const int32_t stale = tail != nullptr ? tail(conn, bytes, count) : 0;
    if (stale > 0) {
        DropInput(conn, stale);
        *discarded = stale;
        count = wlGather(conn.socketIndex, &bytes, &over);
        if (count <= 0) return 0;
    }
    int32_t length = 0;
    while (length < count && length < kLastReplyChars && bytes[length] != '\n') ++length;
    if (length < count && length < kLastReplyChars) ++length;  // the line feed
    CopyCount(conn.lastReply, bytes, length);
    return ZEM_OUT_OF_STEP;
}

bool AcceptsData(const Connection &conn) { return wlReady(conn.socketIndex, WL_WRITABLE) == 1; }

int64_t InputMark(const Connection &conn) {
    const char *bytes = nullptr;
    int32_t over = 0;
    const int32_t waiting = wlGather(conn.socketIndex, &bytes, &over);
    return (waiting > 0 ? waiting : 0) + wlTlsBytesIn(conn.socketIndex);
}

}  // namespace zem
