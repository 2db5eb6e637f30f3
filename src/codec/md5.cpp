// MD5 (RFC 1321): context, update, final and the 64-byte block transform, with the
// little-endian word order of the reference implementation.
#include "codec/md5.h"

#include <bit>
#include <cstring>

namespace zem {

namespace {

constexpr uint32_t kInitialState[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};
constexpr uint32_t kBlockBytes = 64;

uint32_t RotateLeft(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

// The message words are little-endian (RFC 1321 section 2); they are read straight from
// the block, so no copy of the message is left on the stack.
inline uint32_t Word(const unsigned char *block, int index) {
    uint32_t word;
    std::memcpy(&word, block + 4 * index, 4);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
    return word;
}

// RFC 1321 section 3.4: the four auxiliary functions, F and G in their
// fewer-operations forms with the same truth tables.
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// a = b + ((a + Mix(b, c, d) + X[k] + T[i]) <<< s)
template <uint32_t (*Mix)(uint32_t, uint32_t, uint32_t)>
inline void Step(uint32_t &a, uint32_t b, uint32_t c, uint32_t d, uint32_t word, uint32_t sine, int shift) {
    a = b + RotateLeft(a + Mix(b, c, d) + word + sine, shift);
}

// The 64 steps of RFC 1321 section 3.4, unrolled: the word order, the shifts and
// T[i] = floor(2^32 * abs(sin(i + 1))) as the reference lists them.
void Md5Transform(uint32_t state[4], const unsigned char *block) {
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    // Round 1.
    Step<F>(a, b, c, d, Word(block, 0), 0xd76aa478u, 7);
    Step<F>(d, a, b, c, Word(block, 1), 0xe8c7b756u, 12);
    Step<F>(c, d, a, b, Word(block, 2), 0x242070dbu, 17);
    Step<F>(b, c, d, a, Word(block, 3), 0xc1bdceeeu, 22);
    Step<F>(a, b, c, d, Word(block, 4), 0xf57c0fafu, 7);
    Step<F>(d, a, b, c, Word(block, 5), 0x4787c62au, 12);
    Step<F>(c, d, a, b, Word(block, 6), 0xa8304613u, 17);
    Step<F>(b, c, d, a, Word(block, 7), 0xfd469501u, 22);
    Step<F>(a, b, c, d, Word(block, 8), 0x698098d8u, 7);
    Step<F>(d, a, b, c, Word(block, 9), 0x8b44f7afu, 12);
    Step<F>(c, d, a, b, Word(block, 10), 0xffff5bb1u, 17);
    Step<F>(b, c, d, a, Word(block, 11), 0x895cd7beu, 22);
    Step<F>(a, b, c, d, Word(block, 12), 0x6b901122u, 7);
    Step<F>(d, a, b, c, Word(block, 13), 0xfd987193u, 12);
    Step<F>(c, d, a, b, Word(block, 14), 0xa679438eu, 17);
    Step<F>(b, c, d, a, Word(block, 15), 0x49b40821u, 22);
    // Round 2.
    Step<G>(a, b, c, d, Word(block, 1), 0xf61e2562u, 5);
    Step<G>(d, a, b, c, Word(block, 6), 0xc040b340u, 9);
    Step<G>(c, d, a, b, Word(block, 11), 0x265e5a51u, 14);
    Step<G>(b, c, d, a, Word(block, 0), 0xe9b6c7aau, 20);
    Step<G>(a, b, c, d, Word(block, 5), 0xd62f105du, 5);
    Step<G>(d, a, b, c, Word(block, 10), 0x02441453u, 9);
    Step<G>(c, d, a, b, Word(block, 15), 0xd8a1e681u, 14);
    Step<G>(b, c, d, a, Word(block, 4), 0xe7d3fbc8u, 20);
    Step<G>(a, b, c, d, Word(block, 9), 0x21e1cde6u, 5);
    Step<G>(d, a, b, c, Word(block, 14), 0xc33707d6u, 9);
    Step<G>(c, d, a, b, Word(block, 3), 0xf4d50d87u, 14);
    Step<G>(b, c, d, a, Word(block, 8), 0x455a14edu, 20);
    Step<G>(a, b, c, d, Word(block, 13), 0xa9e3e905u, 5);
    Step<G>(d, a, b, c, Word(block, 2), 0xfcefa3f8u, 9);
    Step<G>(c, d, a, b, Word(block, 7), 0x676f02d9u, 14);
    Step<G>(b, c, d, a, Word(block, 12), 0x8d2a4c8au, 20);
    // Round 3.
    Step<H>(a, b, c, d, Word(block, 5), 0xfffa3942u, 4);
    Step<H>(d, a, b, c, Word(block, 8), 0x8771f681u, 11);
    Step<H>(c, d, a, b, Word(block, 11), 0x6d9d6122u, 16);
    Step<H>(b, c, d, a, Word(block, 14), 0xfde5380cu, 23);
    Step<H>(a, b, c, d, Word(block, 1), 0xa4beea44u, 4);
    Step<H>(d, a, b, c, Word(block, 4), 0x4bdecfa9u, 11);
    Step<H>(c, d, a, b, Word(block, 7), 0xf6bb4b60u, 16);
    Step<H>(b, c, d, a, Word(block, 10), 0xbebfbc70u, 23);
    Step<H>(a, b, c, d, Word(block, 13), 0x289b7ec6u, 4);
    Step<H>(d, a, b, c, Word(block, 0), 0xeaa127fau, 11);
    Step<H>(c, d, a, b, Word(block, 3), 0xd4ef3085u, 16);
    Step<H>(b, c, d, a, Word(block, 6), 0x04881d05u, 23);
    Step<H>(a, b, c, d, Word(block, 9), 0xd9d4d039u, 4);
    Step<H>(d, a, b, c, Word(block, 12), 0xe6db99e5u, 11);
    Step<H>(c, d, a, b, Word(block, 15), 0x1fa27cf8u, 16);
    Step<H>(b, c, d, a, Word(block, 2), 0xc4ac5665u, 23);
    // Round 4.
    Step<I>(a, b, c, d, Word(block, 0), 0xf4292244u, 6);
    Step<I>(d, a, b, c, Word(block, 7), 0x432aff97u, 10);
    Step<I>(c, d, a, b, Word(block, 14), 0xab9423a7u, 15);
    Step<I>(b, c, d, a, Word(block, 5), 0xfc93a039u, 21);
    Step<I>(a, b, c, d, Word(block, 12), 0x655b59c3u, 6);
    Step<I>(d, a, b, c, Word(block, 3), 0x8f0ccc92u, 10);
    Step<I>(c, d, a, b, Word(block, 10), 0xffeff47du, 15);
    Step<I>(b, c, d, a, Word(block, 1), 0x85845dd1u, 21);
    Step<I>(a, b, c, d, Word(block, 8), 0x6fa87e4fu, 6);
    Step<I>(d, a, b, c, Word(block, 15), 0xfe2ce6e0u, 10);
    Step<I>(c, d, a, b, Word(block, 6), 0xa3014314u, 15);
    Step<I>(b, c, d, a, Word(block, 13), 0x4e0811a1u, 21);
    Step<I>(a, b, c, d, Word(block, 4), 0xf7537e82u, 6);
    Step<I>(d, a, b, c, Word(block, 11), 0xbd3af235u, 10);
    Step<I>(c, d, a, b, Word(block, 2), 0x2ad7d2bbu, 15);
    Step<I>(b, c, d, a, Word(block, 9), 0xeb86d391u, 21);
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

void Md5Init(Md5Context *context) {
    for (int i = 0; i < 4; ++i) context->state[i] = kInitialState[i];
    context->count[0] = 0;
    context->count[1] = 0;
}

void Md5Update(Md5Context *context, const void *bytes, uint32_t length) {
    const auto *input = static_cast<const unsigned char *>(bytes);
    const uint32_t index = (context->count[0] >> 3) & 63;
    // The bit count is 64 bits in two words; carry into the high word.
    const uint32_t bits = length << 3;
    context->count[0] += bits;
    if (context->count[0] < bits) ++context->count[1];
    context->count[1] += length >> 29;
    if (length == 0) return;

    // Top up a partly filled block first; whole blocks are then hashed where they lie.
    uint32_t done = 0;
    if (index != 0) {
        const uint32_t fill = kBlockBytes - index;
        if (length < fill) {
            std::memcpy(context->buffer + index, input, length);
            return;
        }
        std::memcpy(context->buffer + index, input, fill);
        Md5Transform(context->state, context->buffer);
        done = fill;
    }
    for (; length - done >= kBlockBytes; done += kBlockBytes) Md5Transform(context->state, input + done);
    std::memcpy(context->buffer, input + done, length - done);
}

void Md5Final(unsigned char digest[16], Md5Context *context) {
    unsigned char lengthBytes[8];
    for (int i = 0; i < 8; ++i) {
        lengthBytes[i] = static_cast<unsigned char>(context->count[i / 4] >> (8 * (i % 4)));
    }
    // RFC 1321 sections 3.1 and 3.2: 0x80, zeros up to 56 modulo 64, the bit count.
    const unsigned char padding[64] = {0x80};
    const uint32_t index = (context->count[0] >> 3) & 63;
    const uint32_t padLength = index < 56 ? 56 - index : 120 - index;
    Md5Update(context, padding, padLength);
    Md5Update(context, lengthBytes, 8);
    for (int i = 0; i < 16; ++i) {
        digest[i] = static_cast<unsigned char>(context->state[i / 4] >> (8 * (i % 4)));
    }
    WipeMemory(context, sizeof *context);
}

}  // namespace zem
