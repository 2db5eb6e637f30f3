// zemSendEmail and zemSendMessage: check a send request, copy it into the channel's string
// slots and arm the driver: on the SMTP envelope for a message to compose, on the scan of
// a prepared message.
#include "api/channel_gates.h"
#include "mime/compose/address.h"
#include "engine/driver.h"
#include "engine/channel.h"
#include "smtp/send_job.h"
#include "log/log.h"
#include "engine/slots.h"
#include "smtp/files.h"
#include "smtp/handler.h"
#include "smtp/state_numbers.h"
#include "net/socket.h"
#include "zem.h"

using namespace zem;

namespace {

// The text argument a message without one reads.
constexpr const char *kNoText = "";

bool Present(const char *text) { return text != nullptr && *text != '\0'; }

// Stores an optional argument in `slot`; null when it is absent. ZEM_NO_MEMORY when the
// store fails, else 0.
int32_t StoreOptional(Channel &channel, int32_t slot, const char *text, char **field) {
    *field = nullptr;
    if (!Present(text)) return 0;
    *field = AllocAndCopy(channel.channelIndex, slot, text);
    return *field != nullptr ? 0 : ZEM_NO_MEMORY;
}

// An address list goes into RCPT TO lines: a line break in it could carry a command of
// its own, so such a list is refused before anything is stored or sent.
bool AnyLineBreak(const char *to, const char *cc, const char *bcc) {
    return HasLineBreak(to) || HasLineBreak(cc) || HasLineBreak(bcc);
}

// An address list is stored once its first entry has its angle brackets; null when it is
// absent.
int32_t StoreList(Channel &channel, int32_t slot, const char *list, char **field) {
    *field = nullptr;
    if (!Present(list)) return 0;
    int32_t rc = CheckAddressBrackets(list, BracketScope::kFirstEntry);
    // An address without its '<' ends the connection as well as the request.
    if (rc == ZEM_MISSING_LT) return ErrorExit(channel, 0, rc);
    if (rc < 0) return rc;
    return StoreOptional(channel, slot, list, field);
}

// The first steps of both send exports: the channel checks, the export's log line, the
// SMTP test and a connection that accepts data; the send job's counts reset. The channel,
// or null with the code in `rc`.
Channel *EnterSendExport(int32_t channelIndex, const char *logText, int32_t *rc) {
    *rc = CheckChannel(channelIndex);
    if (*rc < 0) return nullptr;
    Channel &channel = *ChannelAt(channelIndex);
    *rc = ZEM_SMTP_ONLY;
    if (channel.conn.handler != &kSmtpHandler) return nullptr;
    LogText(channel.log, logText);
    *rc = ZEM_NOT_CONNECTED;
    if (channel.conn.socketIndex == kNoSocket || wlWaitWritable(channel.conn.socketIndex, 0) != 1) return nullptr;
    *rc = 0;
    ResetCounters(channel);
    channel.send->inlineImageCount = 0;
    channel.send->rcptCount = 0;
    channel.send->toList = nullptr;
    channel.send->errorDetail[0] = '\0';
    return &channel;
}

// Arms the driver at `entryState` and, with auto-call on, runs it: 0 (armed) or the
// loop's last value.
int32_t StartSend(Channel &channel, int32_t entryState) {
    ArmDriver(channel, entryState, CloseAttachment, FirstStep::kWhenWritable);
    if (channel.options.autoCall == 0) return 0;
    LogText(channel.log, "*** Sending...\r\n");
    ClearPacing(channel);
    return RunDriverLoop(channel);
}

}  // namespace

int32_t zemSendEmail(int32_t channelIndex, const char *to, const char *cc,
                     const char *bcc, const char *subject,
                     const char *message, const char *attachments) {
    CallScope call;
    int32_t rc = 0;
    Channel *entered = EnterSendExport(channelIndex, "*** zemSendEmail\r\n", &rc);
    if (entered == nullptr) return rc;
    Channel &channel = *entered;
    channel.send->prepared = 0;

    if (!Present(to)) return ZEM_NO_RECIPIENT;
    if (AnyLineBreak(to, cc, bcc)) return ZEM_BAD_ADDRESS_CHAR;
    if ((rc = StoreList(channel, kSlotTo, to, &channel.send->toList)) < 0) return rc;
    if ((rc = StoreList(channel, kSlotCc, cc, &channel.send->ccList)) < 0) return rc;
    if ((rc = StoreList(channel, kSlotBcc, bcc, &channel.send->bccList)) < 0) return rc;

    if ((rc = StoreOptional(channel, kSlotSubject, subject, &channel.send->subject)) < 0) return rc;
    char *text = nullptr;
    if ((rc = StoreOptional(channel, kSlotMessage, message, &text)) < 0) return rc;
    channel.send->textCursor = text != nullptr ? text : kNoText;
    channel.send->attachments = nullptr;
    channel.send->attachCount = 0;
    if (Present(attachments) && (rc = ParseAttachments(channel, attachments)) < 0) return rc;
    // Every attachment is a regular file before anything is sent.
    if ((rc = CheckAttachments(channel, nullptr)) < 0) return ErrorExit(channel, 0, rc);

    // A plain message carries no alternate text.
    if (channel.options.bodyFormat == BodyFormat::kPlain) channel.options.altText = nullptr;
    return StartSend(channel, ST_MAIL_FROM);
}

int32_t zemSendMessage(int32_t channelIndex, const char *recipients, const char *message) {
    CallScope call;
    int32_t rc = 0;
    Channel *entered = EnterSendExport(channelIndex, "*** zemSendMessage\r\n", &rc);
    if (entered == nullptr) return rc;
    Channel &channel = *entered;
    if (message == nullptr) return ZEM_NULL_POINTER;
    if (!Present(recipients)) return ZEM_NO_RECIPIENT;
    if (HasLineBreak(recipients)) return ZEM_BAD_ADDRESS_CHAR;
    if ((rc = StoreList(channel, kSlotTo, recipients, &channel.send->toList)) < 0) return rc;
    channel.send->ccList = nullptr;
    channel.send->bccList = nullptr;
    channel.send->subject = nullptr;
    channel.send->attachments = nullptr;
    channel.send->attachCount = 0;
    char *text = nullptr;
    if ((rc = StoreOptional(channel, kSlotMessage, message, &text)) < 0) return rc;
    channel.send->textCursor = text != nullptr ? text : kNoText;
    // "@path" names the file; any other text is the message.
    channel.send->preparedText = channel.send->textCursor[0] == '@' ? nullptr : channel.send->textCursor;
    channel.send->prepared = 1;
    return StartSend(channel, ST_PREPARED_OPEN);
}
