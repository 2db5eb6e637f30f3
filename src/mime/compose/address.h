// Address lists (entries separated by the recipient separator, each with a mailbox in
// angle brackets, RFC 5321 section 4.1.2) and the checks made on them before sending.
#pragma once

#include <cstdint>

namespace zem {

// The first `ch` of `text`, searched only up to the first recipient separator; null when
// the separator or the end of the text comes first (or the text is null).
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
