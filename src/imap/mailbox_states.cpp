// The IMAP mailbox states: SELECT or EXAMINE (RFC 3501 sections 6.3.1 and 6.3.2, with
// CONDSTORE for HIGHESTMODSEQ: RFC 7162 section 3.1.8), UID SEARCH (section 6.4.4, and
// ESEARCH's RETURN (ALL): RFC 4731), and LIST (section 6.3.8) written into the caller's
// buffer one mailbox a line, names in UTF-8 (section 5.1.3, RFC 6855).
#include <iterator>

#include "codec/strings.h"
#include "engine/channel.h"
#include "engine/driver.h"
#include "imap/imap_codes.h"
#include "imap/imap_states.h"
#include "imap/mailbox_names.h"
#include "log/log.h"
#include "zem.h"

namespace zem {

namespace {

// A LIST line: the name in UTF-8, the delimiter, the attributes.
constexpr int32_t kListLineChars = 4 * kImapMailboxChars + 512;

// The attribute names of LIST in the order of their ImapListAttribute bits.
constexpr const char *kAttributeNames[] = {
    "\\Noinferiors", "\\Noselect", "\\Marked", "\\Unmarked", "\\HasChildren", "\\HasNoChildren",
    "\\NonExistent", "\\Subscribed", "\\Remote", "\\All", "\\Archive", "\\Drafts", "\\Flagged",
    "\\Junk", "\\Sent", "\\Trash", "\\Important",
};

ImapInterpreter &InterpreterOf(Channel &channel) { return channel.imap->exchange.interpreter; }

// The caller's text holds CR, LF (the line would end there and the rest be read as a
// command of its own, RFC 3501 section 2.2) or nothing.
bool BreaksLine(const char *text) {
    for (const char *p = text; *p != '\0'; ++p)
        if (*p == '\r' || *p == '\n') return true;
    return false;
}

bool HasEightBit(const char *text) {
    for (const char *p = text; *p != '\0'; ++p)
        if (static_cast<unsigned char>(*p) >= 0x80) return true;
    return false;
}

// Adds a whole line to the caller's buffer, or counts it only once one did not fit.
void AddUserLine(ImapRequest &request, const char *line, int32_t length) {
    if (request.userFull == 0 && request.userLength + length < request.userBufferSize) {
        for (int32_t i = 0; i < length; ++i) request.userBuffer[request.userLength + i] = line[i];
        request.userBuffer[request.userLength + length] = '\0';
    } else {
        request.userFull = 1;
    }
    request.userLength += length;
}

int32_t LengthResult(int64_t length) { return length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(length); }

}  // namespace

int32_t StImapSelect(Channel &channel, uint32_t now) {
    ImapRequest &request = *channel.imapRequest;
    channel.imap->selected = 0;
    InterpreterOf(channel).mailbox = MailboxStatus{};
    char text[kImapLineChars];
    ImapLine line{text, sizeof text, 0};
    BeginImapLine(channel, line, false, false);
    AppendImapText(line, request.readOnly ? "EXAMINE " : "SELECT ");
    int32_t rc = AppendImapMailbox(line, request.argument, StringLength(request.argument),
                                   InterpreterOf(channel).utf8Enabled);
    if (rc == 0 && InterpreterOf(channel).capabilities.condStore) rc = AppendImapText(line, " (CONDSTORE)");
    if (rc != 0) return FailImap(channel, rc < 0 ? rc : ZEM_IMAP_BAD_NAME, nullptr, true);
    return SendImapLine(channel, now, line, false, ST_IMAP_SELECT_REPLY);
}

// RFC 3501 section 6.3.1: a refused SELECT leaves no mailbox selected.
int32_t StImapSelectReply(Channel &channel, uint32_t now) {
    const int32_t rc = TakeImapResponses(channel, now);
    if (rc <= 0) return rc;
    if (int32_t failed = JudgeCompletion(channel); failed < 0) return failed;
    channel.imap->selected = 1;
    const MailboxStatus &mailbox = InterpreterOf(channel).mailbox;
    channel.imapRequest->result = mailbox.exists > INT32_MAX ? INT32_MAX : static_cast<int32_t>(mailbox.exists);
    SetState(channel, ST_FINISHED);
    return 0;
}

// The criteria text goes as the caller wrote it (RFC 3501 section 6.4.4: it is search-key
// syntax, not a string); 8-bit text is named UTF-8 unless UTF8=ACCEPT is on (RFC 6855
// section 3 forbids CHARSET then).
int32_t StImapSearch(Channel &channel, uint32_t now) {
    ImapRequest &request = *channel.imapRequest;
    if (BreaksLine(request.argument)) {
        return FailImap(channel, ZEM_IMAP_BAD_ARGUMENT, "The search criteria hold a line break.", true);
    }
    ImapInterpreter &interpreter = InterpreterOf(channel);
    StartUidList(request.uids, request.userBuffer, request.userBufferSize);
    interpreter.uids = &request.uids;
    char text[kImapLineChars];
    ImapLine line{text, sizeof text, 0};
    BeginImapLine(channel, line, false, false);
    AppendImapText(line, "UID SEARCH ");
    if (interpreter.capabilities.esearch) AppendImapText(line, "RETURN (ALL) ");
    if (HasEightBit(request.argument) && !interpreter.utf8Enabled) AppendImapText(line, "CHARSET UTF-8 ");
    if (AppendImapText(line, request.argument[0] != '\0' ? request.argument : "ALL") < 0) {
        return FailImap(channel, ZEM_IMAP_LIMIT, nullptr, true);
    }
    return SendImapLine(channel, now, line, false, ST_IMAP_SEARCH_REPLY);
}

int32_t StImapSearchReply(Channel &channel, uint32_t now) {
    const int32_t rc = TakeImapResponses(channel, now);
    if (rc <= 0) return rc;
    if (int32_t failed = JudgeCompletion(channel); failed < 0) return failed;
    InterpreterOf(channel).uids = nullptr;
    channel.imapRequest->result = UidListLength(channel.imapRequest->uids);
    SetState(channel, ST_FINISHED);
    return 0;
}

int32_t StImapList(Channel &channel, uint32_t now) {
    ImapRequest &request = *channel.imapRequest;
    request.userLength = 0;
    request.userFull = 0;
    if (request.userBufferSize > 0) request.userBuffer[0] = '\0';
    request.collecting = kCollectList;
    return SendImapCommand(channel, now, "LIST \"\" \"*\"", ST_IMAP_LIST_REPLY);
}

int32_t StImapListReply(Channel &channel, uint32_t now) {
    const int32_t rc = TakeImapResponses(channel, now);
    if (rc <= 0) return rc;
    if (int32_t failed = JudgeCompletion(channel); failed < 0) return failed;
    channel.imapRequest->collecting = kCollectNothing;
    channel.imapRequest->result = LengthResult(channel.imapRequest->userLength);
    SetState(channel, ST_FINISHED);
    return 0;
}

// "name TAB delimiter TAB attributes LF": the name decoded from modified UTF-7 unless
// UTF8=ACCEPT is on (a name that is no valid modified UTF-7 is given as sent), the
// delimiter empty for NIL, the attributes blank-separated. A name cut at its bound is
// left out: it is no name the server knows.
int32_t TakeListEntry(Channel &channel, const ImapInterpreter &interpreter) {
    const ListEntry &entry = interpreter.list;
    if (entry.name.cut) {
        LogText(channel.log, "A mailbox name longer than the library takes is left out\r\n");
        return 0;
    }
    char line[kListLineChars];
    int32_t length = interpreter.utf8Enabled
                         ? ZEM_IMAP_BAD_NAME
                         : DecodeMailboxName(entry.name.text, entry.name.length, line, kListLineChars);
    if (length < 0) length = CopyString(line, entry.name.text, kImapMailboxChars);
    line[length++] = '\t';
    if (entry.delimiter != 0) line[length++] = entry.delimiter;
    line[length++] = '\t';
    bool first = true;
    for (int32_t bit = 0; bit < static_cast<int32_t>(std::size(kAttributeNames)); ++bit) {
        if ((entry.attributes & (1u << bit)) == 0) continue;
        if (!first) line[length++] = ' ';
        length += CopyString(line + length, kAttributeNames[bit], kListLineChars - length - 2);
        first = false;
    }
    line[length++] = '\n';
    AddUserLine(*channel.imapRequest, line, length);
    return 0;
}

}  // namespace zem
