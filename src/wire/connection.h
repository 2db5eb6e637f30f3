// A channel's connection: the socket slot it holds, the server it talks to, the protocol
// line being sent, the reply the reply readers collected (RFC 5321 section 4.2, RFC 1939
// section 3) and what the server's EHLO reply offered. Owner: wire/ (the readers, the line senders and the small functions below);
// every layer above reads it.
#pragma once

#include <cstdint>

#include "config/limits.h"

namespace zem {

struct ProtocolHandler;

// The channel holds no socket slot.
constexpr int32_t kNoSocket = -1;

// Bits of Capabilities::authMechanisms: the SASL mechanisms an AUTH line names (RFC 4954
// section 3), those the library can use; each the bit of ZEM_SASL_MECHANISMS that allows it.
constexpr uint16_t kAuthCramMd5 = 1;
constexpr uint16_t kAuthLogin = 2;
constexpr uint16_t kAuthPlain = 4;
constexpr uint16_t kAuthXoauth2 = 8;
constexpr uint16_t kAuthOauthBearer = 16;
constexpr uint16_t kAuthScramSha1 = 32;
constexpr uint16_t kAuthScramSha1Plus = 64;
constexpr uint16_t kAuthScramSha256 = 128;
constexpr uint16_t kAuthScramSha256Plus = 256;

// The extensions the server's last EHLO reply offered (RFC 5321 section 4.1.1.1), noted
// once from each of its lines as the reply reader takes them in; all zero after HELO.
struct Capabilities {
    uint8_t eightBitMime;                    // 8BITMIME (RFC 6152)
    uint8_t size;                            // SIZE (RFC 1870)
    uint32_t sizeLimit;                      // the largest message SIZE names, 0: none named
    uint8_t pipelining;                      // PIPELINING (RFC 2920)
    uint8_t startTls;                        // STARTTLS (RFC 3207)
    uint8_t enhancedStatusCodes;             // ENHANCEDSTATUSCODES (RFC 2034)
    uint8_t smtpUtf8;                        // SMTPUTF8 (RFC 6531)
    uint8_t dsn;                             // DSN (RFC 3461)
    uint8_t auth;                            // an AUTH line, "AUTH=" form included (RFC 4954)
    uint16_t authMechanisms;                 // kAuth* bits of the mechanisms named
    uint8_t chunking;                        // CHUNKING: BDAT (RFC 3030)
};

// An EHLO reply being read. Its lines may be any number and come over several steps:
// each is noted into the capability record whole, `response` keeps what fits of them.
struct EhloReading {
    uint8_t expected;                        // the reply awaited answers EHLO
    uint8_t open;                            // it has begun and not ended: the next read goes on
    int32_t kept;                            // bytes of it in `response`
    int32_t lines;                           // its lines read whole
    int32_t lineLength;                      // bytes of the line being read in `line`
    char line[kReplyRoom + 2];               // the line being read, its first kReplyRoom - 1 bytes
};

struct Connection {
    int32_t socketIndex;                     // socket slot held, or kNoSocket
    char server[kServerChars + 2];           // server name or dotted IPv4 address
    uint16_t port;                           // port of the connection being made
    const ProtocolHandler *handler;          // the protocol's record (engine/handler.h), null none
    uint8_t tlsActive;                       // the connection runs over TLS
    char lineBuffer[kLineChars + 2];         // the protocol line being built for sending
    char response[kLineChars + 2];           // reply lines received (readers use 1024 bytes)
    int32_t replyCode;                       // last reply code (POP3: 100 / 500)
    int32_t replyStatus;                     // what the reader answered for `response`
    char lastReply[kLastReplyChars + 2];     // copy of the last reply line, line end included
    Capabilities caps;                       // what the last EHLO reply offered
    EhloReading ehlo;                        // the EHLO reply being read
    char enhancedCode[kEnhancedCodeChars + 2];  // the last reply's "x.y.z" (RFC 3463), "" none
    uint8_t enhancedClass;                   // its class: 2, 4 or 5; 0 none
};

// A fresh record's connection: it holds no socket slot.
void ResetConnection(Connection &conn);
// The connection an export sets up: server, port and the handler of its protocol (null
// none; the connection only keeps it for the layers above).
void SetPeer(Connection &conn, const char *server, uint16_t port);
void SetProtocol(Connection &conn, const ProtocolHandler *handler);
// The socket slot claimed for the connection, or kNoSocket.
void HoldSocket(Connection &conn, int32_t slot);
// Closes the socket slot held, without a log line; the connection then holds none.
void DropSocket(Connection &conn);
// The connection runs over TLS (1) or in clear (0).
void SetTlsActive(Connection &conn, uint8_t active);
// The reply awaited answers EHLO: the reply reader notes its lines into `caps` (emptied
// now: nothing learnt before, over a connection that was then in clear, stays; RFC 3207
// section 4.2), however long it is.
void ExpectCapabilities(Connection &conn);
// No EHLO reply is awaited or being read any more (its end, a new connection or none).
void EndEhloReading(Connection &conn);
// The server was greeted with HELO and offers no extension.
void ClearCapabilities(Connection &conn);
// Notes the extension one line of an EHLO reply after its first names (RFC 5321 section
// 4.1.1.1: the code, '-' or a blank, the keyword and its parameters) into `caps`. Keywords
// and mechanisms are matched without regard to case, blanks may be repeated, and the old
// "AUTH=" form lists mechanisms too; a line of no known keyword changes nothing.
void NoteCapability(Capabilities &caps, const char *line);
// The EHLO reply being read has not all come: the reply state runs again once more of
// it has, and the reader goes on where it stopped.
bool ReplyContinues(const Connection &conn);
// Empties the line being sent and the reply (the start of a driver step); an EHLO reply
// that continues keeps what `response` holds of it.
void ClearExchange(Connection &conn);
// The local host name into `response` ("" when it cannot be had); returns `response`.
const char *TakeLocalHostName(Connection &conn);

}  // namespace zem
