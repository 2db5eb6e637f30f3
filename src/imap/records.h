// The IMAP parts of a channel (RFC 3501, RFC 9051): the connection's side of the
// conversation, which lasts as long as the connection, apart from the request being
// answered on it. Owner: imap/ (the exports copy a request in before its first step); the
// channel record holds them by pointer.
#pragma once

#include <cstdint>

#include "config/limits.h"
#include "imap/commands.h"
#include "imap/exchange.h"
#include "imap/uid_sets.h"

namespace zem {

// What the connection learnt at its start: it holds until the next connect.
struct ImapSession {
    ImapConnection exchange;                 // reader, interpreter, tags, the command in flight
    uint8_t preauth;                         // the greeting was PREAUTH: no log-in follows
    uint8_t loggedIn;                        // the log-in is done (CAPABILITY then leads to ENABLE)
    uint8_t oauthMechanism;                  // the OAuth 2.0 mechanism of the log-in (wire/sasl.h)
    uint8_t loginMethod;                     // the ImapLoginMethod chosen
    uint8_t initialSent;                     // AUTHENTICATE carried its message (SASL-IR)
    uint8_t errorAnswered;                   // the client answered the server's error challenge
    uint8_t selected;                        // a mailbox is selected (SELECT or EXAMINE answered OK)
};

// The bytes of a fetched body section gathered into a line for the decoder: the decoder
// takes lines (or pieces of at most kImapPieceChars of a longer one).
constexpr int32_t kImapPieceChars = 1023;
// The largest mailbox name or search criteria text an export takes.
constexpr int32_t kImapArgumentChars = 1024;
// What zemErrorText adds to an IMAP failure.
constexpr int32_t kImapDetailChars = 640;

// What the responses of the request's command are collected for.
enum ImapCollect : uint8_t { kCollectNothing, kCollectList, kCollectFetch, kCollectHeader, kCollectInfo };

// An IMAP request as its export gave it, and what it answers.
struct ImapRequest {
    uint8_t collecting;                      // ImapCollect: what LIST and FETCH responses feed
    char argument[kImapArgumentChars + 2];   // the mailbox name (UTF-8) or the search criteria
    uint8_t readOnly;                        // EXAMINE instead of SELECT
    uint8_t removeFlags;                     // STORE -FLAGS instead of +FLAGS
    uint8_t expungeAfter;                    // the STORE of \Deleted is followed by UID EXPUNGE
    uint32_t uid;                            // the message a fetch asks for
    char *userBuffer;                        // the application's buffer for UIDs or mailboxes
    int32_t userBufferSize;                  // its size in bytes
    int64_t userLength;                      // the whole text's length, written or not
    uint8_t userFull;                        // a line did not fit: nothing more is written
    UidList uids;                            // where SEARCH and ESEARCH put their UIDs
    char piece[kImapPieceChars + 2];         // a fetched line being gathered for the decoder
    int32_t pieceLength;
    uint64_t bodyBytes;                      // bytes of BODY[] handed on to the files
    uint8_t bodySeen;                        // the FETCH of the UID asked for carried all of BODY[]
    uint8_t fileOpened;                      // the fetch created the message file
    char flags[kImapFlagsChars + 2];         // the flags an APPEND gives the message, "" none
    const char *appendData;                  // the caller's message an APPEND sends
    int64_t appendLength;                    // its bytes
    int64_t appendSent;                      // those sent so far
    uint32_t idleEnd;                        // tick at which the caller's wait ends, 0 none
    uint32_t idleRenew;                      // tick at which this IDLE is ended and sent anew
    uint8_t idleNews;                        // the mailbox changed while idling
    int32_t result;                          // what the export returns on success
    char errorDetail[kImapDetailChars + 2];  // what zemErrorText adds to an IMAP failure, "" none
};

}  // namespace zem
