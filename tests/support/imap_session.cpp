// A test's own IMAP conversation over a loopback socket, read through the pure reader.
#include "support/imap_session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zemtest {

namespace {

// Drives a test's IMAP conversation over one blocking socket. Received bytes collect in pending_,
// and ReadUntil feeds them to the library's reader and interpreter, gathering the results in the
// public fields until the caller's condition holds. ReadGreeting and Command are thin conditions
// on top of it, while Exchange hands the same buffer to an ImapConnection instead. Connect has to
// succeed first, since the others use its descriptor.
constexpr int kResponseWaitMs = 5000;  // for a whole response of the loopback server

}  // namespace

ImapTestSession::~ImapTestSession() {
    if (fd_ >= 0) close(fd_);
}

bool ImapTestSession::Connect(int port, const std::string &listen) {
    const bool v6 = listen.find(':') != std::string::npos;
    fd_ = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return false;
    if (v6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET6, listen.c_str(), &address.sin6_addr);
        return connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, listen.c_str(), &address.sin_addr);
    return connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
}

template <typename Done>
bool ImapTestSession::ReadUntil(Done done) {
    for (;;) {
        int32_t at = 0;
        int32_t rc = 0;
        zem::ImapItem item;
        bool finished = false;
        // A result of 1 is one more item; a negative one is a failure, and otherwise the buffer
        // holds no further whole item yet. The loop also stops right after the item that satisfies
        // done.
        while (!finished && (rc = zem::ReadImapItem(reader_, pending_.data() + at,
                                                    static_cast<int32_t>(pending_.size()) - at, &at, item)) == 1) {
            const zem::ImapMeaning meaning = zem::InterpretImapItem(interpreter, reader_, item);
            if (meaning == zem::ImapMeaning::kBodyBytes || meaning == zem::ImapMeaning::kBodyText) {
                body.append(item.text, static_cast<size_t>(item.length));
            }
            if (meaning == zem::ImapMeaning::kListed) listed.push_back(interpreter.list);
            if (meaning == zem::ImapMeaning::kFetched) fetched.push_back(interpreter.fetch);
            if (meaning != zem::ImapMeaning::kNothing && meaning != zem::ImapMeaning::kBodyBytes) {
                meanings.push_back(meaning);
            }
            finished = done(item, meaning);
        }
        // Drops what the reader took and nothing more, so bytes behind the finishing item wait for
        // the next call.
        pending_.erase(0, static_cast<size_t>(at));
        if (rc < 0) {
            // The time-out and close paths below leave failure_ alone, which lets a test tell
            // unreadable input from silence.
            failure_ = rc;
            return false;
        }
        if (finished) return true;
        pollfd ready{fd_, POLLIN, 0};
        // The wait starts afresh in each round, so it bounds a pause between arrivals.
        if (poll(&ready, 1, kResponseWaitMs) != 1) return false;
        char bytes[16384];
        const ssize_t got = recv(fd_, bytes, sizeof bytes, 0);
        if (got <= 0) return false;
        pending_.append(bytes, static_cast<size_t>(got));
    }
}

int32_t ImapTestSession::Exchange(zem::ImapConnection &connection, const std::string &line) {
    const std::string sent = line.empty() ? "" : line + "\r\n";
    if (!sent.empty() && send(fd_, sent.data(), sent.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(sent.size())) {
        return zem::kImapWaiting;
    }
    for (;;) {
        int32_t used = 0;
        // Input is offered before polling, because pending_ may already hold what an earlier call
        // received.
        const int32_t rc = zem::TakeImapInput(connection, pending_.data(), static_cast<int32_t>(pending_.size()), &used);
        pending_.erase(0, static_cast<size_t>(used));
        if (rc != zem::kImapWaiting) return rc;
        pollfd ready{fd_, POLLIN, 0};
        if (poll(&ready, 1, kResponseWaitMs) != 1) return zem::kImapWaiting;
        char bytes[16384];
        const ssize_t got = recv(fd_, bytes, sizeof bytes, 0);
        if (got <= 0) return zem::kImapWaiting;
        pending_.append(bytes, static_cast<size_t>(got));
    }
}

bool ImapTestSession::ReadGreeting() {
    // The first kEnd item closes the greeting.
    return ReadUntil([](const zem::ImapItem &item, zem::ImapMeaning) { return item.kind == zem::ImapItemKind::kEnd; });
}

zem::ImapStatus ImapTestSession::Command(const std::string &command) {
    char tag[zem::kImapTagRoom];
    zem::NextImapTag(tags_, tag);
    const std::string line = std::string(tag) + " " + command + "\r\n";
    if (send(fd_, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        return zem::ImapStatus::kNone;
    }
    const std::string wanted = tag;
    // Both the meaning and the tag must match, so untagged responses on the way are interpreted
    // and passed over. As wanted is a std::string, the tags compare by their characters.
    const bool ok = ReadUntil([&](const zem::ImapItem &, zem::ImapMeaning meaning) {
        return meaning == zem::ImapMeaning::kCompleted && wanted == interpreter.completion.tag;
    });
    return ok ? interpreter.completion.status : zem::ImapStatus::kNone;
}

}  // namespace zemtest
