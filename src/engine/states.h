// The driver's state record and the numbers of the engine's own states (the connection
// set-up and implicit TLS, the 100s). A number seen in a log trace line "<nnn:tick>" is one
// search away from its constant: here, or in the state_numbers.h of its protocol's folder
// (SMTP smtp/, POP3 pop3/), and the constant from its function St<Name>.
#pragma once

#include <cstdint>

namespace zem {

struct Channel;
struct ReplyRule;

// A state does one piece of work, changes state (SetState) and paces the next step as it
// needs and returns 0; or it returns a negative code that the step returns at once (the
// result of ErrorExit, or ZEM_INVALID_SOCKET from the connect state). `now` is the step's
// clock.
using StateFn = int32_t (*)(Channel &channel, uint32_t now);

// One row of the state table: the number seen in the log, its name, its function, and for
// the state that takes a command's reply the rule its reply is collected by (else null).
struct StateRow {
    int32_t number;
    const char *name;
    StateFn run;
    const ReplyRule *reply;
};

// The state table, one row per state in number order. It is defined where every state
// function is seen (api/state_table.cpp); the dispatcher looks a number up in it.
extern const StateRow kStateTable[];
extern const int32_t kStateTableSize;

constexpr int32_t ST_FINISHED = 0;

// Connection set-up
constexpr int32_t ST_LOCAL_HOST = 101;
constexpr int32_t ST_CONNECT_NEXT = 102;  // a failed attempt moves on to the server's next address
constexpr int32_t ST_RESOLVE_WAIT = 103;  // a non-blocking connect's look-up runs beside the caller
constexpr int32_t ST_RESOLVE = 104;
constexpr int32_t ST_CONNECT = 105;
constexpr int32_t ST_CONNECT_WAIT = 106;

// Implicit TLS: the handshake on the fresh connection, before the greeting
constexpr int32_t ST_TLS_IMPLICIT = 107;
constexpr int32_t ST_TLS_IMPLICIT_HANDSHAKE = 108;

// The proxy's handshake (ZEM_PROXY), once TCP to the proxy is up, before implicit TLS
// and the greeting: SOCKS5 (RFC 1928, RFC 1929) or HTTP CONNECT (RFC 9110 section 9.3.6)
constexpr int32_t ST_PROXY_START = 109;     // sends the SOCKS5 greeting or the CONNECT request
constexpr int32_t ST_SOCKS_METHOD = 110;    // the method the SOCKS5 proxy chose
constexpr int32_t ST_SOCKS_AUTH = 111;      // its verdict on the user name and password
constexpr int32_t ST_SOCKS_CONNECT = 112;   // its reply to CONNECT
constexpr int32_t ST_HTTP_CONNECT = 113;    // the head of the HTTP proxy's reply

// Returned by zemDriver when a call found nothing to do yet.
constexpr int32_t kNothingDone = 9999;

// thisState between two steps; prevState of a channel that has made none.
constexpr int32_t ST_BETWEEN_STEPS = -1;
constexpr int32_t ST_NO_STEP_YET = -2;

// The highest state number the dispatcher knows; larger numbers are "unknown".
constexpr int32_t kMaxStateNumber = 999;

}  // namespace zem
