// The server side of one case: a POP3 or SMTP server on 127.0.0.1 (plain, STARTTLS/STLS
// or implicit TLS through OpenSSL) that answers each command with the correct reply and
// sends the case's target reply mutated. It never blocks: the runner polls its descriptor
// and calls Service. It keeps what it sent per reply, so the runner can judge what the
// client made of it.
#pragma once

#include <openssl/ssl.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "mutate/mutate_case.h"

namespace zemmut {

// Milliseconds of CLOCK_MONOTONIC, the same clock in the runner and its children.
uint32_t NowMs();
// Microseconds of the same clock: a call's start and the command it sends are told apart.
uint64_t NowUs();

struct SentReply {
    Reply reply;
    std::string sent;       // the bytes that left, mutation included
    uint64_t madeUs = 0;    // when the command was handled
    bool mutated = false;
    bool complete = false;  // every byte of every piece left
    int piecesLeft = 0;
};

class Server {
public:
    // `context` is the TLS server context (certificate and key); `escapeDir` is where the
    // hostile names of this case point.
    Server(const CasePlan &plan, SSL_CTX *context, std::string escapeDir);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Listens on an ephemeral port of 127.0.0.1: the port, or 0.
    int Listen();
    // The descriptor to poll (the listener until the client came) and the events wanted.
    int PollFd() const;
    short PollEvents() const;
    // Accepts, reads, answers and writes what is due; never waits.
    void Service(uint32_t now);
    // Closes everything (the case is over).
    void Shut();

    const std::vector<SentReply> &replies() const { return replies_; }
    const std::string &transcript() const { return transcript_; }
    uint32_t lastActivityMs() const { return lastActivity_; }
    // When the server ended the stream (FIN, RST or close_notify): 0 while it has not.
    uint32_t closedMs() const { return closedMs_; }
    bool closedByReset() const { return closedByReset_; }
    bool accepted() const { return fd_ >= 0 || acceptedOnce_; }
    int port() const { return port_; }
    int clientPort() const { return clientPort_; }

private:
    struct Item {
        Piece piece;
        int reply = -1;       // index into replies_, -1 for none
        bool startTls = false; // the handshake starts here (after the STARTTLS/STLS reply)
        bool started = false;
        uint32_t dueMs = 0;
        size_t done = 0;      // bytes of piece.bytes written
        size_t endlessSent = 0;
        uint32_t endlessStart = 0;
    };

    void Accept(uint32_t now);
    void Read(uint32_t now);
    void Flush(uint32_t now);
    bool Handshake(uint32_t now);
    // Bytes written (0 when the socket takes none now), or -1 when the connection broke.
    int Write(const char *bytes, size_t count);
    void CloseConnection();
    void HandleLine(const std::string &line, uint32_t now);
    void Pop3Command(const std::string &line, const std::string &verb, const std::string &arg, uint32_t now);
    void SmtpCommand(const std::string &line, const std::string &verb, const std::string &arg, uint32_t now);
    // Queues a reply (mutated when it is the target) and returns its index.
    int Send(const std::string &command, const std::string &bytes, bool multiLine, int smtpCode, uint32_t now);
    void QueueStartTls();
    void QueueFin();
    std::string Message(int number) const;
    void Note(const char *direction, const std::string &bytes);

    CasePlan plan_;
    SSL_CTX *context_;
    std::string escapeDir_;
    int listener_ = -1;
    int port_ = 0;
    int clientPort_ = 0;
    int fd_ = -1;
    bool acceptedOnce_ = false;
    SSL *ssl_ = nullptr;
    bool handshaking_ = false;
    bool tlsActive_ = false;
    bool blockedOnWrite_ = false;
    bool stopped_ = false;    // a terminal piece ran: no more replies
    char lineEnds_ = 0;       // '\r' or '\n' from a line-end mutation on
    std::string input_;
    std::deque<Item> queue_;
    std::vector<SentReply> replies_;
    std::string transcript_;
    uint32_t lastActivity_ = 0;
    uint32_t closedMs_ = 0;
    bool closedByReset_ = false;
    // SMTP
    bool inData_ = false;
    int authStage_ = 0;  // 1 user, 2 password, 3 PLAIN credentials, 4 CRAM-MD5 response
};

// ---- The reference reader ---------------------------------------------------------

// Whether what was sent for a reply is a complete reply of the kind intended (a POP3
// "+OK" status line, with its "." line when multi-line; an SMTP reply whose final line
// carries an acceptable code), with the reason when not.
bool Acceptable(const SentReply &reply, std::string *why);
// The number a correct client takes from an acceptable STAT (count) or LIST n (size)
// reply, -1 when there is none.
int64_t StatusNumber(const SentReply &reply, int field);

}  // namespace zemmut
