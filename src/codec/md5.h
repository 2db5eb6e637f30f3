// MD5 (RFC 1321) and HMAC-MD5 (RFC 2104), for APOP (RFC 1939) and CRAM-MD5 (RFC 2195).
#pragma once

#include <cstdint>

namespace zem {


struct Md5Context {
    uint32_t state[4];       // chaining words A, B, C, D
    uint32_t count[2];       // bits hashed so far, low word first
    unsigned char buffer[64];
};

void Md5Init(Md5Context *context);
void Md5Update(Md5Context *context, const void *bytes, uint32_t length);
// Writes the 16-byte digest and clears the context.
void Md5Final(unsigned char digest[16], Md5Context *context);

void HmacMd5(const void *text, int32_t textLength, const void *key, int32_t keyLength,
             unsigned char digest[16]);
// CRAM-MD5 form: the text up to its first CR, keyed with the NUL-terminated password.
void HmacMd5Text(const char *text, const char *key, unsigned char digest[16]);

// 32 lower-case hexadecimal digits and a NUL (33 bytes).
void HexDigest(const unsigned char digest[16], char out[33]);

// out = "<user> <32 hex digits>", cut to size - 1 characters.
void DigestResponse(const char *user, const unsigned char digest[16], char *out, int32_t size);

// Overwrites `size` bytes so the compiler cannot drop the write (wiping secrets).
void WipeMemory(void *memory, int32_t size);

}  // namespace zem
