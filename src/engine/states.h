// The driver's state numbers. A number seen in a log trace line "<nnn:tick>" is one
// search away from its constant here, and the constant from its function St<Name>.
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

// SMTP STARTTLS (RFC 3207)
constexpr int32_t ST_STARTTLS = 180;
constexpr int32_t ST_STARTTLS_REPLY = 181;
constexpr int32_t ST_STARTTLS_HANDSHAKE = 182;

// SMTP authentication
constexpr int32_t ST_AUTH_CRAM = 150;
constexpr int32_t ST_CRAM_CHALLENGE = 151;
constexpr int32_t ST_CRAM_RESPONSE = 152;
constexpr int32_t ST_CRAM_RESULT = 153;
constexpr int32_t ST_AUTH_LOGIN = 160;
constexpr int32_t ST_LOGIN_USER = 162;
constexpr int32_t ST_LOGIN_PASSWORD = 163;
constexpr int32_t ST_LOGIN_RESULT = 164;
constexpr int32_t ST_AUTH_PLAIN = 170;
constexpr int32_t ST_PLAIN_RESULT = 171;

// SMTP authentication with an OAuth 2.0 token (RFC 7628, XOAUTH2)
constexpr int32_t ST_AUTH_OAUTH = 190;
constexpr int32_t ST_OAUTH_REPLY = 191;
constexpr int32_t ST_OAUTH_ERROR_ANSWER = 192;
constexpr int32_t ST_OAUTH_REFUSAL = 193;

// SMTP conversation
constexpr int32_t ST_SMTP_START = 200;
constexpr int32_t ST_SMTP_GREETING = 201;
constexpr int32_t ST_HELLO = 202;
constexpr int32_t ST_HELLO_REPLY = 203;
constexpr int32_t ST_MAIL_FROM = 204;
constexpr int32_t ST_MAIL_FROM_REPLY = 205;
constexpr int32_t ST_NEXT_RCPT = 206;
constexpr int32_t ST_RCPT_TO = 207;
constexpr int32_t ST_RCPT_REPLY = 208;
constexpr int32_t ST_DATA = 209;
constexpr int32_t ST_DATA_REPLY = 210;
constexpr int32_t ST_RSET = 211;
constexpr int32_t ST_RSET_REPLY = 212;
// The envelope as one group (RFC 2920): MAIL FROM, every RCPT TO and DATA in one write
constexpr int32_t ST_PIPELINE_SEND = 213;
constexpr int32_t ST_PIPELINE_MAIL_REPLY = 214;
constexpr int32_t ST_PIPELINE_RCPT_REPLY = 215;
constexpr int32_t ST_PIPELINE_DATA_REPLY = 216;
constexpr int32_t ST_PIPELINE_EMPTY_END = 217;
constexpr int32_t ST_QUIT = 258;
constexpr int32_t ST_QUIT_REPLY = 259;
constexpr int32_t ST_NEXT_VRFY = 270;
constexpr int32_t ST_VRFY = 271;
constexpr int32_t ST_VRFY_REPLY = 272;
constexpr int32_t ST_SMTP_COMMAND = 298;
constexpr int32_t ST_SMTP_COMMAND_REPLY = 299;
constexpr int32_t ST_POP3_COMMAND = 398;
constexpr int32_t ST_POP3_COMMAND_REPLY = 399;

// Outgoing message: header and MIME frames
constexpr int32_t ST_HEADER_HTML = 220;
constexpr int32_t ST_HEADER_MAILER = 221;
constexpr int32_t ST_HEADER_DATE = 223;
constexpr int32_t ST_HEADER_TO = 224;
constexpr int32_t ST_HEADER_FROM = 225;
constexpr int32_t ST_HEADER_REPLY_TO = 226;
constexpr int32_t ST_HEADER_SUBJECT = 227;
constexpr int32_t ST_HEADER_CC = 228;
constexpr int32_t ST_HEADER_MIME_VERSION = 229;
constexpr int32_t ST_HEADER_CONTENT_TYPE = 230;
constexpr int32_t ST_HEADER_END = 233;
constexpr int32_t ST_FIRST_BOUNDARY = 234;
constexpr int32_t ST_TEXT_CONTENT_TYPE = 236;
constexpr int32_t ST_TEXT_ENCODING = 237;
constexpr int32_t ST_ALT_CONTENT_TYPE = 400;
constexpr int32_t ST_ALT_TEXT = 401;
constexpr int32_t ST_ALT_END = 402;
constexpr int32_t ST_MESSAGE_END = 251;
constexpr int32_t ST_VERDICT = 252;
constexpr int32_t ST_ATTACH_BOUNDARY = 260;
constexpr int32_t ST_ATTACH_CONTENT_TYPE = 261;
constexpr int32_t ST_ATTACH_ENCODING = 262;
constexpr int32_t ST_ATTACH_DISPOSITION = 263;

// Outgoing message: text and attachment streaming
constexpr int32_t ST_TEXT_START = 238;
constexpr int32_t ST_TEXT_MEMORY = 240;
constexpr int32_t ST_TEXT_MEMORY_LINE = 241;
constexpr int32_t ST_TEXT_FILE_OPEN = 244;
constexpr int32_t ST_TEXT_FILE_LINE = 245;
constexpr int32_t ST_ATTACH_OPEN = 264;
constexpr int32_t ST_ATTACH_BASE64_LINE = 265;
constexpr int32_t ST_ATTACH_TEXT_LINE = 267;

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

// POP3 message download
constexpr int32_t ST_RETR_RAW = 309;
constexpr int32_t ST_RETR = 310;
constexpr int32_t ST_TOP = 311;
constexpr int32_t ST_RETR_LINES = 312;
constexpr int32_t ST_DOWNLOAD_END = 313;
constexpr int32_t ST_TOP_LINES = 314;

// Returned by zemDriver when a call found nothing to do yet.
constexpr int32_t kNothingDone = 9999;

// thisState between two steps; prevState of a channel that has made none.
constexpr int32_t ST_BETWEEN_STEPS = -1;
constexpr int32_t ST_NO_STEP_YET = -2;

// The highest state number the dispatcher knows; larger numbers are "unknown".
constexpr int32_t kMaxStateNumber = 999;

}  // namespace zem
