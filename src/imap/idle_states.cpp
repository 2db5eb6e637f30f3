// IDLE (RFC 2177): the server's "+", then a wait for news of the selected mailbox (EXISTS,
// EXPUNGE, a FETCH of flags) or the caller's time, then DONE and IDLE's completion. An
// IDLE is ended and sent anew before 29 minutes (RFC 2177 section 3: a server may log out
// a client idle for 30), so a wait of any length keeps the connection. The wait is an
// operation like any other: zemPollInfo names the socket and the time it must be stepped.
#include "engine/channel.h"
#include "engine/driver.h"
#include "imap/exchange.h"
#include "imap/imap_codes.h"
#include "imap/imap_states.h"
#include "log/log.h"
#include "net/socket.h"
#include "platform/platform.h"
#include "zem.h"

namespace zem {

namespace {

constexpr uint32_t kIdleRenewMs = 29u * 60u * 1000u;
// The deadline stands this far behind the end of the wait: the end is the state's own
// decision (DONE is sent), never a time-out.
constexpr int32_t kIdleGraceMs = 2000;

// When this IDLE ends: the caller's time, or its renewal, whichever comes first.
uint32_t IdleEndOf(const ImapRequest &request) {
    if (request.idleEnd != 0 && TickBefore(request.idleEnd, request.idleRenew)) return request.idleEnd;
    return request.idleRenew;
}

bool CallerTimeOver(const ImapRequest &request, uint32_t now) {
    return request.idleEnd != 0 && !TickBefore(now, request.idleEnd);
}

// The step's deadline behind the wait's end.
void DeadlineBehind(Channel &channel, uint32_t now) {
    SetDeadline(channel, now, static_cast<int32_t>(IdleEndOf(*channel.imapRequest) - now) + kIdleGraceMs);
}

}  // namespace

int32_t StImapIdle(Channel &channel, uint32_t now) {
    ImapRequest &request = *channel.imapRequest;
    request.idleRenew = now + kIdleRenewMs;
    char text[kImapLineChars];
    ImapLine line{text, sizeof text, 0};
    AppendImapText(line, BeginImapIdle(channel.imap->exchange));
    AppendImapText(line, " IDLE");
    return SendImapLine(channel, now, line, false, ST_IMAP_IDLE_READY);
}

// "+ idling": the wait begins. A completion instead refuses IDLE (NO or BAD).
int32_t StImapIdleReady(Channel &channel, uint32_t now) {
    const int32_t rc = TakeContinuation(channel, now, "IDLE ended before it began.");
    if (rc <= 0) return rc;
    if (rc == kImapNews) channel.imapRequest->idleNews = 1;
    SetState(channel, ST_IMAP_IDLING);
    DeadlineBehind(channel, now);
    return 0;
}

int32_t StImapIdling(Channel &channel, uint32_t now) {
    ImapRequest &request = *channel.imapRequest;
    int32_t rc = request.idleNews ? kImapNews : TakeImapResponses(channel, now);
    if (rc < 0) return rc;
    if (rc == kImapNews) request.idleNews = 1;
    if (request.idleNews == 0 && TickBefore(now, IdleEndOf(request))) {
        DeadlineBehind(channel, now);
        return 0;
    }
    EndImapIdle(channel.imap->exchange);
    return AwaitReply(channel, now, wlSendLine(channel.conn.socketIndex, "DONE"), ZEM_WRITE_ERROR, Pace::kAtOnce,
                      ST_IMAP_IDLE_END);
}

// IDLE's completion: news ends the wait (1), so does the caller's time (0); a renewal
// sends IDLE again.
int32_t StImapIdleEnd(Channel &channel, uint32_t now) {
    const int32_t rc = TakeImapResponses(channel, now);
    if (rc <= 0) return rc;
    if (int32_t failed = JudgeCompletion(channel); failed < 0) return failed;
    ImapRequest &request = *channel.imapRequest;
    if (request.idleNews == 0 && !CallerTimeOver(request, now)) {
        LogText(channel.log, "IDLE renewed\r\n");
        SetState(channel, ST_IMAP_IDLE);
        return 0;
    }
    request.result = request.idleNews;
    SetState(channel, ST_FINISHED);
    return 0;
}

}  // namespace zem
