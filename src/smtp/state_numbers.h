// The state numbers of SMTP (RFC 5321, 4954, 3207, 2920): a number seen in a log trace
// line "<nnn:tick>" is one search away from its constant here, and the constant from its
// function St<Name> (smtp_states.h). SMTP's states take the 150s to 290s and 400 to 402.
#pragma once

#include <cstdint>

namespace zem {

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
// SMTP authentication with SCRAM-SHA-1 and SCRAM-SHA-256 and their -PLUS forms (RFC 5802,
// RFC 7677, RFC 9266)
constexpr int32_t ST_AUTH_SCRAM = 290;
constexpr int32_t ST_SCRAM_READY = 291;
constexpr int32_t ST_SCRAM_FIRST = 292;
constexpr int32_t ST_SCRAM_FINAL = 293;
constexpr int32_t ST_SCRAM_RESULT = 294;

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

// A prepared message (zemSendMessage): opened and scanned before MAIL FROM, its lines
// sent after DATA
constexpr int32_t ST_PREPARED_OPEN = 280;
constexpr int32_t ST_PREPARED_SCAN = 281;
constexpr int32_t ST_PREPARED_LINES = 282;
// ... or its bytes in BDAT chunks (RFC 3030), each chunk's reply awaited before the next
constexpr int32_t ST_BDAT_CHUNK = 283;
constexpr int32_t ST_BDAT_REPLY = 284;

}  // namespace zem
