// Pieces shared by the POP3 exports (RFC 1939) and their states: the download's file
// cleanup, and the states of the POP3 conversation and the download.
#pragma once

#include <cstdint>

#include "engine/driver.h"
#include "pop3/records.h"
#include "pop3/state_numbers.h"

namespace zem {

struct Channel;

// Closes the message file and an attachment file of a download, without notes (a header
// line the decoder still holds is handled first). The clean-up of every POP3 operation.
void CloseDownloadFiles(Channel &channel);

// Ends a download that its connection's close cuts short: the held header line, the
// attachment file with its note, the message file.
void FinishDownloadFiles(Channel &channel);

// The send half of a POP3 command: formatted, sent, the reply state armed. A failed send
// ends the request with `failCode` (ZEM_READ_ERROR for the historical commands).
int32_t SendPop3Command(Channel &channel, uint32_t now, Pace pace, int32_t replyState, bool secret,
                        int32_t failCode, const char *format, ...) __attribute__((format(printf, 7, 8)));

// Fails a request whose command the server's CAPA listing leaves out (RFC 2449 section 5)
// without sending it: ZEM_POP3_ERROR, the command named in zemErrorText; the connection
// stays.
int32_t RefuseUnoffered(Channel &channel, const char *command);

// Reads one received line, or a piece of at most 1023 characters of a longer one, into
// `response`, once the whole line or piece has come (it never waits for it); the
// request's `pieceAtLineStart` tells whether it begins a line and `lineComplete` whether
// it ends one. The length; 0 when nothing is complete yet (the state stays, its deadline
// running); negative on failure (-1: the connection closed).
int32_t ReadMultiLinePiece(Channel &channel);
// A line holding a single '.' and its line end ends a multi-line reply (RFC 1939 section
// 3: IsTerminationLine); ".\r" cut short by the close, or the last piece of a long line
// that ends in '.', is no such line. The one end-line test of every multi-line reply.
bool IsEndLine(const Channel &channel);

// Conversation and STLS (pop3_states.cpp).
int32_t StPop3Start(Channel &channel, uint32_t now);
int32_t StPop3Greeting(Channel &channel, uint32_t now);
int32_t StApop(Channel &channel, uint32_t now);
int32_t StUser(Channel &channel, uint32_t now);
int32_t StUserReply(Channel &channel, uint32_t now);
int32_t StPass(Channel &channel, uint32_t now);
int32_t StStat(Channel &channel, uint32_t now);
int32_t StStatReply(Channel &channel, uint32_t now);
int32_t StDele(Channel &channel, uint32_t now);
int32_t StDeleReply(Channel &channel, uint32_t now);
int32_t StList(Channel &channel, uint32_t now);
int32_t StListReply(Channel &channel, uint32_t now);
int32_t StUidl(Channel &channel, uint32_t now);
int32_t StUidlLines(Channel &channel, uint32_t now);
int32_t StPop3Quit(Channel &channel, uint32_t now);

// The whole LIST or UIDL listing (listing_states.cpp).
int32_t StListing(Channel &channel, uint32_t now);
int32_t StListingLines(Channel &channel, uint32_t now);

int32_t StPop3QuitReply(Channel &channel, uint32_t now);
int32_t StPop3Command(Channel &channel, uint32_t now);
int32_t StStls(Channel &channel, uint32_t now);
int32_t StStlsReply(Channel &channel, uint32_t now);
int32_t StStlsHandshake(Channel &channel, uint32_t now);

// Capabilities and the SASL log-ins (login_states.cpp): CAPA (RFC 2449), AUTH PLAIN and
// the OAuth 2.0 mechanisms (RFC 5034, RFC 7628).
int32_t StCapa(Channel &channel, uint32_t now);
int32_t StCapaReply(Channel &channel, uint32_t now);
int32_t StCapaLines(Channel &channel, uint32_t now);
int32_t StCapaDone(Channel &channel, uint32_t now);
int32_t StPop3AuthPlain(Channel &channel, uint32_t now);
int32_t StPop3Oauth(Channel &channel, uint32_t now);
int32_t StPop3OauthReady(Channel &channel, uint32_t now);
int32_t StPop3OauthReply(Channel &channel, uint32_t now);
int32_t StPop3OauthRefused(Channel &channel, uint32_t now);
int32_t StPop3Scram(Channel &channel, uint32_t now);
int32_t StPop3ScramReady(Channel &channel, uint32_t now);
int32_t StPop3ScramFirst(Channel &channel, uint32_t now);
int32_t StPop3ScramFinal(Channel &channel, uint32_t now);

// The download (download_states.cpp).
int32_t StRetrRaw(Channel &channel, uint32_t now);
int32_t StRetr(Channel &channel, uint32_t now);
int32_t StTop(Channel &channel, uint32_t now);
int32_t StRetrLines(Channel &channel, uint32_t now);
int32_t StDownloadEnd(Channel &channel, uint32_t now);
int32_t StTopLines(Channel &channel, uint32_t now);

}  // namespace zem
