// The POP3 handler record (engine/handler.h) and the reply forms its states' rules read
// replies in (RFC 1939 section 3).
#pragma once

#include "engine/handler.h"

namespace zem {

// ReadPop3Reply, and ReadPop3Status where a status line that never came refuses; a reply
// has all come with its line end (LineComplete). Once read, the step's deadline is over.
extern const ReplyForm kPop3Reply;
extern const ReplyForm kPop3StatusReply;

extern const ProtocolHandler kPop3Handler;

}  // namespace zem
