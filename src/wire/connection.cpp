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

void ClearExchange(Connection &conn) {
    conn.lineBuffer[0] = '\0';
    conn.response[0] = '\0';
}

const char *TakeLocalHostName(Connection &conn) {
    if (wlLocalHostName(conn.response, kLineChars) != 1) conn.response[0] = '\0';
    return conn.response;
}

}  // namespace zem
