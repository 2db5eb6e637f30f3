// The library's string primitives over NUL-terminated 8-bit text. Callers depend on the
// exact edge rules (NUL placement, compare-then-stop, 0 results), so nothing here is
// mapped onto the C library.
#include "codec/strings.h"

namespace zem {

namespace {

// Only the 26 ASCII lower-case letters fold; bytes of 128 and above never do.
char FoldUpper(char ch) {
    // Upper and lower case lie 32 apart in ASCII, so 'a' (97) becomes 'A' (65).
    return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 32) : ch;
}

// An invalid character gives the same 0 as '0', so ParseHex cannot report bad input: "G1" reads as
// 1.
int32_t HexDigitValue(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    return 0;
}

bool IsPathSeparator(char ch) {
    return ch == '/' || ch == '\\' || ch == ':';
}

}  // namespace

int32_t StringLength(const char *text) {
    if (text == nullptr) return 0;
    int32_t length = 0;
    while (text[length] != '\0') ++length;
    return length;
}

int32_t CopyString(char *destination, const char *source, int32_t bound) {
    if (destination == nullptr || source == nullptr) return 0;
    for (int32_t i = 0; i < bound; ++i) {
        destination[i] = source[i];
        // The NUL is already copied at this point, so the early return leaves a terminated copy.
        if (source[i] == '\0') return i;
    }
    // Reached when no NUL came within the bound. A negative bound is raised to 0, or the NUL would
    // land before the buffer. With bound 3, "abcdef" becomes "abc" with its NUL at index 3.
    const int32_t end = bound > 0 ? bound : 0;
    destination[end] = '\0';
    return end;
}

char *CopyCount(char *destination, const char *source, int32_t count) {
    if (destination == nullptr) return nullptr;
    int32_t i = 0;
    // With a null source i stays 0, so the result is an empty string and the returned pointer is
    // destination itself. In either case it points at the NUL, where a further copy can continue.
    if (source != nullptr) {
        for (; i < count; ++i) destination[i] = source[i];
    }
    destination[i] = '\0';
    return destination + i;
}

void AppendString(char *destination, const char *source, int32_t bound) {
    if (destination == nullptr || source == nullptr) return;
    // The bound limits the appended part alone, not the total length.
    CopyString(destination + StringLength(destination), source, bound);
}

char *FindChar(const char *text, char ch) {
    if (text == nullptr) return nullptr;
    for (const char *p = text;; ++p) {
        if (*p == ch) return const_cast<char *>(p);
        if (*p == '\0') return nullptr;
    }
}

int32_t FindCharIndex(const char *text, char ch, int32_t bound) {
    if (text == nullptr) return -1;
    for (int32_t i = 0; i < bound; ++i) {
        if (text[i] == ch) return i;
        if (text[i] == '\0') return -1;
    }
    return -1;
}

int32_t CompareNoCase(const char *a, const char *b, int32_t count) {
    if (count == 0 || a == nullptr || b == nullptr) return 0;
    for (int32_t i = 0; i < count; ++i) {
        // If just one text ends here, the next test sees NUL against another character and returns
        // 0, so neither text is read past its end.
        if (a[i] == '\0' && b[i] == '\0') return 1;
        if (FoldUpper(a[i]) != FoldUpper(b[i])) return 0;
    }
    return 1;
}

char *FindNoCase(const char *text, const char *needle) {
    if (text == nullptr || needle == nullptr) return nullptr;
    const int32_t textLength = StringLength(text);
    const int32_t needleLength = StringLength(needle);
    if (textLength < needleLength) return nullptr;
    // Must be answered here, because CompareNoCase returns 0 for a count of 0.
    if (needleLength == 0) return const_cast<char *>(text);
    // The last start leaves exactly needleLength characters: 5 characters and a needle of 2 try
    // starts 0 to 3.
    for (int32_t start = 0; start <= textLength - needleLength; ++start) {
        if (CompareNoCase(text + start, needle, needleLength) == 1) {
            return const_cast<char *>(text + start);
        }
    }
    return nullptr;
}

int32_t ParseHex(const char *text, int32_t count) {
    if (text == nullptr) return 0;
    // Unsigned, so that more than eight digits wrap instead of overflowing.
    uint32_t value = 0;
    // Does not stop at a NUL, so the text must hold count readable bytes. "1F" gives 1, then 1 *
    // 16 + 15 = 31.
    for (int32_t i = 0; i < count; ++i) {
        value = value * 16 + static_cast<uint32_t>(HexDigitValue(text[i]));
    }
    return static_cast<int32_t>(value);
}

int32_t CopyLine(const char *source, char *destination, int32_t size) {
    if (source == nullptr || destination == nullptr) return 0;
    // Stopping at size - 2 keeps a place for the NUL behind a line feed. With size 4, "ab\n" fits
    // and returns 3, while "abc" returns 0 because its NUL is never reached.
    for (int32_t i = 0; i < size - 1; ++i) {
        destination[i] = source[i];
        if (source[i] == '\n') {
            destination[i + 1] = '\0';
            return i + 1;
        }
        if (source[i] == '\0') return i;
    }
    return 0;
}

const char *StripPath(const char *text) {
    if (text == nullptr) return nullptr;
    // Scans backwards, so the last separator wins; a text ending in one yields the empty string at
    // its NUL.
    for (int32_t i = StringLength(text) - 1; i >= 1; --i) {
        if (IsPathSeparator(text[i])) return text + i + 1;
    }
    return text;
}

char *StripPath(char *text) {
    // The cast selects the const overload; without it this function would call itself.
    return const_cast<char *>(StripPath(static_cast<const char *>(text)));
}

int32_t ParseDecimal(const char *text) {
    constexpr int32_t kMaxDigits = 10;
    constexpr int64_t kCap = 2147483647;
    if (text == nullptr) return 0;
    int64_t value = 0;
    // Ten digits always fit in 64 bits, so the cap can wait until after the loop. Further digits
    // are ignored: "12345678901" gives 1234567890. A sign or leading space gives 0.
    for (int32_t i = 0; i < kMaxDigits && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
    }
    return static_cast<int32_t>(value > kCap ? kCap : value);
}

}  // namespace zem
