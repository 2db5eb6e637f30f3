// The mutating server of one case: RFC 1939 / RFC 2449 / RFC 2595 (POP3, STLS) and
// RFC 5321 / RFC 3207 / RFC 4954 (SMTP, STARTTLS, AUTH) answered by command verb, over a
// non-blocking socket, with OpenSSL for TLS.
#include "mutate/mutate_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace zemmut {

uint32_t NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Truncation to 32 bits makes the count wrap about every 49.7 days, so two of these times must
    // be compared with Before and not with a plain less-than.
    return static_cast<uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

uint64_t NowUs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

namespace {

// An endless reply stops after this many bytes or this long, then the server falls silent
// (the bytes bound keeps what waits in the socket buffers small enough for a client
// stepped with auto-call off to read within the hang limit).
constexpr size_t kEndlessBytes = 512u << 10;
constexpr uint32_t kEndlessMs = 3000;
// The transcript keeps this much of each record, for the report.
constexpr size_t kNoteBytes = 300;

// The signed difference keeps the order right across the wrap of NowMs, provided the two times are
// less than 2^31 ms apart. With a = 0xFFFFFFF0 and b = 0x10 the difference is 0xFFFFFFE0, read as
// -32, so a counts as earlier.
bool Before(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

std::string Upper(std::string text) {
    // toupper is undefined for a negative char, and client bytes may be above 0x7F, hence the cast
    // to unsigned char first.
    for (char &c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

Server::Server(const CasePlan &plan, SSL_CTX *context, std::string escapeDir)
    : plan_(plan), context_(context), escapeDir_(std::move(escapeDir)) {}

Server::~Server() { Shut(); }

// The zeroed sin_port asks the kernel to pick a free port, and getsockname reads back which one it
// was. On failure listener_ may stay open; Shut, also run by the destructor, closes it.
int Server::Listen() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener_ < 0) return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        return 0;
    }
    port_ = ntohs(address.sin_port);
    return port_;
}

// After the one accepted connection has closed, both descriptors are -1; poll skips a negative
// descriptor, so the result can still be handed to it.
int Server::PollFd() const { return fd_ >= 0 ? fd_ : listener_; }

short Server::PollEvents() const {
    if (fd_ < 0) return POLLIN;
    return static_cast<short>(POLLIN | (blockedOnWrite_ ? POLLOUT : 0));
}

// Each descriptor is set to -1 once closed, so a second call, such as the destructor's after an
// explicit Shut, does nothing.
void Server::Shut() {
    CloseConnection();
    if (listener_ >= 0) close(listener_);
    listener_ = -1;
}

// Clearing queue_ destroys the Item that Flush holds by reference, so Flush must return right
// after calling this and not touch the item again.
void Server::CloseConnection() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    ssl_ = nullptr;
    // SSL_set_fd leaves the socket open when the SSL object is freed, so it is closed here in both
    // the plain and the TLS case.
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    queue_.clear();
}

// A record of up to 300 bytes is kept whole; a longer one keeps its first and last 150 bytes with
// the full size between them. A line feed is added when missing, so each record starts on its own
// line.
void Server::Note(const char *direction, const std::string &bytes) {
    transcript_ += direction;
    if (bytes.size() <= kNoteBytes) {
        transcript_ += bytes;
    } else {
        transcript_ += bytes.substr(0, kNoteBytes / 2) + "...(" + std::to_string(bytes.size()) +
                       " bytes)..." + bytes.substr(bytes.size() - kNoteBytes / 2);
    }
    if (transcript_.back() != '\n') transcript_ += "\n";
}

// One step of the connection, to be called again and again. Reading comes before flushing so that
// replies to commands just read can leave in the same call. An unfinished handshake stops both,
// because no application data can pass until it is done.
void Server::Service(uint32_t now) {
    if (fd_ < 0 && !acceptedOnce_) Accept(now);
    if (fd_ < 0) return;
    if (handshaking_ && !Handshake(now)) return;
    Read(now);
    if (fd_ >= 0 && !handshaking_) Flush(now);
}

void Server::Accept(uint32_t now) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int fd = accept4(listener_, reinterpret_cast<sockaddr *>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    clientPort_ = ntohs(peer.sin_port);
    fd_ = fd;
    acceptedOnce_ = true;
    lastActivity_ = now;
    // One case is one connection: with the listener gone a second connect is refused, and
    // acceptedOnce_ keeps Service from calling Accept again on the closed descriptor.
    close(listener_);
    listener_ = -1;
    // The handshake item goes into the queue ahead of the greeting, so Flush reaches the greeting
    // only after it has started TLS.
    if (plan_.tls == TlsMode::kImplicit) QueueStartTls();
    // The greeting goes through Send like any other reply and takes index 0 in replies_, so the
    // index given to MutateReply counts it too. Its command is empty because no client line caused
    // it.
    if (plan_.protocol == Protocol::kPop3) {
        Send("", "+OK mutate POP3 ready <1896.697170952@mutate.test>\r\n", false, 0, now);
    } else {
        Send("", "220 mutate.test ESMTP ready\r\n", false, 220, now);
    }
}

// Makes one attempt at SSL_accept and returns true only once TLS is up. While OpenSSL waits for
// the socket, handshaking_ stays set and the next Service call resumes the same handshake.
bool Server::Handshake(uint32_t now) {
    // SSL_get_error also looks at the thread's error queue, so an entry left by an earlier call
    // could turn a plain "want read" into a failure.
    ERR_clear_error();
    const int rc = SSL_accept(ssl_);
    if (rc == 1) {
        handshaking_ = false;
        tlsActive_ = true;
        blockedOnWrite_ = false;
        lastActivity_ = now;
        Note("-- ", "TLS handshake done");
        return true;
    }
    const int error = SSL_get_error(ssl_, rc);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        // Passed on through PollEvents: without POLLOUT the runner would not wake when the socket
        // can take the rest of a handshake message.
        blockedOnWrite_ = error == SSL_ERROR_WANT_WRITE;
        return false;
    }
    Note("-- ", "TLS handshake failed");
    ERR_clear_error();
    CloseConnection();
    return false;
}

// Drains the socket until it would block, handing over each complete line as it appears. Draining
// matters with TLS, where OpenSSL may hold decrypted bytes that poll on the descriptor does not
// report.
void Server::Read(uint32_t now) {
    char chunk[16384];
    for (;;) {
        int n;
        if (tlsActive_) {
            ERR_clear_error();
            n = SSL_read(ssl_, chunk, sizeof chunk);
            if (n <= 0) {
                const int error = SSL_get_error(ssl_, n);
                if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) break;
                ERR_clear_error();
                n = 0;  // close_notify, a broken record or a closed socket: the client is gone
            }
        } else {
            n = static_cast<int>(recv(fd_, chunk, sizeof chunk, 0));
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
        }
        if (n <= 0) {
            Note("-- ", "client closed");
            CloseConnection();
            return;
        }
        lastActivity_ = now;
        input_.append(chunk, static_cast<size_t>(n));
        size_t feed;
        // One chunk may hold several commands or part of one. Whole lines are taken out and
        // handled in order; an unfinished tail stays in input_ until a later chunk brings its line
        // feed.
        while ((feed = input_.find('\n')) != std::string::npos) {
            std::string line = input_.substr(0, feed + 1);
            input_.erase(0, feed + 1);
            HandleLine(line, now);
            if (fd_ < 0 || handshaking_) return;
        }
    }
}

// Folds the TLS and plain cases into one result: "try later" becomes 0 and anything else that
// fails becomes -1. A TLS write can also ask for a read first, which counts as "try later" too.
int Server::Write(const char *bytes, size_t count) {
    if (tlsActive_) {
        ERR_clear_error();
        size_t written = 0;
        if (SSL_write_ex(ssl_, bytes, count, &written) == 1) return static_cast<int>(written);
        const int error = SSL_get_error(ssl_, 0);
        ERR_clear_error();
        return error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ ? 0 : -1;
    }
    // MSG_NOSIGNAL turns a write to a connection the client has closed into an EPIPE error, and so
    // -1, instead of a SIGPIPE that would end the process.
    const ssize_t n = send(fd_, bytes, count, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
}

// Works through the queue strictly in order and stops at the first item that is not due or cannot
// be written. Keeping that item at the front is what preserves the order of replies, handshake and
// close.
void Server::Flush(uint32_t now) {
    blockedOnWrite_ = false;
    while (fd_ >= 0 && !queue_.empty()) {
        Item &item = queue_.front();
        // The delay runs from the moment an item reaches the front, not from when it was queued,
        // so delays add up. Two pieces of 200 ms each, the first reaching the front at 1000, fall
        // due at 1200 and then no earlier than 1400.
        if (!item.started) {
            item.started = true;
            item.dueMs = now + static_cast<uint32_t>(item.piece.delayMs);
            item.endlessStart = item.dueMs;
        }
        // PollFd and PollEvents do not show this wait, so the runner has to call Service again as
        // time passes, even without socket events.
        if (Before(now, item.dueMs)) return;
        if (item.startTls) {
            // The item is removed before the handshake starts, since Handshake may close the
            // connection and clear the queue. The reference is dead from here on.
            queue_.pop_front();
            ssl_ = SSL_new(context_);
            SSL_set_fd(ssl_, fd_);
            SSL_set_accept_state(ssl_);
            handshaking_ = true;
            // An unfinished plaintext line is dropped, so it cannot be joined to the first
            // decrypted bytes and read as one command.
            input_.clear();
            Handshake(now);
            return;
        }
        // Handshake and FIN items carry -1 and belong to no reply. The pointer holds for this pass
        // because Flush adds nothing to replies_.
        SentReply *reply = item.reply >= 0 ? &replies_[static_cast<size_t>(item.reply)] : nullptr;
        switch (item.piece.kind) {
        case Piece::kData: {
            // When Write returns 0, done does not move, so the next attempt passes the same
            // pointer and length, as OpenSSL expects of a repeated write. Send appends to the
            // deque meanwhile, which does not move the front item.
            while (item.done < item.piece.bytes.size()) {
                const int n = Write(item.piece.bytes.data() + item.done, item.piece.bytes.size() - item.done);
                if (n < 0) {
                    CloseConnection();
                    return;
                }
                if (n == 0) {
                    blockedOnWrite_ = true;
                    return;
                }
                // Only bytes the socket took are recorded, so if the connection breaks halfway,
                // Acceptable judges just the part that was written.
                if (reply != nullptr) reply->sent.append(item.piece.bytes, item.done, static_cast<size_t>(n));
                item.done += static_cast<size_t>(n);
                lastActivity_ = now;
            }
            Note("S: ", item.piece.bytes);
            if (reply != nullptr && --reply->piecesLeft == 0) reply->complete = true;
            queue_.pop_front();
            break;
        }
        // These bytes are not added to reply->sent and piecesLeft is not lowered, so a reply with
        // an endless piece never becomes complete.
        case Piece::kEndless: {
            // Joining 64 copies makes each write larger, so the byte limit is reached in fewer
            // calls.
            const std::string block = [&] {
                std::string lines;
                for (int i = 0; i < 64; ++i) lines += item.piece.bytes;
                return lines;
            }();
            // The limit is tested before each write, so the total may pass it by up to one block:
            // a 10-byte line gives blocks of 640 bytes, and 820 full writes give 524800 bytes
            // against a limit of 524288. As now is fixed within a call, the time limit takes
            // effect only on a later Service call.
            while (item.endlessSent < kEndlessBytes && Before(now, item.endlessStart + kEndlessMs)) {
                const int n = Write(block.data(), block.size());
                if (n < 0) {
                    CloseConnection();
                    return;
                }
                if (n == 0) {
                    blockedOnWrite_ = true;
                    return;
                }
                // Partial writes are resent from the block's start: the lines only need
                // to keep coming, not to stay whole.
                item.endlessSent += static_cast<size_t>(n);
                lastActivity_ = now;
            }
            Note("S: ", std::string("(") + std::to_string(item.endlessSent) + " bytes of endless lines, then silence)");
            stopped_ = true;
            queue_.clear();
            return;
        }
        case Piece::kFin:
            Note("-- ", "server closes (FIN)");
            // Only the sending side closes. fd_ stays open, so Read still takes what the client
            // sends and notices when it closes. With TLS active no close_notify goes out before
            // the FIN.
            shutdown(fd_, SHUT_WR);
            closedMs_ = now;
            stopped_ = true;
            queue_.clear();
            return;
        case Piece::kReset: {
            Note("-- ", "server resets (RST)");
            // Lingering switched on with a zero timeout makes close drop unsent data and send RST
            // instead of the normal FIN, so the option must be set before CloseConnection.
            linger hard{1, 0};
            setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            closedMs_ = now;
            closedByReset_ = true;
            stopped_ = true;
            CloseConnection();
            return;
        }
        case Piece::kCloseNotify:
            queue_.pop_front();
            if (tlsActive_) {
                Note("-- ", "server sends close_notify, keeps TCP open");
                ERR_clear_error();
                // A single SSL_shutdown sends the server's close_notify and does not wait for the
                // client's. A plain connection has no such alert, so the other branch sends a FIN.
                SSL_shutdown(ssl_);
                ERR_clear_error();
            } else {
                Note("-- ", "server closes (FIN)");
                shutdown(fd_, SHUT_WR);
            }
            closedMs_ = now;
            break;
        case Piece::kHold:
            Note("-- ", "server falls silent");
            // The socket stays open and closedMs_ is left alone, so the client sees neither data
            // nor an end of stream.
            stopped_ = true;
            queue_.clear();
            return;
        }
    }
}

// Records the reply, has MutateReply turn it into pieces and queues those; nothing is written
// until Flush. Returns -1, with nothing recorded, once a terminal piece has run.
int Server::Send(const std::string &command, const std::string &bytes, bool multiLine, int smtpCode,
                 uint32_t) {
    if (stopped_) return -1;
    SentReply record;
    record.reply = Reply{command, bytes, multiLine, smtpCode};
    record.madeUs = NowUs();
    // Once lineEnds_ is set, later replies are expected to carry the changed line ends, so that
    // alone does not mark them as mutated.
    if (lineEnds_ != 0) record.reply.intended = ChangeLineEnds(bytes, lineEnds_);
    const int index = static_cast<int>(replies_.size());
    std::vector<Piece> pieces = MutateReply(plan_, index, record.reply, &lineEnds_);
    // Judged by the outcome, not by whether this reply was the target: a single data piece with
    // the intended bytes counts as unmutated, even when it carries a delay.
    record.mutated = pieces.size() != 1 || pieces[0].kind != Piece::kData || pieces[0].bytes != record.reply.intended;
    if (plan_.mutation == Mutation::kSplit) record.mutated = false;  // still the correct bytes
    for (const Piece &piece : pieces) record.piecesLeft += piece.kind == Piece::kData || piece.kind == Piece::kEndless;
    // A reply made up only of a close or a silence has no bytes to wait for and is complete at
    // once, with sent empty.
    record.complete = record.piecesLeft == 0;
    replies_.push_back(record);
    for (Piece &piece : pieces) {
        Item item;
        item.piece = std::move(piece);
        // The index is stored rather than a pointer because replies_ may reallocate as it grows.
        item.reply = index;
        queue_.push_back(std::move(item));
    }
    return index;
}

// Waits its turn behind the reply queued before it, so that reply still leaves in the clear and
// the handshake starts after it.
void Server::QueueStartTls() {
    Item item;
    item.startTls = true;
    queue_.push_back(item);
}

void Server::QueueFin() {
    Item item;
    item.piece.kind = Piece::kFin;
    queue_.push_back(item);
}

void Server::HandleLine(const std::string &line, uint32_t now) {
    Note("C: ", line);
    std::string bare = line;
    while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r')) bare.pop_back();
    // Inside a message body or an AUTH exchange the line is data, not a command. Splitting it into
    // a verb would let a body line such as "QUIT" act as one.
    if (plan_.protocol == Protocol::kSmtp && (inData_ || authStage_ != 0)) {
        SmtpCommand(bare, "", "", now);
        return;
    }
    // Without a space, find gives npos and substr takes the whole line as the verb. "retr 1" gives
    // verb "RETR" and arg "1".
    const size_t space = bare.find(' ');
    const std::string verb = Upper(bare.substr(0, space));
    const std::string arg = space == std::string::npos ? "" : bare.substr(space + 1);
    if (plan_.protocol == Protocol::kPop3) {
        Pop3Command(bare, verb, arg, now);
    } else {
        SmtpCommand(bare, verb, arg, now);
    }
}

// Only message 1 can be hostile; message 2 stays ordinary in every case.
std::string Server::Message(int number) const {
    if (number == 2) return SecondMessage();
    if (plan_.mutation == Mutation::kHostileMime) return HostileMessage(plan_.hostileKind, plan_.seed, escapeDir_);
    return StandardMessage();
}

// Keeps no log-in or deletion state: RETR is answered before PASS, and STAT still reports 2 after
// DELE. The order of the branches matters, because LIST and UIDL without an argument must be
// caught before the test for an existing message.
void Server::Pop3Command(const std::string &line, const std::string &verb, const std::string &arg,
                         uint32_t now) {
    // atoi gives 0 for an empty or non-numeric argument, which then counts as no such message, and
    // it stops at the space in a TOP argument such as "2 10".
    const int number = std::atoi(arg.c_str());
    const bool exists = number == 1 || number == 2;
    const bool offerStls = plan_.tls == TlsMode::kStartTls && !tlsActive_;
    if (verb == "CAPA") {
        Send(line, std::string("+OK\r\nUSER\r\nUIDL\r\nTOP\r\n") + (offerStls ? "STLS\r\n" : "") + ".\r\n",
             true, 0, now);
    } else if (verb == "STLS") {
        Send(line, "+OK begin TLS\r\n", false, 0, now);
        QueueStartTls();
    } else if (verb == "USER" || verb == "NOOP" || verb == "RSET") {
        Send(line, "+OK\r\n", false, 0, now);
    } else if (verb == "PASS" || verb == "APOP") {
        Send(line, "+OK logged in\r\n", false, 0, now);
    } else if (verb == "STAT") {
        const size_t octets = Message(1).size() + Message(2).size();
        Send(line, "+OK 2 " + std::to_string(octets) + "\r\n", false, 0, now);
    } else if (verb == "LIST" && arg.empty()) {
        Send(line, "+OK 2 messages\r\n1 " + std::to_string(Message(1).size()) + "\r\n2 " +
                       std::to_string(Message(2).size()) + "\r\n.\r\n", true, 0, now);
    } else if (verb == "UIDL" && arg.empty()) {
        Send(line, std::string("+OK\r\n1 ") + kFirstUid + "\r\n2 uid-mutate-0002\r\n.\r\n", true, 0, now);
    } else if ((verb == "LIST" || verb == "UIDL" || verb == "TOP" || verb == "RETR" || verb == "DELE") && !exists) {
        Send(line, "-ERR no such message\r\n", false, 0, now);
    } else if (verb == "LIST") {
        Send(line, "+OK " + std::to_string(number) + " " + std::to_string(Message(number).size()) + "\r\n",
             false, 0, now);
    } else if (verb == "UIDL") {
        Send(line, "+OK " + std::to_string(number) + (number == 1 ? std::string(" ") + kFirstUid : " uid-mutate-0002") +
                       "\r\n", false, 0, now);
    } else if (verb == "TOP") {
        const size_t space = arg.find(' ');
        const int lines = space == std::string::npos ? 0 : std::atoi(arg.c_str() + space + 1);
        const std::string message = Message(number);
        // The cut starts just past the blank line after the headers and moves on by one body line
        // per round. For "A: b\r\n\r\nx\r\ny\r\n" and one line, end goes from 8 to 11, which keeps
        // the headers and "x".
        size_t end = message.find("\r\n\r\n");
        end = end == std::string::npos ? message.size() : end + 4;
        for (int i = 0; i < lines && end < message.size(); ++i) {
            const size_t next = message.find("\r\n", end);
            end = next == std::string::npos ? message.size() : next + 2;
        }
        Send(line, "+OK top of message follows\r\n" + Stuffed(message.substr(0, end)), true, 0, now);
    } else if (verb == "RETR") {
        const std::string message = Message(number);
        // The announced size is that of the message before Stuffed has worked on it, the same
        // figure that LIST and STAT use.
        Send(line, "+OK " + std::to_string(message.size()) + " octets\r\n" + Stuffed(message), true, 0, now);
    } else if (verb == "DELE") {
        Send(line, "+OK message deleted\r\n", false, 0, now);
    } else if (verb == "QUIT") {
        // After a terminal piece Send returns -1 and no FIN is queued, so a server that has fallen
        // silent stays silent.
        if (Send(line, "+OK bye\r\n", false, 0, now) >= 0) QueueFin();
    } else {
        Send(line, "-ERR unknown command\r\n", false, 0, now);
    }
}

void Server::SmtpCommand(const std::string &line, const std::string &verb, const std::string &arg,
                         uint32_t now) {
    // Body lines are dropped until one is exactly "."; a dot-stuffed ".." does not match. The
    // label given to Send is not empty, so Acceptable takes any 2yz code for this reply.
    if (inData_) {
        if (line == ".") {
            inData_ = false;
            Send("<end of message>", "250 2.0.0 queued\r\n", false, 250, now);
        }
        return;
    }
    if (authStage_ != 0) {
        const int stage = authStage_;
        // Cleared first, so the exchange ends with this line unless the user name stage moves it
        // on. For LOGIN without an initial response the stage goes 1, 2, 0; whatever the client
        // sends is accepted.
        authStage_ = 0;
        if (stage == 1) {
            authStage_ = 2;
            Send("<user name>", "334 UGFzc3dvcmQ6\r\n", false, 334, now);
        } else {
            Send("<credentials>", "235 2.7.0 authenticated\r\n", false, 235, now);
        }
        return;
    }
    const bool offerStartTls = plan_.tls == TlsMode::kStartTls && !tlsActive_;
    static const char *const kMechanisms[] = {"PLAIN", "LOGIN", "CRAM-MD5"};
    if (verb == "EHLO") {
        // authKind indexes the table and must be 0, 1 or 2. Just that mechanism is advertised,
        // while the AUTH branch answers all three.
        Send(line, std::string("250-mutate.test greets you\r\n250-AUTH ") + kMechanisms[plan_.authKind] +
                       "\r\n250-8BITMIME\r\n250-SIZE 10485760\r\n" + (offerStartTls ? "250-STARTTLS\r\n" : "") +
                       "250 HELP\r\n", false, 250, now);
    } else if (verb == "HELO") {
        Send(line, "250 mutate.test\r\n", false, 250, now);
    } else if (verb == "STARTTLS") {
        Send(line, "220 2.0.0 ready for TLS\r\n", false, 220, now);
        QueueStartTls();
    } else if (verb == "AUTH") {
        const std::string mechanism = Upper(arg.substr(0, arg.find(' ')));
        const bool initial = arg.find(' ') != std::string::npos;
        if (mechanism == "PLAIN" && initial) {
            Send(line, "235 2.7.0 authenticated\r\n", false, 235, now);
        } else if (mechanism == "PLAIN") {
            authStage_ = 3;
            Send(line, "334 \r\n", false, 334, now);
        } else if (mechanism == "LOGIN") {
            // An initial response already carries the user name, so that stage is skipped and the
            // password is asked for at once.
            authStage_ = initial ? 2 : 1;
            Send(line, initial ? "334 UGFzc3dvcmQ6\r\n" : "334 VXNlcm5hbWU6\r\n", false, 334, now);
        } else if (mechanism == "CRAM-MD5") {
            authStage_ = 4;
            Send(line, "334 PDE4OTYuNjk3MTcwOTUyQG11dGF0ZS50ZXN0Pg==\r\n", false, 334, now);
        } else {
            Send(line, "504 5.5.4 unknown mechanism\r\n", false, 504, now);
        }
    } else if (verb == "MAIL") {
        Send(line, "250 2.1.0 sender ok\r\n", false, 250, now);
    } else if (verb == "RCPT") {
        Send(line, "250 2.1.5 recipient ok\r\n", false, 250, now);
    } else if (verb == "DATA") {
        const int index = Send(line, "354 go ahead\r\n", false, 354, now);
        // The body follows only a go-ahead that went out as one.
        if (index >= 0) {
            std::string why;
            // Nothing of this reply has been flushed yet, so its sent is still empty. A copy is
            // filled with the queued data pieces to foresee what the client will read. If a
            // mutation turned the 354 into another code, inData_ stays false and the next line is
            // taken as a command.
            SentReply expected = replies_[static_cast<size_t>(index)];
            expected.sent.clear();
            for (const Item &item : queue_) {
                if (item.reply == index && item.piece.kind == Piece::kData) expected.sent += item.piece.bytes;
            }
            expected.complete = true;
            inData_ = Acceptable(expected, &why);
        }
    } else if (verb == "RSET" || verb == "NOOP") {
        Send(line, "250 2.0.0 ok\r\n", false, 250, now);
    } else if (verb == "VRFY") {
        Send(line, "252 2.1.5 cannot verify\r\n", false, 252, now);
    } else if (verb == "QUIT") {
        if (Send(line, "221 2.0.0 bye\r\n", false, 221, now) >= 0) QueueFin();
    } else {
        Send(line, "500 5.5.2 unknown command\r\n", false, 500, now);
    }
}

// ---- The reference reader ---------------------------------------------------------

namespace {

// The lines of `bytes` up to each line feed (CR before it dropped); a last line without
// a line feed is not a line.
std::vector<std::string> Lines(const std::string &bytes) {
    std::vector<std::string> lines;
    size_t start = 0, feed;
    while ((feed = bytes.find('\n', start)) != std::string::npos) {
        std::string line = bytes.substr(start, feed - start);
        // Only one CR is dropped: "a\r\nb\nc" gives "a" and "b", while ".\r\r\n" keeps a CR and so
        // does not pass as the closing "." line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = feed + 1;
    }
    return lines;
}

bool Pop3Positive(const std::string &line) {
    // "+OK" alone or followed by a space passes, "+OKAY" does not; testing the size first keeps
    // line[3] within the text.
    return line.compare(0, 3, "+OK") == 0 && (line.size() == 3 || line[3] == ' ');
}

// RFC 5321 section 4.2: three digits, then '-' on every line but the last, ' ' (or
// nothing) on the last; the same code throughout.
int SmtpFinalCode(const std::vector<std::string> &lines, std::string *why) {
    int code = -1;
    for (const std::string &line : lines) {
        if (line.size() < 3 || !std::isdigit(static_cast<unsigned char>(line[0])) ||
            !std::isdigit(static_cast<unsigned char>(line[1])) || !std::isdigit(static_cast<unsigned char>(line[2])) ||
            (line.size() > 3 && line[3] != ' ' && line[3] != '-')) {
            *why = "not a reply line: " + line.substr(0, 40);
            return -1;
        }
        const int lineCode = std::atoi(line.substr(0, 3).c_str());
        if (code >= 0 && lineCode != code) {
            *why = "codes differ within the reply";
            return -1;
        }
        code = lineCode;
        // Reading stops at the first final line, so what follows is not looked at: "250-a", "250
        // b", "550 c" gives 250, whereas "250-a", "550 b" fails on differing codes.
        if (line.size() == 3 || line[3] == ' ') return code;
    }
    *why = "the reply has no last line";
    return -1;
}

}  // namespace

// Judges the bytes in sent alone and does not look at complete, so a caller that cares whether all
// pieces left must check that itself.
bool Acceptable(const SentReply &record, std::string *why) {
    const std::vector<std::string> lines = Lines(record.sent);
    // Runs before the CAPA exemption, so even a CAPA reply needs one complete line; it also makes
    // the later use of lines[0] valid.
    if (lines.empty()) {
        *why = record.sent.empty() ? "nothing was sent" : "no complete line was sent";
        return false;
    }
    if (record.reply.smtpCode != 0) {
        const int code = SmtpFinalCode(lines, why);
        if (code < 0) return false;
        const int due = record.reply.smtpCode;
        // MAIL, RCPT and the end of the message: any positive completion (2yz).
        const bool anyPositive = due == 250 && record.reply.command.rfind("EHLO", 0) != 0 &&
                                 record.reply.command.rfind("HELO", 0) != 0 && !record.reply.command.empty();
        // With 250 due, a 251 to RCPT passes but a 251 to EHLO does not. Other codes, such as 354
        // for DATA, must match exactly.
        if (code == due || (anyPositive && code / 100 == 2)) return true;
        *why = "code " + std::to_string(code) + " where " + std::to_string(due) + " is due";
        return false;
    }
    // CAPA is optional (RFC 2449 section 5): a listing the client cannot read only leaves
    // it knowing fewer capabilities (a command it then does not send fails on its own), and
    // the log-in goes on as RFC 1939 says, which is no wrong success of the connect.
    if (record.reply.command.rfind("CAPA", 0) == 0) return true;
    if (!Pop3Positive(lines[0])) {
        *why = "status line is not +OK: " + lines[0].substr(0, 40);
        return false;
    }
    if (record.reply.multiLine && std::find(lines.begin() + 1, lines.end(), ".") == lines.end()) {
        *why = "the multi-line reply has no \".\" line";
        return false;
    }
    return true;
}

// field counts the words after "+OK" from 1. For "+OK 2 640", field 1 gives 2 and field 2 gives
// 640; field 0 never enters the loop and gives -1.
int64_t StatusNumber(const SentReply &record, int field) {
    std::string why;
    if (!Acceptable(record, &why)) return -1;
    const std::vector<std::string> lines = Lines(record.sent);
    const std::string &status = lines[0];
    size_t at = 3;
    for (int i = 0; i < field; ++i) {
        while (at < status.size() && status[at] == ' ') ++at;
        const size_t end = status.find(' ', at);
        if (i + 1 == field) {
            const std::string word = status.substr(at, end == std::string::npos ? std::string::npos : end - at);
            // atoll would read "12x" as 12, so a word with anything but digits is refused, which
            // also rules out a minus sign.
            if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos) return -1;
            return std::atoll(word.c_str());
        }
        // The line ended before the wanted word, so the reply does not hold that number.
        if (end == std::string::npos) return -1;
        at = end;
    }
    return -1;
}

}  // namespace zemmut
