// The SMTP exports: zemSmtpConnect, zemVerifyUser, zemCommand and zemClose (which also
// ends a POP3 conversation).
#include "codec/strings.h"
#include "mime/compose/address.h"
#include "smtp/files.h"
#include "engine/driver.h"
#include "pop3/pop3.h"
#include "wire/server_name.h"
#include "engine/channel.h"
#include "log/log.h"
#include "engine/slots.h"
#include "pop3/pop3.h"
#include "net/socket.h"
#include "platform/platform.h"
#include "zem.h"

using namespace zem;

namespace {

// Runs the armed driver when the channel calls it itself; 0 (armed) otherwise.
int32_t StartOperation(Channel &channel) {
    if (channel.options.autoCall == 0) return 0;
    ClearPacing(channel);
    return RunDriverLoop(channel);
}

// After the request's slots are freed nothing may point into them any more: a later send,
// or string parameter 59, would otherwise read or keep freed memory.
void ForgetRequest(Channel &channel) {
    channel.send.toList = channel.send.ccList = channel.send.bccList = nullptr;
    channel.send.subject = channel.options.extraHeaders = channel.options.altText = nullptr;
    channel.send.attachList = channel.send.attachRest = channel.send.attachFirst = nullptr;
    channel.send.rcptCursor = channel.send.rcptSeparatorPos = channel.send.currentRecipient = nullptr;
    channel.send.textCursor = "";
}

}  // namespace

int32_t zemSmtpConnect(int32_t channelIndex, const char *server, const char *from,
                       const char *replyTo) {
    int32_t rc = CheckChannel(channelIndex);
    if (rc < 0) return rc;
    Channel &channel = *ChannelAt(channelIndex);
    SetProtocol(channel.conn, 'S');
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
    int32_t rc = CheckChannel(channelIndex);
    if (rc < 0) return rc;
    Channel &channel = *ChannelAt(channelIndex);
    if (channel.conn.protocol != 'S') return ZEM_SMTP_ONLY;
    LogText(channel.log, "*** zemVerifyUser\r\n");
    if (addresses == nullptr || *addresses == '\0') return ZEM_NO_RECIPIENT;
    // Every entry goes into a VRFY line: a line break could carry a command of its own.
    if (HasLineBreak(addresses)) return ZEM_BAD_ADDRESS_CHAR;
    channel.send.toList = AllocAndCopy(channelIndex, kSlotTo, addresses);
    if (channel.send.toList == nullptr) return ZEM_NO_MEMORY;
    channel.send.rcptCursor = channel.send.toList;
    ArmDriver(channel, ST_NEXT_VRFY, CloseAttachment);
    rc = StartOperation(channel);
    if (rc < 0 || channel.options.autoCall == 0) return rc;
    return channel.send.verified;
}

int32_t zemCommand(int32_t channelIndex, const char *command) {
    int32_t rc = CheckChannel(channelIndex);
    if (rc < 0) return rc;
    Channel &channel = *ChannelAt(channelIndex);
    LogText(channel.log, "*** zemCommand\r\n");
    if (command == nullptr) return ZEM_NULL_POINTER;
    CopyString(channel.request.commandText, command, kCommandChars);
    // The free command is one line: the text ends at its first line break, so it can
    // never carry a second command.
    for (char *p = channel.request.commandText; *p != '\0'; ++p)
        if (*p == '\r' || *p == '\n') *p = '\0';
    ClearLastFailure(channel);
    if (channel.conn.protocol != 'S' && channel.conn.protocol != 'P') return ZEM_BAD_SERVER_NAME;
    if (channel.conn.protocol == 'S') {
        ArmDriver(channel, ST_SMTP_COMMAND, CloseAttachment);
    } else {
        ArmDriver(channel, ST_POP3_COMMAND, CloseDownloadFiles);
    }
    return StartOperation(channel);
}

int32_t zemClose(int32_t channelIndex) {
    int32_t rc = CheckChannel(channelIndex);
    if (rc < 0) return rc;
    Channel &channel = *ChannelAt(channelIndex);
    LogText(channel.log, "*** zemClose\r\n");
    if (ChannelSocketOpen(channel) == 0) {
        // The server has ended the connection already (its close or reset came with the
        // last reply): there is nothing to say QUIT to, but the socket is still held.
        if (channel.conn.socketIndex != kNoSocket) CloseChannelSocket(channel);
        return 0;
    }
    FinishDownloadFiles(channel);
    CloseAttachment(channel);
    ArmDriver(channel, ST_QUIT, channel.conn.protocol == 'S' ? CloseAttachment : CloseDownloadFiles,
              FirstStep::kWhenWritable);
    if (channel.options.autoCall == 0) return 0;
    rc = StartOperation(channel);
    FreeMemory(channelIndex, kSlotTo, kSlotAltText);
    ForgetRequest(channel);
    SetProtocol(channel.conn, 0);
    return rc;
}
