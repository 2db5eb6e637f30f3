// The arguments of IMAP commands, built into a command line (RFC 3501 section 9, RFC 9051
// section 9): strings as atoms, quoted strings or literals, mailbox names in their wire
// form. A CR, LF or NUL from the caller is refused, never sent: it would end the command
// line and let the rest of the text be read as a command of its own.
#pragma once

#include <cstdint>

#include "imap/capabilities.h"

namespace zem {

constexpr int32_t kImapLineChars = 8192;  // a command line we build (RFC 7162 section 4 asks 8192 at least)
constexpr uint64_t kLiteralMinusMax = 4096;  // LITERAL- takes non-synchronizing ones up to this (RFC 7888 section 5)

// A command line being built: `text` (`size` bytes) holds `length` characters.
struct ImapLine {
    char *text;
    int32_t size;
    int32_t length;
};

// Appends raw text (a command name, a blank, a tag: never caller data).
// 0, or ZEM_IMAP_LIMIT when it does not fit (the line is then as before).
int32_t AppendImapText(ImapLine &line, const char *text);

// What became of a string argument.
constexpr int32_t kImapLiteralNeeded = 1;

// Appends the `length` bytes of `text` as an astring (RFC 3501 section 9): an atom when it
// is one, a quoted string with '"' and '\' escaped otherwise. 8-bit bytes may be quoted
// only with `utf8` (UTF8=ACCEPT enabled, RFC 6855 section 3, or IMAP4rev2); without it the
// call leaves the line as it was and returns kImapLiteralNeeded: the text goes as a
// literal (AppendImapLiteralHead). 0 once appended, ZEM_IMAP_BAD_ARGUMENT for a CR, LF or
// NUL, ZEM_IMAP_LIMIT when it does not fit.
int32_t AppendImapString(ImapLine &line, const char *text, int32_t length, bool utf8);

// Appends "{n}", or "{n+}" when the server takes a non-synchronizing literal of that size
// (LITERAL+, or LITERAL- up to 4096 bytes: RFC 7888); the line then ends, and the literal's
// bytes follow it at once ("{n+}") or after the server's continuation request ("{n}").
// 0 or ZEM_IMAP_LIMIT. `*nonSynchronizing` says which was written.
int32_t AppendImapLiteralHead(ImapLine &line, uint64_t size, const ImapCapabilities &capabilities,
                              bool *nonSynchronizing);

// Appends a mailbox name given in UTF-8: as it is with `utf8`, else in modified UTF-7
// (RFC 3501 section 5.1.3), as an astring. ZEM_IMAP_BAD_NAME for text that is no valid
// UTF-8, else as AppendImapString.
int32_t AppendImapMailbox(ImapLine &line, const char *name, int32_t length, bool utf8);

// Appends a flag list "(\\Seen $Forwarded)" from the blank-separated flags of `flags`
// (RFC 3501 section 9: flag = "\\" atom / keyword): each a system flag or a keyword of
// atom characters; "" gives "()". 0, ZEM_IMAP_BAD_ARGUMENT for any other word (a "\\*",
// a parenthesis, a quote, a line break), ZEM_IMAP_LIMIT.
int32_t AppendImapFlags(ImapLine &line, const char *flags);

// Appends the caller's search criteria ("UNSEEN", "SINCE 1-Jan-2027 FROM \"ann\"") as
// given, for the end of a SEARCH line (RFC 3501 section 6.4.4). 0, ZEM_IMAP_BAD_ARGUMENT
// for empty criteria, a CR or LF, a literal's count at their end ("{5}", which would
// make the server wait for bytes that never come), or 8-bit text without `utf8` (UTF8=
// ACCEPT enabled, RFC 6855 section 3), ZEM_IMAP_LIMIT.
int32_t AppendImapCriteria(ImapLine &line, const char *criteria, bool utf8);

}  // namespace zem
