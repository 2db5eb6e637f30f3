// The state numbers of IMAP (RFC 3501, RFC 9051): a number seen in a log trace line
// "<nnn:tick>" is one search away from its constant here, and the constant from its
// function St<Name> (imap/imap_states.h). IMAP's states take the 500s.
#pragma once

#include <cstdint>

namespace zem {

// Greeting, capabilities, STARTTLS and the log-in (session_states.cpp)
constexpr int32_t ST_IMAP_START = 500;
constexpr int32_t ST_IMAP_GREETING = 501;
constexpr int32_t ST_IMAP_CAPABILITY = 502;
constexpr int32_t ST_IMAP_CAPABILITY_REPLY = 503;
constexpr int32_t ST_IMAP_SECURE = 504;
constexpr int32_t ST_IMAP_STARTTLS = 505;
constexpr int32_t ST_IMAP_STARTTLS_REPLY = 506;
constexpr int32_t ST_IMAP_STARTTLS_HANDSHAKE = 507;
constexpr int32_t ST_IMAP_LOGIN = 508;
constexpr int32_t ST_IMAP_LOGIN_REPLY = 509;
constexpr int32_t ST_IMAP_LOGGED_IN = 510;
constexpr int32_t ST_IMAP_ENABLE = 512;
constexpr int32_t ST_IMAP_ENABLE_REPLY = 513;
constexpr int32_t ST_IMAP_ID = 514;
constexpr int32_t ST_IMAP_ID_REPLY = 515;

// Mailboxes (mailbox_states.cpp)
constexpr int32_t ST_IMAP_SELECT = 520;
constexpr int32_t ST_IMAP_SELECT_REPLY = 521;
constexpr int32_t ST_IMAP_SEARCH = 522;
constexpr int32_t ST_IMAP_SEARCH_REPLY = 523;
constexpr int32_t ST_IMAP_LIST = 524;
constexpr int32_t ST_IMAP_LIST_REPLY = 525;

// A message fetched into files (fetch_states.cpp)
constexpr int32_t ST_IMAP_FETCH = 530;
constexpr int32_t ST_IMAP_FETCH_REPLY = 531;
constexpr int32_t ST_IMAP_FETCH_END = 532;
constexpr int32_t ST_IMAP_FETCH_HEADER = 533;
constexpr int32_t ST_IMAP_FETCH_HEADER_REPLY = 534;
constexpr int32_t ST_IMAP_FETCH_INFO = 535;
constexpr int32_t ST_IMAP_FETCH_INFO_REPLY = 536;

// Flags, delete and move (message_states.cpp)
constexpr int32_t ST_IMAP_STORE = 540;
constexpr int32_t ST_IMAP_STORE_REPLY = 541;
constexpr int32_t ST_IMAP_EXPUNGE = 542;
constexpr int32_t ST_IMAP_EXPUNGE_REPLY = 543;
constexpr int32_t ST_IMAP_MOVE = 544;
constexpr int32_t ST_IMAP_MOVE_REPLY = 545;
constexpr int32_t ST_IMAP_COPY = 546;
constexpr int32_t ST_IMAP_COPY_REPLY = 547;

// Waiting for news of the mailbox (idle_states.cpp, RFC 2177)
constexpr int32_t ST_IMAP_IDLE = 560;
constexpr int32_t ST_IMAP_IDLE_READY = 561;
constexpr int32_t ST_IMAP_IDLING = 562;
constexpr int32_t ST_IMAP_IDLE_END = 563;

// A message appended to a mailbox (append_states.cpp)
constexpr int32_t ST_IMAP_APPEND = 570;
constexpr int32_t ST_IMAP_APPEND_READY = 571;
constexpr int32_t ST_IMAP_APPEND_DATA = 572;
constexpr int32_t ST_IMAP_APPEND_REPLY = 573;

// LOGOUT, and the free command of zemCommand
constexpr int32_t ST_IMAP_LOGOUT = 550;
constexpr int32_t ST_IMAP_LOGOUT_REPLY = 551;
constexpr int32_t ST_IMAP_COMMAND = 598;
constexpr int32_t ST_IMAP_COMMAND_REPLY = 599;

}  // namespace zem
