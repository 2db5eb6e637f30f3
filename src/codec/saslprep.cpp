// SASLprep over libidn's stringprep: the UTF-8 is decoded and encoded here, strictly, into
// buffers that are wiped after use (the text is usually a password).
#include "codec/saslprep.h"

#include <stringprep.h>

#include "codec/md5.h"
#include "codec/strings.h"

namespace zem {

namespace {

// One well-formed UTF-8 sequence at `text` (RFC 3629 section 4: no overlong forms, no
// surrogates, nothing above U+10FFFF): its code point into `point` and its length, or 0.
int32_t DecodeUtf8(const unsigned char *text, uint32_t &point) {
    const unsigned char lead = text[0];
    int32_t length = 0;
    uint32_t lowest = 0;
    if (lead < 0x80) {
        point = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, lowest = 0x80, point = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, lowest = 0x800, point = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, lowest = 0x10000, point = lead & 0x07u;
    } else {
        return 0;
    }
    for (int32_t i = 1; i < length; ++i) {
        if ((text[i] & 0xC0) != 0x80) return 0;  // also stops at the NUL
        point = point << 6 | (text[i] & 0x3Fu);
    }
    if (point < lowest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return 0;
    return length;
}

// The UTF-8 of `point` appended at `length`; the new length, or -1 when `size` - 1 bytes
// would not hold it.
int32_t EncodeUtf8(uint32_t point, char *out, int32_t size, int32_t length) {
    unsigned char bytes[4];
    int32_t count = 0;
    if (point < 0x80) {
        bytes[count++] = static_cast<unsigned char>(point);
    } else if (point < 0x800) {
        bytes[count++] = static_cast<unsigned char>(0xC0 | point >> 6);
        bytes[count++] = static_cast<unsigned char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        bytes[count++] = static_cast<unsigned char>(0xE0 | point >> 12);
        bytes[count++] = static_cast<unsigned char>(0x80 | (point >> 6 & 0x3F));
        bytes[count++] = static_cast<unsigned char>(0x80 | (point & 0x3F));
    } else {
        bytes[count++] = static_cast<unsigned char>(0xF0 | point >> 18);
        bytes[count++] = static_cast<unsigned char>(0x80 | (point >> 12 & 0x3F));
        bytes[count++] = static_cast<unsigned char>(0x80 | (point >> 6 & 0x3F));
        bytes[count++] = static_cast<unsigned char>(0x80 | (point & 0x3F));
    }
    if (length + count >= size) return -1;
    for (int32_t i = 0; i < count; ++i) out[length++] = static_cast<char>(bytes[i]);
    return length;
}

bool IsPrintableAscii(const char *text) {
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < 0x20 || *p > 0x7E) return false;
    }
    return true;
}

int32_t Failure(int rc) {
    switch (rc) {
    case STRINGPREP_CONTAINS_UNASSIGNED:
        return kSaslPrepUnassigned;
    case STRINGPREP_CONTAINS_PROHIBITED:
    case STRINGPREP_BIDI_BOTH_L_AND_RAL:
    case STRINGPREP_BIDI_LEADTRAIL_NOT_RAL:
    case STRINGPREP_BIDI_CONTAINS_PROHIBITED:
        return kSaslPrepProhibited;
    case STRINGPREP_TOO_SMALL_BUFFER:
        return kSaslPrepTooLong;
    default:
        return kSaslPrepFailed;
    }
}

// Decodes, prepares and encodes through `points`; the prepared length or a code.
int32_t Prepare(const char *text, SaslPrepUse use, uint32_t *points, char *out, int32_t size) {
    size_t count = 0;
    for (const auto *p = reinterpret_cast<const unsigned char *>(text); *p != 0;) {
        // One place stays free: stringprep_4i reads the count, not a terminator, but the
        // longest result must still fit.
        if (count + 1 >= static_cast<size_t>(kSaslPrepCodePoints)) return kSaslPrepTooLong;
        const int32_t length = DecodeUtf8(p, points[count]);
        if (length == 0) return kSaslPrepNotUtf8;
        p += length;
        ++count;
    }
    const auto flags = static_cast<Stringprep_profile_flags>(use == SaslPrepUse::kStored ? STRINGPREP_NO_UNASSIGNED : 0);
    const int rc = stringprep_4i(points, &count, kSaslPrepCodePoints, flags, stringprep_saslprep);
    if (rc != STRINGPREP_OK) return Failure(rc);
    int32_t length = 0;
    for (size_t i = 0; i < count && length >= 0; ++i) length = EncodeUtf8(points[i], out, size, length);
    if (length < 0) return kSaslPrepTooLong;
    out[length] = '\0';
    return length;
}

}  // namespace

int32_t SaslPrep(const char *text, SaslPrepUse use, char *out, int32_t size) {
    if (out == nullptr || size <= 0) return kSaslPrepTooLong;
    out[0] = '\0';
    if (text == nullptr) return 0;
    if (IsPrintableAscii(text)) {
        const int32_t length = StringLength(text);
        if (length >= size) return kSaslPrepTooLong;
        return CopyString(out, text, length);
    }
    uint32_t points[kSaslPrepCodePoints];
    const int32_t result = Prepare(text, use, points, out, size);
    WipeMemory(points, sizeof points);
    if (result < 0) WipeMemory(out, size);
    return result;
}

}  // namespace zem
