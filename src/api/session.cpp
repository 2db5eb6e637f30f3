// The exports both protocols share: zemCommand (one free command line and its reply) and
// zemClose (QUIT, the socket, the request's slots); and the start of an armed operation.
#include "api/channel_gates.h"
#include "api/exports.h"
#include "codec/strings.h"
#include "engine/channel.h"
#include "smtp/send_job.h"
#include "engine/driver.h"
#include "engine/handler.h"
#include "engine/slots.h"
#include "log/log.h"
#include "net/socket.h"
#include "pop3/pop3.h"
#include "smtp/files.h"
#include "zem.h"

namespace zem {

int32_t StartOperation(Channel &channel) {
    if (channel.options.autoCall == 0) return 0;
    ClearPacing(channel);
    return RunDriverLoop(channel);
}

}  // namespace zem

using namespace zem;

namespace {

// After the request's slots are freed nothing may point into them any more: a later send,
// or string parameter 59, would otherwise read or keep freed memory.
void ForgetRequest(Channel &channel) {
    channel.send->toList = channel.send->ccList = channel.send->bccList = nullptr;
    channel.send->subject = channel.options.extraHeaders = channel.options.altText = nullptr;
    channel.send->attachments = nullptr;
    channel.send->attachCount = 0;
    channel.send->rcptCursor = channel.send->rcptSeparatorPos = channel.send->currentRecipient = nullptr;
    channel.send->textCursor = "";
}

}  // namespace

int32_t zemCommand(int32_t channelIndex, const char *command) {
    CallScope call;
    int32_t rc = CheckChannel(channelIndex);
    if (rc < 0) return rc;
    Channel &channel = *ChannelAt(channelIndex);
    LogText(channel.log, "*** zemCommand\r\n");
    if (command == nullptr) return ZEM_NULL_POINTER;
    CopyString(channel.commandText, command, kCommandChars);
    // The free command is one line: the text ends at its first line break, so it can
    // never carry a second command.
    for (char *p = channel.commandText; *p != '\0'; ++p)
        if (*p == '\r' || *p == '\n') *p = '\0';
    ClearLastFailure(channel);
    const ProtocolHandler *handler = channel.conn.handler;
    // No conversation, or one a failure or the server has ended: nothing to say it to.
    if (handler == nullptr || ChannelSocketOpen(channel) == 0) return ZEM_NOT_CONNECTED;
    ArmDriver(channel, handler->commandState, handler->cleanup);
    return StartOperation(channel);
}

int32_t zemClose(int32_t channelIndex) {
    CallScope call;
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
    const ProtocolHandler *handler = channel.conn.handler;
    // An open connection with no protocol is none a connect export made: nothing to QUIT.
    if (handler == nullptr) {
        CloseChannelSocket(channel);
        return 0;
    }
    FinishDownloadFiles(channel);
    CloseAttachment(channel);
    ArmDriver(channel, handler->quitState, handler->cleanup, FirstStep::kWhenWritable);
    if (channel.options.autoCall == 0) return 0;
    rc = StartOperation(channel);
    FreeMemory(channelIndex, kSlotTo, kSlotAltText);
    ForgetRequest(channel);
    SetProtocol(channel.conn, nullptr);
    return rc;
}
