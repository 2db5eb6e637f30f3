// Base64 (RFC 2045) encoders and decoders used by the exports, SMTP authentication,
// attachment streaming and the incoming decoder. Nothing here allocates or fails.
#pragma once

#include <cstdint>

namespace zem {

// Encodes n bytes (at most 57 in every use) into 4 * ceil(n / 3) characters followed by
// CR LF; returns the characters without the CR LF.
int32_t Base64EncodeRun(const char *src, char *dst, int32_t n);

// Encodes three bytes into four characters.
void Base64EncodeGroup(const unsigned char *src, char *dst);

// Decodes one line of `len` characters; returns the bytes produced. Clears
// 3 * (len / 4) + 4 bytes of `dst` first, so the output is followed by NULs.
int32_t Base64DecodeLine(const char *src, char *dst, int32_t len);

// Decodes four characters into three bytes.
void Base64DecodeGroup(const char *src, char *dst);

// The 6-bit value of a base64 character; 0 for any other character, '=' included.
int32_t Base64Value(char ch);

// Base64 of a whole text as one line without line breaks (the SMTP AUTH responses);
// writes at most `size` - 1 characters and a NUL, returns the characters written. Only
// whole groups are written, so a result below 4 * ceil(n / 3) means the line was cut.
int32_t Base64EncodeLine(const char *src, int32_t n, char *dst, int32_t size);

// zemEncodeBuffer: base64 in lines of 76 characters, each ended by CR LF, not
// NUL-terminated; the bytes written (0 for a null pointer).
int32_t EncodeBuffer(const char *source, char *destination, int32_t length);
// zemDecodeBuffer: each line decoded on its own; the bytes written (0 for a null pointer).
int32_t DecodeBuffer(const char *source, char *destination, int32_t length);

// The RFC 2045 section 6.8 stream decoder: characters outside the alphabet (CR, LF,
// blanks, junk) are skipped, a group may span any number of calls, and '=' ends the data.
struct Base64Stream {
    uint32_t bits;   // the sextets of the group being gathered
    int32_t count;   // sextets gathered, 0-3
    uint8_t ended;   // padding was seen: the rest of the part is ignored
};

// Readies `stream` for a new body.
void Base64StreamStart(Base64Stream &stream);

// Decodes `len` characters of `src` into `dst` (room for 3 * (len + 3) / 4 bytes); the
// bytes produced.
int32_t Base64StreamDecode(Base64Stream &stream, const char *src, int32_t len, char *dst);

// Ends the body: an unpadded final group of 2 or 3 characters yields 1 or 2 bytes into
// `dst` (room for 2); a single leftover character yields nothing. The bytes produced.
int32_t Base64StreamFinish(Base64Stream &stream, char *dst);

}  // namespace zem
