// SHA-1, SHA-256, HMAC and PBKDF2 through libcrypto's one-shot calls: no context outlives
// a call, so nothing here holds state.
#include "codec/sha.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "codec/md5.h"

namespace zem {

namespace {

const EVP_MD *Method(ShaKind kind) {
    return kind == ShaKind::kSha1 ? EVP_sha1() : EVP_sha256();
}

// libcrypto takes a null pointer only for an empty input; an empty text is given a
// pointer of its own so that a caller's null with length 0 hashes "".
const void *Bytes(const void *bytes, int32_t length, bool &ok) {
    static const unsigned char kNothing = 0;
    if (length < 0 || (bytes == nullptr && length > 0)) ok = false;
    return bytes != nullptr ? bytes : &kNothing;
}

}  // namespace

int32_t ShaBytes(ShaKind kind) {
    return kind == ShaKind::kSha1 ? kSha1Bytes : kSha256Bytes;
}

int32_t ShaDigest(ShaKind kind, const void *text, int32_t length, unsigned char digest[kShaMaxBytes]) {
    bool ok = true;
    text = Bytes(text, length, ok);
    unsigned int size = 0;
    if (!ok || EVP_Digest(text, static_cast<size_t>(length), digest, &size, Method(kind), nullptr) != 1)
        return -1;
    return static_cast<int32_t>(size);
}

int32_t HmacSha(ShaKind kind, const void *key, int32_t keyLength, const void *text, int32_t textLength,
                unsigned char digest[kShaMaxBytes]) {
    bool ok = true;
    key = Bytes(key, keyLength, ok);
    text = Bytes(text, textLength, ok);
    unsigned int size = 0;
    if (!ok || HMAC(Method(kind), key, keyLength, static_cast<const unsigned char *>(text),
                    static_cast<size_t>(textLength), digest, &size) == nullptr)
        return -1;
    return static_cast<int32_t>(size);
}

int32_t Pbkdf2Sha(ShaKind kind, const void *password, int32_t passwordLength, const void *salt,
                  int32_t saltLength, int32_t iterations, unsigned char *out, int32_t outLength) {
    if (out == nullptr || outLength <= 0) return -1;
    bool ok = iterations >= 1;
    password = Bytes(password, passwordLength, ok);
    salt = Bytes(salt, saltLength, ok);
    if (!ok || PKCS5_PBKDF2_HMAC(static_cast<const char *>(password), passwordLength,
                                 static_cast<const unsigned char *>(salt), saltLength, iterations,
                                 Method(kind), outLength, out) != 1) {
        WipeMemory(out, outLength);
        return -1;
    }
    return outLength;
}

bool EqualInConstantTime(const void *a, const void *b, int32_t length) {
    if (length <= 0) return length == 0;
    if (a == nullptr || b == nullptr) return false;
    return CRYPTO_memcmp(a, b, static_cast<size_t>(length)) == 0;
}

}  // namespace zem
