// A strict Postfix of the tests' own (Debian's postfix package): its configuration, queue
// and data directories under a scratch directory, its SMTP listener on a free 127.0.0.1
// port, relaying everything to a given loopback port (the test SMTP server). It never
// reads or changes the system's Postfix configuration, queue or ports.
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

    // Writes the configuration, prepares the queue and starts the master; true once the
    // SMTP port accepts connections (within a few seconds). On false, Problem() says why.
    bool Start();
    // Stops the master and its daemons and removes the scratch directory.
    void Stop();

    uint16_t Port() const { return port_; }
    const std::string &Problem() const { return problem_; }
    // Postfix's log (its own file), for failure messages.
    std::string Log() const;
    // True when no message waits in the queue (all were relayed or refused).
    bool QueueEmpty() const;

private:
    bool Fail(const std::string &why);

    uint16_t relayPort_;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
    std::string dir_;
    std::string problem_;
};

}  // namespace zemtest
