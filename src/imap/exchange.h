// One IMAP connection's side of the conversation, with no socket: the reader, the
// interpreter, the tags, and the command in flight. Each step hands it what has come;
// it reads and interprets every response (untagged ones wherever they come, RFC 3501
// section 2.2.2), hands the bytes of body sections to a sink as they come, and says when
// the command's tagged completion, the greeting or a continuation request is in.
#pragma once

#include <cstdint>

#include "imap/response_reader.h"
#include "imap/responses.h"
#include "imap/tags.h"

namespace zem {

// Takes a piece of a body section: 0, or a negative code that ends the exchange.
using ImapBodySink = int32_t (*)(void *context, const ImapInterpreter &interpreter, const char *bytes, int32_t length);
// Takes a response that has just ended with data the caller collects (kListed, kFetched,
// kCounted: the record in the interpreter): 0, or a negative code that ends the exchange.
using ImapResponseSink = int32_t (*)(void *context, const ImapInterpreter &interpreter, ImapMeaning meaning);

enum class ImapAwait : uint8_t {
    kGreeting,    // the server's first response (RFC 3501 section 7.1: OK, PREAUTH or BYE)
    kCompletion,  // the tagged response to the command in flight (or a "+" when asked for)
    kLogout,      // LOGOUT's completion; its BYE is expected (RFC 3501 section 6.1.3)
    kIdle,        // IDLE (RFC 2177): its "+", then news of the mailbox, until DONE is sent
};

struct ImapConnection {
    ImapReader reader;
    ImapInterpreter interpreter;
    ImapTags tags;
    char tag[kImapTagRoom] = {};  // of the command in flight
    ImapAwait await = ImapAwait::kGreeting;
    bool continuation = false;    // a "+" ends the wait (AUTHENTICATE, a synchronizing literal)
    uint32_t news = 0;            // EXISTS, EXPUNGE and flag changes read before the wait
    ImapBodySink sink = nullptr;
    void *sinkContext = nullptr;
    ImapResponseSink notice = nullptr;  // called with sinkContext
};

// A new connection: the greeting is awaited; the records forgotten, the tags from A0001.
void StartImapConnection(ImapConnection &connection);

// The next command: its tag into `connection.tag` (and returned), its completion awaited
// (`continuation`: a "+" ends the wait too; `logout`: its BYE is no failure).
const char *BeginImapCommand(ImapConnection &connection, bool continuation, bool logout);

// IDLE (RFC 2177 section 3): its tag, and a wait that ends with the server's "+"
// (kImapContinue) and then with each response that brings news of the mailbox (EXISTS,
// EXPUNGE, a FETCH of flags: kImapNews), until EndImapIdle.
const char *BeginImapIdle(ImapConnection &connection);
// After "DONE" was sent: the wait is for IDLE's tagged completion.
void EndImapIdle(ImapConnection &connection);

// What an exchange step found.
constexpr int32_t kImapWaiting = 0;  // all that came is read; the awaited response is not in
constexpr int32_t kImapArrived = 1;  // it is in: the completion (or greeting) in the interpreter
constexpr int32_t kImapContinue = 2;  // a continuation request came, and was asked for
constexpr int32_t kImapNews = 3;      // while idling: the mailbox changed

// Reads the `length` bytes at `input` up to the awaited response and adds what it took to
// `*used` (the rest belongs to what follows). kImapWaiting, kImapArrived, kImapContinue,
// kImapNews,
// ZEM_IMAP_BYE for a BYE that was not asked for (the server is closing: RFC 3501 section
// 7.1.5), ZEM_IMAP_SYNTAX for a tagged response of another tag, a "+" not asked for, a
// greeting that is no status response or data that breaks its form, the reader's code, or
// the sink's.
int32_t TakeImapInput(ImapConnection &connection, const char *input, int32_t length, int32_t *used);

// The verdict of a completion (or greeting): 0 for OK (and PREAUTH), ZEM_IMAP_REFUSED for
// NO, ZEM_IMAP_BAD_COMMAND for BAD, ZEM_IMAP_BYE for BYE.
int32_t ImapVerdict(const ImapCompletion &completion);

// Appends to the `length` characters of `buffer` (`room` at most, and its NUL) what a
// refusal said: the
// response code's meaning, then the server's text ("[TRYCREATE] the target mailbox does
// not exist: Mailbox doesn't exist: Archive"); the server's bytes outside printable ASCII
// shown as '?'. The new length.
int32_t AppendImapRefusal(const ImapCompletion &completion, char *buffer, int32_t length, int32_t room);

}  // namespace zem
