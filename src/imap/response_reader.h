// The IMAP response reader (RFC 3501 section 7 and 9, RFC 9051 section 7 and 9): fed the
// bytes a server sends, in pieces of any size, it hands back the items of each response
// one by one: where a response begins (tagged, untagged or a continuation request), its
// status and response code, its atoms, strings, NILs and lists, and the bytes of each
// literal as pieces of the input, so a literal of any size is never held whole. It reads
// no socket and keeps no more than one word of a response.
#pragma once

#include <cstdint>

namespace zem {

constexpr int32_t kImapTagChars = 32;      // a tag a server echoes is one of ours (A0001...)
constexpr int32_t kImapWordChars = 1024;   // an atom, a quoted string or the text kept whole
constexpr int32_t kImapCodeChars = 4096;   // the arguments of a response code ([CAPABILITY ...])
constexpr int32_t kImapMaxDepth = 32;      // parenthesised lists within each other
// The largest literal taken (RFC 9051 section 4.3: number64); a bigger one is refused
// rather than counted past what the counters hold.
constexpr uint64_t kImapMaxLiteral = uint64_t{1} << 53;

enum class ImapKind : uint8_t { kNone, kTagged, kUntagged, kContinuation };

// The status of a status response (RFC 3501 section 7.1).
enum class ImapStatus : uint8_t { kNone, kOk, kNo, kBad, kPreauth, kBye };

enum class ImapItemKind : uint8_t {
    kStart,         // a response begins: its kind and tag are in the reader
    kStatus,        // OK, NO, BAD, PREAUTH or BYE: a response code and the text follow
    kCode,          // "[NAME args]": text and length the name, args and argsLength the rest
    kText,          // the human-readable text of a status response or continuation request
    kAtom,          // an atom (numbers too, and "BODY[HEADER]<0>" with its section)
    kQuoted,        // a quoted string, its escapes undone
    kNil,           // NIL
    kListOpen,      // "("
    kListClose,     // ")"
    kLiteralStart,  // "{n}" or "{n+}" (or "~{n}", RFC 3516) and its line end: literalSize
    kLiteralBytes,  // a piece of a literal: text and length point into the input fed
    kLiteralEnd,    // the literal's last byte has come
    kEnd,           // the line end that closes the response
};

struct ImapItem {
    ImapItemKind kind = ImapItemKind::kEnd;
    ImapStatus status = ImapStatus::kNone;  // kStatus
    const char *text = nullptr;             // NUL-terminated but for kLiteralBytes
    int32_t length = 0;
    bool cut = false;                       // the word was longer than its bound: its start only
    const char *args = nullptr;             // kCode
    int32_t argsLength = 0;
    uint64_t literalSize = 0;               // kLiteralStart
    int32_t depth = 0;                      // lists open around the item
};

// The reader's own fields; only the functions below touch them.
struct ImapReader {
    uint8_t phase = 0;                      // where in a response the next byte falls
    uint8_t wordPhase = 0;                  // within the word being read (a literal's digits)
    int32_t failure = 0;                    // once set, every later call returns it
    ImapKind kind = ImapKind::kNone;        // of the response being read
    char tag[kImapTagChars + 1] = {};       // of a tagged response
    int32_t tagLength = 0;
    ImapStatus status = ImapStatus::kNone;  // of a status response
    int32_t depth = 0;                      // lists open
    int32_t bracket = 0;                    // open '[' within an atom ("BODY[HEADER.FIELDS (TO)]")
    bool firstWord = false;                 // the word may be the status of an untagged response
    bool cut = false;
    char word[kImapWordChars + 1] = {};
    int32_t wordLength = 0;
    char args[kImapCodeChars + 1] = {};
    int32_t argsLength = 0;
    bool argsCut = false;
    uint64_t literalSize = 0;
    uint64_t literalLeft = 0;
};

// Makes the reader ready for a server's first byte (a new connection).
void StartImapReader(ImapReader &reader);

// Reads the next item from the `length` bytes at `input` and adds the bytes it took to
// `*used`. Returns 1 with `item` set (its texts are the reader's, or for literal bytes the
// input's, until the next call), 0 when the input is all taken and no item is complete
// (feed more), or a negative code: ZEM_IMAP_SYNTAX for a response against the formal
// syntax (RFC 3501 section 9), ZEM_IMAP_LIMIT for nesting beyond kImapMaxDepth or a
// literal beyond kImapMaxLiteral; after a failure every call returns it again.
int32_t ReadImapItem(ImapReader &reader, const char *input, int32_t length, int32_t *used, ImapItem &item);

}  // namespace zem
