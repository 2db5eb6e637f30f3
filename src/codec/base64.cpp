// Base64 (RFC 2045 section 6.8): the 57-byte run encoder of the outgoing side, the line
// decoder of the incoming side, and the zemEncodeBuffer/zemDecodeBuffer exports.
#include "codec/base64.h"

#include <bit>
#include <cstring>

#include "zem.h"

namespace zem {

namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int32_t kRunBytes = 57;  // 76 characters per encoded line

// The two characters of every 12-bit value, so a group of three bytes takes two lookups.
struct PairTable {
    char pairs[4096][2];
};

constexpr PairTable MakePairTable() {
    PairTable table{};
    for (int32_t i = 0; i < 4096; ++i) {
        table.pairs[i][0] = kAlphabet[i >> 6];
        table.pairs[i][1] = kAlphabet[i & 63];
    }
    return table;
}

constexpr PairTable kPairs = MakePairTable();

// The 6-bit value of every byte, pre-shifted into its place in the 24 bits of a group
// (shift 18, 12, 6, 0), so a group is four lookups ORed together. Bytes outside the
// alphabet, '=' included, count as 0.
struct ValueTable {
    uint32_t shifted[4][256];
};

constexpr int32_t AlphabetValue(int32_t byte) {
    if (byte >= 'A' && byte <= 'Z') return byte - 'A';
    if (byte >= 'a' && byte <= 'z') return byte - 'a' + 26;
    if (byte >= '0' && byte <= '9') return byte - '0' + 52;
    if (byte == '+') return 62;
    if (byte == '/') return 63;
    return 0;
}

constexpr ValueTable MakeValueTable() {
    ValueTable table{};
    for (int32_t byte = 0; byte < 256; ++byte) {
        const auto value = static_cast<uint32_t>(AlphabetValue(byte));
        for (int32_t place = 0; place < 4; ++place) table.shifted[place][byte] = value << (18 - 6 * place);
    }
    return table;
}

constexpr ValueTable kValues = MakeValueTable();

inline uint32_t GroupBits(const char *src) {
    const auto *s = reinterpret_cast<const unsigned char *>(src);
    return kValues.shifted[0][s[0]] | kValues.shifted[1][s[1]] | kValues.shifted[2][s[2]] |
           kValues.shifted[3][s[3]];
}

inline void EncodeWholeGroup(const unsigned char *src, char *dst) {
    const uint32_t bits = static_cast<uint32_t>(src[0]) << 16 | static_cast<uint32_t>(src[1]) << 8 | src[2];
    // Whole pairs at a time: byte stores into dst would make every table load wait.
    std::memcpy(dst, kPairs.pairs[bits >> 12], 2);
    std::memcpy(dst + 2, kPairs.pairs[bits & 4095], 2);
}

// Encodes the group at `bytes`, of which `rest` bytes (1 or more) remain in the source.
// Missing bytes count as zero, never as what lies in memory after the source, and their
// characters become '='.
void EncodePaddedGroup(const unsigned char *bytes, int32_t rest, char *dst) {
    if (rest >= 3) {
        EncodeWholeGroup(bytes, dst);
        return;
    }
    const unsigned char second = rest == 2 ? bytes[1] : 0;
    const unsigned char group[3] = {bytes[0], second, 0};
    EncodeWholeGroup(group, dst);
    dst[3] = '=';
    if (rest == 1) dst[2] = '=';
}

// Encodes `groups` whole groups and returns the characters written.
int32_t EncodeWholeGroups(const unsigned char *bytes, int32_t groups, char *dst) {
    for (int32_t g = 0; g < groups; ++g) EncodeWholeGroup(bytes + 3 * g, dst + 4 * g);
    return 4 * groups;
}

}  // namespace

void Base64EncodeGroup(const unsigned char *src, char *dst) {
    EncodeWholeGroup(src, dst);
}

int32_t Base64EncodeRun(const char *src, char *dst, int32_t n) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(src);
    const int32_t whole = n > 0 ? n / 3 : 0;
    int32_t written = EncodeWholeGroups(bytes, whole, dst);
    if (n > 3 * whole) {
        EncodePaddedGroup(bytes + 3 * whole, n - 3 * whole, dst + written);
        written += 4;
    }
    dst[written] = '\r';
    dst[written + 1] = '\n';
    return written;
}

int32_t Base64EncodeLine(const char *src, int32_t n, char *dst, int32_t size) {
    if (dst == nullptr || size <= 0) return 0;
    int32_t written = 0;
    if (src != nullptr && n > 0) {
        const auto *bytes = reinterpret_cast<const unsigned char *>(src);
        // Only whole groups are written, so a cut line is still valid base64.
        const int32_t fit = (size - 1) / 4;
        const int32_t needed = n / 3 + (n % 3 != 0 ? 1 : 0);
        const int32_t groups = needed < fit ? needed : fit;
        const int32_t whole = groups < n / 3 ? groups : n / 3;
        written = EncodeWholeGroups(bytes, whole, dst);
        if (groups > whole) {
            EncodePaddedGroup(bytes + 3 * whole, n - 3 * whole, dst + written);
            written += 4;
        }
    }
    dst[written] = '\0';
    return written;
}

int32_t Base64Value(char ch) {
    return static_cast<int32_t>(kValues.shifted[3][static_cast<unsigned char>(ch)]);
}

void Base64DecodeGroup(const char *src, char *dst) {
    const uint32_t bits = GroupBits(src);
    dst[0] = static_cast<char>(bits >> 16);
    dst[1] = static_cast<char>(bits >> 8);
    dst[2] = static_cast<char>(bits);
}

int32_t Base64DecodeLine(const char *src, char *dst, int32_t len) {
    if (src == nullptr || dst == nullptr || len <= 2) return 0;
    const int32_t groups = len / 4;
    for (int32_t g = 0; g < groups; ++g) {
        if constexpr (std::endian::native == std::endian::little) {
            // One four-byte store per group; its fourth byte is overwritten by the next
            // group or by the zeros behind the output.
            const uint32_t bytes = __builtin_bswap32(GroupBits(src + 4 * g) << 8);
            std::memcpy(dst + 3 * g, &bytes, 4);
        } else {
            Base64DecodeGroup(src + 4 * g, dst + 3 * g);
        }
    }
    // The zeros behind the output let callers read a decoded name as a text.
    std::memset(dst + 3 * groups, 0, 4);
    if (groups == 0) return 0;
    int32_t bytes = 3 * groups;
    const char *last = src + 4 * (groups - 1);
    if (last[2] == '=') --bytes;
    if (last[3] == '=') --bytes;
    return bytes;
}

// Lines of 76 characters, each ended by CR LF; the output is not NUL-terminated.
int32_t EncodeBuffer(const char *source, char *destination, int32_t length) {
    if (source == nullptr || destination == nullptr) return 0;
    int32_t written = 0;
    for (int32_t done = 0; done < length; done += kRunBytes) {
        const int32_t run = length - done < kRunBytes ? length - done : kRunBytes;
        written += Base64EncodeRun(source + done, destination + written, run) + 2;
    }
    return written;
}

// Lines end at CR; the CRs and LFs after a line are skipped, and each line is decoded
// on its own. A NUL before the next CR makes the whole rest one line (the CR search stops
// at a NUL).
int32_t DecodeBuffer(const char *source, char *destination, int32_t length) {
    if (source == nullptr || destination == nullptr) return 0;
    int32_t decoded = 0;
    int32_t position = 0;
    int32_t remaining = length;
    while (remaining > 0) {
        const char *line = source + position;
        const auto *cr = static_cast<const char *>(std::memchr(line, '\r', static_cast<size_t>(remaining)));
        int32_t lineLength = remaining;
        if (cr != nullptr && std::memchr(line, '\0', static_cast<size_t>(cr - line)) == nullptr) {
            lineLength = static_cast<int32_t>(cr - line);
        }
        decoded += Base64DecodeLine(line, destination + decoded, lineLength);
        position += lineLength;
        remaining -= lineLength;
        while (remaining > 0 && (source[position] == '\r' || source[position] == '\n')) {
            ++position;
            --remaining;
        }
    }
    return decoded;
}

namespace {

// 0-63 for an alphabet character, -1 for '=', -2 for anything else.
constexpr int32_t StreamValue(unsigned char ch) {
    if (ch >= 'A' && ch <= 'Z') return ch - 'A';
    if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
    if (ch >= '0' && ch <= '9') return ch - '0' + 52;
    if (ch == '+') return 62;
    if (ch == '/') return 63;
    return ch == '=' ? -1 : -2;
}

// The stream decoder's table: every byte's sextet pre-shifted into its place in a group,
// as in kValues, and kNotSextet for a byte outside the alphabet ('=' included), so one OR
// of four lookups both decodes a group and tells whether it is four alphabet characters.
constexpr uint32_t kNotSextet = 0x80000000u;

struct SextetTable {
    uint32_t shifted[4][256];
};

constexpr SextetTable MakeSextetTable() {
    SextetTable table{};
    for (int32_t byte = 0; byte < 256; ++byte) {
        const int32_t value = StreamValue(static_cast<unsigned char>(byte));
        for (int32_t place = 0; place < 4; ++place) {
            table.shifted[place][byte] = value < 0 ? kNotSextet : static_cast<uint32_t>(value) << (18 - 6 * place);
        }
    }
    return table;
}

constexpr SextetTable kSextets = MakeSextetTable();

// The 24 bits of four characters, with kNotSextet set unless all four are in the alphabet.
inline uint32_t SextetGroup(const unsigned char *s) {
    return kSextets.shifted[0][s[0]] | kSextets.shifted[1][s[1]] | kSextets.shifted[2][s[2]] |
           kSextets.shifted[3][s[3]];
}

// Decodes the whole groups of four alphabet characters from `*at` on, up to the first
// character that is not in the alphabet (a line end, a blank, junk, '='); advances `*at`
// past them and returns the bytes written. A group takes one four-byte store where at
// least eight characters remain: its fourth byte lies within the room the caller gives
// for those characters, and the next group or a later byte overwrites it.
int32_t DecodeGroupRun(const unsigned char *s, int32_t len, int32_t *at, char *dst) {
    int32_t i = *at;
    int32_t produced = 0;
    if constexpr (std::endian::native == std::endian::little) {
        while (i + 8 <= len) {
            const uint32_t bits = SextetGroup(s + i);
            if (bits & kNotSextet) break;
            const uint32_t bytes = __builtin_bswap32(bits << 8);
            std::memcpy(dst + produced, &bytes, 4);
            produced += 3;
            i += 4;
        }
    }
    while (i + 4 <= len) {
        const uint32_t bits = SextetGroup(s + i);
        if (bits & kNotSextet) break;
        dst[produced] = static_cast<char>(bits >> 16);
        dst[produced + 1] = static_cast<char>(bits >> 8);
        dst[produced + 2] = static_cast<char>(bits);
        produced += 3;
        i += 4;
    }
    *at = i;
    return produced;
}

// The bytes of a group of `count` sextets (2, 3 or 4) held in the low bits of `bits`.
int32_t GroupBytes(uint32_t bits, int32_t count, char *dst) {
    bits <<= 6 * (4 - count);
    dst[0] = static_cast<char>(bits >> 16);
    if (count >= 3) dst[1] = static_cast<char>(bits >> 8);
    if (count == 4) dst[2] = static_cast<char>(bits);
    return count - 1;
}

}  // namespace

void Base64StreamStart(Base64Stream &stream) { stream = Base64Stream{0, 0, 0}; }

int32_t Base64StreamDecode(Base64Stream &stream, const char *src, int32_t len, char *dst) {
    const auto *s = reinterpret_cast<const unsigned char *>(src);
    int32_t produced = 0;
    int32_t i = 0;
    while (i < len && !stream.ended) {
        // Where a group begins, whole groups go through the table at once: the lines of a
        // body and the runs of lines between their line ends.
        if (stream.count == 0) {
            produced += DecodeGroupRun(s, len, &i, dst + produced);
            if (i == len) break;
        }
        // Any other character, one at a time: a line end, a group split by one, padding.
        int32_t value = StreamValue(s[i++]);
        if (value == -2) continue;
        if (value == -1) {
            // Padding ends the data (RFC 2045 6.8): what the group holds is its last bytes.
            produced += Base64StreamFinish(stream, dst + produced);
            stream.ended = 1;
            break;
        }
        stream.bits = (stream.bits << 6) | static_cast<uint32_t>(value);
        if (++stream.count == 4) {
            produced += GroupBytes(stream.bits, 4, dst + produced);
            stream.bits = 0;
            stream.count = 0;
        }
    }
    return produced;
}

int32_t Base64StreamFinish(Base64Stream &stream, char *dst) {
    int32_t produced = stream.count >= 2 ? GroupBytes(stream.bits, stream.count, dst) : 0;
    stream.bits = 0;
    stream.count = 0;
    return produced;
}

}  // namespace zem
