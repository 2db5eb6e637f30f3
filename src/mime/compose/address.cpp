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

AddressListWalk::AddressListWalk(const char *text, char separator) : at_(text), separator_(separator) {}

bool AddressListWalk::Closes(const char *open) const {
    int32_t depth = 0;
    for (const char *p = open; *p != '\0'; ++p) {
        if (p > open && *p == '\\' && p[1] != '\0') {
            ++p;
        } else if (*open == '"') {
            if (p > open && *p == '"') return true;
        } else if (*p == '(') {
            ++depth;
        } else if (*p == ')' && --depth == 0) {
            return true;
        }
    }
    return false;
}

ListChar AddressListWalk::Next() {
    const char ch = *at_;
    if (ch == '\0') return ListChar::kText;
    ++at_;
    // A quoted pair (RFC 5322 section 3.2.1) stands for its second character.
    if ((quoted_ || depth_ > 0) && ch == '\\' && *at_ != '\0') {
        ++at_;
        return quoted_ ? ListChar::kQuoted : ListChar::kComment;
    }
    if (quoted_) {
        if (ch == '"') quoted_ = false;
        return ListChar::kQuoted;
    }
    if (depth_ > 0) {
        if (ch == '(') ++depth_;
        if (ch == ')') --depth_;
        return ListChar::kComment;
    }
    if (ch == '"' && quotesClose_) {
        quotesClose_ = Closes(at_ - 1);
        quoted_ = quotesClose_;
        if (quoted_) return ListChar::kQuoted;
    } else if (ch == '(' && commentsClose_) {
        commentsClose_ = Closes(at_ - 1);
        depth_ = commentsClose_ ? 1 : 0;
        if (depth_ > 0) return ListChar::kComment;
    }
    return ch == separator_ ? ListChar::kSeparator : ListChar::kText;
}

AddressEntry NextAddressEntry(const char *entry, char separator) {
    AddressEntry found{nullptr, nullptr, entry};
    AddressListWalk walk(entry, separator);
    while (*walk.position() != '\0') {
        const char *at = walk.position();
        const ListChar kind = walk.Next();
        if (kind == ListChar::kSeparator) return {found.open, found.close, at};
        if (kind != ListChar::kText) continue;
        if (*at == '<' && found.open == nullptr) found.open = at;
        if (*at == '>' && found.open != nullptr && found.close == nullptr) found.close = at;
    }
    found.end = walk.position();
    return found;
}

const char *FindInFirstEntry(const char *text, char ch) {
    if (text == nullptr) return nullptr;
    AddressListWalk walk(text, gSettings.recipientSeparator);
    while (*walk.position() != '\0') {
        const char *at = walk.position();
        const ListChar kind = walk.Next();
        if (kind == ListChar::kSeparator) return nullptr;
        if (kind == ListChar::kText && *at == ch) return at;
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
