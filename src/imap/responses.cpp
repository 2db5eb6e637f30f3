// The interpreter of IMAP responses (RFC 3501 section 7, RFC 9051 section 7; LIST
// extensions RFC 5258 and RFC 6154, ESEARCH RFC 4731, CONDSTORE RFC 7162, ENABLE RFC 5161).
#include "imap/responses.h"

#include "codec/strings.h"
#include "imap/imap_codes.h"

namespace zem {

namespace {

// Which response is being read, chosen by its first word, or by its second where a number comes
// first. ReadData sends each item by it, and EndResponse reads it to decide what the finished
// response meant.
enum Shape : uint8_t {
    kShapeNone,        // not known yet, or of no interest
    kShapeStatus,      // OK, NO, BAD, PREAUTH, BYE
    kShapeContinue,    // "+"
    kShapeNumbered,    // "* n": EXISTS, RECENT, EXPUNGE or FETCH follows
    kShapeCapability,
    kShapeFlags,
    kShapeList,
    kShapeSearch,
    kShapeEsearch,
    kShapeFetch,
    kShapeEnabled,
    kShapeCounts,      // STATUS
};

// The slots of a LIST response: "(" attributes ")" delimiter name [extended data].
enum ListSlot : uint8_t { kListOpen, kListAttributes, kListDelimiter, kListName, kListNameLiteral, kListRest };
// The slots of a FETCH response: "(" name value name value ... ")".
enum FetchSlot : uint8_t { kFetchOpen, kFetchName, kFetchValue, kFetchListValue, kFetchBody, kFetchRest };
// The slots of a STATUS response: mailbox "(" name value ... ")".
enum CountsSlot : uint8_t { kCountsName, kCountsNameLiteral, kCountsOpen, kCountsItem, kCountsValue, kCountsRest };

// The meaning is a phrase for the user. It is empty for the codes that carry data or state rather
// than a reason.
struct CodeName {
    const char *name;
    ImapCode code;
    const char *meaning;
};

// Searched in both directions: NoteCode goes from name to code, ImapCodeName and ImapCodeMeaning
// from code to name or phrase. A name that is not here becomes kOther, for which both of those
// return an empty string.
constexpr CodeName kCodes[] = {
    {"ALERT", ImapCode::kAlert, "the server has a message for the user"},
    {"AUTHENTICATIONFAILED", ImapCode::kAuthenticationFailed, "the user name or the password was not accepted"},
    {"AUTHORIZATIONFAILED", ImapCode::kAuthorizationFailed, "the user may not use this identity"},
    {"EXPIRED", ImapCode::kExpired, "the password or the account has expired"},
    {"PRIVACYREQUIRED", ImapCode::kPrivacyRequired, "the server asks for an encrypted connection"},
    {"CONTACTADMIN", ImapCode::kContactAdmin, "the server asks the user to contact its administrator"},
    {"NOPERM", ImapCode::kNoPerm, "the user has no permission for this"},
    {"INUSE", ImapCode::kInUse, "the mailbox is in use by another session"},
    {"EXPUNGEISSUED", ImapCode::kExpungeIssued, "another session removed messages meanwhile"},
    {"CORRUPTION", ImapCode::kCorruption, "the server found its mailbox data damaged"},
    {"SERVERBUG", ImapCode::kServerBug, "the server failed of itself"},
    {"CLIENTBUG", ImapCode::kClientBug, "the server judged the command wrong"},
    {"CANNOT", ImapCode::kCannot, "the server cannot do this"},
    {"LIMIT", ImapCode::kLimit, "a limit of the server was reached"},
    {"OVERQUOTA", ImapCode::kOverQuota, "the user's storage quota is used up"},
    {"ALREADYEXISTS", ImapCode::kAlreadyExists, "the mailbox already exists"},
    {"NONEXISTENT", ImapCode::kNonExistent, "the mailbox does not exist"},
    {"TRYCREATE", ImapCode::kTryCreate, "the target mailbox does not exist"},
    {"UNAVAILABLE", ImapCode::kUnavailable, "the server is unavailable for now"},
    {"PARSE", ImapCode::kParse, "the server could not read a message's header"},
    {"BADCHARSET", ImapCode::kBadCharset, "the server does not know the search's charset"},
    {"CAPABILITY", ImapCode::kCapability, ""},
    {"PERMANENTFLAGS", ImapCode::kPermanentFlags, ""},
    {"READ-ONLY", ImapCode::kReadOnly, ""},
    {"READ-WRITE", ImapCode::kReadWrite, ""},
    {"UIDVALIDITY", ImapCode::kUidValidity, ""},
    {"UIDNEXT", ImapCode::kUidNext, ""},
    {"UNSEEN", ImapCode::kUnseen, ""},
    {"HIGHESTMODSEQ", ImapCode::kHighestModSeq, ""},
    {"NOMODSEQ", ImapCode::kNoModSeq, ""},
    {"APPENDUID", ImapCode::kAppendUid, ""},
    {"COPYUID", ImapCode::kCopyUid, ""},
    {"UIDNOTSTICKY", ImapCode::kUidNotSticky, ""},
    {"CLOSED", ImapCode::kClosed, ""},
};

struct AttributeName {
    const char *name;
    uint32_t bit;
};

// The backslash is part of each name, as it is on the wire. ReadList ORs the bits together and
// passes over an attribute that is not listed here.
constexpr AttributeName kAttributes[] = {
    {"\\Noinferiors", kListNoInferiors}, {"\\Noselect", kListNoSelect},       {"\\Marked", kListMarked},
    {"\\Unmarked", kListUnmarked},       {"\\HasChildren", kListHasChildren}, {"\\HasNoChildren", kListHasNoChildren},
    {"\\NonExistent", kListNonExistent}, {"\\Subscribed", kListSubscribed},   {"\\Remote", kListRemote},
    {"\\All", kListAll},                 {"\\Archive", kListArchive},         {"\\Drafts", kListDrafts},
    {"\\Flagged", kListFlagged},         {"\\Junk", kListJunk},               {"\\Sent", kListSent},
    {"\\Trash", kListTrash},             {"\\Important", kListImportant},
};

// The lengths must agree first, so that a mere prefix does not match: "LIS" is not "LIST", nor is
// "LISTEN".
bool Is(const ImapItem &item, const char *name) {
    return item.length == StringLength(name) && CompareNoCase(item.text, name, item.length) == 1;
}

// A cut atom is refused because only its start was kept, and that start could pass for a
// different, valid name or number.
bool IsWord(const ImapItem &item) { return item.kind == ImapItemKind::kAtom && !item.cut; }

// The item is a number no larger than `largest`.
bool NumberOf(const ImapItem &item, uint64_t largest, uint64_t *value) {
    return IsWord(item) && ParseImapNumber(item.text, item.length, largest, value);
}

// The +1 takes the terminating NUL into the comparison, so the whole of the pending name must
// match. With "UID" four bytes are compared, and a pending "UIDNEXT" fails at its 'N'.
bool PendingIs(const ImapInterpreter &in, const char *name) {
    return CompareNoCase(in.pending, name, StringLength(name) + 1) == 1;
}

// Appends `length` bytes of `text` to the flag text in `flags` (kImapFlagsChars at most),
// a blank before each but the first; a flag that does not fit is left out whole.
void AppendFlag(char *flags, const char *text, int32_t length) {
    const int32_t used = StringLength(flags);
    const int32_t blank = used > 0 ? 1 : 0;
    // Tested before anything is written, so a flag that is refused leaves the text as it was.
    // "\Seen" followed by "\Flagged" needs 5 + 1 + 8 = 14 bytes.
    if (used + blank + length > kImapFlagsChars) return;
    if (blank != 0) flags[used] = ' ';
    CopyCount(flags + used + blank, text, length);
}

// Copies what a response code says about the mailbox or the server into the lasting state. It runs
// for tagged and untagged statuses alike, and a code without a case here changes nothing.
void NoteDataCode(ImapInterpreter &in, ImapCode code, const ImapItem &item) {
    MailboxStatus &box = in.mailbox;
    uint64_t value = 0;
    // Parsed before the code is looked at. A failure matters only to the two UID codes, which
    // alone read the result.
    const bool number = ParseImapNumber(item.args, item.argsLength, UINT32_MAX, &value);
    switch (code) {
    case ImapCode::kUidValidity:
        // Zero is not a valid UIDVALIDITY or UIDNEXT (RFC 3501 section 9: nz-number). A zero or
        // unreadable argument also drops the value known before, so the flag and the number always
        // change together.
        box.hasUidValidity = number && value != 0;
        box.uidValidity = box.hasUidValidity ? static_cast<uint32_t>(value) : 0;
        break;
    case ImapCode::kUidNext:
        box.hasUidNext = number && value != 0;
        box.uidNext = box.hasUidNext ? static_cast<uint32_t>(value) : 0;
        break;
    case ImapCode::kHighestModSeq:
        // Parsed afresh with the 64-bit bound, because a mod-sequence may be larger than the 32
        // bits allowed for `number`.
        box.hasHighestModSeq = ParseImapNumber(item.args, item.argsLength, UINT64_MAX, &box.highestModSeq);
        break;
    case ImapCode::kNoModSeq: box.noModSeq = true; break;
    case ImapCode::kReadOnly: box.readOnly = true; break;
    case ImapCode::kReadWrite: box.readOnly = false; break;
    case ImapCode::kCapability:
        // The code carries a full list, so it replaces the known capabilities. Without the
        // clearing, one that the server no longer offers would linger.
        ClearImapCapabilities(in.capabilities);
        ReadImapCapabilityList(in.capabilities, item.args, item.argsLength, item.cut);
        break;
    case ImapCode::kPermanentFlags: {
        // "(\Seen \*)": the list's contents; a list cut short is not kept.
        const int32_t length = item.argsLength;
        // Anything but a whole parenthesised list leaves the earlier permanent flags in place. The
        // length test comes before the two index reads, so that both stay within the arguments.
        if (item.cut || length < 2 || item.args[0] != '(' || item.args[length - 1] != ')') break;
        // Drops the two parentheses: "(\Seen \*)" is 10 bytes, of which 8 are copied from the
        // second on. Contents that reach kImapFlagsChars are stored as an empty text instead of
        // ending in the middle of a flag.
        CopyString(box.permanentFlags, item.args + 1, length - 2 < kImapFlagsChars ? length - 2 : 0);
        break;
    }
    default: break;
    }
}

// Runs after BeginStatus has made a fresh completion. The arguments are kept there for
// ReadAppendUid and ReadCopyUid, which the caller may use once the response has ended.
void NoteCode(ImapInterpreter &in, const ImapItem &item) {
    ImapCode code = ImapCode::kOther;
    for (const CodeName &known : kCodes) {
        if (Is(item, known.name)) code = known.code;
    }
    in.completion.code = code;
    // Set when either the reader or the copy below shortens the arguments, since a shortened UID
    // set could still read as a valid, smaller one.
    in.completion.codeArgsCut = item.cut || item.argsLength > kImapCodeArgChars;
    CopyString(in.completion.codeArgs, item.args, item.argsLength < kImapCodeArgChars ? item.argsLength : kImapCodeArgChars);
    // Is given the item and not the completion, so it works on the arguments as the reader
    // delivered them, before the shortening to kImapCodeArgChars.
    NoteDataCode(in, code, item);
}

void BeginStatus(ImapInterpreter &in, const ImapReader &reader, const ImapItem &item) {
    in.shape = kShapeStatus;
    // Must come before the code and the text of the same response, which are written into it. A
    // code left from an earlier status would otherwise seem to belong to this one.
    in.completion = ImapCompletion{};
    in.completion.tagged = reader.kind == ImapKind::kTagged;
    CopyString(in.completion.tag, reader.tag, kImapTagChars);
    in.completion.status = item.status;
}

// The first word of untagged data names its kind (RFC 3501 section 7.2 to 7.4).
void BeginData(ImapInterpreter &in, const ImapItem &item) {
    uint64_t value = 0;
    // "* 23 EXISTS" puts its number before its name, so 23 is held in in.number until ReadNumbered
    // sees the next word.
    if (NumberOf(item, UINT32_MAX, &value)) {
        in.shape = kShapeNumbered;
        in.number = static_cast<uint32_t>(value);
    } else if (Is(item, "CAPABILITY")) {
        in.shape = kShapeCapability;
        ClearImapCapabilities(in.capabilities);
    } else if (Is(item, "FLAGS")) {
        in.shape = kShapeFlags;
        // A FLAGS response gives the whole set, so ReadFlags collects it anew from an empty text.
        in.mailbox.flags[0] = '\0';
    } else if (Is(item, "LIST") || Is(item, "LSUB")) {
        in.shape = kShapeList;
        // A fresh entry keeps attributes of the previous LIST from leaking in through the OR in
        // ReadList. The slot needs no setting: kStart left it at 0, which is kListOpen.
        in.list = ListEntry{};
    } else if (Is(item, "SEARCH")) {
        // The UID list is not emptied here or for ESEARCH. Results add to what the caller's list
        // already holds, so the caller clears it between searches if they are to be kept apart.
        in.shape = kShapeSearch;
    } else if (Is(item, "ESEARCH")) {
        in.shape = kShapeEsearch;
    } else if (Is(item, "ENABLED")) {
        in.shape = kShapeEnabled;
    } else if (Is(item, "STATUS")) {
        in.shape = kShapeCounts;
        in.counts = MailboxCounts{};
    }
}

void ReadNumbered(ImapInterpreter &in, const ImapItem &item) {
    // Whatever follows the word is of no interest but a FETCH's items.
    in.shape = kShapeNone;
    // With kShapeNone and slot 0 the next item would be taken for the first word of a response and
    // handed to BeginData. Slot 1 prevents that for the rest of the line.
    in.slot = 1;
    if (!IsWord(item)) return;
    if (Is(item, "EXISTS")) {
        in.mailbox.exists = in.number;
        in.mailbox.hasExists = true;
        // Rises even when the number is the same as before, so a caller can tell that an EXISTS
        // arrived at all.
        ++in.existsSeen;
    } else if (Is(item, "RECENT")) {
        in.mailbox.recent = in.number;
    } else if (Is(item, "EXPUNGE")) {
        // Only counts the removals. The sequence number is not kept, and mailbox.exists is not
        // lowered here.
        ++in.mailbox.expunged;
    } else if (Is(item, "FETCH")) {
        in.shape = kShapeFetch;
        // Undoes the 1 set above, which in a FETCH would mean kFetchName and skip the check for
        // the opening parenthesis.
        in.slot = kFetchOpen;
        in.fetch = FetchData{};
        in.fetch.sequence = in.number;
    }
}

void ReadCapability(ImapInterpreter &in, const ImapItem &item) {
    if (IsWord(item)) NoteImapCapability(in.capabilities, item.text, item.length);
}

void ReadFlags(ImapInterpreter &in, const ImapItem &item) {
    // Depth 1 is directly inside the response's own list; words outside it or nested deeper are
    // not flags.
    if (IsWord(item) && item.depth == 1) AppendFlag(in.mailbox.flags, item.text, item.length);
}

// Keeps a piece of a mailbox name; a name longer than its room is marked cut.
void KeepName(ImapName &name, const char *text, int32_t length, bool cut) {
    const int32_t room = kImapMailboxChars - name.length;
    const int32_t taken = length < room ? length : room;
    CopyCount(name.text + name.length, text, taken);
    name.length += taken;
    name.cut = name.cut || cut || taken < length;
}

// A mailbox name (RFC 3501 section 9: mailbox = "INBOX" / astring, so an atom, a quoted
// string or a literal) into `name`, in the slot of the name or of its literal's bytes;
// then the slot `next`.
void ReadName(ImapInterpreter &in, ImapName &name, const ImapItem &item, uint8_t literalSlot, uint8_t next) {
    // Between a literal's start and its end the slot stays at literalSlot, so the pieces are
    // gathered over as many calls as the input needs.
    if (in.slot == literalSlot) {
        if (item.kind == ImapItemKind::kLiteralBytes) KeepName(name, item.text, item.length, false);
        if (item.kind == ImapItemKind::kLiteralEnd) in.slot = next;
        return;
    }
    if (item.kind == ImapItemKind::kLiteralStart) {
        in.slot = literalSlot;
        return;
    }
    if (item.kind == ImapItemKind::kAtom || item.kind == ImapItemKind::kQuoted) {
        KeepName(name, item.text, item.length, item.cut);
    } else {
        // A NIL or a list cannot be a name. The slot still moves on, so the rest of the line is
        // consumed in step and EndResponse reports the response as unreadable.
        in.broken = true;
    }
    in.slot = next;
}

// The "(" that opens a response's list, then the slot `next`.
void ExpectListOpen(ImapInterpreter &in, const ImapItem &item, uint8_t next) {
    if (item.kind != ImapItemKind::kListOpen) in.broken = true;
    in.slot = next;
}

// Takes one item a call. For (\Noselect) "/" Archive the slots run from kListOpen through the
// attributes and the delimiter to the name, and end at kListRest, where extended data is passed
// over.
void ReadList(ImapInterpreter &in, const ImapItem &item) {
    ListEntry &list = in.list;
    switch (in.slot) {
    case kListOpen:
        ExpectListOpen(in, item, kListAttributes);
        break;
    case kListAttributes:
        // The depth of a closing item no longer counts the list it closes, so 0 means the
        // attribute list itself has ended.
        if (item.kind == ImapItemKind::kListClose && item.depth == 0) {
            in.slot = kListDelimiter;
        } else if (IsWord(item)) {
            for (const AttributeName &known : kAttributes) {
                if (Is(item, known.name)) list.attributes |= known.bit;
            }
        }
        break;
    case kListDelimiter:
        // RFC 3501 section 9: DQUOTE QUOTED-CHAR DQUOTE / nil.
        if (item.kind == ImapItemKind::kQuoted && item.length == 1) {
            // The reader has already undone the escapes, so a backslash delimiter, sent as two
            // bytes between the quotes, has length 1 here. NIL leaves the entry's default in
            // place.
            list.delimiter = item.text[0];
        } else if (item.kind != ImapItemKind::kNil) {
            in.broken = true;
        }
        in.slot = kListName;
        break;
    case kListName:
    case kListNameLiteral:
        ReadName(in, list.name, item, kListNameLiteral, kListRest);
        break;
    default: break;
    }
}

// One counted item of STATUS (RFC 9051 section 9: status-att-val).
void ReadCount(ImapInterpreter &in, const ImapItem &item) {
    MailboxCounts &counts = in.counts;
    uint64_t value = 0;
    // Read with the 64-bit bound because the name, and so the proper range, is only looked at
    // below. A value that is no number breaks the response even under an unknown name.
    if (!NumberOf(item, UINT64_MAX, &value)) {
        in.broken = true;
        return;
    }
    // A value too large for 32 bits counts as not given instead of being truncated: MESSAGES
    // 4294967296 makes `small` false, stores 0 and leaves hasMessages false.
    const bool small = value <= UINT32_MAX;
    const uint32_t number = small ? static_cast<uint32_t>(value) : 0;
    if (PendingIs(in, "MESSAGES")) {
        counts.messages = number;
        counts.hasMessages = small;
    } else if (PendingIs(in, "RECENT")) {
        counts.recent = number;
        counts.hasRecent = small;
    } else if (PendingIs(in, "UIDNEXT")) {
        counts.uidNext = number;
        counts.hasUidNext = small;
    } else if (PendingIs(in, "UIDVALIDITY")) {
        counts.uidValidity = number;
        // Zero is no valid UIDVALIDITY, so it is treated as absent; for the other counts zero is
        // an ordinary answer.
        counts.hasUidValidity = small && number != 0;
    } else if (PendingIs(in, "UNSEEN")) {
        counts.unseen = number;
        counts.hasUnseen = small;
    } else if (PendingIs(in, "HIGHESTMODSEQ")) {
        counts.highestModSeq = value;
        counts.hasHighestModSeq = true;
    }
}

// After the name and the opening parenthesis the slots alternate between kCountsItem and
// kCountsValue. The list may close only where a name is due, so a name without its value breaks
// the response.
void ReadCounts(ImapInterpreter &in, const ImapItem &item) {
    switch (in.slot) {
    case kCountsName:
    case kCountsNameLiteral:
        ReadName(in, in.counts.name, item, kCountsNameLiteral, kCountsOpen);
        break;
    case kCountsOpen:
        ExpectListOpen(in, item, kCountsItem);
        break;
    case kCountsItem:
        if (item.kind == ImapItemKind::kListClose && item.depth == 0) {
            in.slot = kCountsRest;
        } else if (IsWord(item)) {
            // Copied because the item's text belongs to the reader and lasts only until its next
            // call, while the name is needed when the value comes.
            CopyString(in.pending, item.text, item.length);
            in.slot = kCountsValue;
        } else {
            in.broken = true;
        }
        break;
    case kCountsValue:
        ReadCount(in, item);
        in.slot = kCountsItem;
        break;
    default: break;
    }
}

void ReadSearch(ImapInterpreter &in, const ImapItem &item) {
    uint64_t uid = 0;
    // "(MODSEQ n)" after the numbers (RFC 7162 section 3.1.5) is no UID.
    if (item.depth != 0 || in.uids == nullptr) return;
    // Zero is no message number. Without a list to fill, the return above comes first and the
    // numbers are not checked at all.
    if (NumberOf(item, UINT32_MAX, &uid) && uid != 0) {
        AddUid(*in.uids, static_cast<uint32_t>(uid));
    } else {
        in.broken = true;
    }
}

// RFC 4731 section 3.1: [search-correlator] [SP "UID"] *(SP search-return-data), where each
// return datum is a name and its value; ALL holds a sequence set.
void ReadEsearch(ImapInterpreter &in, const ImapItem &item) {
    if (item.depth != 0 || item.kind == ImapItemKind::kListClose) return;
    if (item.kind == ImapItemKind::kListOpen) return;  // the correlator, or a value of an extension
    if (!IsWord(item)) return;
    // An empty pending name means that a name is due, otherwise this word is the value. In "UID
    // ALL 4:6,9" UID is skipped, ALL is kept, and 4:6,9 goes to AddUidSet, after which a name is
    // due again.
    if (in.pending[0] == '\0') {
        // UID stands alone without a value. Kept as pending, it would take the following ALL for
        // its value and the set would be lost.
        if (!Is(item, "UID")) CopyString(in.pending, item.text, item.length);
        return;
    }
    if (CompareNoCase(in.pending, "ALL", 4) == 1 && in.uids != nullptr &&
        AddUidSet(*in.uids, item.text, item.length) != 0) {
        in.broken = true;
    }
    in.pending[0] = '\0';
}

void ReadEnabled(ImapInterpreter &in, const ImapItem &item) {
    // Nothing but StartImapInterpreter resets this, so it holds for the rest of the connection.
    if (Is(item, "UTF8=ACCEPT")) in.utf8Enabled = true;
}

bool IsBodySection(const char *name) {
    // BODY[ and BINARY[ match as prefixes, since a section follows the bracket. The RFC822 names
    // are compared with their NUL, so "RFC822" does not claim RFC822.SIZE, which is a number and
    // not message text.
    return CompareNoCase(name, "BODY[", 5) == 1 || CompareNoCase(name, "BINARY[", 7) == 1 ||
           CompareNoCase(name, "RFC822", 7) == 1 || CompareNoCase(name, "RFC822.HEADER", 14) == 1 ||
           CompareNoCase(name, "RFC822.TEXT", 12) == 1;
}

// A value at the top of the FETCH list, once it is whole.
void ReadFetchValue(ImapInterpreter &in, const ImapItem &item) {
    FetchData &fetch = in.fetch;
    uint64_t value = 0;
    if (PendingIs(in, "UID")) {
        // A UID of zero or beyond 32 bits breaks the whole response, since its data could not be
        // assigned to a message.
        fetch.hasUid = NumberOf(item, UINT32_MAX, &value) && value != 0;
        fetch.uid = static_cast<uint32_t>(fetch.hasUid ? value : 0);
        if (!fetch.hasUid) in.broken = true;
    } else if (PendingIs(in, "RFC822.SIZE")) {
        fetch.hasSize = NumberOf(item, UINT64_MAX, &fetch.size);
        if (!fetch.hasSize) in.broken = true;
    } else if (PendingIs(in, "INTERNALDATE")) {
        // A date that is not quoted or is longer than its room is left out without breaking the
        // response.
        fetch.hasDate = item.kind == ImapItemKind::kQuoted && item.length <= kImapDateChars;
        if (fetch.hasDate) CopyString(fetch.internalDate, item.text, item.length);
    }
}

// Small values are stored in in.fetch, but message text is not: kBodyStart, kBodyBytes and
// kBodyEnd tell the caller to take it from the items as they pass. The other values count as
// complete only when EndResponse returns kFetched.
ImapMeaning ReadFetch(ImapInterpreter &in, const ImapItem &item) {
    FetchData &fetch = in.fetch;
    switch (in.slot) {
    case kFetchOpen:
        ExpectListOpen(in, item, kFetchName);
        return ImapMeaning::kNothing;
    case kFetchName:
        if (item.kind == ImapItemKind::kListClose) {
            in.slot = kFetchRest;
        } else if (item.kind == ImapItemKind::kAtom) {
            CopyString(in.pending, item.text, item.length);
            in.slot = kFetchValue;
        } else {
            in.broken = true;
        }
        return ImapMeaning::kNothing;
    case kFetchValue:
        if (item.kind == ImapItemKind::kListOpen) {
            // Only the opening of the list is seen here, the flags follow as items of their own.
            // An empty list thus still sets hasFlags, with an empty text, and counts as a flag
            // change.
            if (PendingIs(in, "FLAGS")) {
                fetch.hasFlags = true;
                fetch.flags[0] = '\0';
                ++in.mailbox.flagChanges;
            }
            // Any list value goes this way, such as ENVELOPE or BODYSTRUCTURE. What is inside it,
            // literals included, is passed over until its own closing parenthesis.
            in.slot = kFetchListValue;
            return ImapMeaning::kNothing;
        }
        if (IsBodySection(in.pending)) {
            CopyString(fetch.section, in.pending, kImapSectionChars);
            // The next name is due after NIL or a quoted string, which are complete in one item.
            // Only a literal overrides this below, as its bytes are still to come.
            in.slot = kFetchName;
            if (item.kind == ImapItemKind::kLiteralStart) {
                fetch.bodySize = item.literalSize;
                fetch.bodyReceived = 0;
                in.slot = kFetchBody;
                return ImapMeaning::kBodyStart;
            }
            if (item.kind == ImapItemKind::kNil) fetch.bodyNil = true;
            if (item.kind == ImapItemKind::kQuoted) {
                // A quoted body arrives whole, so both sizes are set at once and the caller gets a
                // single kBodyText, without a start or an end.
                fetch.bodySize = fetch.bodyReceived = static_cast<uint64_t>(item.length);
                return ImapMeaning::kBodyText;
            }
            return ImapMeaning::kNothing;
        }
        if (item.kind == ImapItemKind::kLiteralStart) {
            in.slot = kFetchBody;  // a literal of no interest: passed over
            // An empty pending name is what tells kFetchBody that these bytes are not message
            // text, so none of them is reported to the caller.
            in.pending[0] = '\0';
            return ImapMeaning::kNothing;
        }
        ReadFetchValue(in, item);
        in.slot = kFetchName;
        return ImapMeaning::kNothing;
    case kFetchListValue:
        // Depth 1 after the close means that only the FETCH list is still open, so the value has
        // ended. A deeper close belongs to a list within the value.
        if (item.kind == ImapItemKind::kListClose && item.depth == 1) {
            in.slot = kFetchName;
        } else if (PendingIs(in, "FLAGS") && IsWord(item) && item.depth == 2) {
            // Depth 2 is the FETCH list and the FLAGS list within it.
            AppendFlag(fetch.flags, item.text, item.length);
        }
        return ImapMeaning::kNothing;
    case kFetchBody: {
        // The pending name still holds the section for a body, and was cleared for other literals.
        const bool body = in.pending[0] != '\0';
        if (item.kind == ImapItemKind::kLiteralEnd) {
            in.slot = kFetchName;
            return body ? ImapMeaning::kBodyEnd : ImapMeaning::kNothing;
        }
        if (item.kind != ImapItemKind::kLiteralBytes || !body) return ImapMeaning::kNothing;
        // Added before the piece is reported, so the count already includes the bytes the caller
        // is about to take.
        fetch.bodyReceived += static_cast<uint64_t>(item.length);
        return ImapMeaning::kBodyBytes;
    }
    default: return ImapMeaning::kNothing;
    }
}

// Only a FETCH can mean something before its end, because of its message text. The other shapes
// just update state here.
ImapMeaning ReadData(ImapInterpreter &in, const ImapItem &item) {
    switch (in.shape) {
    case kShapeNumbered: ReadNumbered(in, item); break;
    case kShapeCapability: ReadCapability(in, item); break;
    case kShapeFlags: ReadFlags(in, item); break;
    case kShapeList: ReadList(in, item); break;
    case kShapeSearch: ReadSearch(in, item); break;
    case kShapeEsearch: ReadEsearch(in, item); break;
    case kShapeFetch: return ReadFetch(in, item);
    case kShapeEnabled: ReadEnabled(in, item); break;
    case kShapeCounts: ReadCounts(in, item); break;
    default: break;
    }
    return ImapMeaning::kNothing;
}

ImapMeaning EndResponse(ImapInterpreter &in, const ImapReader &reader) {
    // Comes first because parsing goes on after an error, so the slot may have reached its last
    // value even in a broken response.
    if (in.broken) return ImapMeaning::kUnreadable;
    switch (in.shape) {
    // A line that stops early is unreadable too: a LIST that ends after its delimiter is still in
    // kListName, not in kListRest.
    case kShapeList: return in.slot == kListRest ? ImapMeaning::kListed : ImapMeaning::kUnreadable;
    case kShapeFetch: return in.slot == kFetchRest ? ImapMeaning::kFetched : ImapMeaning::kUnreadable;
    case kShapeCounts: return in.slot == kCountsRest ? ImapMeaning::kCounted : ImapMeaning::kUnreadable;
    case kShapeContinue: return ImapMeaning::kContinue;
    case kShapeStatus:
        if (reader.kind == ImapKind::kTagged) return ImapMeaning::kCompleted;
        // An untagged OK, NO, BAD or PREAUTH has no meaning of its own here. Its status, code and
        // text can be read from in.completion until the next status or continuation request.
        return in.completion.status == ImapStatus::kBye ? ImapMeaning::kBye : ImapMeaning::kNothing;
    default: return ImapMeaning::kNothing;
    }
}

}  // namespace

const char *ImapCodeMeaning(ImapCode code) {
    for (const CodeName &known : kCodes) {
        if (known.code == code) return known.meaning;
    }
    return "";
}

const char *ImapCodeName(ImapCode code) {
    for (const CodeName &known : kCodes) {
        if (known.code == code) return known.name;
    }
    return "";
}

namespace {

// The blank-separated word `index` (from 0) of the code's arguments: its start and length.
bool ArgumentWord(const ImapCompletion &completion, int32_t index, const char **word, int32_t *length) {
    // The word returned points into the completion, so it is good only while codeArgs is
    // unchanged.
    const char *at = completion.codeArgs;
    for (int32_t i = 0;; ++i) {
        while (*at == ' ') ++at;
        const char *start = at;
        while (*at != ' ' && *at != '\0') ++at;
        // No bytes between the blanks and the stop means the text has run out. In "77 21" index 1
        // gives "21" with length 2, and index 2 gives false.
        if (at == start) return false;
        if (i == index) {
            *word = start;
            *length = static_cast<int32_t>(at - start);
            return true;
        }
    }
}

// Zero is refused along with what is not a number, as neither a UIDVALIDITY nor a UID may be zero.
bool ArgumentNumber(const ImapCompletion &completion, int32_t index, uint32_t *value) {
    const char *word = nullptr;
    int32_t length = 0;
    uint64_t number = 0;
    if (!ArgumentWord(completion, index, &word, &length) || !ParseImapNumber(word, length, UINT32_MAX, &number) ||
        number == 0) {
        return false;
    }
    *value = static_cast<uint32_t>(number);
    return true;
}

}  // namespace

bool ReadAppendUid(const ImapCompletion &completion, uint32_t *uidValidity, uint32_t *uid) {
    const char *word = nullptr;
    int32_t length = 0;
    // A third word means that the arguments are not the expected pair, so nothing is taken from
    // them.
    if (completion.code != ImapCode::kAppendUid || completion.codeArgsCut || ArgumentWord(completion, 2, &word, &length))
        return false;
    // The first output may already be set when the second number fails, so the two are to be used
    // only if the result is true.
    return ArgumentNumber(completion, 0, uidValidity) && ArgumentNumber(completion, 1, uid);
}

// The UIDs of the two lists correspond by position. With "77 5,8:9 20:22", 5, 8 and 9 became 20,
// 21 and 22. Both lists are added to, so they should come in empty; after a failure they may be
// partly filled.
int32_t ReadCopyUid(const ImapCompletion &completion, uint32_t *uidValidity, UidList &source, UidList &destination) {
    if (completion.code != ImapCode::kCopyUid) return ZEM_IMAP_SYNTAX;
    // Told apart from bad syntax: the server's answer may be right, but it was longer than what is
    // kept.
    if (completion.codeArgsCut) return ZEM_IMAP_LIMIT;
    const char *from = nullptr;
    const char *to = nullptr;
    const char *extra = nullptr;
    int32_t fromLength = 0;
    int32_t toLength = 0;
    int32_t extraLength = 0;
    if (!ArgumentNumber(completion, 0, uidValidity) || !ArgumentWord(completion, 1, &from, &fromLength) ||
        !ArgumentWord(completion, 2, &to, &toLength) || ArgumentWord(completion, 3, &extra, &extraLength) ||
        AddUidSet(source, from, fromLength) != 0 || AddUidSet(destination, to, toLength) != 0 ||
        source.count != destination.count) {
        return ZEM_IMAP_SYNTAX;
    }
    return 0;
}

void StartImapInterpreter(ImapInterpreter &interpreter) {
    // The UID list belongs to the caller, so the pointer is carried across the reset. The list's
    // contents are not touched.
    UidList *uids = interpreter.uids;
    interpreter = ImapInterpreter{};
    interpreter.uids = uids;
}

// To be called with each item in the order ReadImapItem returns them, and before the next read,
// because the item's texts last no longer. Results kept in `in` should be taken when the meaning
// is returned, as a later response may overwrite them.
ImapMeaning InterpretImapItem(ImapInterpreter &in, const ImapReader &reader, const ImapItem &item) {
    switch (item.kind) {
    case ImapItemKind::kStart:
        in.shape = reader.kind == ImapKind::kContinuation ? kShapeContinue : kShapeNone;
        in.slot = 0;
        in.broken = false;
        in.number = 0;
        in.pending[0] = '\0';
        // A continuation request keeps its text in the same completion as a status, so what an
        // earlier status left there is removed first.
        if (in.shape == kShapeContinue) in.completion = ImapCompletion{};
        return ImapMeaning::kNothing;
    case ImapItemKind::kStatus:
        BeginStatus(in, reader, item);
        return ImapMeaning::kNothing;
    case ImapItemKind::kCode:
        NoteCode(in, item);
        return ImapMeaning::kNothing;
    case ImapItemKind::kText:
        CopyString(in.completion.text, item.text, item.length < kImapTextChars ? item.length : kImapTextChars);
        return ImapMeaning::kNothing;
    case ImapItemKind::kEnd:
        return EndResponse(in, reader);
    default:
        // The first word of untagged data; after an unknown one, slot 1 says it was read.
        if (in.shape == kShapeNone && in.slot == 0 && reader.kind == ImapKind::kUntagged) {
            BeginData(in, item);
            if (in.shape == kShapeNone) in.slot = 1;
            return ImapMeaning::kNothing;
        }
        return ReadData(in, item);
    }
}

}  // namespace zem
