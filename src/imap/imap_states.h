// Pieces shared by the IMAP states (RFC 3501, RFC 9051): the command sender, the reader
// that hands what came to the exchange, the verdict on a completion, the clean-up of a
// fetch, and the states themselves.
#pragma once

#include <cstdint>

#include "imap/commands.h"
#include "imap/records.h"
#include "imap/state_numbers.h"

namespace zem {

struct Channel;

// The next command: its tag taken and written into `line` with its blank (`continuation`:
// a "+" ends the wait too; `logout`: its BYE is no failure).
void BeginImapLine(Channel &channel, ImapLine &line, bool continuation, bool logout);

// Sends the command in `line` with its line end and sets `replyState` (the reply looked for
// at the next step, within the reply time-out). A secret line is traced masked and wiped.
// 0, or the error exit's code (ZEM_WRITE_ERROR).
int32_t SendImapLine(Channel &channel, uint32_t now, ImapLine &line, bool secret, int32_t replyState);

// "TAG text" sent as SendImapLine does; `text` is the library's own (no caller data).
int32_t SendImapCommand(Channel &channel, uint32_t now, const char *text, int32_t replyState);

// Hands what has come to the exchange and takes the bytes it read. kImapWaiting (the state
// stays; the deadline starts again whenever bytes came), kImapArrived, kImapContinue, or
// the error exit's code: the connection closed (ZEM_LINK_CLOSED; with `closeEnds` the
// close is the answer and kImapArrived is returned), an unexpected BYE, a response against
// the syntax, a failure of the body sink.
int32_t TakeImapResponses(Channel &channel, uint32_t now, bool closeEnds = false);

// TakeImapResponses for a command that awaits the server's "+": kImapContinue (or
// kImapNews while idling), 0 while waiting, or the exit's code; a completion in its place
// fails the operation with its refusal, or, when it is OK, with ZEM_IMAP_SYNTAX and
// `early` as the detail.
int32_t TakeContinuation(Channel &channel, uint32_t now, const char *early);

// The verdict on the completion just read: 0 for OK; NO and BAD fail the operation with
// ZEM_IMAP_REFUSED or ZEM_IMAP_BAD_COMMAND and keep the connection; BYE closes it.
int32_t JudgeCompletion(Channel &channel);

// Fails the operation with `code` and `detail` for zemErrorText, through the error exit
// (`keep`: the connection stays, as for a refusal).
int32_t FailImap(Channel &channel, int32_t code, const char *detail, bool keep);

// Ends what a failed request holds: a fetch's files closed without notes (the message
// file it created removed), the search's list and the collecting given up. The clean-up
// of every IMAP operation.
void ReleaseImapRequest(Channel &channel);

// Readies the exchange of a new connection, its sinks pointed at the channel.
void StartImapExchange(Channel &channel);

// What a LIST response that has ended adds to the caller's buffer (mailbox_states.cpp),
// and what a FETCH response says of the message asked for (fetch_states.cpp): 0 or a
// negative code.
int32_t TakeListEntry(Channel &channel, const ImapInterpreter &interpreter);
int32_t TakeFetchData(Channel &channel, const ImapInterpreter &interpreter);
// A piece of a body section (fetch_states.cpp): into the files when it is the message asked for.
int32_t TakeBodyBytes(void *context, const ImapInterpreter &interpreter, const char *bytes, int32_t length);

// Greeting, capabilities, STARTTLS, log-in (session_states.cpp).
int32_t StImapStart(Channel &channel, uint32_t now);
int32_t StImapGreeting(Channel &channel, uint32_t now);
int32_t StImapCapability(Channel &channel, uint32_t now);
int32_t StImapCapabilityReply(Channel &channel, uint32_t now);
int32_t StImapSecure(Channel &channel, uint32_t now);
int32_t StImapStartTls(Channel &channel, uint32_t now);
int32_t StImapStartTlsReply(Channel &channel, uint32_t now);
int32_t StImapStartTlsHandshake(Channel &channel, uint32_t now);
int32_t StImapLogin(Channel &channel, uint32_t now);
int32_t StImapLoginReply(Channel &channel, uint32_t now);
int32_t StImapLoggedIn(Channel &channel, uint32_t now);
int32_t StImapEnable(Channel &channel, uint32_t now);
int32_t StImapEnableReply(Channel &channel, uint32_t now);
int32_t StImapId(Channel &channel, uint32_t now);
int32_t StImapIdReply(Channel &channel, uint32_t now);
int32_t StImapLogout(Channel &channel, uint32_t now);
int32_t StImapLogoutReply(Channel &channel, uint32_t now);
int32_t StImapCommand(Channel &channel, uint32_t now);
int32_t StImapCommandReply(Channel &channel, uint32_t now);

// Mailboxes (mailbox_states.cpp).
int32_t StImapSelect(Channel &channel, uint32_t now);
int32_t StImapSelectReply(Channel &channel, uint32_t now);
int32_t StImapSearch(Channel &channel, uint32_t now);
int32_t StImapSearchReply(Channel &channel, uint32_t now);
int32_t StImapList(Channel &channel, uint32_t now);
int32_t StImapListReply(Channel &channel, uint32_t now);

// Flags, delete and move (message_states.cpp).
int32_t StImapStore(Channel &channel, uint32_t now);
int32_t StImapStoreReply(Channel &channel, uint32_t now);
int32_t StImapExpunge(Channel &channel, uint32_t now);
int32_t StImapExpungeReply(Channel &channel, uint32_t now);
int32_t StImapMove(Channel &channel, uint32_t now);
int32_t StImapMoveReply(Channel &channel, uint32_t now);
int32_t StImapCopy(Channel &channel, uint32_t now);
int32_t StImapCopyReply(Channel &channel, uint32_t now);

// Waiting for news of the mailbox (idle_states.cpp).
int32_t StImapIdle(Channel &channel, uint32_t now);
int32_t StImapIdleReady(Channel &channel, uint32_t now);
int32_t StImapIdling(Channel &channel, uint32_t now);
int32_t StImapIdleEnd(Channel &channel, uint32_t now);

// A message appended to a mailbox (append_states.cpp).
int32_t StImapAppend(Channel &channel, uint32_t now);
int32_t StImapAppendReady(Channel &channel, uint32_t now);
int32_t StImapAppendData(Channel &channel, uint32_t now);
int32_t StImapAppendReply(Channel &channel, uint32_t now);

// A message fetched into files (fetch_states.cpp).
int32_t StImapFetch(Channel &channel, uint32_t now);
int32_t StImapFetchReply(Channel &channel, uint32_t now);
int32_t StImapFetchEnd(Channel &channel, uint32_t now);
int32_t StImapFetchHeader(Channel &channel, uint32_t now);
int32_t StImapFetchHeaderReply(Channel &channel, uint32_t now);
int32_t StImapFetchInfo(Channel &channel, uint32_t now);
int32_t StImapFetchInfoReply(Channel &channel, uint32_t now);

}  // namespace zem
