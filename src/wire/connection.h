// A channel's connection: the socket slot it holds, the server it talks to, the protocol
// line being sent and the reply the reply readers collected (RFC 5321 section 4.2, RFC 1939
// section 3). Owner: wire/ (the readers, the line senders and the small functions below);
// every layer above reads it.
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
    int32_t replyStatus;                     // what the reader answered for `response`
    char lastReply[kLastReplyChars + 2];     // copy of the last reply line, line end included
    uint8_t offers8BitMime;                  // the EHLO reply offers 8BITMIME (RFC 6152)
    uint8_t offersSize;                      // the EHLO reply offers SIZE (RFC 1870)
    uint32_t sizeLimit;                      // the largest message SIZE names, 0: none named
};

// A fresh record's connection: it holds no socket slot.
void ResetConnection(Connection &conn);
// The connection an export sets up: server, port and protocol ('S', 'P'; 0 none).
void SetPeer(Connection &conn, const char *server, uint16_t port);
void SetProtocol(Connection &conn, uint8_t protocol);
// The socket slot claimed for the connection, or kNoSocket.
void HoldSocket(Connection &conn, int32_t slot);
// Closes the socket slot held, without a log line; the connection then holds none.
void DropSocket(Connection &conn);
// The connection runs over TLS (1) or in clear (0).
void SetTlsActive(Connection &conn, uint8_t active);
// The server's extensions from the EHLO reply in `response` (RFC 5321 section 4.1.1.1:
// one keyword and its parameters per line after the first), read once into the capability
// fields; ClearCapabilities when the server was greeted with HELO and offers none.
void ReadCapabilities(Connection &conn);
void ClearCapabilities(Connection &conn);
// Empties the line being sent and the reply (the start of a driver step).
void ClearExchange(Connection &conn);
// The local host name into `response` ("" when it cannot be had); returns `response`.
const char *TakeLocalHostName(Connection &conn);

}  // namespace zem
