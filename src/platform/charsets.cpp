// Character set conversion into UTF-8 through glibc's iconv, for the charsets that
// RFC 2047 encoded words and RFC 2231 parameters name.
#include "platform/platform.h"

#include <cerrno>
#include <cstring>
#include <iconv.h>

namespace zem {

namespace {

// The longest charset name taken; IANA names are far shorter.
constexpr int32_t kCharsetChars = 40;

// A charset name is handed to iconv only when it holds letters, digits and "-_.:()".
bool IsCharsetName(const char *name) {
    int32_t length = 0;
    for (const char *p = name; *p; ++p, ++length) {
        char ch = *p;
        bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
                  ch == '-' || ch == '_' || ch == '.' || ch == ':' || ch == '(' || ch == ')';
        if (!ok || length >= kCharsetChars) return false;
    }
    return length > 0;
}

}  // namespace

int32_t ConvertToUtf8(const char *charset, const char *in, int32_t length, char *out, int32_t room) {
    if (charset == nullptr || in == nullptr || out == nullptr || length < 0 || room < 0) return -1;
    if (!IsCharsetName(charset)) return -1;
    iconv_t converter = iconv_open("UTF-8", charset);
    if (converter == reinterpret_cast<iconv_t>(-1)) return -1;
    char *source = const_cast<char *>(in);
    size_t sourceLeft = static_cast<size_t>(length);
    char *target = out;
    size_t targetLeft = static_cast<size_t>(room);
    size_t result = iconv(converter, &source, &sourceLeft, &target, &targetLeft);
    // A stateful charset (ISO-2022-JP) ends with its shift back to the initial state.
    if (result != static_cast<size_t>(-1)) result = iconv(converter, nullptr, nullptr, &target, &targetLeft);
    iconv_close(converter);
    if (result == static_cast<size_t>(-1) || sourceLeft != 0) return -1;
    return static_cast<int32_t>(target - out);
}

namespace {

// U+FFFD REPLACEMENT CHARACTER in UTF-8, for a byte that does not convert.
constexpr char kReplacement[] = "\xEF\xBF\xBD";
constexpr int32_t kReplacementChars = 3;

iconv_t Descriptor(const TextConverter &converter) { return static_cast<iconv_t>(converter.handle); }

// Converts from `*in` while input and room last; a byte that does not convert becomes
// U+FFFD. Stops at an incomplete character at the input's end (true) or when `out` fills.
bool ConvertRun(TextConverter &converter, char **in, size_t *inLeft, char **out, size_t *outLeft) {
    while (*inLeft > 0) {
        size_t result = iconv(Descriptor(converter), in, inLeft, out, outLeft);
        if (result != static_cast<size_t>(-1)) return false;
        if (errno == EINVAL) return true;
        if (errno != EILSEQ || *outLeft < kReplacementChars) return false;
        std::memcpy(*out, kReplacement, kReplacementChars);
        *out += kReplacementChars;
        *outLeft -= kReplacementChars;
        ++*in;
        --*inLeft;
        ++converter.replaced;
    }
    return false;
}

}  // namespace

bool OpenTextConverter(TextConverter &converter, const char *charset) {
    converter = {};
    if (charset == nullptr || !IsCharsetName(charset)) return false;
    iconv_t descriptor = iconv_open("UTF-8", charset);
    if (descriptor == reinterpret_cast<iconv_t>(-1)) return false;
    converter.handle = descriptor;
    return true;
}

int32_t ConvertText(TextConverter &converter, const char *in, int32_t length, int32_t *used, char *out,
                    int32_t room) {
    *used = 0;
    if (converter.handle == nullptr || length <= 0 || room < kConvertRoomMin) return 0;
    char *target = out;
    size_t targetLeft = static_cast<size_t>(room);
    if (converter.carried > 0) {
        // The held start of a character, completed by the first bytes of this piece. The
        // room asked for takes every character of the joined bytes.
        char joined[kCarryChars * 2];
        int32_t taken = length < kCarryChars ? length : kCarryChars;
        std::memcpy(joined, converter.carry, static_cast<size_t>(converter.carried));
        std::memcpy(joined + converter.carried, in, static_cast<size_t>(taken));
        char *source = joined;
        size_t sourceLeft = static_cast<size_t>(converter.carried + taken);
        bool incomplete = ConvertRun(converter, &source, &sourceLeft, &target, &targetLeft);
        int32_t consumed = static_cast<int32_t>(source - joined);
        if (incomplete && (consumed < converter.carried || taken == length)) {
            // The piece ended inside a character: hold it for the next.
            int32_t left = static_cast<int32_t>(sourceLeft) < kCarryChars ? static_cast<int32_t>(sourceLeft) : kCarryChars;
            std::memmove(converter.carry, source, static_cast<size_t>(left));
            converter.carried = left;
            *used = length;
            return static_cast<int32_t>(target - out);
        }
        *used = consumed > converter.carried ? consumed - converter.carried : 0;
        converter.carried = 0;
    }
    char *source = const_cast<char *>(in) + *used;
    size_t sourceLeft = static_cast<size_t>(length - *used);
    bool incomplete = ConvertRun(converter, &source, &sourceLeft, &target, &targetLeft);
    if (incomplete && sourceLeft <= static_cast<size_t>(kCarryChars)) {
        std::memcpy(converter.carry, source, sourceLeft);
        converter.carried = static_cast<int32_t>(sourceLeft);
        sourceLeft = 0;
    }
    *used = length - static_cast<int32_t>(sourceLeft);
    return static_cast<int32_t>(target - out);
}

int32_t FinishText(TextConverter &converter, char *out, int32_t room) {
    if (converter.handle == nullptr || room < kReplacementChars) return 0;
    char *target = out;
    size_t targetLeft = static_cast<size_t>(room);
    if (converter.carried > 0) {
        std::memcpy(target, kReplacement, kReplacementChars);
        target += kReplacementChars;
        targetLeft -= kReplacementChars;
        converter.replaced += converter.carried;
        converter.carried = 0;
    }
    iconv(Descriptor(converter), nullptr, nullptr, &target, &targetLeft);
    return static_cast<int32_t>(target - out);
}

void CloseTextConverter(TextConverter &converter) {
    if (converter.handle != nullptr) iconv_close(Descriptor(converter));
    converter.handle = nullptr;
    converter.carried = 0;
}

}  // namespace zem
