// SHA-1 and SHA-256 (FIPS 180-4), HMAC over them (RFC 2104) and PBKDF2 (RFC 8018 section
// 5.2), the Hi() of SCRAM (RFC 5802 section 2.2), all computed by OpenSSL's libcrypto
// behind these few functions.
#pragma once

#include <cstdint>

namespace zem {

enum class ShaKind : uint8_t {
    kSha1,    // 20-byte digest
    kSha256,  // 32-byte digest
};

constexpr int32_t kSha1Bytes = 20;
constexpr int32_t kSha256Bytes = 32;
constexpr int32_t kShaMaxBytes = kSha256Bytes;  // room for either digest

// The digest's length in bytes.
int32_t ShaBytes(ShaKind kind);

// The digest of `length` bytes into `digest` (kShaMaxBytes of room); returns its length,
// or -1 when libcrypto refused (a null text with a non-zero length, a negative length, a
// provider that lacks the hash).
int32_t ShaDigest(ShaKind kind, const void *text, int32_t length, unsigned char digest[kShaMaxBytes]);

// HMAC (RFC 2104) of `text` keyed with `key`, into `digest` (kShaMaxBytes of room); its
// length, or -1 as for ShaDigest.
int32_t HmacSha(ShaKind kind, const void *key, int32_t keyLength, const void *text, int32_t textLength,
                unsigned char digest[kShaMaxBytes]);

// PBKDF2 with HMAC over `kind` (RFC 8018 section 5.2): `outLength` bytes derived from the
// password and salt with `iterations` rounds (1 or more). SCRAM's Hi(str, salt, i) is
// this with outLength = ShaBytes(kind). Returns outLength, or -1 for bad arguments or a
// libcrypto failure (`out` is then cleared).
int32_t Pbkdf2Sha(ShaKind kind, const void *password, int32_t passwordLength, const void *salt,
                  int32_t saltLength, int32_t iterations, unsigned char *out, int32_t outLength);

// True when the `length` bytes of a and b are equal; the time taken does not depend on
// where they differ (a signature check must not tell an attacker how much was right).
bool EqualInConstantTime(const void *a, const void *b, int32_t length);

}  // namespace zem
