// Reply handling shared by the SMTP conversation and authentication states.
#pragma once

#include <cstdint>

namespace zem {

struct Channel;

// The channel's socket has input waiting (zero-wait test): a state that takes a reply
// does nothing until it has.
bool ReplyArrived(Channel &channel);

// Reads one SMTP reply for a state where a refusal ends the conversation: 0 for a reply
// below 400, ZEM_SMTP_ERROR for 400 and above (a temporary refusal is no acceptance
// either; RFC 5321 section 4.2.1) and for a line without a code, ZEM_LINK_CLOSED when the
// connection ended before a complete reply, or the reader's code.
int32_t ReadAcceptingReply(Channel &channel);

}  // namespace zem
