// The TLS exports: zemTlsMode and zemTlsParam set how the channel's next connections are
// secured.
#include "api/channel_gates.h"
#include "codec/strings.h"
#include "engine/channel.h"
#include "log/log.h"
#include "zem.h"

using namespace zem;

int32_t zemTlsMode(int32_t channelIndex, int32_t mode) {
    CallScope call;
    int32_t rc = CheckChannel(channelIndex);
    if (rc < 0) return rc;
    if (mode != ZEM_TLS_OFF && mode != ZEM_TLS_STARTTLS && mode != ZEM_TLS_IMPLICIT)
        return ZEM_LINK_CLOSED;
    ChannelAt(channelIndex)->options.tlsMode = static_cast<uint8_t>(mode);
    return 1;
}

int32_t zemTlsParam(int32_t channelIndex, int32_t code, const char *text) {
    CallScope call;
    int32_t rc = CheckChannel(channelIndex);
    if (rc < 0) return rc;
    Channel &channel = *ChannelAt(channelIndex);
    char *target = nullptr;
    int32_t bound = 0;
    switch (code) {
        case ZEM_TLS_CA_FILE: target = channel.options.tlsCaFile; bound = kTlsPathChars; break;
        case ZEM_TLS_CA_DIR: target = channel.options.tlsCaDir; bound = kTlsPathChars; break;
        case ZEM_TLS_VERIFY_NAME: target = channel.options.tlsVerifyName; bound = kServerChars; break;
        case ZEM_TLS_NO_VERIFY: channel.options.tlsNoVerify = 1; return 1;
        default: return ZEM_LINK_CLOSED;
    }
    if (text == nullptr) return ZEM_NULL_POINTER;
    // A cut path names no file, so the handshake then fails: verification is never lost.
    if (StringLength(text) > bound && channel.log.handle != 0)
        LogFormat(channel.log, "TLS: parameter %d cut to %d characters\r\n", code, bound);
    CopyString(target, text, bound);
    return 1;
}
