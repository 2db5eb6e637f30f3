// The reply readers over the socket layer, shared by SMTP (RFC 5321 section 4.2) and POP3
// (RFC 1939 section 3): they differ only in how they recognise the last line. Each reads
// into the connection's `response`, sets replyCode and lastReply as said, and leaves its
// result in replyStatus as well as returning it.
#pragma once

#include <cstdint>

#include "log/log.h"
#include "wire/connection.h"
#include "wire/lines.h"

namespace zem {

// A protocol's reply as the shared reply layer takes it, set up by the protocol (curl's
// pingpong does the same): the final-line test that tells when all of it has come, and
// the reader that then takes it whole into the connection.
struct ReplyForm {
    ReplyEndTest complete;                         // what has come holds the last line
    int32_t (*read)(Connection &conn, LogSink &log);  // the reader's code, as replyStatus
    bool endsDeadline;                             // once read, the step's deadline is over
};

// ---- The pure readers: fed lines, they never touch a socket -------------------------

// Where a reader takes its lines from, as the socket layer's wlReadLine hands them when
// asked for no wait: the next piece of a line, up to and including its line feed, at most
// size - 1 bytes and NUL-terminated; 0 when nothing more has come yet; ZEM_LINK_CLOSED once
// nothing more can come. The glue below reads the connection's socket slot; a test, a
// buffer.
struct LineSource {
    int32_t (*next)(void *context, char *buffer, int32_t size);
    void *context;
};

// The readers below (ReadSmtpReply, ReadPop3Reply, ReadPop3Status) over `lines`: the same
// results and the same fields of `conn` set, but replyStatus (the glue settles it).
int32_t TakeSmtpReply(Connection &conn, LineSource lines);
int32_t TakePop3Reply(Connection &conn, LineSource lines);
int32_t TakePop3Status(Connection &conn, LineSource lines);
// ReadAcceptingReply's verdict on what TakeSmtpReply answered (`rc`) for the reply now in
// `conn`; `usable`: the connection can still carry a command (asked of the socket only for
// a reply without a code).
int32_t AcceptingVerdict(const Connection &conn, int32_t rc, bool usable);

// ---- The socket glue and the line tests ------------------------------------------------

// The reply code of an SMTP reply line: its first three characters when they are digits
// and the fourth is a space, '-', CR, LF or the end of the text (RFC 5321 section 4.2);
// 0 for any other line ("25 short", "2500 long", "2\"0 x").
int32_t ParseReplyCode(const char *text);
// The line continues an SMTP reply: three digits and '-' (RFC 5321 section 4.2.1). Any
// other line ends the reply, a line that is no reply line too.
bool ContinuesSmtpReply(const char *line);

// One complete SMTP reply into `response` (first 1024 bytes) from what has come, called
// once the whole reply is there (ReplyArrived); it never waits. 0 (also when the peer
// closed before the reply was complete: replyCode is then 0), ZEM_SMTP_ERROR for a first
// code of 500 or more (the rest is not read), ZEM_RESPONSE_OVERFLOW, ZEM_TIMED_OUT when
// what has come holds no last line, or a read code.
// Sets replyCode from the first line (0 when a line of the reply is no reply line or
// carries another code than the first: such a reply answers nothing) and lastReply to
// the first 127 characters of the line read last; when the server offered
// ENHANCEDSTATUSCODES, enhancedCode and enhancedClass from the "x.y.z" after the first
// line's code (RFC 2034), else none.
// The reply to EHLO (ExpectCapabilities) is never too long: its lines fill the capability
// record as they come, `response` keeps its first 1023 bytes, and a reply that has not
// all come yet leaves the reader with 0 and ReplyContinues, to be read on at the next
// call.
int32_t ReadSmtpReply(Connection &conn, LogSink &log);

// ReadSmtpReply for a command where a refusal ends the conversation: 0 for a reply below
// 400 (or an EHLO reply that continues), ZEM_SMTP_ERROR for 400 and above (a temporary refusal is no acceptance either; RFC
// 5321 section 4.2.1) and for a line without a code, ZEM_LINK_CLOSED when the connection
// ended before a complete reply, or the reader's code.
int32_t ReadAcceptingReply(Connection &conn, LogSink &log);

// One POP3 status line into `response` from what has come (never waiting; the reply
// state's deadline covers the wait): 0 ('+': replyCode 100; or the peer closed: `response`
// is then empty), ZEM_POP3_ERROR (replyCode 500), ZEM_TIMED_OUT when the line is not all
// there, ZEM_RESPONSE_OVERFLOW for a line of 1023 characters or more without its end, or
// a read code. lastReply gets the first 128 characters; it has no enhanced code.
int32_t ReadPop3Reply(Connection &conn, LogSink &log);

// The `length` bytes at `line` are a positive POP3 status line: "+OK", then a blank, the
// line end or nothing (RFC 1939 section 3), and no NUL among them. "+OKAY", "+GK",
// "+OK\0..." or a line of another kind is none.
bool IsPositiveStatus(const char *line, int32_t length);
// The same for a negative one: "-ERR", then a blank, the line end or nothing.
bool IsNegativeStatus(const char *line, int32_t length);

// The line that ends a multi-line POP3 reply: '.' and the line end, nothing else (RFC 1939
// section 3: after any other line that begins with '.' the reply goes on). ".\n" from a
// server that ends its lines with LF alone counts too.
bool IsTerminationLine(const char *line);

// ReadPop3Reply where a status line that never came (the server hung up) is no success:
// ZEM_LINK_CLOSED, whatever the request.
int32_t ReadPop3Status(Connection &conn, LogSink &log);

// One line, or a piece of at most 1023 characters of a longer one, into `response`,
// NUL-terminated, from what has come (never waiting): its length, 0 when nothing came, or
// a read code.
int32_t ReadReplyLine(Connection &conn);

// Drops the first character of `response` (a stuffed dot, RFC 1939 section 3).
void DropFirstChar(Connection &conn);

// A POP3 status line that refused a request and that was read as a line (replyCode 500,
// lastReply its first 128 characters).
void RecordRefusal(Connection &conn);

// The line is a SASL continuation of POP3 AUTH (RFC 5034 section 4): "+", then a blank
// and the base64 challenge, or the line end.
bool IsPop3Continuation(const char *line);

// The extended response codes of a "-ERR" line that zemErrorText explains (RFC 2449
// section 8, RFC 3206); the code is the bracketed text right after "-ERR ", a level
// below it ("[SYS/TEMP/x]") counting as the code itself.
enum class Pop3ResponseCode : uint8_t { kNone, kAuth, kSysTemp, kInUse };
Pop3ResponseCode Pop3ResponseCodeOf(const char *line);

}  // namespace zem
