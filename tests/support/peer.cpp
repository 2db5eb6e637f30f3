// The scripted loopback TCP peer of the fault tests.
#include "peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <chrono>

namespace zemtest {

namespace {

// Plays a scripted server on a loopback port so that tests can provoke exact network behaviour in
// a client. The builder methods queue steps, Start runs them in order on a thread of its own, and
// Finish waits for the end and reports whether anything failed. Steps work on one connection at a
// time, plain or under TLS, through SendAll and ReceiveSome. Bytes read wait in pending_ until a
// line step takes them, while lines_, received_ and failures_ are shared with the test under the
// mutex.
constexpr int kPollSliceMs = 50;   // how often a waiting step looks at the stop flag

// The steady clock keeps time limits right when the system time is changed.
int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Binds to port 0, so the system picks a free port and getsockname reads it back. On failure it
// returns -1 and leaves *port as it was.
int ListenLoopback(uint16_t *port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

// Listening starts here, before the script does, so a client may connect early and wait in the
// backlog for the Accept step. A failure is reported by Start.
ScriptedPeer::ScriptedPeer() { listener_ = ListenLoopback(&port_); }

ScriptedPeer::~ScriptedPeer() {
    // The thread uses the connection, the TLS context and the listener, so it has to be joined
    // before they are released.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    CloseConnection();
    if (tlsContext_ != nullptr) SSL_CTX_free(tlsContext_);
    if (listener_ >= 0) close(listener_);
}

// The port was free a moment ago and nobody listens on it now, so a connection to it should be
// refused unless another program takes it first. The result is 0 when no socket could be opened.
uint16_t ScriptedPeer::UnusedPort() {
    uint16_t port = 0;
    int fd = ListenLoopback(&port);
    if (fd >= 0) close(fd);
    return port;
}

// Steps belong before Start: the script thread reads steps_ without a lock. Returning the peer
// lets calls be chained.
ScriptedPeer &ScriptedPeer::Add(Step step) {
    steps_.push_back(std::move(step));
    return *this;
}

// The braces fill Step by position: kind, bytes, keyFile, number, pause, action, reply. A change
// to the order of its fields has to be carried through all these builders.
ScriptedPeer &ScriptedPeer::Accept() { return Add({Step::kAccept, {}, {}, 0, 0, {}}); }
ScriptedPeer &ScriptedPeer::Send(std::string bytes) { return Add({Step::kSend, std::move(bytes), {}, 0, 0, {}}); }
ScriptedPeer &ScriptedPeer::Trickle(std::string bytes, int pieceSize, int pauseMs) {
    return Add({Step::kTrickle, std::move(bytes), {}, pieceSize, pauseMs, {}});
}
ScriptedPeer &ScriptedPeer::TrickleRecords(std::string bytes, int pieceSize, int pauseMs) {
    return Add({Step::kTrickleRecords, std::move(bytes), {}, pieceSize, pauseMs, {}});
}
ScriptedPeer &ScriptedPeer::Expect(std::string line) { return Add({Step::kExpect, std::move(line), {}, 0, 0, {}}); }
ScriptedPeer &ScriptedPeer::ReadLine() { return Add({Step::kReadLine, {}, {}, 0, 0, {}}); }
ScriptedPeer &ScriptedPeer::Answer(std::function<std::string(const std::string &line)> reply) {
    return Add({Step::kAnswer, {}, {}, 0, 0, {}, std::move(reply)});
}
ScriptedPeer &ScriptedPeer::ReadThrough(std::string line) {
    return Add({Step::kReadThrough, std::move(line), {}, 0, 0, {}});
}
// Borrows two fields: number holds the milliseconds and pause the byte limit.
ScriptedPeer &ScriptedPeer::Drain(int ms, int maxBytes) { return Add({Step::kDrain, {}, {}, ms, maxBytes, {}}); }
ScriptedPeer &ScriptedPeer::Silent(int ms) { return Add({Step::kSilent, {}, {}, ms, 0, {}}); }
ScriptedPeer &ScriptedPeer::WaitClose() { return Add({Step::kWaitClose, {}, {}, 0, 0, {}}); }
ScriptedPeer &ScriptedPeer::Close() { return Add({Step::kClose, {}, {}, 0, 0, {}}); }
ScriptedPeer &ScriptedPeer::Reset() { return Add({Step::kReset, {}, {}, 0, 0, {}}); }
ScriptedPeer &ScriptedPeer::Call(std::function<void()> action) {
    return Add({Step::kCall, {}, {}, 0, 0, std::move(action)});
}
ScriptedPeer &ScriptedPeer::StartTls(std::string certificateFile, std::string keyFile) {
    // The certificate's path travels in the bytes field.
    return Add({Step::kStartTls, std::move(certificateFile), std::move(keyFile), 0, 0, {}});
}

void ScriptedPeer::Start() {
    if (listener_ < 0) {
        Fail("no listening socket");
        // Marks the script as over, so Finish returns at once with the failure above.
        done_ = true;
        return;
    }
    thread_ = std::thread([this] { Run(); });
}

bool ScriptedPeer::Finish(int timeoutMs) {
    int64_t limit = NowMs() + timeoutMs;
    while (!done_ && NowMs() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Recorded before stop_ is set, so an overrun counts as a failure even if the step then ends
    // quickly.
    if (!done_) Fail("script still running at the finish limit");
    // Waiting steps notice the flag and give up, which lets the join below return.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return failures().empty();
}

std::vector<std::string> ScriptedPeer::lines() const {
    // Returns a copy made under the lock, so a test may ask while the script is still running.
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

std::string ScriptedPeer::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

std::string ScriptedPeer::failures() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failures_;
}

// Notes one line and does not itself end the script; several failures add up.
void ScriptedPeer::Fail(const std::string &what) {
    std::lock_guard<std::mutex> lock(mutex_);
    failures_ += what + "\n";
}

void ScriptedPeer::CloseConnection() {
    // The session goes before its socket. SSL_set_fd leaves the descriptor's ownership here, so it
    // needs a close of its own.
    if (tls_ != nullptr) SSL_free(tls_);
    tls_ = nullptr;
    if (connection_ >= 0) close(connection_);
    connection_ = -1;
    // Bytes left from this client must not be read as the first line of the next one.
    pending_.clear();
}

bool ScriptedPeer::SendAll(const char *bytes, size_t count) {
    // MSG_NOSIGNAL turns a write to a gone client into an error instead of SIGPIPE. A short write
    // counts as a failure.
    if (tls_ == nullptr) return send(connection_, bytes, count, MSG_NOSIGNAL) == static_cast<ssize_t>(count);
    size_t written = 0;
    return count == 0 || (SSL_write_ex(tls_, bytes, count, &written) == 1 && written == count);
}

// Gives both transports the results of recv: a positive count, 0 for an orderly end, -1 for an
// error.
long ScriptedPeer::ReceiveSome(char *bytes, size_t count) {
    if (tls_ == nullptr) return static_cast<long>(recv(connection_, bytes, count, 0));
    size_t received = 0;
    if (SSL_read_ex(tls_, bytes, count, &received) == 1) return static_cast<long>(received);
    // close_notify, a broken record or the client's close: the stream is over.
    ERR_clear_error();
    return SSL_get_error(tls_, 0) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
}

// The socket stays blocking under the session; its time-outs bound every read and write
// that a poll cannot (a record that arrives in part, the handshake).
bool ScriptedPeer::StartSession(const Step &step) {
    // The context is made at the first StartTls and kept for later connections, whose steps then
    // do not load their own files.
    if (tlsContext_ == nullptr) {
        tlsContext_ = SSL_CTX_new(TLS_server_method());
        if (tlsContext_ == nullptr ||
            SSL_CTX_use_certificate_file(tlsContext_, step.bytes.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(tlsContext_, step.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
            return false;
        }
    }
    // Splits milliseconds into seconds and microseconds: 2500 gives 2 and 500000.
    timeval limit{stepTimeoutMs_ / 1000, (stepTimeoutMs_ % 1000) * 1000};
    setsockopt(connection_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(connection_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    tls_ = SSL_new(tlsContext_);
    if (tls_ == nullptr || SSL_set_fd(tls_, connection_) != 1) return false;
    bool done = SSL_accept(tls_) == 1;
    // SSL_get_error looks at the thread's error queue, so leftovers of the handshake could distort
    // the verdict on a later read.
    ERR_clear_error();
    return done;
}

std::string ScriptedPeer::ExportKeyingMaterial(const std::string &label, size_t bytes) const {
    std::string out(bytes, '\0');
    // Without a session, or when the export fails, the result is "". The session belongs to the
    // script thread, so a call has to come at a point where no step can be closing it, for example
    // from an Answer or Call step.
    if (tls_ == nullptr || SSL_export_keying_material(tls_, reinterpret_cast<unsigned char *>(out.data()), bytes,
                                                      label.data(), label.size(), nullptr, 0, 0) != 1)
        return "";
    return out;
}

// The session writes into a memory BIO for the while, and its socket BIO is put back.
std::string ScriptedPeer::SealRecords(const std::string &bytes) {
    if (tls_ == nullptr) return "";
    BIO *socketBio = SSL_get_wbio(tls_);
    BIO *memory = BIO_new(BIO_s_mem());
    // SSL_set0_wbio releases the BIO it replaces. The extra reference keeps the socket BIO alive
    // until it is put back.
    if (memory == nullptr || BIO_up_ref(socketBio) != 1) return "";
    SSL_set0_wbio(tls_, memory);
    size_t written = 0;
    const bool ok = SSL_write_ex(tls_, bytes.data(), bytes.size(), &written) == 1 && written == bytes.size();
    char *data = nullptr;
    const long length = BIO_get_mem_data(memory, &data);
    // The bytes are copied now because data points into the memory BIO, which is gone after the
    // next call.
    std::string records = ok && length > 0 ? std::string(data, static_cast<size_t>(length)) : "";
    SSL_set0_wbio(tls_, socketBio);  // frees the memory BIO
    return records;
}

bool ScriptedPeer::SendPieces(const std::string &bytes, int pieceSize, int pauseMs, bool raw) {
    // Ten bytes with a pieceSize of 4 go out as 4, 4 and 2.
    for (size_t at = 0; at < bytes.size() && !stop_; at += pieceSize) {
        size_t piece = std::min(bytes.size() - at, static_cast<size_t>(pieceSize));
        // Raw pieces skip the session because they are already sealed; under TLS the others are
        // encrypted piece by piece, giving separate records.
        bool sent = raw ? send(connection_, bytes.data() + at, piece, MSG_NOSIGNAL) == static_cast<ssize_t>(piece)
                        : SendAll(bytes.data() + at, piece);
        if (!sent) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
    return !stop_;
}

void ScriptedPeer::Run() {
    // OpenSSL writes to the socket without MSG_NOSIGNAL: a client that has gone must not
    // raise SIGPIPE in the test (a thread-directed signal, held back in this thread).
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    for (size_t i = 0; i < steps_.size() && !stop_; ++i) {
        // The first step that returns false ends the script, and its number counts from 0. A wrong
        // line in an Expect step is noted by Fail but returns true, so the conversation goes on.
        if (!RunStep(steps_[i])) {
            Fail("step " + std::to_string(i) + " did not complete");
            break;
        }
    }
    done_ = true;
}

bool ScriptedPeer::WaitReadable(int fd, int ms) {
    // Bytes the session has already decrypted are invisible to poll, which could otherwise wait
    // for data that is already here.
    if (tls_ != nullptr && fd == connection_ && SSL_pending(tls_) > 0) return true;
    int64_t limit = NowMs() + ms;
    while (!stop_) {
        pollfd entry{fd, POLLIN, 0};
        int slice = static_cast<int>(limit - NowMs());
        if (slice <= 0) return false;
        // A wait of 120 ms becomes polls of about 50, 50 and 20, with a look at stop_ between
        // them.
        if (slice > kPollSliceMs) slice = kPollSliceMs;
        if (poll(&entry, 1, slice) > 0) return true;
    }
    return false;
}

// Reads up to and including the next LF; false on time-out or when the client closed.
bool ScriptedPeer::ReadOneLine(std::string *line) {
    // Set once for the whole line, so a client sending byte by byte cannot stretch it.
    int64_t limit = NowMs() + stepTimeoutMs_;
    for (;;) {
        // One read may bring several lines: from "A\r\nB\r\n" this call takes "A\r\n" and leaves
        // "B\r\n" to the next step without touching the socket.
        size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            *line = pending_.substr(0, end + 1);
            pending_.erase(0, end + 1);
            return true;
        }
        int left = static_cast<int>(limit - NowMs());
        if (left <= 0 || !WaitReadable(connection_, left)) return false;
        char bytes[4096];
        long n = ReceiveSome(bytes, sizeof bytes);
        if (n <= 0) return false;
        pending_.append(bytes, static_cast<size_t>(n));
        // Taken after the read, so the test is not blocked while this thread waits for the client.
        std::lock_guard<std::mutex> lock(mutex_);
        received_.append(bytes, static_cast<size_t>(n));
    }
}

bool ScriptedPeer::RunStep(const Step &step) {
    switch (step.kind) {
        case Step::kAccept: {
            // Ends the former connection first, so a script can serve several clients in turn.
            CloseConnection();
            if (!WaitReadable(listener_, stepTimeoutMs_)) return false;
            connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            return connection_ >= 0;
        }
        case Step::kSend:
            return SendAll(step.bytes.data(), step.bytes.size());
        case Step::kTrickle:
            return SendPieces(step.bytes, step.number, step.pause, false);
        case Step::kTrickleRecords: {
            // Seals the whole text first and cuts the encrypted bytes afterwards, so a record can
            // reach the client in parts. No session or no text gives "" and fails the step.
            const std::string records = SealRecords(step.bytes);
            return !records.empty() && SendPieces(records, step.number, step.pause, true);
        }
        case Step::kExpect:
        case Step::kReadLine: {
            std::string line;
            if (!ReadOneLine(&line)) return false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                lines_.push_back(line);
            }
            // The line keeps its ending, so the expected text must include "\r\n" if the client
            // sends it.
            if (step.kind == Step::kExpect && line != step.bytes) {
                Fail("expected [" + step.bytes + "] got [" + line + "]");
            }
            return true;
        }
        case Step::kAnswer: {
            std::string line;
            if (!ReadOneLine(&line)) return false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                lines_.push_back(line);
            }
            // Runs after the lock is released, so the callback may call lines() or received()
            // without a deadlock.
            const std::string answer = step.reply(line);
            return SendAll(answer.data(), answer.size());
        }
        case Step::kReadThrough:
            for (;;) {
                std::string line;
                // The time limit applies to one line at a time, not to the whole step.
                if (!ReadOneLine(&line)) return false;
                std::lock_guard<std::mutex> lock(mutex_);
                lines_.push_back(line);
                if (line == step.bytes) return true;
            }
        case Step::kDrain:
        case Step::kWaitClose: {
            int64_t limit = NowMs() + (step.kind == Step::kDrain ? step.number : stepTimeoutMs_);
            // A drain's byte limit (its `pause`), 0 for none.
            size_t allowed = step.kind == Step::kDrain && step.pause > 0 ? static_cast<size_t>(step.pause) : SIZE_MAX;
            for (;;) {
                int left = static_cast<int>(limit - NowMs());
                // Running out of time or allowance is a drain's normal end, but a failure when
                // waiting for a close.
                if (left <= 0 || allowed == 0) return step.kind == Step::kDrain;
                if (!WaitReadable(connection_, left)) return step.kind == Step::kDrain && !stop_;
                char bytes[4096];
                // Reading stops exactly at the allowance: with 5000 the first read takes at most
                // 4096 bytes, and if it gets them the next at most 904.
                long n = ReceiveSome(bytes, allowed < sizeof bytes ? allowed : sizeof bytes);
                // A close or a read error by now satisfies both kinds of step.
                if (n <= 0) return true;
                // Drained bytes stay available, so a later line step reads them first.
                pending_.append(bytes, static_cast<size_t>(n));
                if (allowed != SIZE_MAX) allowed -= static_cast<size_t>(n);
                std::lock_guard<std::mutex> lock(mutex_);
                received_.append(bytes, static_cast<size_t>(n));
            }
        }
        case Step::kSilent: {
            int64_t limit = NowMs() + step.number;
            while (!stop_ && NowMs() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // The connection stays open and unread meanwhile; being stopped early counts as not
            // completed.
            return !stop_;
        }
        case Step::kClose:
            // Sends close_notify before the socket closes, so the client sees an orderly end of
            // the TLS stream; the client's own is not awaited.
            if (tls_ != nullptr) SSL_shutdown(tls_);
            ERR_clear_error();
            CloseConnection();
            return true;
        case Step::kReset: {
            // Lingering switched on with a time of 0 makes close send a reset instead of the
            // normal end, and no close_notify goes out before it.
            linger option{1, 0};
            setsockopt(connection_, SOL_SOCKET, SO_LINGER, &option, sizeof option);
            CloseConnection();
            return true;
        }
        case Step::kCall:
            // Runs on the script thread with no lock held, so the next step waits until the action
            // returns.
            step.action();
            return true;
        case Step::kStartTls:
            return StartSession(step);
    }
    return false;
}

}  // namespace zemtest
