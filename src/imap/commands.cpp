// Building IMAP command arguments (RFC 3501 sections 4.1 to 4.3 and 9, RFC 9051 section 4,
// RFC 7888 for the non-synchronizing literals).
#include "imap/commands.h"

#include "codec/strings.h"
#include "imap/imap_codes.h"
#include "imap/mailbox_names.h"

namespace zem {

namespace {

// RFC 3501 section 9: ASTRING-CHAR = ATOM-CHAR / resp-specials, where ATOM-CHAR is any
// CHAR except atom-specials: "(" ")" "{" SP CTL list-wildcards quoted-specials.
bool IsAstringChar(unsigned char ch) {
    if (ch <= 0x20 || ch >= 0x7f) return false;
    return ch != '(' && ch != ')' && ch != '{' && ch != '%' && ch != '*' && ch != '"' && ch != '\\';
}

// RFC 3501 section 9: ATOM-CHAR, an ASTRING-CHAR but ']' (resp-specials).
bool IsAtomChar(unsigned char ch) { return IsAstringChar(ch) && ch != ']'; }

bool Fits(const ImapLine &line, int64_t more) { return line.length + more < line.size; }

void Put(ImapLine &line, char ch) { line.text[line.length++] = ch; }

void Terminate(ImapLine &line) { line.text[line.length] = '\0'; }

// NIL is a word of its own (RFC 3501 section 9: nil), so the string "NIL" is quoted.
bool IsNil(const char *text, int32_t length) { return length == 3 && CompareNoCase(text, "NIL", 3) == 1; }

}  // namespace

int32_t AppendImapText(ImapLine &line, const char *text) {
    const int32_t length = StringLength(text);
    if (!Fits(line, length)) return ZEM_IMAP_LIMIT;
    for (int32_t i = 0; i < length; ++i) Put(line, text[i]);
    Terminate(line);
    return 0;
}

int32_t AppendImapString(ImapLine &line, const char *text, int32_t length, bool utf8) {
    bool atom = length > 0 && !IsNil(text, length);
    bool eightBit = false;
    int64_t escapes = 0;
    for (int32_t i = 0; i < length; ++i) {
        const unsigned char ch = static_cast<unsigned char>(text[i]);
        if (ch == '\r' || ch == '\n' || ch == '\0') return ZEM_IMAP_BAD_ARGUMENT;
        if (ch >= 0x80) eightBit = true;
        if (ch == '"' || ch == '\\') ++escapes;
        if (!IsAstringChar(ch)) atom = false;
    }
    if (eightBit && !utf8) return kImapLiteralNeeded;
    if (atom) {
        if (!Fits(line, length)) return ZEM_IMAP_LIMIT;
        for (int32_t i = 0; i < length; ++i) Put(line, text[i]);
        Terminate(line);
        return 0;
    }
    if (!Fits(line, int64_t{length} + escapes + 2)) return ZEM_IMAP_LIMIT;
    Put(line, '"');
    for (int32_t i = 0; i < length; ++i) {
        if (text[i] == '"' || text[i] == '\\') Put(line, '\\');
        Put(line, text[i]);
    }
    Put(line, '"');
    Terminate(line);
    return 0;
}

int32_t AppendImapLiteralHead(ImapLine &line, uint64_t size, const ImapCapabilities &capabilities,
                              bool *nonSynchronizing) {
    constexpr int32_t kHeadChars = 24;  // "{" 20 digits "+}"
    const bool plus = capabilities.literalPlus || (capabilities.literalMinus && size <= kLiteralMinusMax);
    char digits[kHeadChars];
    int32_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + size % 10);
        size /= 10;
    } while (size > 0);
    if (!Fits(line, count + (plus ? 3 : 2))) return ZEM_IMAP_LIMIT;
    Put(line, '{');
    while (count > 0) Put(line, digits[--count]);
    if (plus) Put(line, '+');
    Put(line, '}');
    Terminate(line);
    *nonSynchronizing = plus;
    return 0;
}

int32_t AppendImapFlags(ImapLine &line, const char *flags) {
    const int32_t length = StringLength(flags);
    bool wordStart = true;
    for (int32_t i = 0; i < length; ++i) {
        const unsigned char ch = static_cast<unsigned char>(flags[i]);
        if (ch == ' ') {
            wordStart = true;
            continue;
        }
        // A system flag's backslash opens its word, and an atom must follow it.
        const bool backslash = ch == '\\' && wordStart && i + 1 < length &&
                               IsAtomChar(static_cast<unsigned char>(flags[i + 1]));
        if (!backslash && !IsAtomChar(ch)) return ZEM_IMAP_BAD_ARGUMENT;
        wordStart = false;
    }
    if (!Fits(line, int64_t{length} + 2)) return ZEM_IMAP_LIMIT;
    Put(line, '(');
    // Blanks between the flags, one each.
    bool pendingBlank = false;
    const int32_t open = line.length;
    for (int32_t i = 0; i < length; ++i) {
        if (flags[i] == ' ') {
            pendingBlank = line.length > open;
            continue;
        }
        if (pendingBlank) Put(line, ' ');
        pendingBlank = false;
        Put(line, flags[i]);
    }
    Put(line, ')');
    Terminate(line);
    return 0;
}

int32_t AppendImapCriteria(ImapLine &line, const char *criteria, bool utf8) {
    const int32_t length = StringLength(criteria);
    int32_t end = length;
    while (end > 0 && criteria[end - 1] == ' ') --end;
    if (end == 0) return ZEM_IMAP_BAD_ARGUMENT;
    for (int32_t i = 0; i < length; ++i) {
        const unsigned char ch = static_cast<unsigned char>(criteria[i]);
        if (ch == '\r' || ch == '\n' || (ch >= 0x80 && !utf8)) return ZEM_IMAP_BAD_ARGUMENT;
    }
    // RFC 3501 section 4.3: "{n}" (or "{n+}") before the line end announces a literal.
    if (criteria[end - 1] == '}') {
        int32_t at = end - 2;
        if (at >= 0 && criteria[at] == '+') --at;
        const int32_t digitsEnd = at;
        while (at >= 0 && criteria[at] >= '0' && criteria[at] <= '9') --at;
        if (at >= 0 && criteria[at] == '{' && at < digitsEnd) return ZEM_IMAP_BAD_ARGUMENT;
    }
    return AppendImapText(line, criteria);
}

int32_t AppendImapMailbox(ImapLine &line, const char *name, int32_t length, bool utf8) {
    // A line break is refused as in any argument, though modified UTF-7 could carry it.
    for (int32_t i = 0; i < length; ++i)
        if (name[i] == '\r' || name[i] == '\n' || name[i] == '\0') return ZEM_IMAP_BAD_ARGUMENT;
    // Encoding checks the UTF-8 in either form.
    char encoded[kImapLineChars];
    const int32_t rc = EncodeMailboxName(name, length, encoded, kImapLineChars);
    if (rc < 0) return rc;
    return utf8 ? AppendImapString(line, name, length, true) : AppendImapString(line, encoded, rc, false);
}

}  // namespace zem
