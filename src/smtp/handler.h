// The SMTP handler record (engine/handler.h) and the reply forms its states' rules read
// replies in (RFC 5321 section 4.2).
#pragma once

#include "engine/handler.h"

namespace zem {

// ReadSmtpReply, and ReadAcceptingReply where a refusal ends the conversation; a reply
// has all come with its last line (SmtpReplyComplete).
extern const ReplyForm kSmtpReply;
extern const ReplyForm kSmtpAcceptingReply;

extern const ProtocolHandler kSmtpHandler;

}  // namespace zem
