// The state numbers of POP3 (RFC 1939, 2449, 2595, 5034): a number seen in a log trace
// line "<nnn:tick>" is one search away from its constant here, and the constant from its
// function St<Name> (pop3.h). POP3's states take the 300s.
#pragma once

#include <cstdint>

namespace zem {

// POP3 conversation
constexpr int32_t ST_POP3_START = 300;
constexpr int32_t ST_POP3_GREETING = 301;
constexpr int32_t ST_APOP = 302;
constexpr int32_t ST_USER = 303;
constexpr int32_t ST_USER_REPLY = 304;
constexpr int32_t ST_PASS = 305;
constexpr int32_t ST_LOGIN_REPLY = 306;
constexpr int32_t ST_STAT = 307;
constexpr int32_t ST_STAT_REPLY = 308;
constexpr int32_t ST_DELE = 315;
constexpr int32_t ST_DELE_REPLY = 316;
constexpr int32_t ST_LIST = 317;
constexpr int32_t ST_LIST_REPLY = 318;
constexpr int32_t ST_UIDL = 320;
constexpr int32_t ST_UIDL_LINES = 321;
// The whole listing of LIST or UIDL into the caller's buffer (zemListEmails)
constexpr int32_t ST_LISTING = 322;
constexpr int32_t ST_LISTING_LINES = 323;
constexpr int32_t ST_POP3_QUIT = 350;
constexpr int32_t ST_POP3_QUIT_REPLY = 351;
// The free command of zemCommand
constexpr int32_t ST_POP3_COMMAND = 398;
constexpr int32_t ST_POP3_COMMAND_REPLY = 399;

// POP3 STLS (RFC 2595 section 4)
constexpr int32_t ST_STLS = 330;
constexpr int32_t ST_STLS_REPLY = 331;
constexpr int32_t ST_STLS_HANDSHAKE = 332;

// POP3 capabilities (RFC 2449) and the SASL log-ins (RFC 5034: PLAIN, OAUTHBEARER, XOAUTH2)
constexpr int32_t ST_CAPA = 340;
constexpr int32_t ST_CAPA_REPLY = 341;
constexpr int32_t ST_CAPA_LINES = 342;
constexpr int32_t ST_CAPA_DONE = 343;
constexpr int32_t ST_POP3_AUTH_PLAIN = 344;
constexpr int32_t ST_POP3_OAUTH = 345;
constexpr int32_t ST_POP3_OAUTH_READY = 346;
constexpr int32_t ST_POP3_OAUTH_REPLY = 347;
constexpr int32_t ST_POP3_OAUTH_REFUSED = 348;
// SCRAM-SHA-1 and SCRAM-SHA-256, with their -PLUS forms (RFC 5802, RFC 7677, RFC 9266)
constexpr int32_t ST_POP3_SCRAM = 352;
constexpr int32_t ST_POP3_SCRAM_READY = 353;
constexpr int32_t ST_POP3_SCRAM_FIRST = 354;
constexpr int32_t ST_POP3_SCRAM_FINAL = 355;

// POP3 message download
constexpr int32_t ST_RETR_RAW = 309;
constexpr int32_t ST_RETR = 310;
constexpr int32_t ST_TOP = 311;
constexpr int32_t ST_RETR_LINES = 312;
constexpr int32_t ST_DOWNLOAD_END = 313;
constexpr int32_t ST_TOP_LINES = 314;

}  // namespace zem
