// The IMAP command sender and response reader over the channel's connection (RFC 3501
// sections 2.2 and 5.5): a command goes out as one line under its tag; what the server
// sends is handed to the exchange as it comes, read wherever it is (untagged responses
// included), and only the bytes the exchange took are taken off the connection.
#include "codec/md5.h"
#include "codec/strings.h"
#include "engine/channel.h"
#include "engine/driver.h"
#include "imap/exchange.h"
#include "imap/imap_codes.h"
#include "imap/imap_states.h"
#include "log/log.h"
#include "net/socket.h"
#include "zem.h"

namespace zem {

namespace {

// The piece the bytes the exchange took are taken off the connection in.
constexpr int32_t kTakePieceBytes = 4096;

// Takes `count` bytes that the exchange has read off the connection's input.
void DropTaken(Channel &channel, int32_t count) {
    char scratch[kTakePieceBytes];
    while (count > 0) {
        const int32_t piece = count < kTakePieceBytes ? count : kTakePieceBytes;
        const int32_t taken = wlRead(channel.conn.socketIndex, scratch, piece);
        if (taken <= 0) return;
        count -= taken;
    }
}

// Where the exchange hands the LIST and FETCH responses it has read.
int32_t TakeCollected(void *context, const ImapInterpreter &interpreter, ImapMeaning meaning) {
    Channel &channel = *static_cast<Channel *>(context);
    switch (channel.imapRequest->collecting) {
    case kCollectList: return meaning == ImapMeaning::kListed ? TakeListEntry(channel, interpreter) : 0;
    case kCollectFetch:
    case kCollectHeader:
    case kCollectInfo: return meaning == ImapMeaning::kFetched ? TakeFetchData(channel, interpreter) : 0;
    default: return 0;
    }
}

}  // namespace

void StartImapExchange(Channel &channel) {
    ImapConnection &exchange = channel.imap->exchange;
    exchange.sink = TakeBodyBytes;
    exchange.notice = TakeCollected;
    exchange.sinkContext = &channel;
    exchange.interpreter.uids = nullptr;
    StartImapConnection(exchange);
}

void BeginImapLine(Channel &channel, ImapLine &line, bool continuation, bool logout) {
    line.length = 0;
    line.text[0] = '\0';
    AppendImapText(line, BeginImapCommand(channel.imap->exchange, continuation, logout));
    AppendImapText(line, " ");
}

int32_t SendImapLine(Channel &channel, uint32_t now, ImapLine &line, bool secret, int32_t replyState) {
    const int32_t slot = channel.conn.socketIndex;
    const int32_t sent = secret ? wlSendLineMarked(slot, line.text) : wlSendLine(slot, line.text);
    if (secret) WipeMemory(line.text, line.size);
    return AwaitReply(channel, now, sent, ZEM_WRITE_ERROR, Pace::kAtOnce, replyState);
}

int32_t SendImapCommand(Channel &channel, uint32_t now, const char *text, int32_t replyState) {
    char text_[kImapLineChars];
    ImapLine line{text_, sizeof text_, 0};
    BeginImapLine(channel, line, false, false);
    if (AppendImapText(line, text) < 0) return FailImap(channel, ZEM_IMAP_LIMIT, nullptr, true);
    return SendImapLine(channel, now, line, false, replyState);
}

int32_t TakeImapResponses(Channel &channel, uint32_t now, bool closeEnds) {
    const char *bytes = nullptr;
    int32_t over = 0;
    const int32_t count = wlGather(channel.conn.socketIndex, &bytes, &over);
    if (count < 0) return ErrorExit(channel, 0, ZEM_NOT_CONNECTED);
    int32_t used = 0;
    int32_t rc = count > 0 ? TakeImapInput(channel.imap->exchange, bytes, count, &used) : kImapWaiting;
    if (used > 0) {
        DropTaken(channel, used);
        SetDeadline(channel, now, gSettings.replyTimeout);
    }
    if (rc < 0) return ErrorExit(channel, 0, rc);
    if (rc == kImapWaiting && over != 0) {
        if (closeEnds) return kImapArrived;
        LogText(channel.log, "The server closed the connection before its response\r\n");
        return ErrorExit(channel, 0, ZEM_LINK_CLOSED);
    }
    return rc;
}

int32_t TakeContinuation(Channel &channel, uint32_t now, const char *early) {
    const int32_t rc = TakeImapResponses(channel, now);
    if (rc != kImapArrived) return rc;
    if (int32_t failed = JudgeCompletion(channel); failed < 0) return failed;
    return FailImap(channel, ZEM_IMAP_SYNTAX, early, false);
}

int32_t FailImap(Channel &channel, int32_t code, const char *detail, bool keep) {
    if (detail != nullptr) CopyString(channel.imapRequest->errorDetail, detail, kImapDetailChars);
    return keep ? RefusalExit(channel, code) : ErrorExit(channel, 0, code);
}

int32_t JudgeCompletion(Channel &channel) {
    const int32_t verdict = ImapVerdict(channel.imap->exchange.interpreter.completion);
    if (verdict == 0) return 0;
    return FailImap(channel, verdict, nullptr, verdict != ZEM_IMAP_BYE);
}

}  // namespace zem
