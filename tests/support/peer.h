// A scripted TCP peer on 127.0.0.1 for fault tests: it listens on an ephemeral port and
// runs a script of steps (accept, send, expect lines, trickle, stay silent, close, reset,
// and a TLS server session from a chosen point on) in a thread of its own. Every step is
// bounded in time, so a test never hangs on it.
//
//   ScriptedPeer peer;
//   peer.Accept().Send("220 ready\r\n").Expect("QUIT\r\n").Send("221 bye\r\n").Close();
//   peer.Start();
//   ... connect to 127.0.0.1:peer.port() and talk ...
//   EXPECT_TRUE(peer.Finish()) << peer.failures();
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ssl_st;
struct ssl_ctx_st;

namespace zemtest {

class ScriptedPeer {
public:
    // Listens at once (127.0.0.1, ephemeral port, backlog 16); port() is valid afterwards.
    ScriptedPeer();
    // Stops the script at its next check (within ~50 ms) and closes every descriptor.
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer &) = delete;
    ScriptedPeer &operator=(const ScriptedPeer &) = delete;

    uint16_t port() const { return port_; }

    // ---- Script steps, added before Start() and run in this order ----
    // Accepts the next connection (the previous one, if any, is closed first).
    ScriptedPeer &Accept();
    // Sends the bytes as they are.
    ScriptedPeer &Send(std::string bytes);
    // Sends the bytes in pieces of `pieceSize`, pausing `pauseMs` between pieces.
    ScriptedPeer &Trickle(std::string bytes, int pieceSize, int pauseMs);
    // Under TLS (after StartTls): writes the bytes as TLS records and sends the records'
    // own bytes in pieces of `pieceSize`, pausing `pauseMs` between pieces, so a record
    // arrives slowly, a few bytes at a time.
    ScriptedPeer &TrickleRecords(std::string bytes, int pieceSize, int pauseMs);
    // Reads one line (up to and including LF) and records a failure unless it equals `line`;
    // no line within the step time-out, or the client's close, fails the step (and ends
    // the script).
    ScriptedPeer &Expect(std::string line);
    // Reads one line and keeps it in lines() without comparing it.
    ScriptedPeer &ReadLine();
    // Reads one line (kept in lines()) and sends what `reply` makes of it: an answer that
    // depends on what the client sent (a nonce).
    ScriptedPeer &Answer(std::function<std::string(const std::string &line)> reply);
    // Reads lines, kept in lines(), through the first that equals `line` (a message's
    // end ".\r\n"), each within the step time-out.
    ScriptedPeer &ReadThrough(std::string line);
    // Reads whatever comes for `ms` milliseconds (or until the client closes, or until
    // `maxBytes` have been read when it is above 0) into received().
    ScriptedPeer &Drain(int ms, int maxBytes = 0);
    // Says nothing for `ms` milliseconds (input is left unread).
    ScriptedPeer &Silent(int ms);
    // Waits until the client closes the connection (reads and keeps what comes before); a
    // client that has not closed within the step time-out fails the step.
    ScriptedPeer &WaitClose();
    // Closes the connection in order (FIN).
    ScriptedPeer &Close();
    // Aborts the connection (RST: SO_LINGER with a time of 0, then close).
    ScriptedPeer &Reset();
    // Runs a function of the test's own at this point of the script.
    ScriptedPeer &Call(std::function<void()> action);
    // Takes the server's side of a TLS handshake on the connection (PEM certificate and
    // key files), within the step time-out; the steps after it send and read through the
    // session. Close() then sends close_notify first; Reset() drops the TCP connection
    // without it.
    ScriptedPeer &StartTls(std::string certificateFile, std::string keyFile);

    // For the steps' own functions (Answer, Call), on the script's thread: `bytes` bytes of
    // the TLS session's exported keying material with `label` and no context (RFC 8446
    // section 7.5); "" without a session.
    std::string ExportKeyingMaterial(const std::string &label, size_t bytes) const;

    // Time limit of each waiting step (Accept, Expect, ReadLine, WaitClose); 5000 ms at first.
    void SetStepTimeout(int ms) { stepTimeoutMs_ = ms; }

    // Starts the script thread.
    void Start();
    // Waits for the script to end, at most `timeoutMs`; true when every step ran and every
    // Expect matched. A script still running at the limit is stopped and counts as failed.
    bool Finish(int timeoutMs = 10000);

    // Lines read by Expect and ReadLine, in order.
    std::vector<std::string> lines() const;
    // Every byte the peer has read, in order.
    std::string received() const;
    // What went wrong, one line per failure; empty when nothing did.
    std::string failures() const;

    // A port on 127.0.0.1 where nothing listens (bound once, then closed).
    static uint16_t UnusedPort();

private:
    struct Step {
        enum Kind { kAccept, kSend, kTrickle, kExpect, kReadLine, kReadThrough, kDrain, kSilent, kWaitClose,
                    kClose, kReset, kCall, kStartTls, kTrickleRecords, kAnswer } kind;
        std::string bytes;
        std::string keyFile;  // kStartTls: the key (bytes holds the certificate)
        int number = 0;   // piece size or milliseconds
        int pause = 0;
        std::function<void()> action;
        std::function<std::string(const std::string &)> reply = {};  // kAnswer
    };

    ScriptedPeer &Add(Step step);
    void Run();
    bool RunStep(const Step &step);
    bool WaitReadable(int fd, int ms);
    bool ReadOneLine(std::string *line);
    // Sends all bytes, through the TLS session when there is one: false on failure.
    bool SendAll(const char *bytes, size_t count);
    // One receive (through the session when there is one): the count, 0 at the end, < 0.
    long ReceiveSome(char *bytes, size_t count);
    bool StartSession(const Step &step);
    // The bytes as the TLS records the session would send for them; "" on failure.
    std::string SealRecords(const std::string &bytes);
    // Sends the bytes in pieces, pausing between them (on the socket itself when `raw`).
    bool SendPieces(const std::string &bytes, int pieceSize, int pauseMs, bool raw);
    void Fail(const std::string &what);
    void CloseConnection();

    int listener_ = -1;
    int connection_ = -1;
    ssl_ctx_st *tlsContext_ = nullptr;
    ssl_st *tls_ = nullptr;
    uint16_t port_ = 0;
    int stepTimeoutMs_ = 5000;
    std::vector<Step> steps_;
    std::string pending_;        // bytes read past the last line
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::string received_;
    std::string failures_;
};

}  // namespace zemtest
