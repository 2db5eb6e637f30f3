// An IMAP connection's conversation over the pure reader (RFC 3501 sections 2.2 and 7,
// RFC 9051 sections 2.2 and 7).
#include "imap/exchange.h"

#include "codec/strings.h"
#include "imap/imap_codes.h"

namespace zem {

namespace {

// Appends the `count` bytes of `text`, those outside printable ASCII as '?'.
int32_t AppendShown(char *buffer, int32_t length, int32_t room, const char *text, int32_t count) {
    for (int32_t i = 0; i < count && length < room; ++i) {
        const unsigned char ch = static_cast<unsigned char>(text[i]);
        buffer[length++] = ch >= 0x20 && ch < 0x7f ? static_cast<char>(ch) : '?';
    }
    buffer[length] = '\0';
    return length;
}

int32_t AppendPlain(char *buffer, int32_t length, int32_t room, const char *text) {
    return AppendShown(buffer, length, room, text, StringLength(text));
}

// The responses read so far that brought news of the selected mailbox.
uint32_t NewsOf(const ImapInterpreter &in) { return in.existsSeen + in.mailbox.expunged + in.mailbox.flagChanges; }

// What a response that just ended means to the wait.
int32_t JudgeEnd(ImapConnection &connection, ImapMeaning meaning) {
    const ImapCompletion &completion = connection.interpreter.completion;
    if (connection.await == ImapAwait::kIdle) {
        if (meaning == ImapMeaning::kContinue && connection.continuation) {
            connection.continuation = false;  // RFC 2177 section 3: one "+" begins the idling
            return kImapContinue;
        }
        if (meaning != ImapMeaning::kCompleted && meaning != ImapMeaning::kBye && meaning != ImapMeaning::kUnreadable &&
            meaning != ImapMeaning::kContinue) {
            const uint32_t news = NewsOf(connection.interpreter);
            if (news == connection.news) return kImapWaiting;
            connection.news = news;
            return kImapNews;
        }
    }
    switch (meaning) {
    case ImapMeaning::kCompleted:
        if (connection.await == ImapAwait::kGreeting) return ZEM_IMAP_SYNTAX;
        // RFC 3501 section 2.2.1: a tagged response answers the command of its tag.
        if (CompareNoCase(completion.tag, connection.tag, kImapTagRoom) != 1) return ZEM_IMAP_SYNTAX;
        return kImapArrived;
    case ImapMeaning::kContinue:
        return connection.continuation && connection.await == ImapAwait::kCompletion ? kImapContinue
                                                                                     : ZEM_IMAP_SYNTAX;
    case ImapMeaning::kBye:
        // A greeting of BYE refuses the connection; BYE to LOGOUT is its answer.
        if (connection.await == ImapAwait::kGreeting) return kImapArrived;
        return connection.await == ImapAwait::kLogout ? kImapWaiting : ZEM_IMAP_BYE;
    case ImapMeaning::kUnreadable:
        // Data that breaks its form: nothing it said can be reported as done.
        return ZEM_IMAP_SYNTAX;
    default:
        if (connection.await == ImapAwait::kGreeting && completion.status != ImapStatus::kNone &&
            !completion.tagged) {
            return kImapArrived;
        }
        // A greeting must be a status response.
        return connection.await == ImapAwait::kGreeting ? ZEM_IMAP_SYNTAX : kImapWaiting;
    }
}

}  // namespace

void StartImapConnection(ImapConnection &connection) {
    ImapBodySink sink = connection.sink;
    void *context = connection.sinkContext;
    ImapResponseSink notice = connection.notice;
    UidList *uids = connection.interpreter.uids;
    connection = ImapConnection{};
    StartImapReader(connection.reader);
    connection.interpreter.uids = uids;
    StartImapInterpreter(connection.interpreter);
    connection.sink = sink;
    connection.sinkContext = context;
    connection.notice = notice;
}

const char *BeginImapCommand(ImapConnection &connection, bool continuation, bool logout) {
    NextImapTag(connection.tags, connection.tag);
    connection.await = logout ? ImapAwait::kLogout : ImapAwait::kCompletion;
    connection.continuation = continuation;
    return connection.tag;
}

const char *BeginImapIdle(ImapConnection &connection) {
    BeginImapCommand(connection, true, false);
    connection.await = ImapAwait::kIdle;
    connection.news = NewsOf(connection.interpreter);
    return connection.tag;
}

void EndImapIdle(ImapConnection &connection) {
    connection.await = ImapAwait::kCompletion;
    connection.continuation = false;
}

int32_t TakeImapInput(ImapConnection &connection, const char *input, int32_t length, int32_t *used) {
    int32_t at = 0;
    int32_t rc = kImapWaiting;
    while (rc == kImapWaiting) {
        ImapItem item;
        const int32_t read = ReadImapItem(connection.reader, input + at, length - at, &at, item);
        if (read <= 0) {
            rc = read;
            break;
        }
        const ImapMeaning meaning = InterpretImapItem(connection.interpreter, connection.reader, item);
        if ((meaning == ImapMeaning::kBodyBytes || meaning == ImapMeaning::kBodyText) && connection.sink != nullptr) {
            rc = connection.sink(connection.sinkContext, connection.interpreter, item.text, item.length);
        }
        const bool collected =
            meaning == ImapMeaning::kListed || meaning == ImapMeaning::kFetched || meaning == ImapMeaning::kCounted;
        if (collected && connection.notice != nullptr) rc = connection.notice(connection.sinkContext, connection.interpreter, meaning);
        if (rc == kImapWaiting && item.kind == ImapItemKind::kEnd) rc = JudgeEnd(connection, meaning);
    }
    *used += at;
    return rc;
}

int32_t ImapVerdict(const ImapCompletion &completion) {
    switch (completion.status) {
    case ImapStatus::kOk:
    case ImapStatus::kPreauth: return 0;
    case ImapStatus::kNo: return ZEM_IMAP_REFUSED;
    case ImapStatus::kBad: return ZEM_IMAP_BAD_COMMAND;
    case ImapStatus::kBye: return ZEM_IMAP_BYE;
    default: return ZEM_IMAP_SYNTAX;
    }
}

int32_t AppendImapRefusal(const ImapCompletion &completion, char *buffer, int32_t length, int32_t room) {
    const char *name = ImapCodeName(completion.code);
    const char *meaning = ImapCodeMeaning(completion.code);
    if (name[0] != '\0' && meaning[0] != '\0') {
        length = AppendPlain(buffer, length, room, "[");
        length = AppendPlain(buffer, length, room, name);
        length = AppendPlain(buffer, length, room, "] ");
        length = AppendPlain(buffer, length, room, meaning);
        length = AppendPlain(buffer, length, room, ": ");
    }
    return AppendShown(buffer, length, room, completion.text, StringLength(completion.text));
}

}  // namespace zem
