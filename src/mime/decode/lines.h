// Line tools of a download: folded header lines joined from the lines that follow, line ends, quoted-printable lines
// (RFC 2045 section 6.7), the message-file writer and ISO-8859-1 encoded words (RFC 2047).
#pragma once

#include <cstdint>

namespace zem {

struct Download;
struct LogSink;

// Cuts trailing blanks, tabs, CR and LF (never below 2 characters), then appends CR LF.
// `size` is the room of `text` in bytes; a text with no room for the CR LF is cut to make
// room. Returns the new length, CR LF included.
int32_t TrimLineEnd(char *text, int32_t size);

// Trims `line` (TrimLineEnd) and tells whether the next line may be joined onto it: the
// room a continuation has (terminator included, at most what one read of a line takes),
// or 0 when the line is too short, does not end in `ch` (with `ch` not 0) or is full.
int32_t ContinuationRoom(char *line, char ch);

// Joins the next line onto `line` in place of its CR LF, without the continuation's leading
// blanks and tabs: at most `room` - 1 of its `length` bytes. Returns the bytes taken; the
// rest of the line, if any, is a line of its own.
int32_t AppendContinuation(char *line, int32_t room, const char *next, int32_t length);

// Quoted-printable decoding of one line into `out` (room for the text's length + 1).
// "=" CR is a soft break: the output ends there without a line end. An "=" before '"'
// or '?' stays an '=', as does an "=" in the last two places before the terminator.
// Returns the bytes produced; `out` is terminated.
int32_t DecodeQuotedLine(const char *text, char *out);

// 0-9 for '0'-'9', 10-15 for 'A'-'F', 0 for anything else (lower case included).
int32_t HexDigitValue(char ch);

// Writes `length` bytes into the message file (through the download's write buffer) unless
// the text begins with "+OK" (the server's reply to RETR). `length`, 0 for a text left
// out, or the download's first write failure.
int32_t WriteMessageText(Download &download, const char *text, int32_t length);

// 1 for a text holding "=?iso-8859-1?q?", else 2 for "=?iso-8859-1?b?", else 0.
int32_t EncodedWordKind(const char *text);

// Works on the download's `line` from its fifth character: with `decode` 0 removes the
// wrappers of up to two ISO-8859-1 words; with 1 decodes the first word as base64 in place,
// blanks up to the line's former length. Decoded CR, LF and NUL become blanks.
void UnwrapEncodedWords(Download &download, int32_t decode);

// Decodes the ISO-8859-1 words of a Subject or From line in the download's `line` (its
// folded continuation, if any, already joined: the word kind is the first line's).
void DecodeHeaderWords(Download &download, LogSink &log);

// Removes `count` characters at the start of `text` (unchanged when shorter); returns the
// former length.
int32_t RemoveChars(char *text, int32_t count);

// Replaces every CR, LF and NUL among the first `count` bytes by `replacement`, except a
// CR LF that ends them.
void BlankLineBreaks(char *text, int32_t count, char replacement);

// path = dir, a '/' unless dir is empty or already ends in one, and name; each part at
// most 128 characters. `path` holds kPathChars + 1 bytes.
void JoinPath(char *path, const char *dir, const char *name);

}  // namespace zem
