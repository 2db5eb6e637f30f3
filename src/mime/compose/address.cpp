// Address lists: finding the mailbox of the first entry, the angle-bracket check made
// before sending, and zemVerifyFormat, the syntax check offered to the application.
#include "mime/compose/address.h"

#include "codec/strings.h"
#include "config/settings.h"
#include "zem.h"

namespace zem {

namespace {

// The characters a mailbox may hold between its brackets.
bool IsMailboxChar(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
    case '.': case '-': case '_': case '/': case '@': case '$': case '&': case '\'':
        return true;
    default:
        return false;
    }
}

}  // namespace

const char *FindInFirstEntry(const char *text, char ch) {
    if (text == nullptr) return nullptr;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p == ch) return p;
        if (*p == gSettings.recipientSeparator) return nullptr;
    }
    return nullptr;
}

int32_t CheckAddressBrackets(const char *list, BracketScope scope) {
    if (list == nullptr || list[0] == '\0') return ZEM_EMPTY_ADDRESS;
    const bool firstEntry = scope == BracketScope::kFirstEntry;
    const char *open = firstEntry ? FindInFirstEntry(list, '<') : FindChar(list, '<');
    const char *close = firstEntry ? FindInFirstEntry(list, '>') : FindChar(list, '>');
    if (open == nullptr) return ZEM_MISSING_LT;
    if (close == nullptr || close < open) return ZEM_MISSING_GT;
    return 0;
}

bool HasLineBreak(const char *text) {
    if (text == nullptr) return false;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p == '\r' || *p == '\n') return true;
    }
    return false;
}

int32_t VerifyFormat(const char *address) {
    if (address == nullptr) return ZEM_NULL_POINTER;
    if (address[0] == '\0') return ZEM_EMPTY_ADDRESS;
    const char *open = FindInFirstEntry(address, '<');
    if (open == nullptr) return ZEM_MISSING_LT;
    const char *close = FindInFirstEntry(address, '>');
    if (close == nullptr || close < open) return ZEM_MISSING_GT;
    if (close == open + 1) return ZEM_NULL_POINTER;
    if (open[1] == '@' || close[-1] == '@') return ZEM_EMPTY_ADDRESS;
    int32_t atCount = 0;
    for (const char *p = open + 1; p < close; ++p) {
        if (*p == '@' && ++atCount == 2) return ZEM_TOO_MANY_AT;
        if (!IsMailboxChar(*p)) return ZEM_BAD_ADDRESS_CHAR;
    }
    return atCount == 1 ? 1 : ZEM_MISSING_AT;
}

}  // namespace zem
