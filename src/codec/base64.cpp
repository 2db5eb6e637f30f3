// Base64 (RFC 2045 section 6.8): the 57-byte run encoder of the outgoing side, the line
// decoder of the incoming side, and the zemEncodeBuffer/zemDecodeBuffer exports.
#include "codec/base64.h"

#include "codec/strings.h"
#include "zem.h"

namespace zem {

namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int32_t kRunBytes = 57;  // 76 characters per encoded line

// Encodes the group at `bytes`, of which `rest` bytes (1 or more) remain in the source.
// Missing bytes count as zero, never as what lies in memory after the source, and their
// characters become '='.
void EncodePaddedGroup(const unsigned char *bytes, int32_t rest, char *dst) {
    if (rest >= 3) {
        Base64EncodeGroup(bytes, dst);
        return;
    }
    const unsigned char second = rest == 2 ? bytes[1] : 0;
    const unsigned char group[3] = {bytes[0], second, 0};
    Base64EncodeGroup(group, dst);
    dst[3] = '=';
    if (rest == 1) dst[2] = '=';
}

}  // namespace

void Base64EncodeGroup(const unsigned char *src, char *dst) {
    dst[0] = kAlphabet[src[0] >> 2];
    dst[1] = kAlphabet[(src[0] & 3) << 4 | src[1] >> 4];
    dst[2] = kAlphabet[(src[1] & 15) << 2 | src[2] >> 6];
    dst[3] = kAlphabet[src[2] & 63];
}

int32_t Base64EncodeRun(const char *src, char *dst, int32_t n) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(src);
    int32_t written = 0;
    for (int32_t i = 0; i < n; i += 3, written += 4) {
        EncodePaddedGroup(bytes + i, n - i, dst + written);
    }
    dst[written] = '\r';
    dst[written + 1] = '\n';
    return written;
}

int32_t Base64EncodeLine(const char *src, int32_t n, char *dst, int32_t size) {
    if (dst == nullptr || size <= 0) return 0;
    int32_t written = 0;
    if (src != nullptr) {
        const auto *bytes = reinterpret_cast<const unsigned char *>(src);
        // Only whole groups are written, so a cut line is still valid base64.
        for (int32_t i = 0; i < n && written + 4 <= size - 1; i += 3, written += 4) {
            EncodePaddedGroup(bytes + i, n - i, dst + written);
        }
    }
    dst[written] = '\0';
    return written;
}

int32_t Base64Value(char ch) {
    if (ch >= 'A' && ch <= 'Z') return ch - 'A';
    if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
    if (ch >= '0' && ch <= '9') return ch - '0' + 52;
    if (ch == '+') return 62;
    if (ch == '/') return 63;
    return 0;
}

void Base64DecodeGroup(const char *src, char *dst) {
    const int32_t s0 = Base64Value(src[0]);
    const int32_t s1 = Base64Value(src[1]);
    const int32_t s2 = Base64Value(src[2]);
    const int32_t s3 = Base64Value(src[3]);
    dst[0] = static_cast<char>((s0 << 2 | s1 >> 4) & 255);
    dst[1] = static_cast<char>((s1 << 4 | s2 >> 2) & 255);
    dst[2] = static_cast<char>((s2 << 6 | s3) & 255);
}

int32_t Base64DecodeLine(const char *src, char *dst, int32_t len) {
    if (src == nullptr || dst == nullptr || len <= 2) return 0;
    const int32_t groups = len / 4;
    // The zeros behind the output let callers read a decoded name as a text.
    for (int32_t i = 0; i < 3 * groups + 4; ++i) dst[i] = '\0';
    for (int32_t g = 0; g < groups; ++g) Base64DecodeGroup(src + 4 * g, dst + 3 * g);
    if (groups == 0) return 0;
    int32_t bytes = 3 * groups;
    const char *last = src + 4 * (groups - 1);
    if (last[2] == '=') --bytes;
    if (last[3] == '=') --bytes;
    return bytes;
}

}  // namespace zem

using zem::Base64DecodeLine;
using zem::Base64EncodeRun;
using zem::FindCharIndex;
using zem::kRunBytes;

// Lines of 76 characters, each ended by CR LF; the output is not NUL-terminated.
int32_t zemEncodeBuffer(const char *source, char *destination, int32_t length) {
    if (source == nullptr || destination == nullptr) return 0;
    int32_t written = 0;
    for (int32_t done = 0; done < length; done += kRunBytes) {
        const int32_t run = length - done < kRunBytes ? length - done : kRunBytes;
        written += Base64EncodeRun(source + done, destination + written, run) + 2;
    }
    return written;
}

// Lines end at CR; the CRs and LFs after a line are skipped, and each line is decoded
// on its own.
int32_t zemDecodeBuffer(const char *source, char *destination, int32_t length) {
    if (source == nullptr || destination == nullptr) return 0;
    int32_t decoded = 0;
    int32_t position = 0;
    int32_t remaining = length;
    while (remaining > 0) {
        const int32_t cr = FindCharIndex(source + position, '\r', remaining);
        const int32_t lineLength = cr < 0 ? remaining : cr;
        decoded += Base64DecodeLine(source + position, destination + decoded, lineLength);
        position += lineLength;
        remaining -= lineLength;
        while (remaining > 0 && (source[position] == '\r' || source[position] == '\n')) {
            ++position;
            --remaining;
        }
    }
    return decoded;
}
