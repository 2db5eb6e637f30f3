// A zero-filled channel record for the receive tests, holding no socket, and the
// decoder's view of it.
#pragma once

#include <cstring>
#include <memory>

#include "engine/channel.h"

namespace zem {

inline std::unique_ptr<Channel> BlankChannel() {
    auto channel = std::make_unique<Channel>();
    std::memset(channel.get(), 0, sizeof(Channel));
    channel->conn.socketIndex = kNoSocket;
    return channel;
}

inline DecodeContext ContextOf(Channel &channel) {
    return DecodeContext{channel.download, channel.log, channel.options, {}};
}

}  // namespace zem
