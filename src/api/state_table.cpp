// The state table: every state of the driver, by number, with its name, its function and,
// for a state that takes a command's reply, the rule its reply is collected by; and the
// handler records of the protocols. Both sit at the top, where every protocol is seen; the
// engine looks numbers up in the table and asks the records what a code means.
#include <iterator>

#include "engine/connect_states.h"
#include "engine/driver.h"
#include "engine/handler.h"
#include "imap/handler.h"
#include "imap/imap_states.h"
#include "pop3/handler.h"
#include "pop3/pop3.h"
#include "smtp/handler.h"
#include "smtp/message.h"
#include "smtp/prepared.h"
#include "smtp/smtp_states.h"

namespace zem {

namespace {

// The reply rules (engine/driver.h): the form the reply is read in (null: that of the
// connection's protocol), its arrival, what a failed reply does.
constexpr ReplyRule kSmtpAccepted{&kSmtpAcceptingReply, ReplyArrival::kAnyInput, ReplyFailure::kEnds};
constexpr ReplyRule kSmtpRecipient{&kSmtpAcceptingReply, ReplyArrival::kAnyInput, ReplyFailure::kStateJudges};
constexpr ReplyRule kSmtpAnswered{&kSmtpReply, ReplyArrival::kAnyInput, ReplyFailure::kEnds};
constexpr ReplyRule kSmtpJudged{&kSmtpReply, ReplyArrival::kAnyInput, ReplyFailure::kStateJudges};
// The OAuth reply's state sees an error challenge too long for the line it holds.
constexpr ReplyRule kSmtpChallenge{&kSmtpAcceptingReply, ReplyArrival::kAnyInput, ReplyFailure::kStateJudges};
constexpr ReplyRule kEitherAnswered{nullptr, ReplyArrival::kAnyInput, ReplyFailure::kEnds};
constexpr ReplyRule kPop3Answered{&kPop3Reply, ReplyArrival::kAnyInput, ReplyFailure::kEnds};
constexpr ReplyRule kPop3Judged{&kPop3Reply, ReplyArrival::kAnyInput, ReplyFailure::kStateJudges};
constexpr ReplyRule kPop3Greeting{&kPop3StatusReply, ReplyArrival::kGreeting, ReplyFailure::kEnds};
constexpr ReplyRule kPop3Status{&kPop3StatusReply, ReplyArrival::kComplete, ReplyFailure::kEnds};
constexpr ReplyRule kPop3Query{&kPop3StatusReply, ReplyArrival::kComplete, ReplyFailure::kStateJudges};

}  // namespace

const StateRow kStateTable[] = {
    {ST_LOCAL_HOST, "LOCAL_HOST", StLocalHost, nullptr},
    {ST_CONNECT_NEXT, "CONNECT_NEXT", StConnectNext, nullptr},
    {ST_RESOLVE_WAIT, "RESOLVE_WAIT", StResolveWait, nullptr},
    {ST_RESOLVE, "RESOLVE", StResolve, nullptr},
    {ST_CONNECT, "CONNECT", StConnect, nullptr},
    {ST_CONNECT_WAIT, "CONNECT_WAIT", StConnectWait, nullptr},
    {ST_TLS_IMPLICIT, "TLS_IMPLICIT", StTlsImplicit, nullptr},
    {ST_TLS_IMPLICIT_HANDSHAKE, "TLS_IMPLICIT_HANDSHAKE", StTlsImplicitHandshake, nullptr},
    {ST_PROXY_START, "PROXY_START", StProxyStart, nullptr},
    {ST_SOCKS_METHOD, "SOCKS_METHOD", StSocksMethod, nullptr},
    {ST_SOCKS_AUTH, "SOCKS_AUTH", StSocksAuth, nullptr},
    {ST_SOCKS_CONNECT, "SOCKS_CONNECT", StSocksConnect, nullptr},
    {ST_HTTP_CONNECT, "HTTP_CONNECT", StHttpConnect, nullptr},
    {ST_AUTH_CRAM, "AUTH_CRAM", StAuthCram, nullptr},
    {ST_CRAM_CHALLENGE, "CRAM_CHALLENGE", StCramChallenge, &kSmtpAnswered},
    {ST_CRAM_RESPONSE, "CRAM_RESPONSE", StCramResponse, nullptr},
    {ST_CRAM_RESULT, "CRAM_RESULT", StCramResult, &kSmtpAccepted},
    {ST_AUTH_LOGIN, "AUTH_LOGIN", StAuthLogin, nullptr},
    {ST_LOGIN_USER, "LOGIN_USER", StLoginUser, &kSmtpAnswered},
    {ST_LOGIN_PASSWORD, "LOGIN_PASSWORD", StLoginPassword, &kSmtpAnswered},
    {ST_LOGIN_RESULT, "LOGIN_RESULT", StLoginResult, &kSmtpAccepted},
    {ST_AUTH_PLAIN, "AUTH_PLAIN", StAuthPlain, nullptr},
    {ST_PLAIN_RESULT, "PLAIN_RESULT", StPlainResult, &kSmtpAccepted},
    {ST_STARTTLS, "STARTTLS", StStartTls, nullptr},
    {ST_STARTTLS_REPLY, "STARTTLS_REPLY", StStartTlsReply, &kSmtpJudged},
    {ST_STARTTLS_HANDSHAKE, "STARTTLS_HANDSHAKE", StStartTlsHandshake, nullptr},
    {ST_AUTH_OAUTH, "AUTH_OAUTH", StAuthOauth, nullptr},
    {ST_OAUTH_REPLY, "OAUTH_REPLY", StOauthReply, &kSmtpChallenge},
    {ST_OAUTH_ERROR_ANSWER, "OAUTH_ERROR_ANSWER", StOauthErrorAnswer, nullptr},
    {ST_OAUTH_REFUSAL, "OAUTH_REFUSAL", StOauthRefusal, &kSmtpAccepted},
    {ST_SMTP_START, "SMTP_START", StSmtpStart, nullptr},
    {ST_SMTP_GREETING, "SMTP_GREETING", StSmtpGreeting, &kSmtpAccepted},
    {ST_HELLO, "HELLO", StHello, nullptr},
    {ST_HELLO_REPLY, "HELLO_REPLY", StHelloReply, &kSmtpAccepted},
    {ST_MAIL_FROM, "MAIL_FROM", StMailFrom, nullptr},
    {ST_MAIL_FROM_REPLY, "MAIL_FROM_REPLY", StMailFromReply, &kSmtpAccepted},
    {ST_NEXT_RCPT, "NEXT_RCPT", StNextRcpt, nullptr},
    {ST_RCPT_TO, "RCPT_TO", StRcptTo, nullptr},
    {ST_RCPT_REPLY, "RCPT_REPLY", StRcptReply, &kSmtpRecipient},
    {ST_DATA, "DATA", StData, nullptr},
    {ST_DATA_REPLY, "DATA_REPLY", StDataReply, &kSmtpAccepted},
    {ST_RSET, "RSET", StRset, nullptr},
    {ST_RSET_REPLY, "RSET_REPLY", StRsetReply, &kEitherAnswered},
    {ST_PIPELINE_SEND, "PIPELINE_SEND", StPipelineSend, nullptr},
    {ST_PIPELINE_MAIL_REPLY, "PIPELINE_MAIL_REPLY", StPipelineMailReply, &kSmtpAccepted},
    {ST_PIPELINE_RCPT_REPLY, "PIPELINE_RCPT_REPLY", StPipelineRcptReply, &kSmtpRecipient},
    {ST_PIPELINE_DATA_REPLY, "PIPELINE_DATA_REPLY", StPipelineDataReply, &kSmtpRecipient},
    {ST_PIPELINE_EMPTY_END, "PIPELINE_EMPTY_END", StPipelineEmptyEnd, &kSmtpRecipient},
    {ST_HEADER_HTML, "HEADER_HTML", StHeaderLine, nullptr},
    {ST_HEADER_MAILER, "HEADER_MAILER", StHeaderLine, nullptr},
    {ST_HEADER_DATE, "HEADER_DATE", StHeaderLine, nullptr},
    {ST_HEADER_TO, "HEADER_TO", StHeaderLine, nullptr},
    {ST_HEADER_FROM, "HEADER_FROM", StHeaderLine, nullptr},
    {ST_HEADER_REPLY_TO, "HEADER_REPLY_TO", StHeaderLine, nullptr},
    {ST_HEADER_SUBJECT, "HEADER_SUBJECT", StHeaderLine, nullptr},
    {ST_HEADER_CC, "HEADER_CC", StHeaderLine, nullptr},
    {ST_HEADER_MIME_VERSION, "HEADER_MIME_VERSION", StHeaderLine, nullptr},
    {ST_HEADER_CONTENT_TYPE, "HEADER_CONTENT_TYPE", StHeaderLine, nullptr},
    {ST_HEADER_END, "HEADER_END", StHeaderLine, nullptr},
    {ST_FIRST_BOUNDARY, "FIRST_BOUNDARY", StFirstBoundary, nullptr},
    {ST_TEXT_CONTENT_TYPE, "TEXT_CONTENT_TYPE", StTextContentType, nullptr},
    {ST_TEXT_ENCODING, "TEXT_ENCODING", StTextEncoding, nullptr},
    {ST_TEXT_START, "TEXT_START", StTextStart, nullptr},
    {ST_TEXT_MEMORY, "TEXT_MEMORY", StTextMemory, nullptr},
    {ST_TEXT_MEMORY_LINE, "TEXT_MEMORY_LINE", StTextMemoryLine, nullptr},
    {ST_TEXT_FILE_OPEN, "TEXT_FILE_OPEN", StTextFileOpen, nullptr},
    {ST_TEXT_FILE_LINE, "TEXT_FILE_LINE", StTextFileLine, nullptr},
    {ST_MESSAGE_END, "MESSAGE_END", StMessageEnd, nullptr},
    {ST_VERDICT, "VERDICT", StVerdict, &kSmtpAnswered},
    {ST_QUIT, "QUIT", StQuit, nullptr},
    {ST_QUIT_REPLY, "QUIT_REPLY", StQuitReply, &kEitherAnswered},
    {ST_ATTACH_BOUNDARY, "ATTACH_BOUNDARY", StAttachBoundary, nullptr},
    {ST_ATTACH_CONTENT_TYPE, "ATTACH_CONTENT_TYPE", StAttachContentType, nullptr},
    {ST_ATTACH_ENCODING, "ATTACH_ENCODING", StAttachEncoding, nullptr},
    {ST_ATTACH_DISPOSITION, "ATTACH_DISPOSITION", StAttachDisposition, nullptr},
    {ST_ATTACH_OPEN, "ATTACH_OPEN", StAttachOpen, nullptr},
    {ST_ATTACH_BASE64_LINE, "ATTACH_BASE64_LINE", StAttachBase64Line, nullptr},
    {ST_ATTACH_TEXT_LINE, "ATTACH_TEXT_LINE", StAttachTextLine, nullptr},
    {ST_NEXT_VRFY, "NEXT_VRFY", StNextVrfy, nullptr},
    {ST_VRFY, "VRFY", StVrfy, nullptr},
    {ST_VRFY_REPLY, "VRFY_REPLY", StVrfyReply, &kSmtpJudged},
    {ST_PREPARED_OPEN, "PREPARED_OPEN", StPreparedOpen, nullptr},
    {ST_PREPARED_SCAN, "PREPARED_SCAN", StPreparedScan, nullptr},
    {ST_PREPARED_LINES, "PREPARED_LINES", StPreparedLines, nullptr},
    {ST_BDAT_CHUNK, "BDAT_CHUNK", StBdatChunk, nullptr},
    {ST_BDAT_REPLY, "BDAT_REPLY", StBdatReply, &kSmtpAccepted},
    {ST_AUTH_SCRAM, "AUTH_SCRAM", StAuthScram, nullptr},
    {ST_SCRAM_READY, "SCRAM_READY", StScramReady, &kSmtpJudged},
    {ST_SCRAM_FIRST, "SCRAM_FIRST", StScramFirst, &kSmtpJudged},
    {ST_SCRAM_FINAL, "SCRAM_FINAL", StScramFinal, &kSmtpJudged},
    {ST_SCRAM_RESULT, "SCRAM_RESULT", StScramResult, &kSmtpAccepted},
    {ST_SMTP_COMMAND, "SMTP_COMMAND", StSmtpCommand, nullptr},
    {ST_SMTP_COMMAND_REPLY, "SMTP_COMMAND_REPLY", StReplyEnds, &kSmtpAnswered},
    {ST_POP3_START, "POP3_START", StPop3Start, nullptr},
    {ST_POP3_GREETING, "POP3_GREETING", StPop3Greeting, &kPop3Greeting},
    {ST_APOP, "APOP", StApop, nullptr},
    {ST_USER, "USER", StUser, nullptr},
    {ST_USER_REPLY, "USER_REPLY", StUserReply, &kPop3Status},
    {ST_PASS, "PASS", StPass, nullptr},
    {ST_LOGIN_REPLY, "LOGIN_REPLY", StReplyEnds, &kPop3Status},
    {ST_STAT, "STAT", StStat, nullptr},
    {ST_STAT_REPLY, "STAT_REPLY", StStatReply, &kPop3Query},
    {ST_RETR_RAW, "RETR_RAW", StRetrRaw, nullptr},
    {ST_RETR, "RETR", StRetr, nullptr},
    {ST_TOP, "TOP", StTop, nullptr},
    {ST_RETR_LINES, "RETR_LINES", StRetrLines, nullptr},
    {ST_DOWNLOAD_END, "DOWNLOAD_END", StDownloadEnd, nullptr},
    {ST_TOP_LINES, "TOP_LINES", StTopLines, nullptr},
    {ST_DELE, "DELE", StDele, nullptr},
    {ST_DELE_REPLY, "DELE_REPLY", StDeleReply, &kPop3Query},
    {ST_LIST, "LIST", StList, nullptr},
    {ST_LIST_REPLY, "LIST_REPLY", StListReply, &kPop3Query},
    {ST_UIDL, "UIDL", StUidl, nullptr},
    {ST_UIDL_LINES, "UIDL_LINES", StUidlLines, nullptr},
    {ST_LISTING, "LISTING", StListing, nullptr},
    {ST_LISTING_LINES, "LISTING_LINES", StListingLines, nullptr},
    {ST_STLS, "STLS", StStls, nullptr},
    {ST_STLS_REPLY, "STLS_REPLY", StStlsReply, &kPop3Judged},
    {ST_STLS_HANDSHAKE, "STLS_HANDSHAKE", StStlsHandshake, nullptr},
    {ST_CAPA, "CAPA", StCapa, nullptr},
    {ST_CAPA_REPLY, "CAPA_REPLY", StCapaReply, &kPop3Query},
    {ST_CAPA_LINES, "CAPA_LINES", StCapaLines, nullptr},
    {ST_CAPA_DONE, "CAPA_DONE", StCapaDone, nullptr},
    {ST_POP3_AUTH_PLAIN, "POP3_AUTH_PLAIN", StPop3AuthPlain, nullptr},
    {ST_POP3_OAUTH, "POP3_OAUTH", StPop3Oauth, nullptr},
    {ST_POP3_OAUTH_READY, "POP3_OAUTH_READY", StPop3OauthReady, &kPop3Query},
    {ST_POP3_OAUTH_REPLY, "POP3_OAUTH_REPLY", StPop3OauthReply, &kPop3Query},
    {ST_POP3_OAUTH_REFUSED, "POP3_OAUTH_REFUSED", StPop3OauthRefused, &kPop3Status},
    {ST_POP3_QUIT, "POP3_QUIT", StPop3Quit, nullptr},
    {ST_POP3_QUIT_REPLY, "POP3_QUIT_REPLY", StPop3QuitReply, &kEitherAnswered},
    {ST_POP3_SCRAM, "POP3_SCRAM", StPop3Scram, nullptr},
    {ST_POP3_SCRAM_READY, "POP3_SCRAM_READY", StPop3ScramReady, &kPop3Query},
    {ST_POP3_SCRAM_FIRST, "POP3_SCRAM_FIRST", StPop3ScramFirst, &kPop3Query},
    {ST_POP3_SCRAM_FINAL, "POP3_SCRAM_FINAL", StPop3ScramFinal, &kPop3Query},
    {ST_POP3_COMMAND, "POP3_COMMAND", StPop3Command, nullptr},
    {ST_POP3_COMMAND_REPLY, "POP3_COMMAND_REPLY", StReplyEnds, &kPop3Answered},
    {ST_ALT_CONTENT_TYPE, "ALT_CONTENT_TYPE", StAltContentType, nullptr},
    {ST_ALT_TEXT, "ALT_TEXT", StAltText, nullptr},
    {ST_ALT_END, "ALT_END", StAltEnd, nullptr},
    {ST_IMAP_START, "IMAP_START", StImapStart, nullptr},
    {ST_IMAP_GREETING, "IMAP_GREETING", StImapGreeting, nullptr},
    {ST_IMAP_CAPABILITY, "IMAP_CAPABILITY", StImapCapability, nullptr},
    {ST_IMAP_CAPABILITY_REPLY, "IMAP_CAPABILITY_REPLY", StImapCapabilityReply, nullptr},
    {ST_IMAP_SECURE, "IMAP_SECURE", StImapSecure, nullptr},
    {ST_IMAP_STARTTLS, "IMAP_STARTTLS", StImapStartTls, nullptr},
    {ST_IMAP_STARTTLS_REPLY, "IMAP_STARTTLS_REPLY", StImapStartTlsReply, nullptr},
    {ST_IMAP_STARTTLS_HANDSHAKE, "IMAP_STARTTLS_HANDSHAKE", StImapStartTlsHandshake, nullptr},
    {ST_IMAP_LOGIN, "IMAP_LOGIN", StImapLogin, nullptr},
    {ST_IMAP_LOGIN_REPLY, "IMAP_LOGIN_REPLY", StImapLoginReply, nullptr},
    {ST_IMAP_LOGGED_IN, "IMAP_LOGGED_IN", StImapLoggedIn, nullptr},
    {ST_IMAP_ENABLE, "IMAP_ENABLE", StImapEnable, nullptr},
    {ST_IMAP_ENABLE_REPLY, "IMAP_ENABLE_REPLY", StImapEnableReply, nullptr},
    {ST_IMAP_ID, "IMAP_ID", StImapId, nullptr},
    {ST_IMAP_ID_REPLY, "IMAP_ID_REPLY", StImapIdReply, nullptr},
    {ST_IMAP_SELECT, "IMAP_SELECT", StImapSelect, nullptr},
    {ST_IMAP_SELECT_REPLY, "IMAP_SELECT_REPLY", StImapSelectReply, nullptr},
    {ST_IMAP_SEARCH, "IMAP_SEARCH", StImapSearch, nullptr},
    {ST_IMAP_SEARCH_REPLY, "IMAP_SEARCH_REPLY", StImapSearchReply, nullptr},
    {ST_IMAP_LIST, "IMAP_LIST", StImapList, nullptr},
    {ST_IMAP_LIST_REPLY, "IMAP_LIST_REPLY", StImapListReply, nullptr},
    {ST_IMAP_FETCH, "IMAP_FETCH", StImapFetch, nullptr},
    {ST_IMAP_FETCH_REPLY, "IMAP_FETCH_REPLY", StImapFetchReply, nullptr},
    {ST_IMAP_FETCH_END, "IMAP_FETCH_END", StImapFetchEnd, nullptr},
    {ST_IMAP_FETCH_HEADER, "IMAP_FETCH_HEADER", StImapFetchHeader, nullptr},
    {ST_IMAP_FETCH_HEADER_REPLY, "IMAP_FETCH_HEADER_REPLY", StImapFetchHeaderReply, nullptr},
    {ST_IMAP_FETCH_INFO, "IMAP_FETCH_INFO", StImapFetchInfo, nullptr},
    {ST_IMAP_FETCH_INFO_REPLY, "IMAP_FETCH_INFO_REPLY", StImapFetchInfoReply, nullptr},
    {ST_IMAP_STORE, "IMAP_STORE", StImapStore, nullptr},
    {ST_IMAP_STORE_REPLY, "IMAP_STORE_REPLY", StImapStoreReply, nullptr},
    {ST_IMAP_EXPUNGE, "IMAP_EXPUNGE", StImapExpunge, nullptr},
    {ST_IMAP_EXPUNGE_REPLY, "IMAP_EXPUNGE_REPLY", StImapExpungeReply, nullptr},
    {ST_IMAP_MOVE, "IMAP_MOVE", StImapMove, nullptr},
    {ST_IMAP_MOVE_REPLY, "IMAP_MOVE_REPLY", StImapMoveReply, nullptr},
    {ST_IMAP_COPY, "IMAP_COPY", StImapCopy, nullptr},
    {ST_IMAP_COPY_REPLY, "IMAP_COPY_REPLY", StImapCopyReply, nullptr},
    {ST_IMAP_LOGOUT, "IMAP_LOGOUT", StImapLogout, nullptr},
    {ST_IMAP_LOGOUT_REPLY, "IMAP_LOGOUT_REPLY", StImapLogoutReply, nullptr},
    {ST_IMAP_IDLE, "IMAP_IDLE", StImapIdle, nullptr},
    {ST_IMAP_IDLE_READY, "IMAP_IDLE_READY", StImapIdleReady, nullptr},
    {ST_IMAP_IDLING, "IMAP_IDLING", StImapIdling, nullptr},
    {ST_IMAP_IDLE_END, "IMAP_IDLE_END", StImapIdleEnd, nullptr},
    {ST_IMAP_APPEND, "IMAP_APPEND", StImapAppend, nullptr},
    {ST_IMAP_APPEND_READY, "IMAP_APPEND_READY", StImapAppendReady, nullptr},
    {ST_IMAP_APPEND_DATA, "IMAP_APPEND_DATA", StImapAppendData, nullptr},
    {ST_IMAP_APPEND_REPLY, "IMAP_APPEND_REPLY", StImapAppendReply, nullptr},
    {ST_IMAP_COMMAND, "IMAP_COMMAND", StImapCommand, nullptr},
    {ST_IMAP_COMMAND_REPLY, "IMAP_COMMAND_REPLY", StImapCommandReply, nullptr},
};

const int32_t kStateTableSize = static_cast<int32_t>(std::size(kStateTable));

const ProtocolHandler *const kProtocolHandlers[] = {&kSmtpHandler, &kPop3Handler, &kImapHandler};
const int32_t kProtocolHandlerCount = static_cast<int32_t>(std::size(kProtocolHandlers));

}  // namespace zem
