// The IMAP exports (RFC 3501, RFC 9051): connect and log in, select, search, list and
// fetch; each copies its request into the channel's IMAP request and runs the states.
#include <cstdint>

#include "api/channel_gates.h"
#include "api/exports.h"
#include "codec/strings.h"
#include "engine/channel.h"
#include "engine/driver.h"
#include "imap/handler.h"
#include "imap/imap_states.h"
#include "log/log.h"
#include "mime/decode/attachments.h"
#include "mime/decode/file_sink.h"
#include "mime/decode/mime_decoder.h"
#include "net/socket.h"
#include "platform/platform.h"
#include "wire/server_name.h"
#include "zem.h"

namespace zem {
namespace {

constexpr uint16_t kImapPort = 143;
constexpr uint16_t kImapsPort = 993;  // RFC 8314 section 7

// The common first steps of an IMAP export other than zemImapConnect: the channel check,
// the export's log line, the protocol test. The channel, or null with the code in `rc`.
Channel *EnterImapExport(int32_t channel, const char *logText, int32_t *rc) {
    *rc = CheckChannel(channel);
    if (*rc != 0) return nullptr;
    Channel *record = ChannelAt(channel);
    LogText(record->log, logText);
    if (record->conn.handler != &kImapHandler) {
        *rc = ZEM_IMAP_ONLY;
        return nullptr;
    }
    return record;
}

// Arms the driver at `entryState`; with auto-call off 0 at once, else the driver is run to
// its end and the request's result (or the failure) returned.
int32_t RunImapRequest(Channel &channel, int32_t entryState, FirstStep first) {
    channel.imapRequest->errorDetail[0] = '\0';
    channel.imapRequest->result = 0;
    ArmDriver(channel, entryState, ReleaseImapRequest, first);
    ClearPacing(channel);
    if (channel.options.autoCall == 0) return 0;
    int32_t rc = RunDriverLoop(channel);
    return rc < 0 ? rc : channel.imapRequest->result;
}

// A request on the connection the channel holds: ZEM_NOT_CONNECTED when it has none that
// accepts data.
int32_t StartImapRequest(Channel &channel, int32_t entryState) {
    if (channel.conn.socketIndex == kNoSocket) return ZEM_NOT_CONNECTED;
    if (wlWaitWritable(channel.conn.socketIndex, 0) != 1) return ZEM_NOT_CONNECTED;
    return RunImapRequest(channel, entryState, FirstStep::kWhenWritable);
}

// The caller's text into the request's argument: false when it is longer than the library
// takes (it is never cut: a cut name or criteria would name something else).
bool TakeArgument(Channel &channel, const char *text) {
    if (StringLength(text) > kImapArgumentChars) return false;
    CopyString(channel.imapRequest->argument, text, kImapArgumentChars);
    return true;
}

// The caller's buffer for a text answered snprintf-style (null with size 0 counts only).
int32_t TakeUserBuffer(Channel &channel, char *buffer, int32_t size) {
    if (buffer == nullptr && size != 0) return ZEM_NULL_BUFFER;
    if (size < 0) return ZEM_BUFFER_TOO_SMALL;
    channel.imapRequest->userBuffer = buffer;
    channel.imapRequest->userBufferSize = size;
    return 0;
}

// Flag names as STORE takes them (RFC 3501 section 9: flag): atoms, a system flag's
// backslash at its start, blank-separated. Anything else could change the command.
bool AreFlagNames(const char *text) {
    bool atStart = true;
    bool any = false;
    for (const char *p = text; *p != '\0'; ++p) {
        const unsigned char ch = static_cast<unsigned char>(*p);
        if (ch == ' ') {
            atStart = true;
            continue;
        }
        if (ch <= 0x20 || ch >= 0x7f || FindChar("(){%*\"]", static_cast<char>(ch)) != nullptr) return false;
        if (ch == '\\' && !atStart) return false;
        atStart = false;
        any = true;
    }
    return any;
}

// The request of a command on one message: the UID checked and kept.
Channel *EnterMessageExport(int32_t channel, uint32_t uid, const char *logText, int32_t *rc) {
    Channel *c = EnterImapExport(channel, logText, rc);
    if (c == nullptr) return nullptr;
    if (uid == 0) {
        *rc = ZEM_NO_SUCH_MESSAGE;
        return nullptr;
    }
    c->imapRequest->uid = uid;
    c->imapRequest->removeFlags = 0;
    c->imapRequest->expungeAfter = 0;
    return c;
}

// A fetch of one message answered in the caller's buffer, snprintf-style.
int32_t StartBufferFetch(int32_t channel, uint32_t uid, char *buffer, int32_t size, const char *logText,
                         int32_t entryState) {
    int32_t rc;
    Channel *c = EnterMessageExport(channel, uid, logText, &rc);
    if (c == nullptr) return rc;
    if (int32_t bad = TakeUserBuffer(*c, buffer, size); bad < 0) return bad;
    return StartImapRequest(*c, entryState);
}

}  // namespace
}  // namespace zem

using namespace zem;

int32_t zemImapConnect(int32_t channel, const char *server, const char *user, const char *password) {
    CallScope call;
    int32_t rc = CheckChannel(channel);
    if (rc != 0) return rc;
    Channel &c = *ChannelAt(channel);
    SetProtocol(c.conn, &kImapHandler);
    LogText(c.log, "*** zemImapConnect\r\n");
    if (server == nullptr) return ZEM_NO_SERVER;
    if (user == nullptr) return ZEM_NO_USER;
    if (password == nullptr) return ZEM_NO_PASSWORD;
    if (!ServerNameIsValid(server)) return ZEM_BAD_SERVER_NAME;
    uint16_t port = c.options.imapPort;
    if (port == 0) port = c.options.tlsMode == ZEM_TLS_IMPLICIT ? kImapsPort : kImapPort;
    SetPeer(c.conn, server, port);
    CopyString(c.options.user, user, kUserChars);
    CopyString(c.options.pop3Password, password, kUserChars);
    c.download.attachmentsSaved = 0;
    if (c.conn.socketIndex != kNoSocket) CloseChannelSocket(c);
    return RunImapRequest(c, ST_IMAP_START, FirstStep::kAtOnce);
}

int32_t zemImapSelect(int32_t channel, const char *mailbox, int32_t readOnly) {
    CallScope call;
    int32_t rc;
    Channel *c = EnterImapExport(channel, "*** zemImapSelect\r\n", &rc);
    if (c == nullptr) return rc;
    if (mailbox == nullptr) return ZEM_NULL_POINTER;
    if (!TakeArgument(*c, mailbox)) return ZEM_IMAP_LIMIT;
    c->imapRequest->readOnly = readOnly != 0 ? 1 : 0;
    return StartImapRequest(*c, ST_IMAP_SELECT);
}

int32_t zemImapMailboxInfo(int32_t channel, zemImapMailbox *info) {
    CallScope call;
    int32_t rc;
    Channel *c = EnterImapExport(channel, "*** zemImapMailboxInfo\r\n", &rc);
    if (c == nullptr) return rc;
    if (info == nullptr) return ZEM_NULL_POINTER;
    *info = zemImapMailbox{};
    if (c->imap->selected == 0) return ZEM_NOT_CONNECTED;
    const MailboxStatus &mailbox = c->imap->exchange.interpreter.mailbox;
    info->exists = mailbox.exists;
    info->uidValidity = mailbox.uidValidity;
    info->uidNext = mailbox.uidNext;
    info->highestModSeq = mailbox.highestModSeq;
    info->readOnly = mailbox.readOnly ? 1 : 0;
    info->present = (mailbox.hasExists ? ZEM_IMAP_HAS_EXISTS : 0) | (mailbox.hasUidValidity ? ZEM_IMAP_HAS_UIDVALIDITY : 0) |
                    (mailbox.hasUidNext ? ZEM_IMAP_HAS_UIDNEXT : 0) |
                    (mailbox.hasHighestModSeq ? ZEM_IMAP_HAS_HIGHESTMODSEQ : 0);
    return 0;
}

int32_t zemImapSearch(int32_t channel, const char *criteria, char *buffer, int32_t size) {
    CallScope call;
    int32_t rc;
    Channel *c = EnterImapExport(channel, "*** zemImapSearch\r\n", &rc);
    if (c == nullptr) return rc;
    if (criteria == nullptr) return ZEM_NULL_POINTER;
    if (!TakeArgument(*c, criteria)) return ZEM_IMAP_LIMIT;
    if (int32_t bad = TakeUserBuffer(*c, buffer, size); bad < 0) return bad;
    return StartImapRequest(*c, ST_IMAP_SEARCH);
}

int32_t zemImapList(int32_t channel, char *buffer, int32_t size) {
    CallScope call;
    int32_t rc;
    Channel *c = EnterImapExport(channel, "*** zemImapList\r\n", &rc);
    if (c == nullptr) return rc;
    if (int32_t bad = TakeUserBuffer(*c, buffer, size); bad < 0) return bad;
    return StartImapRequest(*c, ST_IMAP_LIST);
}

int32_t zemImapFetch(int32_t channel, uint32_t uid, const char *emailFile, const char *emailDir,
                     const char *attachDir) {
    CallScope call;
    int32_t rc;
    Channel *c = EnterImapExport(channel, "*** zemImapFetch\r\n", &rc);
    if (c == nullptr) return rc;
    // RFC 3501 section 2.3.1.1: a UID is a non-zero 32-bit number.
    if (uid == 0) return ZEM_NO_SUCH_MESSAGE;
    if (emailFile == nullptr) return ZEM_NO_FILENAME;
    if (emailDir == nullptr) return ZEM_NO_EMAIL_PATH;
    if (attachDir == nullptr) return ZEM_NO_ATTACH_PATH;
    if (int32_t paths = CheckDownloadPaths(emailFile, emailDir, attachDir, c->log); paths < 0) return paths;
    ReleaseImapRequest(*c);
    c->imapRequest->uid = uid;
    ResetReadCounters(*c);
    if (BeginFileDownload(c->download, c->options.decoderMode, emailFile, emailDir, attachDir) < 0) return ZEM_NO_MEMORY;
    rc = StartImapRequest(*c, ST_IMAP_FETCH);
    // A fetch that did not start (or has failed) holds no record.
    if (rc < 0) CloseMessageFiles(c->download, c->log);
    return rc;
}

int32_t zemImapStore(int32_t channel, uint32_t uid, const char *flags, int32_t remove) {
    CallScope call;
    int32_t rc;
    Channel *c = EnterMessageExport(channel, uid, "*** zemImapStore\r\n", &rc);
    if (c == nullptr) return rc;
    if (flags == nullptr) return ZEM_NULL_POINTER;
    if (!AreFlagNames(flags)) return ZEM_IMAP_BAD_ARGUMENT;
    if (!TakeArgument(*c, flags)) return ZEM_IMAP_LIMIT;
    c->imapRequest->removeFlags = remove != 0 ? 1 : 0;
    return StartImapRequest(*c, ST_IMAP_STORE);
}

int32_t zemImapDelete(int32_t channel, uint32_t uid) {
    CallScope call;
    int32_t rc;
    Channel *c = EnterMessageExport(channel, uid, "*** zemImapDelete\r\n", &rc);
    if (c == nullptr) return rc;
    const ImapCapabilities &offered = c->imap->exchange.interpreter.capabilities;
    // RFC 4315 section 2.1, and IMAP4rev2 (RFC 9051 section 6.4.9), give UID EXPUNGE.
    if (!offered.uidPlus && !offered.imap4rev2) return ZEM_IMAP_NOT_OFFERED;
    c->imapRequest->expungeAfter = 1;
    return StartImapRequest(*c, ST_IMAP_STORE);
}

int32_t zemImapMove(int32_t channel, uint32_t uid, const char *mailbox) {
    CallScope call;
    int32_t rc;
    Channel *c = EnterMessageExport(channel, uid, "*** zemImapMove\r\n", &rc);
    if (c == nullptr) return rc;
    if (mailbox == nullptr) return ZEM_NULL_POINTER;
    if (!TakeArgument(*c, mailbox)) return ZEM_IMAP_LIMIT;
    const ImapCapabilities &offered = c->imap->exchange.interpreter.capabilities;
    if (offered.move || offered.imap4rev2) return StartImapRequest(*c, ST_IMAP_MOVE);
    if (offered.uidPlus) return StartImapRequest(*c, ST_IMAP_COPY);
    return ZEM_IMAP_NOT_OFFERED;
}

int32_t zemImapIdle(int32_t channel, int32_t timeoutMs) {
    CallScope call;
    int32_t rc;
    Channel *c = EnterImapExport(channel, "*** zemImapIdle\r\n", &rc);
    if (c == nullptr) return rc;
    if (!c->imap->exchange.interpreter.capabilities.idle && !c->imap->exchange.interpreter.capabilities.imap4rev2)
        return ZEM_IMAP_NOT_OFFERED;
    if (c->imap->selected == 0) return ZEM_NOT_CONNECTED;
    c->imapRequest->idleNews = 0;
    c->imapRequest->idleEnd = 0;
    if (timeoutMs > 0) {
        // 0 is the mark of no limit: a tick that lands on it is one later.
        const uint32_t end = TickCount() + static_cast<uint32_t>(timeoutMs);
        c->imapRequest->idleEnd = end == 0 ? 1 : end;
    }
    return StartImapRequest(*c, ST_IMAP_IDLE);
}

int32_t zemImapAppend(int32_t channel, const char *mailbox, const char *flags, const char *message, int32_t length) {
    CallScope call;
    int32_t rc;
    Channel *c = EnterImapExport(channel, "*** zemImapAppend\r\n", &rc);
    if (c == nullptr) return rc;
    if (mailbox == nullptr || message == nullptr) return ZEM_NULL_POINTER;
    if (length < 0) length = StringLength(message);
    // A literal of IMAP carries no NUL (RFC 3501 section 9: CHAR8).
    for (int32_t i = 0; i < length; ++i)
        if (message[i] == '\0') return ZEM_IMAP_BAD_ARGUMENT;
    if (flags == nullptr) flags = "";
    if (flags[0] != '\0' && !AreFlagNames(flags)) return ZEM_IMAP_BAD_ARGUMENT;
    if (StringLength(flags) > kImapFlagsChars || !TakeArgument(*c, mailbox)) return ZEM_IMAP_LIMIT;
    CopyString(c->imapRequest->flags, flags, kImapFlagsChars);
    c->imapRequest->appendData = message;
    c->imapRequest->appendLength = length;
    return StartImapRequest(*c, ST_IMAP_APPEND);
}

int32_t zemImapFetchHeader(int32_t channel, uint32_t uid, char *buffer, int32_t size) {
    CallScope call;
    return StartBufferFetch(channel, uid, buffer, size, "*** zemImapFetchHeader\r\n", ST_IMAP_FETCH_HEADER);
}

int32_t zemImapFetchInfo(int32_t channel, uint32_t uid, char *buffer, int32_t size) {
    CallScope call;
    return StartBufferFetch(channel, uid, buffer, size, "*** zemImapFetchInfo\r\n", ST_IMAP_FETCH_INFO);
}
