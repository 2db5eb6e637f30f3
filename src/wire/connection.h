// A channel's connection: the socket slot it holds, the server it talks to, and the reply
// the reply readers collected (RFC 5321 section 4.2, RFC 1939 section 3).
#pragma once

#include <cstdint>

#include "config/limits.h"

namespace zem {

// The channel holds no socket slot.
constexpr int32_t kNoSocket = -1;

struct Connection {
    int32_t socketIndex;                     // socket slot held, or kNoSocket
    char server[kServerChars + 2];           // server name or dotted IPv4 address
    uint16_t port;                           // port of the connection being made
    uint8_t protocol;                        // 'S', 'P' or 0
    uint8_t tlsActive;                       // the connection runs over TLS
    char lineBuffer[kLineChars + 2];         // the protocol line being built for sending
    char response[kLineChars + 2];           // reply lines received (readers use 1024 bytes)
    int32_t replyCode;                       // last reply code (POP3: 100 / 500)
    char lastReply[kLastReplyChars + 2];     // copy of the last reply line, line end included
    char workBuffer[kWorkChars + 2];         // auth work text, APOP timestamp
};

}  // namespace zem
