// Line tools of a download: quoted-printable lines of the message file (RFC 2045
// section 6.7), the message-file writer and the paths of its files.
#pragma once

#include <cstdint>

namespace zem {

struct Download;

// Quoted-printable decoding of one line into `out` (room for the text's length + 1).
// "=" CR is a soft break: the output ends there without a line end. "=" and two
// hexadecimal digits (either case) give a byte; any other "=" stays as written.
// Returns the bytes produced; `out` is terminated.
int32_t DecodeQuotedLine(const char *text, char *out);

// Decodes one line of a uuencoded block (its length character, then groups of four
// characters, each (c - 32) & 63; missing characters count as blanks, as binascii.a2b_uu
// reads them) into `out` (room 64 bytes): the bytes produced.
int32_t DecodeUuLine(const char *text, int32_t length, char *out);

// Writes `length` bytes into the message file (through the download's write buffer) unless
// the text begins with "+OK" (the server's reply to RETR). `length`, 0 for a text left
// out, or the download's first write failure.
int32_t WriteMessageText(Download &download, const char *text, int32_t length);

// path = dir (at most 128 characters), a '/' unless dir is empty or already ends in
// one, and at most `nameChars` characters of name. `path` holds kFileNameChars + 2 +
// nameChars bytes.
void JoinPath(char *path, const char *dir, const char *name, int32_t nameChars);

}  // namespace zem
