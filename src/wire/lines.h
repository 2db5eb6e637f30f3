// Protocol lines on a channel's connection: the command line built in lineBuffer and sent,
// the secret lines that the trace shows only as asterisks, the text lines with the fold and
// dot rules, and the looks for a reply that has begun to come. Every sender returns the
// socket layer's result (negative on failure); the state that called it decides.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "wire/connection.h"

namespace zem {

// How line breaks inside a text are sent (SendText).
enum class BreakForm {
    kFold,   // CR LF and a space: the text continues one header (RFC 5322 section 2.2.3);
             // runs of breaks and a break at the end are dropped
    kLines,  // CR LF, and a line that begins with '.' gets a second one (RFC 5321 4.5.2)
};

// `text` followed by CR LF.
int32_t SendLineText(Connection &conn, const char *text);
// `count` bytes of `bytes` unchanged (the buffer needs one writable byte after them).
int32_t SendBytes(Connection &conn, char *bytes, int32_t count);
// A command formatted into lineBuffer (at most 1023 characters) and sent with CR LF. A
// secret one goes through the marked send (the trace shows its command word and
// asterisks) and lineBuffer is wiped afterwards.
int32_t SendCommand(Connection &conn, bool secret, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int32_t SendCommandV(Connection &conn, bool secret, const char *format, va_list args);
// `prefix` and the base64 form of `count` bytes as one secret line with CR LF (none when
// both are empty, so that the send refuses the empty write), up to kSaslLineChars
// characters; the line is built in a buffer of its own and wiped after.
int32_t SendEncodedSecret(Connection &conn, const char *prefix, const char *bytes, int32_t count);

// `prefix` and `text` as one line ended by CR LF, with every line break inside the text
// (CR LF, a bare CR or a bare LF) sent in `form`; so no bare CR or LF ever goes out.
// `sourceLimit` caps the characters of prefix and text taken (-1: no cap). The output
// goes out through lineBuffer in pieces, so a text of any length fits.
int32_t SendText(Connection &conn, const char *prefix, const char *text, BreakForm form,
                 int32_t sourceLimit);

// The looks for a reply never wait: they take in what the connection has delivered.
// A protocol's final-line test: the `count` bytes that have come (at most a reader's room)
// hold the last line of its reply.
using ReplyEndTest = bool (*)(const char *bytes, int32_t count);
// The line tests of the two shapes a reply has: a reply of lines with a code each, up to
// the line with a space after its code or a first code of 500 or more (RFC 5321 section
// 4.2.1); and one line (a status line, a listed or downloaded line).
bool SmtpReplyComplete(const char *bytes, int32_t count);
bool LineComplete(const char *bytes, int32_t count);
enum class Arrival {
    kNone,      // not complete yet: the step stays
    kComplete,  // a reader finds all of it (or a piece of 1023 bytes, or the connection's end)
    kNoSocket,  // the connection holds no socket slot
};
Arrival ReplyArrived(const Connection &conn, ReplyEndTest complete);
// ReplyArrived's verdict on the `count` bytes that have come (`over`: nothing more can),
// with no socket: what a reader takes in one read, or the end, is complete too.
Arrival ArrivalOf(const char *bytes, int32_t count, bool over, ReplyEndTest complete);

// Before a command that reads its own reply (never before one of a pipelined batch): the
// conversation is in step when nothing from the server waits unread, since anything that
// came before the command cannot be its answer. Never waits: it takes in what the
// connection has delivered. 0 when nothing waits (or the connection has ended: the send
// reports that); ZEM_OUT_OF_STEP when bytes wait, the first line of them (at most 128
// characters) copied into lastReply and left unread. One tail may be known for what it is
// and discarded first: `tail` (null: none) gives its byte length among what waits, and
// `*discarded` gets it.
using StaleTail = int32_t (*)(const Connection &conn, const char *bytes, int32_t count);
int32_t CheckInStep(Connection &conn, StaleTail tail, int32_t *discarded);
// The stale tail of SMTP: the continuation lines of a reply whose reading stopped at its
// refusing first line (ReadSmtpReply), when all of them have come.
int32_t SmtpRefusalTail(const Connection &conn, const char *bytes, int32_t count);
// The socket accepts data now (a zero-time test).
bool AcceptsData(const Connection &conn);
// A mark of what has arrived for the connection: the input waiting unread and the bytes a
// TLS session has taken from the socket (a record that is not whole yet among them). It
// changes whenever bytes arrive or are read, so a transfer that compares it between two
// looks sees progress that no whole line shows yet. Never waits.
int64_t InputMark(const Connection &conn);

}  // namespace zem
