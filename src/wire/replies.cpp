// The SMTP and POP3 reply readers (RFC 5321 section 4.2.1, RFC 1939 section 3): the pure
// part, fed the lines of a source, and its glue to the socket layer, on the connection
// part of a channel.
#include "wire/replies.h"

#include <cstring>

#include "codec/strings.h"
#include "net/socket.h"
#include "platform/platform.h"
#include "zem.h"

namespace zem {

namespace {

// lastReply keeps this much of the SMTP reply line read last.
constexpr int32_t kSmtpLastReplyChars = 127;
// The lowest reply code that refuses (RFC 5321 section 4.2.1: 4yz and 5yz).
constexpr int32_t kFirstRefusalCode = 400;
// replyCode of a POP3 status line: "+" and "-".
constexpr int32_t kPop3Positive = 100;
constexpr int32_t kPop3Negative = 500;
// The most of an EHLO reply one call reads: a reply that keeps streaming is read over
// several driver steps, so the reply's deadline is looked at between them and the
// other channels of the thread get their turn.
constexpr int32_t kEhloBytesPerCall = 64 * 1024;

int32_t Settle(Connection &conn, int32_t rc) {
    conn.replyStatus = rc;
    return rc;
}

// One status line into `response` (at most kReplyRoom - 1 characters) from what has come;
// it never waits: the length, ZEM_TIMED_OUT when the line is not all there (the driver
// calls the reader only once it is), ZEM_RESPONSE_OVERFLOW for a line longer than the
// reader holds (RFC 1939 section 3 allows 512 characters: what it said is not known), or a
// read code.
int32_t ReadStatusLine(Connection &conn, LineSource lines) {
    conn.response[0] = '\0';
    int32_t length = lines.next(lines.context, conn.response, kReplyRoom);
    if (length <= 0) return length < 0 ? length : ZEM_TIMED_OUT;
    if (conn.response[length - 1] == '\n') return length;
    if (length >= kReplyRoom - 1) return ZEM_RESPONSE_OVERFLOW;
    // A line the peer's close cut short shows as the close.
    int32_t more = lines.next(lines.context, conn.response + length, kReplyRoom - length);
    return more < 0 ? more : ZEM_TIMED_OUT;
}

// 1 to 3 digits at `text`: how many; 0 for none or more than 3.
int32_t DigitRun(const char *text) {
    int32_t count = 0;
    while (text[count] >= '0' && text[count] <= '9') {
        if (++count > 3) return 0;
    }
    return count;
}

void ForgetEnhancedCode(Connection &conn) {
    conn.enhancedCode[0] = '\0';
    conn.enhancedClass = 0;
}

// The enhanced status code after the reply code of `line`, when the server offered them
// (RFC 2034 section 3): class "." subject "." detail, 1 to 3 digits each after the class
// (RFC 3463 section 2). It is kept only when its class is the code's first digit, as
// RFC 2034 section 4 requires; otherwise the reply has none.
void NoteEnhancedCode(Connection &conn, const char *line) {
    if (conn.caps.enhancedStatusCodes == 0 || StringLength(line) < 4 || (line[3] != ' ' && line[3] != '-')) return;
    const char *code = line + 4;
    const char codeClass = code[0];
    if (codeClass != line[0] || (codeClass != '2' && codeClass != '4' && codeClass != '5') || code[1] != '.') return;
    const int32_t subject = DigitRun(code + 2);
    if (subject == 0 || code[2 + subject] != '.') return;
    const int32_t detail = DigitRun(code + 3 + subject);
    const int32_t length = 3 + subject + detail;
    const char after = code[length];
    if (detail == 0 || (after != ' ' && after != '\r' && after != '\n' && after != '\0')) return;
    CopyString(conn.enhancedCode, code, length);
    conn.enhancedClass = static_cast<uint8_t>(codeClass - '0');
}

// Appends what fits of the `count` bytes of `piece` to the `length` bytes of `text`,
// which holds kReplyRoom - 1 at most and stays NUL-terminated.
void KeepPiece(char *text, int32_t &length, const char *piece, int32_t count) {
    const int32_t room = kReplyRoom - 1 - length;
    const int32_t taken = count < room ? count : room;
    if (taken > 0) {
        std::memcpy(text + length, piece, static_cast<size_t>(taken));
        length += taken;
    }
    text[length] = '\0';
}

// The EHLO reply, of any length (RFC 5321 section 4.1.1.1 bounds neither its lines nor
// their number): each line is noted into the capability record once it is whole, and
// `response` keeps the reply's first kReplyRoom - 1 bytes. A reply that has not all come,
// or of which this call has read kEhloBytesPerCall, is left open (ReplyContinues) and read
// on at the next call, from where it stopped.
int32_t ReadEhloLines(Connection &conn, LineSource lines) {
    EhloReading &ehlo = conn.ehlo;
    if (ehlo.open == 0) {
        conn.replyCode = 0;
        conn.response[0] = '\0';
        ehlo.line[0] = '\0';
        ehlo.kept = ehlo.lines = ehlo.lineLength = 0;
    }
    ehlo.open = 0;
    int32_t taken = 0;
    for (;;) {
        if (taken >= kEhloBytesPerCall) {
            ehlo.open = 1;
            return 0;
        }
        char piece[kReplyRoom];
        const int32_t length = lines.next(lines.context, piece, kReplyRoom);
        if (length == ZEM_LINK_CLOSED) {
            // A reply the close cut short accepts nothing.
            conn.replyCode = 0;
            EndEhloReading(conn);
            return 0;
        }
        if (length < 0) {
            EndEhloReading(conn);
            return length;
        }
        if (length == 0) {
            ehlo.open = 1;
            return 0;
        }
        taken += length;
        KeepPiece(conn.response, ehlo.kept, piece, length);
        KeepPiece(ehlo.line, ehlo.lineLength, piece, length);
        if (piece[length - 1] != '\n') continue;
        CopyString(conn.lastReply, ehlo.line, kSmtpLastReplyChars);
        // RFC 5321 section 4.2.1: a line that is no reply line, or carries another code
        // than the first, ends the reply, and the reply is no answer.
        const bool last = !ContinuesSmtpReply(ehlo.line);
        const int32_t code = ParseReplyCode(ehlo.line);
        if (ehlo.lines++ == 0) {
            // The first line greets; a refusal ends the reading there, as for any reply.
            conn.replyCode = code;
            if (conn.replyCode >= 500) {
                EndEhloReading(conn);
                return ZEM_SMTP_ERROR;
            }
        } else if (code != conn.replyCode) {
            conn.replyCode = 0;
        } else {
            NoteCapability(conn.caps, ehlo.line);
        }
        ehlo.lineLength = 0;
        ehlo.line[0] = '\0';
        if (last) {
            EndEhloReading(conn);
            return 0;
        }
    }
}

}  // namespace

int32_t TakeSmtpReply(Connection &conn, LineSource lines) {
    ForgetEnhancedCode(conn);
    if (conn.ehlo.expected != 0) return ReadEhloLines(conn, lines);
    conn.replyCode = 0;
    // A line may arrive in pieces: it is judged once its line feed is in. Nothing is
    // waited for: the driver calls the reader once the whole reply has come.
    char *line = conn.response;
    char *end = conn.response;
    int32_t room = kReplyRoom;
    // RFC 5321 section 4.2.1: every line of a multi-line reply carries the same code.
    bool garbled = false;
    for (;;) {
        *end = '\0';
        int32_t length = lines.next(lines.context, end, room);
        if (length == ZEM_LINK_CLOSED) {
            // A reply the close cut short accepts nothing.
            conn.replyCode = 0;
            return 0;
        }
        CopyString(conn.lastReply, line, kSmtpLastReplyChars);
        if (length < 0) return length;
        // The reply did not end with what has come: what came of it is no reply.
        if (length == 0) return ZEM_TIMED_OUT;
        end += length;
        room -= length;
        // A read leaves room for its NUL, so a full buffer shows as one byte of room.
        if (end[-1] != '\n') {
            if (room <= 1) return ZEM_RESPONSE_OVERFLOW;
            continue;
        }
        int32_t code = ParseReplyCode(line);
        if (line == conn.response) {
            conn.replyCode = code;
            NoteEnhancedCode(conn, line);
            if (code >= 500) return ZEM_SMTP_ERROR;
        } else if (code != conn.replyCode) {
            garbled = true;
        }
        // RFC 5321 section 4.2.1: the last line of a reply has a space (or nothing) after
        // its code; a line that is no reply line ends it too, and the reply is no answer.
        if (!ContinuesSmtpReply(line)) {
            if (garbled || code == 0) conn.replyCode = 0;
            return 0;
        }
        line = end;
        if (room <= 1) return ZEM_RESPONSE_OVERFLOW;
    }
}

int32_t TakePop3Reply(Connection &conn, LineSource lines) {
    ForgetEnhancedCode(conn);
    int32_t length = ReadStatusLine(conn, lines);
    if (length == ZEM_LINK_CLOSED) {
        // A line the close cut short is no status line.
        conn.response[0] = '\0';
        return 0;
    }
    CopyString(conn.lastReply, conn.response, kLastReplyChars);
    if (length < 0) return length;
    // RFC 1939 section 3: anything but a positive status line ("-ERR", or no status line
    // at all) is a refusal.
    if (!IsPositiveStatus(conn.response, length)) {
        conn.replyCode = kPop3Negative;
        return ZEM_POP3_ERROR;
    }
    conn.replyCode = kPop3Positive;
    return 0;
}

int32_t TakePop3Status(Connection &conn, LineSource lines) {
    int32_t rc = TakePop3Reply(conn, lines);
    return rc == 0 && conn.response[0] != '+' ? ZEM_LINK_CLOSED : rc;
}

int32_t AcceptingVerdict(const Connection &conn, int32_t rc, bool usable) {
    if (rc < 0) return rc;
    // What has come of an EHLO reply so far is judged once all of it is there.
    if (ReplyContinues(conn)) return 0;
    // No code: the peer's close cut the reply short, or the line is no reply at all.
    if (conn.replyCode == 0) return usable ? ZEM_SMTP_ERROR : ZEM_LINK_CLOSED;
    return conn.replyCode >= kFirstRefusalCode ? ZEM_SMTP_ERROR : 0;
}

namespace {

// The lines of the connection's socket slot, as they have come (never waiting).
int32_t NextSocketLine(void *context, char *buffer, int32_t size) {
    return wlReadLine(static_cast<Connection *>(context)->socketIndex, buffer, size, 0, 0);
}

LineSource SocketLines(Connection &conn) { return LineSource{NextSocketLine, &conn}; }

// The connection can still carry a command: a reply without a code came over it in good
// order, not cut short by its end.
bool ConnectionUsable(const Connection &conn) {
    return conn.socketIndex != kNoSocket && wlGetOption(conn.socketIndex, WL_OPT_IS_OPEN) == 1 &&
           wlReady(conn.socketIndex, WL_WRITABLE) == 1;
}

}  // namespace

int32_t ParseReplyCode(const char *text) {
    for (int32_t i = 0; i < 3; ++i)
        if (text[i] < '0' || text[i] > '9') return 0;
    const char after = text[3];
    // A CR only as part of the line end; a NUL is no character of a reply line.
    const bool lineEnd = after == '\n' || (after == '\r' && text[4] == '\n');
    if (after != ' ' && after != '-' && !lineEnd) return 0;
    return (text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0');
}

bool ContinuesSmtpReply(const char *line) { return ParseReplyCode(line) != 0 && line[3] == '-'; }

namespace {

// The status indicator `word` opens the line, followed by a blank, the line end (CR LF, or
// LF alone) or nothing; a NUL in the line makes it none (its text would end early for
// every reader after), as does a CR that ends no line.
bool StatusIs(const char *line, int32_t length, const char *word) {
    if (length < 1 || std::memchr(line, '\0', static_cast<size_t>(length)) != nullptr) return false;
    int32_t i = 0;
    for (; word[i] != '\0'; ++i)
        if (i >= length || line[i] != word[i]) return false;
    if (i == length) return true;
    return line[i] == ' ' || line[i] == '\n' || (line[i] == '\r' && i + 1 < length && line[i + 1] == '\n');
}

}  // namespace

bool IsPositiveStatus(const char *line, int32_t length) { return StatusIs(line, length, "+OK"); }

bool IsNegativeStatus(const char *line, int32_t length) { return StatusIs(line, length, "-ERR"); }

bool IsTerminationLine(const char *line) {
    return line[0] == '.' && ((line[1] == '\r' && line[2] == '\n' && line[3] == '\0') ||
                              (line[1] == '\n' && line[2] == '\0'));
}

int32_t ReadSmtpReply(Connection &conn, LogSink &) { return Settle(conn, TakeSmtpReply(conn, SocketLines(conn))); }

int32_t ReadAcceptingReply(Connection &conn, LogSink &) {
    const int32_t rc = TakeSmtpReply(conn, SocketLines(conn));
    // The socket is asked only for a reply without a code, once it is read.
    const bool codeless = rc >= 0 && !ReplyContinues(conn) && conn.replyCode == 0;
    return Settle(conn, AcceptingVerdict(conn, rc, codeless && ConnectionUsable(conn)));
}

int32_t ReadPop3Reply(Connection &conn, LogSink &) { return Settle(conn, TakePop3Reply(conn, SocketLines(conn))); }

int32_t ReadPop3Status(Connection &conn, LogSink &) { return Settle(conn, TakePop3Status(conn, SocketLines(conn))); }

int32_t ReadReplyLine(Connection &conn) {
    int32_t length = NextSocketLine(&conn, conn.response, kReplyRoom);
    if (length > 0) conn.response[length] = '\0';
    return length;
}

void DropFirstChar(Connection &conn) {
    int32_t length = StringLength(conn.response);
    if (length >= 1) std::memmove(conn.response, conn.response + 1, static_cast<size_t>(length));
}

void RecordRefusal(Connection &conn) {
    conn.replyCode = kPop3Negative;
    CopyString(conn.lastReply, conn.response, kLastReplyChars);
}

bool IsPop3Continuation(const char *line) {
    return line[0] == '+' && (line[1] == ' ' || line[1] == '\r' || line[1] == '\n');
}

namespace {

// The response code `name` (without its brackets) opens the text at `code`, ended by
// ']' or by '/' before a level below it; response codes ignore case.
bool OpensWithCode(const char *code, const char *name) {
    int32_t length = StringLength(name);
    if (CompareNoCase(code, name, length) != 1) return false;
    return code[length] == ']' || code[length] == '/';
}

}  // namespace

Pop3ResponseCode Pop3ResponseCodeOf(const char *line) {
    constexpr char kRefusal[] = "-ERR [";
    if (CompareNoCase(line, kRefusal, StringLength(kRefusal)) != 1) return Pop3ResponseCode::kNone;
    const char *code = line + StringLength(kRefusal);
    if (OpensWithCode(code, "IN-USE")) return Pop3ResponseCode::kInUse;
    if (OpensWithCode(code, "SYS/TEMP")) return Pop3ResponseCode::kSysTemp;
    if (OpensWithCode(code, "AUTH")) return Pop3ResponseCode::kAuth;
    return Pop3ResponseCode::kNone;
}

}  // namespace zem
