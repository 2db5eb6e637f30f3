// A loopback address that takes no connection, as an address routed nowhere: a listener
// that never accepts, its backlog filled, so that the SYN of any further connect is
// dropped and that connect stays under way until the client gives up.
#pragma once

#include <string>
#include <vector>

namespace zemtest {

class BlackHole {
public:
    // Listens on `address` ("127.0.0.2", "::1") at `port` (0: an ephemeral one) and fills
    // the backlog. ready() says whether a probe connect then stayed under way.
    explicit BlackHole(const std::string &address, int port = 0);
    ~BlackHole();
    BlackHole(const BlackHole &) = delete;
    BlackHole &operator=(const BlackHole &) = delete;

    bool ready() const { return ready_; }
    const std::string &reason() const { return reason_; }
    int port() const { return port_; }

private:
    int listener_ = -1;
    std::vector<int> fillers_;
    int port_ = 0;
    bool ready_ = false;
    std::string reason_;
};

}  // namespace zemtest
