// The POP3 parts of a channel (RFC 1939): what a connection learns and keeps as long as it
// lasts, apart from the request being answered on it (curl keeps struct pop3_conn apart
// from struct POP3 alike). Owner: pop3/ (the exports copy a request in before its first
// step); the channel record holds them by pointer.
#pragma once

#include <cstdint>

#include "config/limits.h"
#include "wire/sasl_scram.h"

namespace zem {

// What the server's CAPA listing offers (RFC 2449 section 6, RFC 5034 section 6): read
// once after the greeting and again after STLS.
struct Pop3Capabilities {
    uint8_t known;                           // the server answered CAPA with a listing
    uint8_t stls;                            // STLS (RFC 2595 section 4)
    uint8_t uidl;                            // UIDL
    uint8_t top;                             // TOP
    uint8_t pipelining;                      // PIPELINING (recorded; requests are not pipelined)
    uint8_t respCodes;                       // RESP-CODES or AUTH-RESP-CODE (RFC 3206 section 6)
    uint8_t saslPlain;                       // SASL PLAIN (RFC 4616)
    uint8_t saslOauthBearer;                 // SASL OAUTHBEARER (RFC 7628)
    uint8_t saslXoauth2;                     // SASL XOAUTH2
    ScramOffer scram;                        // SASL SCRAM-SHA-1, -256 and their -PLUS forms
};

// What the connection learnt at its start: it holds until the next connect.
struct Pop3Session {
    char apopStamp[kWorkChars + 2];          // the greeting's APOP timestamp, "" none
    Pop3Capabilities capabilities;           // what the server's CAPA listing offers
    uint8_t oauthMechanism;                  // the OAuth 2.0 mechanism of the log-in (wire/sasl.h)
    ScramMechanism scramMechanism;           // the SCRAM mechanism of the log-in
    ScramExchange scram;                     // its exchange; cleared once it ends
    unsigned char binding[kTlsExporterBytes];  // the tls-exporter bytes of a -PLUS log-in
    int32_t bindingLength;                   // bytes in `binding`, 0 without channel binding
};

// A POP3 request as its export gave it, and what it answers.
struct Request {
    int32_t messageCount;                    // count from STAT
    int32_t messageNumber;                   // message number of the POP3 request
    int32_t messageSize;                     // size from LIST
    int32_t topLines;                        // body lines asked for by TOP
    char *userBuffer;                        // application buffer for lines or a UID
    int32_t userBufferSize;                  // bytes that may be stored in userBuffer
    int32_t userBufferLength;                // bytes stored in it
    uint8_t lineComplete;                    // the listing's last piece ended its line
    uint8_t pieceAtLineStart;                // the listing piece in `response` begins a line
    uint8_t listingKind;                     // zemListEmails: ZEM_LIST_SIZES (LIST) or ZEM_LIST_UIDS (UIDL)
    uint8_t statusSeen;                      // the listing's status line has been read
    uint8_t heldCr;                          // a CR ended the last piece: it may begin the line end
    int32_t listingLength;                   // bytes of the whole listing, stored or not
    int64_t inputMark;                       // InputMark at a download's last look (its progress)
    char errorDetail[kPop3DetailChars + 2];  // what zemErrorText adds to ZEM_POP3_ERROR, "" none
};

}  // namespace zem
