// HMAC-MD5 (RFC 2104) for CRAM-MD5 (RFC 2195), the hexadecimal digest form and the
// "user digest" response shared by CRAM-MD5 and APOP (RFC 1939 section 7).
#include "codec/md5.h"

#include "codec/strings.h"
#include "platform/platform.h"

namespace zem {

namespace {

constexpr int32_t kBlockBytes = 64;

}  // namespace

void WipeMemory(void *memory, int32_t size) {
    if (memory == nullptr) return;
    volatile auto *bytes = static_cast<volatile unsigned char *>(memory);
    for (int32_t i = 0; i < size; ++i) bytes[i] = 0;
}

void HmacMd5(const void *text, int32_t textLength, const void *key, int32_t keyLength,
             unsigned char digest[16]) {
    unsigned char keyDigest[16];
    if (key == nullptr || keyLength < 0) keyLength = 0;
    if (text == nullptr || textLength < 0) textLength = 0;
    // RFC 2104 section 2: a key longer than the block is replaced by its digest.
    if (keyLength > kBlockBytes) {
        Md5Context context;
        Md5Init(&context);
        Md5Update(&context, key, static_cast<uint32_t>(keyLength));
        Md5Final(keyDigest, &context);
        key = keyDigest;
        keyLength = 16;
    }
    unsigned char innerPad[kBlockBytes] = {};
    unsigned char outerPad[kBlockBytes] = {};
    const auto *keyBytes = static_cast<const unsigned char *>(key);
    for (int32_t i = 0; i < keyLength; ++i) {
        innerPad[i] = keyBytes[i];
        outerPad[i] = keyBytes[i];
    }
    for (int32_t i = 0; i < kBlockBytes; ++i) {
        innerPad[i] ^= 0x36;
        outerPad[i] ^= 0x5c;
    }
    unsigned char innerDigest[16];
    Md5Context context;
    Md5Init(&context);
    Md5Update(&context, innerPad, kBlockBytes);
    Md5Update(&context, text, static_cast<uint32_t>(textLength));
    Md5Final(innerDigest, &context);

    Md5Init(&context);
    Md5Update(&context, outerPad, kBlockBytes);
    Md5Update(&context, innerDigest, 16);
    Md5Final(digest, &context);

    WipeMemory(keyDigest, sizeof keyDigest);
    WipeMemory(innerPad, sizeof innerPad);
    WipeMemory(outerPad, sizeof outerPad);
    WipeMemory(innerDigest, sizeof innerDigest);
}

void HmacMd5Text(const char *text, const char *key, unsigned char digest[16]) {
    // The challenge may still carry its line end; only the text before the first CR
    // is signed.
    int32_t textLength = StringLength(text);
    const int32_t cr = FindCharIndex(text, '\r', textLength);
    if (cr >= 0) textLength = cr;
    HmacMd5(text, textLength, key, StringLength(key), digest);
}

void HexDigest(const unsigned char digest[16], char out[33]) {
    constexpr char kLowerHex[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = kLowerHex[digest[i] >> 4];
        out[2 * i + 1] = kLowerHex[digest[i] & 15];
    }
    out[32] = '\0';
}

void DigestResponse(const char *user, const unsigned char digest[16], char *out, int32_t size) {
    char hex[33];
    HexDigest(digest, hex);
    FormatLine(out, size, "%s %s", user, hex);
}

}  // namespace zem
