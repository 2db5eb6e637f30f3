// The small writers of a channel's connection that the states and exports above call.
#include "wire/connection.h"

#include "codec/strings.h"
#include "net/socket.h"

namespace zem {

void ResetConnection(Connection &conn) { conn.socketIndex = kNoSocket; }

void SetPeer(Connection &conn, const char *server, uint16_t port) {
    CopyString(conn.server, server, kServerChars);
    conn.port = port;
}

void SetProtocol(Connection &conn, uint8_t protocol) { conn.protocol = protocol; }

void HoldSocket(Connection &conn, int32_t slot) { conn.socketIndex = slot; }

void DropSocket(Connection &conn) {
    if (conn.socketIndex == kNoSocket) return;
    wlClose(conn.socketIndex);
    conn.socketIndex = kNoSocket;
}

void SetTlsActive(Connection &conn, uint8_t active) { conn.tlsActive = active; }

namespace {

// The line at `line` names the extension `keyword`: it follows the reply code and its
// separator, and is followed by a blank or the line end.
bool NamesExtension(const char *line, const char *keyword) {
    const int32_t length = StringLength(keyword);
    if (!CompareNoCase(line + 4, keyword, length)) return false;
    const char after = line[4 + length];
    return after == ' ' || after == '\r' || after == '\n' || after == '\0';
}

// The decimal number at `text`, capped at the largest uint32_t.
uint32_t ReadLimit(const char *text) {
    uint64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + static_cast<uint64_t>(*text - '0');
        if (value > UINT32_MAX) return UINT32_MAX;
    }
    return static_cast<uint32_t>(value);
}

}  // namespace

void ClearCapabilities(Connection &conn) {
    conn.offers8BitMime = 0;
    conn.offersSize = 0;
    conn.sizeLimit = 0;
}

void ReadCapabilities(Connection &conn) {
    ClearCapabilities(conn);
    const char *line = FindChar(conn.response, '\n');  // the first line greets
    while (line != nullptr && *++line != '\0') {
        if (StringLength(line) > 4) {
            if (NamesExtension(line, "8BITMIME")) conn.offers8BitMime = 1;
            if (NamesExtension(line, "SIZE")) {
                conn.offersSize = 1;
                conn.sizeLimit = line[8] == ' ' ? ReadLimit(line + 9) : 0;
            }
        }
        line = FindChar(line, '\n');
    }
}

void ClearExchange(Connection &conn) {
    conn.lineBuffer[0] = '\0';
    conn.response[0] = '\0';
}

const char *TakeLocalHostName(Connection &conn) {
    if (wlLocalHostName(conn.response, kLineChars) != 1) conn.response[0] = '\0';
    return conn.response;
}

}  // namespace zem
