// The POP3 download states (RFC 1939 RETR and TOP): the message file, the decoded, raw
// and buffer downloads, and their end. A reply is complete only with its final "." line:
// a download that meets the server's close fails, one that hears nothing stays until its
// deadline fails it; the error exit closes the files either way.
#include "codec/strings.h"
#include "smtp/files.h"
#include "engine/driver.h"
#include "pop3/pop3.h"
#include "engine/channel.h"
#include "engine/log.h"
#include "net/socket.h"
#include "platform/platform.h"
#include "mime/decode/attachments.h"
#include "mime/decode/file_writes.h"
#include "mime/decode/lines.h"
#include "mime/decode/mime_decoder.h"
#include "zem.h"

namespace zem {

void CloseDownloadFiles(Channel &channel) {
    ReleaseFileWrites(channel);
    CloseAttachment(channel);
    if (channel.downloadHandle > 0) FileClose(channel.downloadHandle);
    channel.downloadHandle = 0;
}

namespace {

// Reads one received line, or a piece of at most 1023 characters of a longer one, into
// `response`; `pieceAtLineStart` tells whether it begins a line. The length; 0 when
// nothing was read; negative on failure (-1: the connection closed).
int32_t ReadDownloadLine(Channel &channel, int32_t nextWait) {
    int32_t length = wlReadLine(channel.socketIndex, channel.response, kReplyRoom,
                                gSettings.readTimeout, nextWait);
    if (length > 0) {
        channel.response[length] = '\0';
        channel.pieceAtLineStart = channel.lineComplete;
        channel.lineComplete = channel.response[length - 1] == '\n';
    }
    return length;
}

// A line holding a single '.' ends a multi-line reply (RFC 1939 section 3); the last piece
// of a long line that ends in '.' is not such a line.
bool IsEndLine(const Channel &channel) {
    return channel.pieceAtLineStart && channel.response[0] == '.' && channel.response[1] == '\r';
}

// Any other line that begins with '.' loses it (dot-stuffing, RFC 1939 section 3); a later
// piece of a long line keeps its '.'.
void UnstuffDot(Channel &channel, int32_t *length) {
    if (!channel.pieceAtLineStart || channel.response[0] != '.') return;
    RemoveChars(channel.response, 1);
    --*length;
}

int32_t StRetr(Channel &channel, uint32_t now) {
    JoinPath(channel.emailPath, channel.emailDir, channel.emailFileName);
    LogFormat(channel, "Saving email to '%s'\r\n", channel.emailPath);
    int32_t handle = FileCreate(channel.emailPath);
    if (handle <= 0) {
        channel.downloadHandle = 0;
        return ErrorExit(channel, 0, ZEM_CANNOT_CREATE_FILE);
    }
    channel.downloadHandle = handle;
    channel.lineComplete = 1;
    HoldFileWrites(channel);
    FormatLine(channel.lineBuffer, kLineChars + 1, "RETR %d", channel.messageNumber);
    int32_t rc = wlSendLine(channel.socketIndex, channel.lineBuffer);
    if (rc < 0) return ErrorExit(channel, rc, ZEM_READ_ERROR);
    channel.deadline = now + gSettings.replyTimeout;
    if (channel.decoderState == DS_RAW) {
        channel.wakeTime = 0;
        channel.nextState = ST_RETR_RAW;
    } else {
        channel.wakeTime = now + gSettings.commandDelay;
        channel.nextState = ST_RETR_LINES;
    }
    return 0;
}

// The first line of the reply is its status line (RFC 1939 section 3). A negative one ends
// the request at once with the server's line instead of being taken for message text.
int32_t RefusedStatusLine(Channel &channel) {
    if (channel.bytesRead != 0 || channel.response[0] == '+') return 0;
    channel.replyCode = 500;
    CopyString(channel.lastReply, channel.response, kLastReplyChars);
    return ErrorExit(channel, 0, ZEM_POP3_ERROR);
}

int32_t StRetrRaw(Channel &channel, uint32_t now) {
    if (wlWaitReadable(channel.socketIndex, gSettings.readTimeout) != 1) return 0;
    int32_t length = ReadDownloadLine(channel, gSettings.readTimeout);
    if (length < 0) {
        LogText(channel, "[EOF1]\r\n");
        return ErrorExit(channel, 0, length);
    }
    if (length == 0) return 0;
    if (int32_t rc = RefusedStatusLine(channel); rc < 0) return rc;
    channel.bytesRead += length;
    int32_t written = BufferedFileWrite(channel, channel.downloadHandle, channel.response, length);
    if (written < 0) return ErrorExit(channel, 0, written);
    channel.textBytesSent += written;
    if (IsEndLine(channel)) {
        channel.nextState = ST_DOWNLOAD_END;
    } else {
        channel.deadline = now + gSettings.replyTimeout;
    }
    return 0;
}

// Writes a line the decoder handed back: quoted-printable decoded inside such a part.
int32_t WriteDecodedLine(Channel &channel) {
    int32_t length = StringLength(channel.response);
    channel.bytesRead += length;
    if (channel.mimeEncoding == 3) {
        int32_t produced = DecodeQuotedLine(channel.response, channel.logLine);
        return WriteMessageText(channel, channel.logLine, produced);
    }
    return WriteMessageText(channel, channel.response, length);
}

int32_t StRetrLines(Channel &channel, uint32_t now) {
    if (wlWaitReadable(channel.socketIndex, gSettings.readTimeout) != 1) return 0;
    int32_t length = ReadDownloadLine(channel, 4 * gSettings.readTimeout);
    if (length < 0) return ErrorExit(channel, 0, length);
    if (length == 0) return 0;
    if (int32_t rc = RefusedStatusLine(channel); rc < 0) return rc;
    if (IsEndLine(channel)) {
        channel.nextState = ST_DOWNLOAD_END;
        return 0;
    }
    UnstuffDot(channel, &length);
    int32_t toFile = 1;
    if (channel.decoderState >= DS_HEADER && channel.decoderState <= DS_LAST) {
        toFile = DecodeIncomingLine(channel);
    }
    // A part that could not be written into its attachment file fails the download.
    if (toFile < 0) return ErrorExit(channel, 0, toFile);
    if (toFile != 0) {
        int32_t rc = WriteDecodedLine(channel);
        if (rc < 0) return ErrorExit(channel, 0, rc);
    }
    // Held bytes pushed out while the line was handled (a file finished or created) may
    // have failed too; the download ends at the line where that shows.
    int32_t failed = FileWriteFailure(channel);
    if (failed < 0) return ErrorExit(channel, 0, failed);
    channel.deadline = now + gSettings.replyTimeout;
    return 0;
}

int32_t StTop(Channel &channel, uint32_t now) {
    LogText(channel, "[Saving to buffer]\r\n");
    channel.lineComplete = 1;
    FormatLine(channel.lineBuffer, kLineChars + 1, "TOP %d %d", channel.messageNumber,
               channel.topLines);
    int32_t rc = wlSendLine(channel.socketIndex, channel.lineBuffer);
    if (rc < 0) return ErrorExit(channel, rc, ZEM_READ_ERROR);
    CommandPacing(channel, now);
    channel.nextState = ST_TOP_LINES;
    return 0;
}

int32_t StTopLines(Channel &channel, uint32_t now) {
    if (wlWaitReadable(channel.socketIndex, gSettings.readTimeout) != 1) return 0;
    int32_t length = ReadDownloadLine(channel, gSettings.readTimeout);
    if (length < 0) return ErrorExit(channel, 0, length);
    if (length == 0) return 0;
    if (int32_t rc = RefusedStatusLine(channel); rc < 0) return rc;
    if (IsEndLine(channel)) {
        channel.nextState = ST_DOWNLOAD_END;
        return 0;
    }
    UnstuffDot(channel, &length);
    channel.bytesRead += length;
    if (channel.userBufferSize != 0) {
        for (int32_t i = 0; i < length && channel.userBufferLength < channel.userBufferSize; ++i) {
            channel.userBuffer[channel.userBufferLength++] = channel.response[i];
        }
    }
    channel.deadline = now + gSettings.replyTimeout;
    return 0;
}

int32_t StDownloadEnd(Channel &channel, uint32_t) {
    wlFlushInput(channel.socketIndex);
    LogText(channel, "[CLOSE]\r\n");
    FinishAttachment(channel);
    // Success only once every byte is in the files.
    if (int32_t rc = FlushFileWrites(channel); rc < 0) return ErrorExit(channel, 0, rc);
    CloseDownloadFiles(channel);
    channel.nextState = 0;
    return 0;
}

const StateEntry kDownloadStates[] = {
    {ST_RETR_RAW, StRetrRaw},   {ST_RETR, StRetr},         {ST_TOP, StTop},
    {ST_RETR_LINES, StRetrLines}, {ST_DOWNLOAD_END, StDownloadEnd}, {ST_TOP_LINES, StTopLines},
};

}  // namespace

const StateGroup kDownloadStateGroup{
    kDownloadStates, static_cast<int32_t>(sizeof kDownloadStates / sizeof kDownloadStates[0])};

}  // namespace zem
