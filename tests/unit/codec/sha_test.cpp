// SHA-1 and SHA-256 against FIPS 180-4's examples, HMAC against RFC 2202 and RFC 4231,
// PBKDF2 against RFC 6070 (SHA-1) and RFC 7914 section 11 (SHA-256), and the argument
// edges the SCRAM client relies on.
#include <gtest/gtest.h>

#include <string>

#include "codec/sha.h"

namespace zem {
namespace {

// Takes the length because the results vary from 16 to 64 bytes. The high nibble comes first, and
// unsigned bytes keep the table index within 0 to 15.
std::string Hex(const unsigned char *bytes, int32_t length) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (int32_t i = 0; i < length; ++i) {
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 15];
    }
    return out;
}

// The routines under test take int32_t lengths; the narrowing is harmless for texts of at most
// 1,000,000 bytes.
int32_t Size(const std::string &text) {
    return static_cast<int32_t>(text.size());
}

TEST(Sha, Fips180Examples) {
    struct Row {
        std::string text;
        const char *sha1;
        const char *sha256;
    };
    // The 56-byte text is the padding edge: with a marker byte and an 8-byte length it comes to 65
    // bytes, so a second block is needed. The million letters are exactly 15625 blocks, followed
    // by one of padding alone.
    const Row rows[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Row &row : rows) {
        // Cut to 60 characters, which shows the short texts whole and keeps the million-letter one
        // out of a failure report.
        SCOPED_TRACE(row.text.substr(0, 60));
        unsigned char digest[kShaMaxBytes];
        // The returned length is asserted before the bytes are read, since a refused call returns
        // -1 and digest may then hold nothing useful. The buffer has room for either kind, and the
        // second call overwrites the first result.
        ASSERT_EQ(ShaDigest(ShaKind::kSha1, row.text.data(), Size(row.text), digest), kSha1Bytes);
        EXPECT_EQ(Hex(digest, kSha1Bytes), row.sha1);
        ASSERT_EQ(ShaDigest(ShaKind::kSha256, row.text.data(), Size(row.text), digest), kSha256Bytes);
        EXPECT_EQ(Hex(digest, kSha256Bytes), row.sha256);
    }
}

TEST(Sha, HmacRfc2202AndRfc4231) {
    // Key and text are std::string so that their lengths come from size(), whatever bytes they
    // hold.
    struct Row {
        ShaKind kind;
        std::string key;
        std::string text;
        const char *mac;
    };
    const std::string longText =
        "This is a test using a larger than block-size key and a larger than block-size data. The key needs to "
        "be hashed before being used by the HMAC algorithm.";
    std::string counting;
    // Gives the 25 bytes 0x01 to 0x19.
    for (char ch = 1; ch <= 25; ++ch) counting += ch;
    // Both hashes work on 64-byte blocks, so the 80-byte and the 131-byte keys alike exceed one
    // block and are replaced by their digest, 20 bytes for SHA-1 and 32 for SHA-256.
    const Row rows[] = {
        // RFC 2202 section 3, test cases 1-4, 6 and 7 (keys of 80 bytes are hashed first).
        {ShaKind::kSha1, std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
        {ShaKind::kSha1, "Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {ShaKind::kSha1, std::string(20, '\xaa'), std::string(50, '\xdd'), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {ShaKind::kSha1, counting, std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {ShaKind::kSha1, std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {ShaKind::kSha1, std::string(80, '\xaa'),
         "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
        // RFC 4231 section 4, test cases 1-4, 6 and 7.
        {ShaKind::kSha256, std::string(20, '\x0b'), "Hi There",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {ShaKind::kSha256, "Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {ShaKind::kSha256, std::string(20, '\xaa'), std::string(50, '\xdd'),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {ShaKind::kSha256, counting, std::string(50, '\xcd'),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {ShaKind::kSha256, std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {ShaKind::kSha256, std::string(131, '\xaa'), longText,
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const Row &row : rows) {
        // The expected value names the row, because the same keys and texts occur under both kinds
        // and some are not printable.
        SCOPED_TRACE(row.mac);
        unsigned char mac[kShaMaxBytes];
        // HmacSha takes the key before the text, the reverse of HmacMd5, so calls cannot be
        // carried over from one to the other unchanged.
        const int32_t length = HmacSha(row.kind, row.key.data(), Size(row.key), row.text.data(), Size(row.text), mac);
        ASSERT_EQ(length, ShaBytes(row.kind));
        EXPECT_EQ(Hex(mac, length), row.mac);
    }
}

TEST(Sha, Pbkdf2Rfc6070AndRfc7914) {
    // `outLength` is free of the digest size: the derived bytes come in digest-sized blocks, and
    // the last is cut where needed. 25 bytes from SHA-1 take a full block of 20 and 5 bytes of a
    // second, while 16 bytes are just the start of the first.
    struct Row {
        ShaKind kind;
        std::string password;
        std::string salt;
        int32_t iterations;
        int32_t outLength;
        const char *derived;
    };
    // One round yields the first HMAC alone, and two rounds XOR a second into it, so the first
    // rows tell a wrong start from a wrong loop. In the row with NUL bytes the explicit lengths 9
    // and 5 matter: without them the strings would end at "pass" and "sa". Rounds are spent per
    // block, so 80000 rounds for 64 bytes of SHA-256 output come to 160000 HMACs.
    const Row rows[] = {
        // RFC 6070 section 2 (the 16777216-round case is left to the RFC: it proves nothing more).
        {ShaKind::kSha1, "password", "salt", 1, 20, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {ShaKind::kSha1, "password", "salt", 2, 20, "ea600e44311f192490414fa62d3027f05da0c066"},
        {ShaKind::kSha1, "password", "salt", 4096, 20, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {ShaKind::kSha1, "passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {ShaKind::kSha1, std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16,
         "56fa6aa75548099dcc37d7f03425e0c3"},
        // RFC 7914 section 11.
        {ShaKind::kSha256, "passwd", "salt", 1, 64,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
         "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
        {ShaKind::kSha256, "Password", "NaCl", 80000, 64,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
         "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.derived);
        // 64 is the largest outLength in the table; a row that asks for more needs a larger array.
        unsigned char out[64];
        ASSERT_EQ(Pbkdf2Sha(row.kind, row.password.data(), Size(row.password), row.salt.data(), Size(row.salt),
                            row.iterations, out, row.outLength),
                  row.outLength);
        EXPECT_EQ(Hex(out, row.outLength), row.derived);
    }
}

TEST(Sha, BadArgumentsAreRefusedAndEmptyInputsHashed) {
    unsigned char digest[kShaMaxBytes];
    // A null pointer is refused only when a length comes with it. Null with length 0 is an empty
    // input and gives the digest of the empty text, as the SHA-1 call below shows.
    EXPECT_EQ(ShaDigest(ShaKind::kSha256, nullptr, 3, digest), -1);
    EXPECT_EQ(ShaDigest(ShaKind::kSha256, "abc", -1, digest), -1);
    ASSERT_EQ(ShaDigest(ShaKind::kSha1, nullptr, 0, digest), kSha1Bytes);
    EXPECT_EQ(Hex(digest, kSha1Bytes), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(HmacSha(ShaKind::kSha1, nullptr, 4, "x", 1, digest), -1);
    // Key and text may both be absent at once; HMAC is defined for empty ones and still returns a
    // full digest.
    EXPECT_EQ(HmacSha(ShaKind::kSha256, nullptr, 0, nullptr, 0, digest), kSha256Bytes);

    unsigned char out[20];
    // A nonzero mark, so that finding 0 after the refused call proves the routine cleared it. A
    // caller that overlooks the -1 is then left without stale bytes that look like a key.
    out[0] = 0x55;
    EXPECT_EQ(Pbkdf2Sha(ShaKind::kSha1, "p", 1, "s", 1, 0, out, sizeof out), -1) << "no rounds";
    EXPECT_EQ(out[0], 0) << "the output is cleared";
    EXPECT_EQ(Pbkdf2Sha(ShaKind::kSha1, "p", 1, "s", 1, -5, out, sizeof out), -1);
    // Asking for no output counts as an error, not as a success of length 0.
    EXPECT_EQ(Pbkdf2Sha(ShaKind::kSha1, "p", 1, "s", 1, 1, out, 0), -1);
    EXPECT_EQ(Pbkdf2Sha(ShaKind::kSha1, "p", 1, "s", 1, 1, nullptr, 20), -1);
}

TEST(Sha, ConstantTimeEquality) {
    // The arrays differ in the last byte alone, so they are unequal over 4 bytes and equal over 3.
    // A comparison that stopped one byte short would be caught.
    const unsigned char a[4] = {1, 2, 3, 4};
    const unsigned char b[4] = {1, 2, 3, 5};
    EXPECT_TRUE(EqualInConstantTime(a, a, 4));
    EXPECT_FALSE(EqualInConstantTime(a, b, 4));
    EXPECT_TRUE(EqualInConstantTime(a, b, 3));
    // Two empty ranges are equal even when null, but a null beside a real length is unequal, and
    // so is a negative length, even for a buffer compared with itself.
    EXPECT_TRUE(EqualInConstantTime(nullptr, nullptr, 0));
    EXPECT_FALSE(EqualInConstantTime(a, nullptr, 4));
    EXPECT_FALSE(EqualInConstantTime(a, a, -1));
}

}  // namespace
}  // namespace zem
