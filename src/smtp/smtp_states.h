// The SMTP states (RFC 5321, RFC 4954, RFC 3207, RFC 2920): the conversation, the
// pipelined envelope, authentication, STARTTLS, and the free command of zemCommand. Each
// is one row of the
// state table; a reply state runs once its reply is complete (engine/driver.h).
#pragma once

#include <cstdint>

#include "smtp/state_numbers.h"

namespace zem {

struct Channel;

// The domain of the greeting line into `domain` (`bound` characters and the NUL): the
// sender's text after its first '@', up to a '>' (or a line break, which never goes into
// a command); without an '@' the local host's usual name.
void HelloDomain(const Channel &channel, char *domain, int32_t bound);

// RFC 5321 section 4.3.2: the only answers that let the envelope go on, pipelined or not.
constexpr int32_t kSenderCode = 250;
constexpr int32_t kRecipientCode = 250;
constexpr int32_t kForwardCode = 251;
constexpr int32_t kGoAheadCode = 354;
// The reply accepts the recipient: 250 or 251 (another code below 400 accepts nothing).
inline bool AcceptsRecipient(int32_t code) { return code == kRecipientCode || code == kForwardCode; }
// The reply with which the server closes the connection, so that no reply follows it
// (RFC 5321 section 3.8).
constexpr int32_t kClosingCode = 421;
// The reply read refuses in good order: the transaction may go on or be reset, as the
// server neither closes nor has closed the connection.
bool RefusedInOrder(const Channel &channel);

// The walk over a send's recipients (smtp_states.cpp): the To list, then CC, then BCC,
// each from left to right, shared by the envelope states and the pipelined ones.
// StartRecipientWalk puts rcptCursor on the To list; MoreRecipients moves it on to the
// next list once one is walked, false when all are; CutRecipient takes the entry at the
// cursor, from its '<' (currentRecipient), cut from the list at its separator, false when
// the entry has no '<'; RestoreSeparator mends the cut; AcceptRecipient counts the entry
// as accepted (rcptCount, lastRecipient).
void StartRecipientWalk(Channel &channel);
bool MoreRecipients(Channel &channel);
bool CutRecipient(Channel &channel);
void RestoreSeparator(Channel &channel);
void AcceptRecipient(Channel &channel);
// Ends a send that every recipient refused (ZEM_SKIP_REJECTED) with ZEM_SMTP_ERROR and the
// last refusal for zemErrorText, the connection kept; the transaction is still open on the
// server, so the next send begins with RSET. The code.
int32_t NoRecipientAccepted(Channel &channel);
// Sends the RCPT TO line of the entry being offered (currentRecipient), with NOTIFY and
// ORCPT where DSN is asked for and offered, for the plain and the pipelined envelope: the
// send's result.
int32_t SendRcptTo(Channel &channel);
// Sends the MAIL FROM line (the sender from its '<', BODY=8BITMIME for 8-bit data, RET
// and ENVID where DSN is asked for and offered): the send's result.
int32_t SendMailFrom(Channel &channel);

// Conversation (smtp_states.cpp).
int32_t StSmtpStart(Channel &channel, uint32_t now);
int32_t StSmtpGreeting(Channel &channel, uint32_t now);
int32_t StHello(Channel &channel, uint32_t now);
int32_t StHelloReply(Channel &channel, uint32_t now);
int32_t StMailFrom(Channel &channel, uint32_t now);
int32_t StMailFromReply(Channel &channel, uint32_t now);
int32_t StNextRcpt(Channel &channel, uint32_t now);
int32_t StRcptTo(Channel &channel, uint32_t now);
int32_t StRcptReply(Channel &channel, uint32_t now);
int32_t StData(Channel &channel, uint32_t now);
int32_t StDataReply(Channel &channel, uint32_t now);
// RSET ends the transaction that an earlier send left open; its reply leads to that
// send's MAIL FROM.
int32_t StRset(Channel &channel, uint32_t now);
int32_t StRsetReply(Channel &channel, uint32_t now);
int32_t StQuit(Channel &channel, uint32_t now);
int32_t StQuitReply(Channel &channel, uint32_t now);
int32_t StNextVrfy(Channel &channel, uint32_t now);
int32_t StVrfy(Channel &channel, uint32_t now);
int32_t StVrfyReply(Channel &channel, uint32_t now);
int32_t StSmtpCommand(Channel &channel, uint32_t now);

// The envelope as one group (pipelining_states.cpp, RFC 2920).
int32_t StPipelineSend(Channel &channel, uint32_t now);
int32_t StPipelineMailReply(Channel &channel, uint32_t now);
int32_t StPipelineRcptReply(Channel &channel, uint32_t now);
int32_t StPipelineDataReply(Channel &channel, uint32_t now);
int32_t StPipelineEmptyEnd(Channel &channel, uint32_t now);

// Authentication (auth_states.cpp).
// RFC 4954 sections 4 and 6: 334 carries the exchange on, 235 ends it logged in.
constexpr int32_t kChallengeCode = 334;
constexpr int32_t kAuthenticatedCode = 235;
// The end of an exchange whose last reply accepted it: logged in on 235 ("AUTH
// `mechanism` ok"), else the error exit's ZEM_SMTP_ERROR. 0, or the exit's code.
int32_t FinishExchange(Channel &channel, const char *mechanism);
// The base64 text of a 334 reply: what follows the code and its space.
const char *ChallengeText(const Channel &channel);
// The mechanisms the EHLO reply offered that ZEM_SASL_MECHANISMS allows (kAuth* bits).
uint16_t AllowedMechanisms(const Channel &channel);
// Ends a connect whose server offers no mechanism ZEM_SASL_MECHANISMS allows, before any
// credential is sent: ZEM_SMTP_ERROR with the reason in zemErrorText.
int32_t NoAllowedLogIn(Channel &channel);
int32_t StAuthCram(Channel &channel, uint32_t now);
int32_t StCramChallenge(Channel &channel, uint32_t now);
int32_t StCramResponse(Channel &channel, uint32_t now);
int32_t StAuthLogin(Channel &channel, uint32_t now);
int32_t StLoginUser(Channel &channel, uint32_t now);
int32_t StLoginPassword(Channel &channel, uint32_t now);
int32_t StAuthPlain(Channel &channel, uint32_t now);
int32_t StCramResult(Channel &channel, uint32_t now);
int32_t StLoginResult(Channel &channel, uint32_t now);
int32_t StPlainResult(Channel &channel, uint32_t now);
int32_t StAuthOauth(Channel &channel, uint32_t now);
int32_t StOauthReply(Channel &channel, uint32_t now);
int32_t StOauthErrorAnswer(Channel &channel, uint32_t now);
int32_t StOauthRefusal(Channel &channel, uint32_t now);

// SCRAM (scram_states.cpp, RFC 5802, RFC 7677, RFC 9266).
// A SCRAM mechanism is offered and allowed (the first choice of a password log-in).
bool ScramAllowed(const Channel &channel);
int32_t StAuthScram(Channel &channel, uint32_t now);
int32_t StScramReady(Channel &channel, uint32_t now);
int32_t StScramFirst(Channel &channel, uint32_t now);
int32_t StScramFinal(Channel &channel, uint32_t now);
int32_t StScramResult(Channel &channel, uint32_t now);

// STARTTLS (starttls_states.cpp).
int32_t StStartTls(Channel &channel, uint32_t now);
int32_t StStartTlsReply(Channel &channel, uint32_t now);
int32_t StStartTlsHandshake(Channel &channel, uint32_t now);
// The state that follows the first EHLO reply of a STARTTLS connection: ST_STARTTLS when
// the reply offered the extension (RFC 3207 section 4), else the error exit's
// ZEM_TLS_NOT_OFFERED (negative).
int32_t AfterPlainEhlo(Channel &channel);

// The header and MIME frames (message_states.cpp).
// The eleven header states (220 to 233) are one function: it sends the lines of the
// state running and names the next state whose lines are present. FirstHeaderState is the
// first of them for this message.
int32_t StHeaderLine(Channel &channel, uint32_t now);
int32_t FirstHeaderState(const Channel &channel);
int32_t StFirstBoundary(Channel &channel, uint32_t now);
int32_t StTextContentType(Channel &channel, uint32_t now);
int32_t StTextEncoding(Channel &channel, uint32_t now);
int32_t StAltContentType(Channel &channel, uint32_t now);
int32_t StAltText(Channel &channel, uint32_t now);
int32_t StAltEnd(Channel &channel, uint32_t now);
int32_t StMessageEnd(Channel &channel, uint32_t now);
int32_t StVerdict(Channel &channel, uint32_t now);
int32_t StAttachBoundary(Channel &channel, uint32_t now);
int32_t StAttachContentType(Channel &channel, uint32_t now);
int32_t StAttachEncoding(Channel &channel, uint32_t now);
int32_t StAttachDisposition(Channel &channel, uint32_t now);

}  // namespace zem
