// A test's own IMAP conversation over a plain loopback TCP socket: what the server sends is
// read only through the library's pure response reader and interpreter, so a real
// server's responses prove them.
#pragma once

#include <string>
#include <vector>

#include "imap/exchange.h"
#include "imap/response_reader.h"
#include "imap/responses.h"
#include "imap/tags.h"

namespace zemtest {

class ImapTestSession {
public:
    ImapTestSession() {
        zem::StartImapReader(reader_);
        zem::StartImapInterpreter(interpreter);
    }
    ImapTestSession(const ImapTestSession &) = delete;
    ImapTestSession &operator=(const ImapTestSession &) = delete;
    ~ImapTestSession();

    // Connects to 127.0.0.1 (or `listen`) at `port`; true once connected.
    bool Connect(int port, const std::string &listen = "127.0.0.1");
    // Reads until the greeting (the first response) is complete; false on a failure.
    bool ReadGreeting();
    // Sends "TAG command\r\n" with the next tag (A0001 upward) and reads every response up to that tag's
    // completion (within a few seconds); its status, or kNone when none came.
    zem::ImapStatus Command(const std::string &command);
    // The reader's failure code, 0 while it has none.
    int ReaderFailure() const { return failure_; }
    // Sends `line` and CRLF (nothing for "") and hands what comes to the library's exchange
    // until it ends its wait; TakeImapInput's result, or kImapWaiting when nothing more
    // came within a few seconds. Use either this or Command on one session.
    int32_t Exchange(zem::ImapConnection &connection, const std::string &line);

    zem::ImapInterpreter interpreter;      // every record the responses filled
    std::string body;                      // the body sections' bytes, of every FETCH
    std::vector<zem::ListEntry> listed;    // the LIST responses
    std::vector<zem::FetchData> fetched;   // the FETCH responses
    std::vector<zem::ImapMeaning> meanings;  // all but kNothing and body pieces

private:
    // Reads and interprets until `done` holds after an item; false on a failure, a close
    // or after the wait.
    template <typename Done>
    bool ReadUntil(Done done);

    int fd_ = -1;
    zem::ImapTags tags_;
    int failure_ = 0;
    zem::ImapReader reader_;
    std::string pending_;  // bytes received and not yet taken by the reader
};

}  // namespace zemtest
