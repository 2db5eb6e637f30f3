// The protocol handler record: what the engine asks of the protocol a connection speaks,
// so that it never asks which protocol that is. Each protocol folder defines one record
// (smtp/handler.cpp, pop3/handler.cpp); its connect export keeps it in the connection
// (SetProtocol), and the driver, the error exit, the error texts and the exports both
// protocols share read it there. curl's Curl_handler and PINGPONG_SETUP are the model.
#pragma once

#include <cstdint>

#include "engine/driver.h"
#include "wire/lines.h"
#include "wire/replies.h"

namespace zem {

struct Channel;

// Adds what a protocol knows of `code` to the error text being built: `length` characters
// of `buffer` so far, `room` at most; the new length (the same when it adds nothing).
using DetailAppender = int32_t (*)(const Channel &record, int32_t code, char *buffer, int32_t length, int32_t room);

struct ProtocolHandler {
    const char *name;                  // "SMTP", "POP3"
    const ReplyForm *reply;            // how its replies end and are read (a rule of no form of its own)
    StaleTail staleTail;               // what may wait unread before a command and is known (null: nothing)
    int32_t sendFailure;               // the code of a QUIT or free command that could not be sent
    int32_t refusalCode;               // the code of a refusal: its text carries the server's reply
    int32_t quitState;                 // the state zemClose arms: QUIT and its reply
    int32_t commandState;              // the state zemCommand arms: the free command and its reply
    OperationCleanup cleanup;          // what the error exit releases for each of its operations
    DetailAppender detailBeforeReply;  // its words on a code, before the server's reply (null: none)
    DetailAppender detailAfterReply;   // ... and after it (null: none)
};

// The handler records of every protocol, defined where every protocol is seen
// (api/state_table.cpp); the error texts ask each of them what it knows of a code.
extern const ProtocolHandler *const kProtocolHandlers[];
extern const int32_t kProtocolHandlerCount;

}  // namespace zem
