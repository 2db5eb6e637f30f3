// A zero-filled channel record for the receive tests, holding no socket, and the
// decoder of its download with the download's file sink.
#pragma once

#include <cstring>
#include <memory>

#include "engine/channel.h"
#include "mime/decode/file_sink.h"

namespace zem {

inline std::unique_ptr<Channel> BlankChannel() {
    auto channel = std::make_unique<Channel>();
    std::memset(channel.get(), 0, sizeof(Channel));
    channel->conn.socketIndex = kNoSocket;
    return channel;
}

// The download's decoder as the download states drive it (BeginDownload first).
struct DecoderOf {
    explicit DecoderOf(Channel &channel)
        : sink(channel.download, channel.log, channel.options),
          context{channel.download.work->decoder, sink, channel.log, channel.options, {}} {}
    FileSink sink;
    DecodeContext context;
};

}  // namespace zem
