// The command tags of one IMAP connection (RFC 3501 section 2.2.1).
#include "imap/tags.h"

namespace zem {

namespace {

constexpr int32_t kTagDigits = 4;  // at least, zero-padded

}  // namespace

int32_t NextImapTag(ImapTags &tags, char *tag) {
    if (tags.issued == UINT32_MAX) tags.issued = 0;
    uint32_t count = ++tags.issued;
    char digits[kImapTagRoom];
    int32_t length = 0;
    while (count > 0 || length < kTagDigits) {
        digits[length++] = static_cast<char>('0' + count % 10);
        count /= 10;
    }
    tag[0] = 'A';
    for (int32_t i = 0; i < length; ++i) tag[1 + i] = digits[length - 1 - i];
    tag[1 + length] = '\0';
    return 1 + length;
}

}  // namespace zem
