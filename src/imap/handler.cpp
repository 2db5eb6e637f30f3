// The IMAP handler record: its LOGOUT and free-command states, the clean-up of its
// operations, and what a refusal adds to its error text: the response code's meaning, then
// the server's text (RFC 3501 section 7.1, RFC 5530).
#include "imap/handler.h"

#include "engine/channel.h"
#include "engine/errors.h"
#include "imap/exchange.h"
#include "imap/imap_codes.h"
#include "imap/imap_states.h"
#include "zem.h"

namespace zem {

namespace {

// The codes whose text the completion read last explains.
bool ExplainedByCompletion(int32_t code) {
    return code == ZEM_IMAP_REFUSED || code == ZEM_IMAP_BAD_COMMAND || code == ZEM_IMAP_BYE;
}

int32_t DetailBeforeReply(const Channel &record, int32_t code, char *buffer, int32_t length, int32_t room) {
    const bool imapCode = (code <= ZEM_IMAP_REFUSED && code >= ZEM_IMAP_LAST_CODE) || code == ZEM_IMAP_NOT_OFFERED;
    if (record.conn.handler != &kImapHandler || !imapCode) return length;
    const ImapRequest &request = *record.imapRequest;
    if (request.errorDetail[0] != '\0') return AppendWithBlank(buffer, length, room, request.errorDetail);
    if (!ExplainedByCompletion(code) || length >= room) return length;
    buffer[length++] = ' ';
    return AppendImapRefusal(record.imap->exchange.interpreter.completion, buffer, length, room);
}

}  // namespace

// The QUIT and free command fail as a write; a refusal's text is the completion's own.
const ProtocolHandler kImapHandler{
    "IMAP",         nullptr,        nullptr,           ZEM_WRITE_ERROR, ZEM_IMAP_REFUSED, ST_IMAP_LOGOUT,
    ST_IMAP_COMMAND, ReleaseImapRequest, DetailBeforeReply, nullptr,
};

}  // namespace zem
