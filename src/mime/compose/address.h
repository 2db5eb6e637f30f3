// Address lists (entries separated by the recipient separator, each with a mailbox in
// angle brackets, RFC 5321 section 4.1.2) and the checks made on them before sending.
#pragma once

#include <cstdint>

namespace zem {

// What a character of an address list is to the list (RFC 5322 sections 3.2.2, 3.2.4, 3.4).
enum class ListChar : uint8_t {
    kText,       // outside quoted strings and comments
    kQuoted,     // a quoted string's, its quotes and quoted pairs included
    kComment,    // a comment's, its parentheses included
    kSeparator,  // the recipient separator that ends an entry
};

// Walks an address list a character at a time: a separator inside a quoted string (with
// its backslash-quoted pairs) or a comment separates nothing. A quote or a '(' that is
// never closed is ordinary text, as it was before quoting was honoured. Each character
// is looked at a bounded number of times (twice at most), whatever the list holds.
class AddressListWalk {
public:
    AddressListWalk(const char *text, char separator);
    // The character at `position()`; at the list's NUL, kText and no move.
    ListChar Next();
    const char *position() const { return at_; }

private:
    bool Closes(const char *open) const;  // a quote or '(' at `open` has its closing match
    const char *at_;
    char separator_;
    int32_t depth_ = 0;         // comments open around the position
    bool quoted_ = false;       // inside a quoted string
    bool quotesClose_ = true;   // false once a quote was found unclosed: none after it closes
    bool commentsClose_ = true; // false once a '(' was found unclosed
};

// One entry of an address list.
struct AddressEntry {
    const char *open;   // its first '<' outside quoted strings and comments, or null
    const char *close;  // the first such '>' after `open`, or null
    const char *end;    // the separator that ends it, or the list's NUL
};
// The entry that begins at `entry` (not null), walked by AddressListWalk: the one rule by
// which every address list is split, for the envelope and for the header alike.
AddressEntry NextAddressEntry(const char *entry, char separator);

// The first `ch` of `text` outside quoted strings and comments, searched only up to the
// first recipient separator; null when the separator or the end of the text comes first
// (or the text is null).
const char *FindInFirstEntry(const char *text, char ch);

enum class BracketScope {
    kFirstEntry,   // only the first entry of the list (the recipient lists)
    kWholeString,  // the whole text (the sender)
};

// 0 when the list (or its first entry) has a '<' and a '>' after it; ZEM_EMPTY_ADDRESS
// for a null or empty list; ZEM_MISSING_GT when the '>' is absent or lies before the
// '<'; ZEM_MISSING_LT without a '<' (the caller then closes the connection).
int32_t CheckAddressBrackets(const char *list, BracketScope scope);

// True when the text holds a carriage return or a line feed (null: false).
bool HasLineBreak(const char *text);

// zemVerifyFormat: 1 for one mailbox in angle brackets with one '@', else the code of
// the first fault found.
int32_t VerifyFormat(const char *address);

}  // namespace zem
