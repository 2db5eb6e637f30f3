// Line tools of a download: line ends, quoted-printable lines (RFC 2045 section 6.7),
// the message-file writer and the paths of its files.
#pragma once

#include <cstdint>

namespace zem {

struct Download;

// Cuts trailing blanks, tabs, CR and LF (never below 2 characters), then appends CR LF.
// `size` is the room of `text` in bytes; a text with no room for the CR LF is cut to make
// room. Returns the new length, CR LF included.
int32_t TrimLineEnd(char *text, int32_t size);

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

// Removes `count` characters at the start of `text` (unchanged when shorter); returns the
// former length.
int32_t RemoveChars(char *text, int32_t count);

// path = dir, a '/' unless dir is empty or already ends in one, and name; each part at
// most 128 characters. `path` holds kPathChars + 1 bytes.
void JoinPath(char *path, const char *dir, const char *name);

// path = dir, a '/' unless dir is empty or already ends in one, and an attachment name of
// up to kAttachNameChars bytes. `path` holds kAttachPathChars + 1 bytes.
void JoinAttachPath(char *path, const char *dir, const char *name);

}  // namespace zem
