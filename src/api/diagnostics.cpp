// zemDebug, zemStatistics and zemErrorText: a channel's internal texts, counters and status values,
// the library's version, and the check of the string slot store's guard bytes.
#include "api/channel_gates.h"
#include "codec/strings.h"
#include "mime/compose/date.h"
#include "engine/version.h"
#include "engine/channel.h"
#include "imap/records.h"
#include "smtp/send_job.h"
#include "engine/driver.h"
#include "engine/errors.h"
#include "engine/slots.h"
#include "net/socket.h"
#include "pop3/records.h"
#include "zem.h"

namespace zem {

namespace {

int32_t Smaller(int32_t a, int32_t b) { return a < b ? a : b; }

// The last reply line, CR LF included; the count leaves the line end out.
int32_t CopyLastReply(const Channel &channel, char *buffer, int32_t count) {
    int32_t copied = CopyString(buffer, channel.conn.lastReply, Smaller(kLastReplyChars, count));
    if (copied > 2 && buffer[copied - 2] == '\r') return copied - 2;
    return copied;
}

using AddressQuery = int32_t (*)(int32_t slot, char *buffer, int32_t size);

// Items 25 and 28: a dotted quad, or an IPv6 address in its RFC 5952 text. Below the room
// of "255.255.255.255" nothing is written, and an IPv6 text that does not fit is not
// written either (an address is never cut).
int32_t CopySocketAddress(const Channel &channel, AddressQuery query, char *buffer,
                          int32_t count) {
    if (count < kMinAddressRoom || channel.conn.socketIndex == kNoSocket) return 0;
    int32_t length = query(channel.conn.socketIndex, buffer, count);
    return length > 0 ? length : 0;
}

int32_t CopyHeldLines(const Channel &channel, char *buffer, int32_t count) {
    uint32_t number = static_cast<uint32_t>(channel.channelIndex * 10 + kSlotHeldLines);
    const char *held = SlotAddress(number);
    if (held == nullptr) return ZEM_NULL_POINTER;
    int32_t size = SlotSize(number);
    if (size <= 0) return 0;
    return CopyString(buffer, held, Smaller(size, count));
}

int32_t CopyDebugItem(Channel &channel, int32_t item, char *buffer, int32_t count) {
    switch (item) {
    case ZEM_DEBUG_DATE_LINE: {
        char date[kLineChars + 2];
        FormatDateHeader(date, sizeof date);
        CopyString(buffer, date, count);
        return 0;
    }
    case ZEM_DEBUG_LAST_REPLY: return CopyLastReply(channel, buffer, count);
    case ZEM_DEBUG_SERVER_IP: return CopySocketAddress(channel, wlRemoteAddress, buffer, count);
    case ZEM_DEBUG_LOCAL_IP: return CopySocketAddress(channel, wlLocalAddress, buffer, count);
    case ZEM_DEBUG_SAVED_NAMES: return CopyString(buffer, channel.download.savedNames, count);
    case ZEM_DEBUG_LAST_RECIPIENT: return CopyString(buffer, channel.send->lastRecipient, count);
    case ZEM_DEBUG_HELD_LINES: return CopyHeldLines(channel, buffer, count);
    default:
        CopyString(buffer, "?", count);
        return 0;
    }
}

// The channel's connection: ZEM_CONNECT_ERROR once the connect has failed, else 1 when
// the socket is writable (connected), 0 while it is not yet or when there is none.
int32_t ConnectionState(const Channel &channel) {
    if (channel.conn.socketIndex == kNoSocket) return 0;
    if (wlReady(channel.conn.socketIndex, WL_EXCEPTION) == 1) return ZEM_CONNECT_ERROR;
    return wlReady(channel.conn.socketIndex, WL_WRITABLE);
}

}  // namespace

}  // namespace zem

using namespace zem;

int32_t zemDebug(int32_t channel, int32_t item, char *buffer, int32_t count) {
    CallScope call;
    if (channel == ZEM_DEBUG_CHECK_MEMORY) {
        CheckAllSlots("zemDebug");
        return 0;
    }
    if (buffer == nullptr) return 0;
    buffer[0] = '\0';
    if (int32_t rc = CheckChannel(channel)) return rc;
    return CopyDebugItem(*ChannelAt(channel), item, buffer, count);
}

int32_t zemErrorText(int32_t channel, int32_t code, char *buffer, int32_t size) {
    CallScope call;
    if (int32_t rc = CheckChannel(channel)) return rc;
    return CopyErrorText(*ChannelAt(channel), code, buffer, size);
}

int32_t zemStatistics(int32_t channel, int32_t item) {
    CallScope call;
    if (int32_t rc = CheckChannel(channel)) return rc;
    const Channel &record = *ChannelAt(channel);
    switch (item) {
    case ZEM_STAT_STEPS: return record.driver.stepCount;
    case ZEM_STAT_REPLY_CODE: return record.conn.replyCode;
    case ZEM_STAT_SOCK_CODE: return record.driver.sockCode;
    case ZEM_STAT_BYTES_READ: return record.counters.bytesRead;
    case ZEM_STAT_ATTACH_BYTES_READ: return record.counters.attachBytesRead;
    case ZEM_STAT_TOTAL_READ: return CappedSum(record.counters.bytesRead, record.counters.attachBytesRead);
    case ZEM_STAT_TEXT_BYTES_SENT: return record.counters.textBytesSent;
    case ZEM_STAT_ATTACH_BYTES_SENT: return record.counters.attachBytesSent;
    case ZEM_STAT_TOTAL_SENT: return CappedSum(record.counters.textBytesSent, record.counters.attachBytesSent);
    case ZEM_STAT_VERSION: return LibraryVersion();
    case ZEM_STAT_MESSAGE_COUNT: return record.request->messageCount;
    case ZEM_STAT_MESSAGE_SIZE: return record.request->messageSize;
    case ZEM_STAT_BUFFER_LENGTH: return record.request->userBufferLength;
    case ZEM_STAT_CONNECTED: return ConnectionState(record);
    case ZEM_STAT_ATTACHMENTS_SAVED: return record.download.attachmentsSaved;
    case ZEM_STAT_VERIFIED: return record.send->verified;
    case ZEM_STAT_BUILD: return LibraryBuild();
    case ZEM_STAT_SOCKET_INDEX: return record.conn.socketIndex;
    case ZEM_STAT_RCPT_COUNT: return record.send->rcptCount;
    case ZEM_STAT_ENHANCED_CLASS: return record.conn.enhancedClass;
    case ZEM_STAT_LISTING_LENGTH: return record.request->listingLength;
    case ZEM_STAT_IMAP_RESULT: return record.imapRequest->result;
    default: return kNotInTable;
    }
}
