// The UIDs a search found (RFC 3501 section 7.2.5, RFC 4731 section 3.1), written into a
// caller's buffer as decimal numbers with a blank between them, NUL-terminated, and
// counted in the manner of snprintf: the length of the whole text is known even when the
// buffer holds only its start.
#pragma once

#include <cstdint>

namespace zem {

struct UidList {
    char *buffer = nullptr;  // the caller's, `size` bytes; null with size 0 counts only
    int32_t size = 0;
    int64_t length = 0;      // of the whole text, written or not
    uint64_t count = 0;      // UIDs added
    bool full = false;       // a number did not fit: nothing more is written
};

// Starts an empty list in `buffer` (`size` bytes; an empty text when size > 0).
void StartUidList(UidList &list, char *buffer, int32_t size);

// Adds one UID. The buffer only ever holds whole numbers: once one does not fit, no later
// one is written, though every one is counted.
void AddUid(UidList &list, uint32_t uid);

// Adds first, first + 1, ..., last (or down to last when it is smaller); the numbers the
// buffer cannot take are counted without being visited, so 1:4294967295 costs no more
// than the buffer's size.
void AddUidRange(UidList &list, uint32_t first, uint32_t last);

// Adds a sequence set as a server sends it ("1:5,7", RFC 9051 section 9: sequence-set,
// without "*"): 0, or ZEM_IMAP_SYNTAX for a text that is none (a 0, an empty member,
// a number beyond 32 bits); what came before the fault stays added.
int32_t AddUidSet(UidList &list, const char *text, int32_t length);

// The whole text's length, at most INT32_MAX.
int32_t UidListLength(const UidList &list);

// The number made of the `length` digits at `text`: true when they are 1 to 20 digits of a
// value no larger than `largest`.
bool ParseImapNumber(const char *text, int32_t length, uint64_t largest, uint64_t *value);

}  // namespace zem
