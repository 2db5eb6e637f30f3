// Character set conversion into UTF-8 through glibc's iconv, for the charsets that
// RFC 2047 encoded words and RFC 2231 parameters name.
#include "platform/platform.h"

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

}  // namespace zem
