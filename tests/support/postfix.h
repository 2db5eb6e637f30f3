// A strict Postfix of the tests' own (Debian's postfix package): its configuration, queue
// and data directories under a scratch directory, its SMTP listener on a free port of a
// loopback address of the test process's own (Address()), relaying everything to a given
// 127.0.0.1 port (the test SMTP server). It never reads or changes the system's Postfix
// configuration, queue or ports.
//
// The address is the process's own because Postfix's listener shares its port
// (SO_REUSEPORT): two instances of parallel tests that picked the same free port before
// either bound it would both listen on it, and the kernel would hand each some of the
// other's connections.
//
// Postfix's master runs in the foreground (`master -d`) as a child of the test in a
// process group of its own, so the fixture can stop it and all its daemons, and it dies
// with the test binary. It needs root, as Postfix's daemons change to the postfix user.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace zemtest {

class PostfixServer {
public:
    explicit PostfixServer(uint16_t relayPort) : relayPort_(relayPort) {}
    PostfixServer(const PostfixServer &) = delete;
    PostfixServer &operator=(const PostfixServer &) = delete;
    ~PostfixServer() { Stop(); }

    // Before Start: AUTH (RFC 4954) offered with the mechanisms of the Dovecot SASL
    // listener at `socket`, which judges every log-in.
    void EnableDovecotSasl(const std::string &socket) { saslSocket_ = socket; }

    // Writes the configuration, prepares the queue and starts the master; true once the
    // SMTP port accepts connections (within a few seconds). On false, Problem() says why.
    bool Start();
    // Stops the master and its daemons and removes the scratch directory.
    void Stop();

    uint16_t Port() const { return port_; }
    // The loopback address it listens on: 127.0.0.0/8 with the process id in the lower 24 bits.
    const std::string &Address() const { return address_; }
    const std::string &Problem() const { return problem_; }
    // Postfix's log (its own file), for failure messages.
    std::string Log() const;
    // True when no message waits in the queue (all were relayed or refused).
    bool QueueEmpty() const;

private:
    bool Fail(const std::string &why);

    uint16_t relayPort_;
    uint16_t port_ = 0;
    std::string address_;
    pid_t pid_ = -1;
    std::string dir_;
    std::string problem_;
    std::string saslSocket_;
};

}  // namespace zemtest
