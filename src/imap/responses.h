// What the responses of an IMAP server say: an interpreter fed the reader's items one by
// one (it reads no socket and keeps no response whole) fills the records of the data a
// server sends (RFC 3501 section 7, RFC 9051 section 7): the completion of a command with
// its response code, the capability record, the mailbox data of SELECT and EXAMINE, one
// LIST entry at a time, the UIDs of SEARCH and ESEARCH, and the data items of a FETCH,
// whose body section literal it frames for the caller to stream.
#pragma once

#include <cstdint>

#include "imap/capabilities.h"
#include "imap/response_reader.h"
#include "imap/uid_sets.h"

namespace zem {

constexpr int32_t kImapTextChars = 512;      // the human-readable text kept of a status response
constexpr int32_t kImapCodeArgChars = 256;   // the arguments kept of its response code
constexpr int32_t kImapFlagsChars = 512;     // a flag list kept as text ("\Seen $Label1")
constexpr int32_t kImapMailboxChars = 1024;  // a mailbox name as the server sends it
constexpr int32_t kImapSectionChars = 128;   // a body section ("BODY[HEADER]")
constexpr int32_t kImapDateChars = 32;       // "17-Jul-1996 02:44:25 -0700"

// The response codes a completion may carry (RFC 3501 section 7.1, RFC 9051 section 7.1,
// RFC 5530, RFC 4315, RFC 7162).
enum class ImapCode : uint8_t {
    kNone, kOther, kAlert, kAuthenticationFailed, kAuthorizationFailed, kExpired, kPrivacyRequired,
    kContactAdmin, kNoPerm, kInUse, kExpungeIssued, kCorruption, kServerBug, kClientBug, kCannot, kLimit,
    kOverQuota, kAlreadyExists, kNonExistent, kTryCreate, kUnavailable, kParse, kBadCharset, kCapability,
    kPermanentFlags, kReadOnly, kReadWrite, kUidValidity, kUidNext, kUnseen, kHighestModSeq, kNoModSeq,
    kAppendUid, kCopyUid, kUidNotSticky, kClosed,
};

// What a code means to a user, to be said before the server's own text; "" for a code
// that explains nothing (data such as UIDNEXT, or an unknown one).
const char *ImapCodeMeaning(ImapCode code);
// The code's name as servers send it ("TRYCREATE"); "" for kNone and kOther.
const char *ImapCodeName(ImapCode code);

// The last status response: the tagged completion, or an untagged OK, NO, BAD, PREAUTH or
// BYE.
struct ImapCompletion {
    bool tagged = false;
    char tag[kImapTagChars + 1] = {};
    ImapStatus status = ImapStatus::kNone;
    ImapCode code = ImapCode::kNone;
    char codeArgs[kImapCodeArgChars + 1] = {};  // "38505 3955" of [APPENDUID 38505 3955]
    bool codeArgsCut = false;                   // longer than kImapCodeArgChars: not to be read
    char text[kImapTextChars + 1] = {};
};

// The data of a selected mailbox (RFC 3501 section 6.3.1, RFC 9051 section 6.3.2, RFC 7162
// section 3.1.2); a value the server has not sent has its `has` bit clear.
struct MailboxStatus {
    uint32_t exists = 0;
    uint32_t recent = 0;
    uint32_t uidValidity = 0;
    uint32_t uidNext = 0;
    uint64_t highestModSeq = 0;
    bool hasExists = false;
    bool hasUidValidity = false;
    bool hasUidNext = false;
    bool hasHighestModSeq = false;
    bool noModSeq = false;  // [NOMODSEQ]: the mailbox keeps no mod-sequences
    bool readOnly = false;  // [READ-ONLY]
    char flags[kImapFlagsChars + 1] = {};           // FLAGS
    char permanentFlags[kImapFlagsChars + 1] = {};  // [PERMANENTFLAGS (...)], without the parentheses
    uint32_t expunged = 0;                          // EXPUNGE responses read
    uint32_t flagChanges = 0;                       // FETCH responses that carried FLAGS
};

// The mailbox attributes of a LIST response (RFC 3501 section 7.2.2, RFC 9051 section
// 7.3.1, RFC 5258, and the special uses of RFC 6154 section 2).
enum ImapListAttribute : uint32_t {
    kListNoInferiors = 1u << 0,
    kListNoSelect = 1u << 1,
    kListMarked = 1u << 2,
    kListUnmarked = 1u << 3,
    kListHasChildren = 1u << 4,
    kListHasNoChildren = 1u << 5,
    kListNonExistent = 1u << 6,
    kListSubscribed = 1u << 7,
    kListRemote = 1u << 8,
    kListAll = 1u << 9,
    kListArchive = 1u << 10,
    kListDrafts = 1u << 11,
    kListFlagged = 1u << 12,
    kListJunk = 1u << 13,
    kListSent = 1u << 14,
    kListTrash = 1u << 15,
    kListImportant = 1u << 16,  // RFC 8457
};

// A mailbox name as the server sent it: modified UTF-7 unless UTF8=ACCEPT is on.
struct ImapName {
    char text[kImapMailboxChars + 1] = {};
    int32_t length = 0;
    bool cut = false;  // longer than kImapMailboxChars: not to be used as a name
};

struct ListEntry {
    uint32_t attributes = 0;  // ImapListAttribute bits
    char delimiter = 0;       // the hierarchy delimiter; 0 for NIL (a flat name space)
    ImapName name;
};

// The counts of a STATUS response (RFC 3501 section 7.2.4, RFC 9051 section 7.3.4, RFC 7162
// section 3.1.4): of any mailbox, selected or not.
struct MailboxCounts {
    ImapName name;
    uint32_t messages = 0;
    uint32_t recent = 0;
    uint32_t uidNext = 0;
    uint32_t uidValidity = 0;
    uint32_t unseen = 0;
    uint64_t highestModSeq = 0;
    bool hasMessages = false;
    bool hasRecent = false;
    bool hasUidNext = false;
    bool hasUidValidity = false;
    bool hasUnseen = false;
    bool hasHighestModSeq = false;
};

// The data items of one FETCH response (RFC 3501 section 7.4.2, RFC 9051 section 7.5.2).
struct FetchData {
    uint32_t sequence = 0;
    uint32_t uid = 0;
    uint64_t size = 0;  // RFC822.SIZE
    bool hasUid = false;
    bool hasSize = false;
    bool hasFlags = false;
    bool hasDate = false;
    char flags[kImapFlagsChars + 1] = {};
    char internalDate[kImapDateChars + 1] = {};
    char section[kImapSectionChars + 1] = {};  // of the body section streamed or last streamed
    uint64_t bodySize = 0;                     // its literal's size
    uint64_t bodyReceived = 0;                 // its bytes handed on so far
    bool bodyNil = false;                      // the section came as NIL
};

// What an item meant, for the caller that acts on it.
enum class ImapMeaning : uint8_t {
    kNothing,      // noted in the records, or of no interest
    kBodyStart,    // a body section's literal begins: FetchData's section and bodySize
    kBodyBytes,    // a piece of it: the item's text and length
    kBodyEnd,      // its last byte has come
    kBodyText,     // a body section sent as a quoted string: the item's text, whole
    kListed,       // a LIST or LSUB response is complete: the ListEntry
    kFetched,      // a FETCH response is complete: the FetchData
    kCounted,      // a STATUS response is complete: the MailboxCounts
    kCompleted,    // a tagged response is complete: the ImapCompletion
    kBye,          // an untagged BYE is complete
    kContinue,     // a continuation request is complete: its text in the ImapCompletion
    kUnreadable,   // the response broke the syntax of its kind (a bad number, a bad set)
};

// The interpreter's records and its place within the response being read.
struct ImapInterpreter {
    ImapCapabilities capabilities;
    MailboxStatus mailbox;
    ListEntry list;
    FetchData fetch;
    MailboxCounts counts;
    ImapCompletion completion;
    UidList *uids = nullptr;          // where SEARCH and ESEARCH results go, when set
    bool utf8Enabled = false;         // ENABLED UTF8=ACCEPT (RFC 6855 section 3)
    uint32_t existsSeen = 0;          // EXISTS responses read (IDLE waits for them)
    // Within the response:
    uint8_t shape = 0;                // which response this is
    uint8_t slot = 0;                 // what the next item of it is
    bool broken = false;              // a part of it was unreadable
    uint32_t number = 0;              // the number that opened "* n EXISTS" and the like
    char pending[kImapWordChars + 1] = {};  // the ESEARCH return item or FETCH item name
};

// The numbers of an [APPENDUID uidvalidity uid] code (RFC 4315 section 3): true with
// them, false for a completion of no such code or of a malformed one.
bool ReadAppendUid(const ImapCompletion &completion, uint32_t *uidValidity, uint32_t *uid);

// The numbers of a [COPYUID uidvalidity source-set destination-set] code (RFC 4315 section
// 3; RFC 6851 section 4.3 for MOVE, where it may come in an untagged OK): 0 with the
// UIDVALIDITY of the destination and both sets added to the lists in the order sent (each
// range low to high), so the n-th source UID went to the n-th destination UID;
// ZEM_IMAP_SYNTAX for none, a malformed one or sets of unequal size, ZEM_IMAP_LIMIT for
// one longer than the completion keeps.
int32_t ReadCopyUid(const ImapCompletion &completion, uint32_t *uidValidity, UidList &source, UidList &destination);

// Readies the interpreter for a new connection (the records forgotten, `uids` kept).
void StartImapInterpreter(ImapInterpreter &interpreter);

// Takes one item of the reader (`reader` is the reader that gave it, for the response's
// kind and tag) into the records; what it meant.
ImapMeaning InterpretImapItem(ImapInterpreter &interpreter, const ImapReader &reader, const ImapItem &item);

}  // namespace zem
