// The POP3 exports (RFC 1939): connect and log in, count, size, unique ids, delete; and
// the entry steps every POP3 export shares.
#include "api/channel_gates.h"
#include "api/exports.h"
#include "pop3/handler.h"
#include "pop3/pop3.h"

#include "codec/strings.h"
#include "engine/driver.h"
#include "wire/server_name.h"
#include "engine/channel.h"
#include "log/log.h"
#include "net/socket.h"
#include "zem.h"

namespace zem {

Channel *EnterPop3Export(int32_t channel, const char *logText, int32_t *rc) {
    *rc = CheckChannel(channel);
    if (*rc != 0) return nullptr;
    Channel *record = ChannelAt(channel);
    LogText(record->log, logText);
    if (record->conn.handler != &kPop3Handler) {
        *rc = ZEM_POP3_ONLY;
        return nullptr;
    }
    return record;
}

int32_t RunPop3Request(Channel &channel, int32_t entryState, FirstStep first) {
    // A failure's detail belongs to the request it ended.
    channel.request->errorDetail[0] = '\0';
    ArmDriver(channel, entryState, CloseDownloadFiles, first);
    ClearPacing(channel);
    if (channel.options.autoCall == 0) return 0;
    return RunDriverLoop(channel);
}

int32_t StartPop3Request(Channel &channel, int32_t entryState) {
    // A connection that is gone must fail here: its request would wait for a reply forever.
    if (channel.conn.socketIndex == kNoSocket) return ZEM_NOT_CONNECTED;
    if (wlWaitWritable(channel.conn.socketIndex, 0) != 1) return ZEM_NOT_CONNECTED;
    return RunPop3Request(channel, entryState, FirstStep::kWhenWritable);
}

int32_t RunPop3Query(Channel &channel, int32_t entryState, const int32_t &result) {
    int32_t rc = StartPop3Request(channel, entryState);
    if (rc < 0 || channel.options.autoCall == 0) return rc;
    return result;
}

}  // namespace zem

using namespace zem;

int32_t zemPop3Connect(int32_t channel, const char *server, const char *user,
                       const char *password) {
    CallScope call;
    int32_t rc = CheckChannel(channel);
    if (rc != 0) return rc;
    Channel &c = *ChannelAt(channel);
    SetProtocol(c.conn, &kPop3Handler);
    LogText(c.log, "*** zemPop3Connect\r\n");
    if (server == nullptr) return ZEM_NO_SERVER;
    if (user == nullptr) return ZEM_NO_USER;
    if (password == nullptr) return ZEM_NO_PASSWORD;
    if (!ServerNameIsValid(server)) return ZEM_BAD_SERVER_NAME;
    SetPeer(c.conn, server, c.options.pop3Port);
    CopyString(c.options.user, user, kUserChars);
    CopyString(c.options.pop3Password, password, kUserChars);
    c.request->messageCount = 0;
    c.download.attachmentsSaved = 0;
    // A connection the channel still holds ends here: the new one claims a socket slot of
    // its own, and the old slot would otherwise stay taken for good.
    if (c.conn.socketIndex != kNoSocket) CloseChannelSocket(c);
    return RunPop3Request(c, ST_POP3_START, FirstStep::kAtOnce);
}

int32_t zemGetEmailCount(int32_t channel) {
    CallScope call;
    int32_t rc;
    Channel *c = EnterPop3Export(channel, "*** zemGetEmailCount\r\n", &rc);
    if (c == nullptr) return rc;
    return RunPop3Query(*c, ST_STAT, c->request->messageCount);
}

int32_t zemGetEmailSize(int32_t channel, int32_t message) {
    CallScope call;
    int32_t rc;
    Channel *c = EnterPop3Export(channel, "*** zemGetEmailSize\r\n", &rc);
    if (c == nullptr) return rc;
    if (message < 1) return ZEM_NO_SUCH_MESSAGE;
    c->request->messageNumber = message;
    return RunPop3Query(*c, ST_LIST, c->request->messageSize);
}

int32_t zemGetEmailUID(int32_t channel, int32_t message, char *buffer, int32_t size) {
    CallScope call;
    int32_t rc;
    Channel *c = EnterPop3Export(channel, "*** zemGetEmailUID\r\n", &rc);
    if (c == nullptr) return rc;
    if (buffer == nullptr) return ZEM_NULL_BUFFER;
    if (size < 128) return ZEM_BUFFER_TOO_SMALL;
    // Message 0 does not exist (RFC 1939 numbers from 1); negative numbers ask for the list.
    if (message == 0) return ZEM_NO_SUCH_MESSAGE;
    c->request->messageNumber = message;
    c->request->userBuffer = buffer;
    c->request->userBufferSize = size - 1;
    c->request->userBufferLength = 0;
    return RunPop3Query(*c, ST_UIDL, c->request->userBufferLength);
}

int32_t zemDeleteEmail(int32_t channel, int32_t message) {
    CallScope call;
    int32_t rc;
    Channel *c = EnterPop3Export(channel, "*** zemDelete\r\n", &rc);
    if (c == nullptr) return rc;
    if (message < 1) return ZEM_NO_SUCH_MESSAGE;
    c->request->messageNumber = message;
    return StartPop3Request(*c, ST_DELE);
}

int32_t zemListEmails(int32_t channel, int32_t kind, char *buffer, int32_t size) {
    CallScope call;
    int32_t rc;
    Channel *c = EnterPop3Export(channel, "*** zemListEmails\r\n", &rc);
    if (c == nullptr) return rc;
    if (kind != ZEM_LIST_SIZES && kind != ZEM_LIST_UIDS) return ZEM_LINK_CLOSED;
    if (size < 0) return ZEM_BUFFER_TOO_SMALL;
    // As for snprintf, a size of 0 stores nothing and needs no buffer.
    if (buffer == nullptr && size > 0) return ZEM_NULL_BUFFER;
    c->request->listingKind = static_cast<uint8_t>(kind);
    c->request->userBuffer = buffer;
    c->request->userBufferSize = size;
    c->request->userBufferLength = 0;
    c->request->listingLength = 0;
    return RunPop3Query(*c, ST_LISTING, c->request->listingLength);
}
