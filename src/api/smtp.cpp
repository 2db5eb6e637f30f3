// The SMTP exports: zemSmtpConnect and zemVerifyUser.
#include "api/channel_gates.h"
#include "api/exports.h"
#include "codec/strings.h"
#include "mime/compose/address.h"
#include "smtp/files.h"
#include "smtp/handler.h"
#include "smtp/state_numbers.h"
#include "engine/driver.h"
#include "wire/server_name.h"
#include "engine/channel.h"
#include "smtp/send_job.h"
#include "log/log.h"
#include "engine/slots.h"
#include "net/socket.h"
#include "platform/platform.h"
#include "zem.h"

using namespace zem;

int32_t zemSmtpConnect(int32_t channelIndex, const char *server, const char *from,
                       const char *replyTo) {
    CallScope call;
    int32_t rc = CheckChannel(channelIndex);
    if (rc < 0) return rc;
    Channel &channel = *ChannelAt(channelIndex);
    SetProtocol(channel.conn, &kSmtpHandler);
    LogText(channel.log, "*** zemSmtpConnect\r\n");
    if (server == nullptr) return ZEM_NO_SERVER;
    if (from == nullptr) return ZEM_NULL_FROM;
    if (!ServerNameIsValid(server)) return ZEM_BAD_SERVER_NAME;
    // Both addresses go into the header and the sender into MAIL FROM: a line break in
    // them could start a header line or a command of its own.
    if (HasLineBreak(from) || (replyTo != nullptr && HasLineBreak(replyTo)))
        return ZEM_BAD_ADDRESS_CHAR;
    CopyString(channel.options.replyTo, replyTo != nullptr ? replyTo : "", kAddressChars);
    SetPeer(channel.conn, server, channel.options.smtpPort);
    rc = CheckAddressBrackets(from, BracketScope::kWholeString);
    // An address without its '<' ends the connection as well as the request.
    if (rc == ZEM_MISSING_LT) return ErrorExit(channel, 0, rc);
    if (rc < 0) return rc;
    CopyString(channel.options.fromAddress, from, kAddressChars);

    ArmDriver(channel, ST_SMTP_START, CloseAttachment, FirstStep::kAtOnce);
    channel.download.attachmentsSaved = 0;
    // A connection the channel still holds ends here: the new one claims a socket slot of
    // its own, and the old slot would otherwise stay taken for good.
    if (channel.conn.socketIndex != kNoSocket) CloseChannelSocket(channel);
    return StartOperation(channel);
}

int32_t zemVerifyUser(int32_t channelIndex, const char *addresses) {
    CallScope call;
    int32_t rc = CheckChannel(channelIndex);
    if (rc < 0) return rc;
    Channel &channel = *ChannelAt(channelIndex);
    if (channel.conn.handler != &kSmtpHandler) return ZEM_SMTP_ONLY;
    LogText(channel.log, "*** zemVerifyUser\r\n");
    if (addresses == nullptr || *addresses == '\0') return ZEM_NO_RECIPIENT;
    // Every entry goes into a VRFY line: a line break could carry a command of its own.
    if (HasLineBreak(addresses)) return ZEM_BAD_ADDRESS_CHAR;
    channel.send->toList = AllocAndCopy(channelIndex, kSlotTo, addresses);
    if (channel.send->toList == nullptr) return ZEM_NO_MEMORY;
    channel.send->rcptCursor = channel.send->toList;
    ArmDriver(channel, ST_NEXT_VRFY, CloseAttachment);
    rc = StartOperation(channel);
    if (rc < 0 || channel.options.autoCall == 0) return rc;
    return channel.send->verified;
}
