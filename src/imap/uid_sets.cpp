// The UID list of a search result and the sequence sets of RFC 9051 section 9.
#include "imap/uid_sets.h"

#include "imap/imap_codes.h"

namespace zem {

namespace {

// Turns sequence sets and single UIDs into blank-separated decimal text in a caller's buffer, and
// keeps counting once the buffer is full. A set is split at its commas and colons, its numbers are
// checked, and each member is added as a range, written number by number while there is room and
// then measured by arithmetic. The UidList carries the state between calls: until `full` is set,
// `length` is also the offset of the next write, so StartUidList comes before any addition.
constexpr int32_t kUidDigits = 10;  // 4294967295

int32_t DigitCount(uint32_t value) {
    int32_t digits = 1;
    while (value >= 10) {
        value /= 10;
        ++digits;
    }
    return digits;
}

// The characters of the numbers low..high written one after another, without blanks.
int64_t DigitsBetween(uint32_t low, uint32_t high) {
    int64_t total = 0;
    // Each pass clips the range to the numbers of one digit count: 8..12 gives 2 * 1 + 3 * 2 = 8.
    // The bounds are 64-bit because 9999999999, the end of the last pass, exceeds 32 bits.
    uint64_t start = 1;
    for (int32_t digits = 1; digits <= kUidDigits; ++digits, start *= 10) {
        const uint64_t end = start * 10 - 1;
        const uint64_t from = low > start ? low : start;
        const uint64_t to = high < end ? high : end;
        if (from <= to) total += static_cast<int64_t>(to - from + 1) * digits;
    }
    return total;
}

// Writes `uid` behind the text when it fits with its blank and the NUL; true when it did.
bool Write(UidList &list, uint32_t uid) {
    const int32_t digits = DigitCount(uid);
    const int64_t blank = list.count > 0 ? 1 : 0;
    if (list.full || list.length + blank + digits + 1 > list.size) {
        list.full = true;
        return false;
    }
    char *at = list.buffer + list.length;
    if (blank != 0) *at++ = ' ';
    for (int32_t i = digits - 1; i >= 0; --i, uid /= 10) at[i] = static_cast<char>('0' + uid % 10);
    at[digits] = '\0';
    return true;
}

}  // namespace

void StartUidList(UidList &list, char *buffer, int32_t size) {
    list = UidList{};
    list.buffer = buffer;
    list.size = buffer == nullptr || size < 0 ? 0 : size;
    if (list.size > 0) buffer[0] = '\0';
}

void AddUid(UidList &list, uint32_t uid) {
    const int64_t blank = list.count > 0 ? 1 : 0;
    // Write places the number by the old length and count, so both advance only after it, whether
    // or not it fitted.
    Write(list, uid);
    list.length += blank + DigitCount(uid);
    ++list.count;
}

void AddUidRange(UidList &list, uint32_t first, uint32_t last) {
    uint32_t low = first < last ? first : last;
    const uint32_t high = first < last ? last : first;
    // Written one by one while they fit ...
    for (;;) {
        if (list.full) break;
        AddUid(list, low);
        // Tested before the increment, so a range ending at 4294967295 cannot wrap to 0 and run
        // on.
        if (low == high) return;
        ++low;
    }
    // ... and the rest counted: its digits and a blank before each.
    const uint64_t rest = static_cast<uint64_t>(high) - low + 1;
    const uint64_t blanks = list.count > 0 ? rest : rest - 1;
    list.length += DigitsBetween(low, high) + static_cast<int64_t>(blanks);
    list.count += rest;
}

bool ParseImapNumber(const char *text, int32_t length, uint64_t largest, uint64_t *value) {
    constexpr int32_t kMaxDigits = 20;
    if (length < 1 || length > kMaxDigits) return false;
    uint64_t number = 0;
    for (int32_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        // Checked before multiplying, so the value cannot overflow: with `largest` 4294967295 and
        // 429496729 read so far, a 5 passes and a 6 is refused.
        if (number > (largest - digit) / 10) return false;
        number = number * 10 + digit;
    }
    *value = number;
    return true;
}

int32_t AddUidSet(UidList &list, const char *text, int32_t length) {
    int32_t at = 0;
    // `<=` gives "1," a second, empty member, which ParseImapNumber refuses, as it does an empty
    // text.
    while (at <= length) {
        int32_t end = at;
        while (end < length && text[end] != ',') ++end;
        int32_t colon = at;
        while (colon < end && text[colon] != ':') ++colon;
        uint64_t first = 0;
        uint64_t last = 0;
        if (!ParseImapNumber(text + at, colon - at, UINT32_MAX, &first) || first == 0) return ZEM_IMAP_SYNTAX;
        last = first;
        if (colon < end && (!ParseImapNumber(text + colon + 1, end - colon - 1, UINT32_MAX, &last) || last == 0))
            return ZEM_IMAP_SYNTAX;
        AddUidRange(list, static_cast<uint32_t>(first), static_cast<uint32_t>(last));
        at = end + 1;
    }
    return 0;
}

int32_t UidListLength(const UidList &list) {
    return list.length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(list.length);
}

}  // namespace zem
