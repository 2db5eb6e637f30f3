// MD5 against RFC 1321, HMAC-MD5 against RFC 2202 and RFC 2195, the key-length edge,
// and the response texts of CRAM-MD5 and APOP.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "codec/md5.h"
#include "engine/channel.h"
#include "smtp/send_job.h"

namespace zem {
namespace {

// HexDigest fills 32 digits plus a terminator, hence the 33 bytes. Returning a std::string copies
// the text out of the local buffer and makes the later EXPECT_EQ calls compare contents; two char
// pointers would be compared by address.
std::string Hex(const unsigned char digest[16]) {
    char out[33];
    HexDigest(digest, out);
    return out;
}

// The one-shot route: a fresh context, a single update with the whole text, then the digest as
// hex. The length goes in as uint32_t, which is ample for the longest text used here, 1,000,000
// bytes.
std::string Md5Of(const std::string &data) {
    Md5Context context;
    unsigned char digest[16];
    Md5Init(&context);
    Md5Update(&context, data.data(), static_cast<uint32_t>(data.size()));
    Md5Final(digest, &context);
    return Hex(digest);
}

struct Md5Case {
    const char *text;
    const char *digest;
};

// RFC 1321 appendix A.5.
const Md5Case kMd5Suite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

// Runs each vector in three ways, because the digest may depend on the bytes alone and not on how
// they were divided among the Md5Update calls.
TEST(Md5, Rfc1321SuiteWholeBytewiseAndSplit) {
    for (const auto &c : kMd5Suite) {
        const std::string text = c.text;
        EXPECT_EQ(Md5Of(text), c.digest) << text;

        // This one context serves the bytewise run and then all the splits. Md5Final leaves it
        // zeroed, and zeros are not MD5's starting state, so Md5Init has to come before each new
        // message.
        Md5Context context;
        unsigned char digest[16];
        Md5Init(&context);
        // Single bytes make the context collect its 64-byte block across calls. The 80-byte vector
        // fills one block that way and leaves 16 bytes for Md5Final.
        for (char ch : text) Md5Update(&context, &ch, 1);
        Md5Final(digest, &context);
        EXPECT_EQ(Hex(digest), c.digest) << "byte by byte: " << text;

        // Both ends are included, so at split 0 and at the full length one of the two updates gets
        // zero bytes and must change nothing. Split 70 of the 80-byte text completes a block in
        // the first call and leaves 6 bytes buffered, to which the second call adds 10.
        for (size_t split = 0; split <= text.size(); ++split) {
            Md5Init(&context);
            Md5Update(&context, text.data(), static_cast<uint32_t>(split));
            Md5Update(&context, text.data() + split, static_cast<uint32_t>(text.size() - split));
            Md5Final(digest, &context);
            EXPECT_EQ(Hex(digest), c.digest) << "split at " << split << ": " << text;
        }
    }
}

TEST(Md5, PaddingBoundariesAndClearedContext) {
    // Lengths around 56 and 64 bytes take the one- and two-block tails; a million 'a'
    // crosses many blocks (the FIPS 180 style long vector, MD5 value well known).
    EXPECT_EQ(Md5Of(std::string(55, 'a')), "ef1772b6dff9a122358552954ad0df65");
    // MD5 appends one marker byte and an 8-byte length. 55 + 1 + 8 = 64 just fills a block, while
    // 56 + 1 + 8 = 65 spills into a second one.
    EXPECT_EQ(Md5Of(std::string(56, 'a')), "3b0c8ac703f828b04c6c197006d17218");
    // The data fills its block exactly, so the padding takes a whole block of its own.
    EXPECT_EQ(Md5Of(std::string(64, 'a')), "014842d480b571495a4a0363793f7367");
    // 1,000,000 is 15625 * 64, so this too ends on a block edge, after many full blocks taken in a
    // single update.
    EXPECT_EQ(Md5Of(std::string(1000000, 'a')), "7707d6ae4e027c70eea2a935c2296f21");

    Md5Context context;
    unsigned char digest[16];
    Md5Init(&context);
    // Six bytes stay buffered in the context until Md5Final, so without the clearing the secret
    // itself would still be found there.
    Md5Update(&context, "secret", 6);
    Md5Final(digest, &context);
    const Md5Context zero{};
    EXPECT_EQ(memcmp(&context, &zero, sizeof context), 0);
}

// Key and data carry their own lengths, which the test hands over separately; neither is passed as
// terminated text.
struct HmacCase {
    std::string key;
    std::string data;
    const char *digest;
};

TEST(HmacMd5, Rfc2202Cases) {
    std::string key4;
    // Builds the 25 bytes 0x01 to 0x19.
    for (int i = 1; i <= 25; ++i) key4 += static_cast<char>(i);
    const HmacCase cases[] = {
        {std::string(16, '\x0b'), "Hi There", "9294727a3638bb1c13f48ef8158bfc9d"},
        {"Jefe", "what do ya want for nothing?", "750c783e6ab0b503eaa86e310a5db738"},
        {std::string(16, '\xaa'), std::string(50, '\xdd'), "56be34521d144c88dbb8c733f0e8b3f6"},
        {key4, std::string(50, '\xcd'), "697eaf0aca3a3aea3a75164746ffaa79"},
        {std::string(16, '\x0c'), "Test With Truncation", "56461ef2342edc00f9bab995690efd4c"},
        {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {std::string(80, '\xaa'),
         "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
         "6f630fad67cda0ee1fb1f562db3aa53e"},
    };
    for (const auto &c : cases) {
        unsigned char digest[16];
        // HmacMd5 takes the data first and the key second. Both are a pointer and a length, so a
        // swapped call would still compile and just give another digest.
        HmacMd5(c.data.data(), static_cast<int32_t>(c.data.size()), c.key.data(),
                static_cast<int32_t>(c.key.size()), digest);
        EXPECT_EQ(Hex(digest), c.digest) << c.data;
    }
}

// A 64-byte key is used as it is; from 65 bytes on the key is hashed first (values from
// Python's hmac module).
TEST(HmacMd5, KeyLengthEdge) {
    const std::string text = "what do ya want for nothing?";
    // The three lengths straddle MD5's 64-byte block: 63 is filled up with one zero byte, 64 fits
    // exactly, and 65 is replaced by its 16-byte digest. A comparison off by one would fail at 64
    // or 65 while the RFC keys, at most 25 or fully 80 bytes long, still passed.
    const struct {
        int length;
        const char *digest;
    } cases[] = {
        {63, "215fabf5943af0c5ee719d63f2a04208"},
        {64, "c7b22ab6ba78e29fb7dcfc9d301190a1"},
        {65, "4c173962378c921bc71a563721fbceeb"},
    };
    for (const auto &c : cases) {
        std::string key;
        // The bytes run 1, 8, 15 and so on, wrapping at 256 (i = 37 gives 260, stored as 4). Up to
        // 65 of them are all different, so a dropped or misplaced key byte changes the digest.
        for (int i = 0; i < c.length; ++i) key += static_cast<char>((i * 7 + 1) & 255);
        unsigned char digest[16];
        HmacMd5(text.data(), static_cast<int32_t>(text.size()), key.data(), c.length, digest);
        EXPECT_EQ(Hex(digest), c.digest) << c.length;
    }
}

TEST(HmacMd5Text, Rfc2195ExampleStopsAtTheFirstCr) {
    const char *expected = "b913a602c7eda7a495b4e6e7334d3890";
    // The first form has no CR and is hashed up to its terminator. The other two must give the
    // same digest, so the CR and whatever follows it, a LF or more text, stay out of the hash.
    for (const char *challenge : {"<1896.697170952@postoffice.reston.mci.net>",
                                  "<1896.697170952@postoffice.reston.mci.net>\r\n",
                                  "<1896.697170952@postoffice.reston.mci.net>\rrest"}) {
        unsigned char digest[16];
        HmacMd5Text(challenge, "tanstaaftanstaaf", digest);
        EXPECT_EQ(Hex(digest), expected) << challenge;
    }
}

TEST(DigestResponse, UserSpaceAndLowerHex) {
    auto channel = std::make_unique<Channel>();
    auto job = std::make_unique<SendJob>();
    // The channel just points at the job, which the unique_ptr goes on owning, so the job must
    // live through all the calls below.
    channel->send = job.get();
    unsigned char digest[16];
    HmacMd5Text("<1896.697170952@postoffice.reston.mci.net>", "tanstaaftanstaaf", digest);
    strcpy(channel->options.user, "tim");
    DigestResponse(channel->options.user, digest, channel->send->authWork, sizeof channel->send->authWork);
    EXPECT_STREQ(channel->send->authWork, "tim b913a602c7eda7a495b4e6e7334d3890");  // RFC 2195

    // APOP, RFC 1939 section 7: MD5 of the greeting stamp and the secret.
    Md5Context context;
    // The secret follows the closing bracket directly, and the two are hashed as one plain MD5
    // message, with no HMAC.
    const std::string stamp = "<1896.697170952@dbc.mtview.ca.us>tanstaaf";
    Md5Init(&context);
    Md5Update(&context, stamp.data(), static_cast<uint32_t>(stamp.size()));
    Md5Final(digest, &context);
    // With an empty user the separating space is still written, so the expected text begins with a
    // blank.
    channel->options.user[0] = '\0';
    DigestResponse(channel->options.user, digest, channel->send->authWork, sizeof channel->send->authWork);
    EXPECT_STREQ(channel->send->authWork, " c4c9334bac560ecc979e58001b3e22fb");

    memset(channel->options.user, 'u', kUserChars + 1);  // the longest user still fits
    // The terminator lands at index kUserChars + 1, so the user field has to hold at least
    // kUserChars + 2 bytes.
    channel->options.user[kUserChars + 1] = '\0';
    DigestResponse(channel->options.user, digest, channel->send->authWork, sizeof channel->send->authWork);
    // The sum is the user's kUserChars + 1 characters, one space and 32 hex digits. With the
    // terminator authWork needs kUserChars + 35 bytes; a smaller array would cut the response.
    EXPECT_EQ(strlen(channel->send->authWork), static_cast<size_t>(kUserChars + 1 + 1 + 32));
}

TEST(WipeMemory, ClearsEveryByte) {
    char secret[] = "password";
    // sizeof counts the terminator, so 9 bytes are wiped and the loop below checks all 9.
    WipeMemory(secret, sizeof secret);
    for (char ch : secret) EXPECT_EQ(ch, '\0');
    // A null pointer with a nonzero length must be ignored; the call passes by returning.
    WipeMemory(nullptr, 4);
}

}  // namespace
}  // namespace zem
