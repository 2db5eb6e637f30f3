// The POP3 handler record: how its replies end and are read, its QUIT and free-command
// states, the clean-up of its operations and what a "-ERR" adds to its error text.
#include "pop3/handler.h"

#include <initializer_list>

#include "engine/channel.h"
#include "engine/errors.h"
#include "pop3/pop3.h"
#include "pop3/state_numbers.h"
#include "zem.h"

namespace zem {

namespace {

// What an extended response code of the server's "-ERR" line means; null for none.
const char *ResponseCodeText(Pop3ResponseCode code) {
    switch (code) {
    case Pop3ResponseCode::kAuth: return "The server refused the credentials.";
    case Pop3ResponseCode::kSysTemp: return "A temporary failure of the server: try again later.";
    case Pop3ResponseCode::kInUse: return "The mailbox is in use by another session.";
    case Pop3ResponseCode::kNone: break;
    }
    return nullptr;
}

// A POP3 failure's own words before the server's line: the meaning of its response code
// (only from a server that lists RESP-CODES or AUTH-RESP-CODE: elsewhere a '[' opens
// plain text, RFC 2449 section 8) and the failure's detail.
int32_t DetailBeforeReply(const Channel &record, int32_t code, char *buffer, int32_t length, int32_t room) {
    if (code != ZEM_POP3_ERROR) return length;
    const char *meaning = record.pop3->capabilities.respCodes != 0
                              ? ResponseCodeText(Pop3ResponseCodeOf(record.conn.response))
                              : nullptr;
    for (const char *text : {meaning, static_cast<const char *>(record.request->errorDetail)}) {
        if (text != nullptr && text[0] != '\0') length = AppendWithBlank(buffer, length, room, text);
    }
    return length;
}

}  // namespace

const ReplyForm kPop3Reply{LineComplete, ReadPop3Reply, true};
const ReplyForm kPop3StatusReply{LineComplete, ReadPop3Status, true};

// The QUIT and the free command fail as a write, the other commands as the historical read.
const ProtocolHandler kPop3Handler{
    "POP3",           &kPop3Reply,        nullptr,           ZEM_WRITE_ERROR, ZEM_POP3_ERROR, ST_POP3_QUIT,
    ST_POP3_COMMAND,  CloseDownloadFiles, DetailBeforeReply, nullptr,
};

}  // namespace zem
