// The POP3 download states (RFC 1939 RETR and TOP): the message file, the decoded, raw
// and buffer downloads, and their end. A reply is complete only with its final "." line:
// a download that meets the server's close fails, one that hears nothing stays until its
// deadline fails it; the error exit closes the files either way.
#include "codec/strings.h"
#include "smtp/files.h"
#include "engine/driver.h"
#include "pop3/pop3.h"
#include "engine/channel.h"
#include "wire/lines.h"
#include "wire/replies.h"
#include "log/log.h"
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
    if (channel.download.downloadHandle > 0) FileClose(channel.download.downloadHandle);
    channel.download.downloadHandle = 0;
}

namespace {

// Reads one received line, or a piece of at most 1023 characters of a longer one, into
// `response`; `pieceAtLineStart` tells whether it begins a line. The length; 0 when
// nothing was read; negative on failure (-1: the connection closed).
int32_t ReadDownloadLine(Channel &channel, int32_t nextWait) {
    int32_t length = ReadReplyLine(channel.conn, gSettings.readTimeout, nextWait);
    if (length > 0) {
        channel.download.pieceAtLineStart = channel.download.lineComplete;
        channel.download.lineComplete = channel.conn.response[length - 1] == '\n';
    }
    return length;
}

// A line holding a single '.' ends a multi-line reply (RFC 1939 section 3); the last piece
// of a long line that ends in '.' is not such a line.
bool IsEndLine(const Channel &channel) {
    return channel.download.pieceAtLineStart && channel.conn.response[0] == '.' && channel.conn.response[1] == '\r';
}

// Any other line that begins with '.' loses it (dot-stuffing, RFC 1939 section 3); a later
// piece of a long line keeps its '.'.
void UnstuffDot(Channel &channel, int32_t *length) {
    if (!channel.download.pieceAtLineStart || channel.conn.response[0] != '.') return;
    DropFirstChar(channel.conn);
    --*length;
}

}  // namespace

int32_t StRetr(Channel &channel, uint32_t now) {
    JoinPath(channel.download.emailPath, channel.download.emailDir, channel.download.emailFileName);
    LogFormat(channel.log, "Saving email to '%s'\r\n", channel.download.emailPath);
    int32_t handle = FileCreate(channel.download.emailPath);
    if (handle <= 0) {
        channel.download.downloadHandle = 0;
        return ErrorExit(channel, 0, ZEM_CANNOT_CREATE_FILE);
    }
    channel.download.downloadHandle = handle;
    channel.download.lineComplete = 1;
    HoldFileWrites(channel);
    int32_t rc = SendCommand(channel.conn, false, "RETR %d", channel.request.messageNumber);
    if (rc < 0) return ErrorExit(channel, rc, ZEM_READ_ERROR);
    SetDeadline(channel, now, gSettings.replyTimeout);
    if (channel.download.decoderState == DS_RAW) {
        WakeAt(channel, 0);
        SetState(channel, ST_RETR_RAW);
    } else {
        WakeAt(channel, now + gSettings.commandDelay);
        SetState(channel, ST_RETR_LINES);
    }
    return 0;
}

namespace {

// The first line of the reply is its status line (RFC 1939 section 3). A negative one ends
// the request at once with the server's line instead of being taken for message text.
int32_t RefusedStatusLine(Channel &channel) {
    if (channel.counters.bytesRead != 0 || channel.conn.response[0] == '+') return 0;
    RecordRefusal(channel.conn);
    return ErrorExit(channel, 0, ZEM_POP3_ERROR);
}

}  // namespace

int32_t StRetrRaw(Channel &channel, uint32_t now) {
    if (wlWaitReadable(channel.conn.socketIndex, gSettings.readTimeout) != 1) return 0;
    int32_t length = ReadDownloadLine(channel, gSettings.readTimeout);
    if (length < 0) {
        LogText(channel.log, "[EOF1]\r\n");
        return ErrorExit(channel, 0, length);
    }
    if (length == 0) return 0;
    if (int32_t rc = RefusedStatusLine(channel); rc < 0) return rc;
    CountBytesRead(channel, length);
    int32_t written = BufferedFileWrite(channel, channel.download.downloadHandle, channel.conn.response, length);
    if (written < 0) return ErrorExit(channel, 0, written);
    CountTextBytesSent(channel, written);
    if (IsEndLine(channel)) {
        SetState(channel, ST_DOWNLOAD_END);
    } else {
        SetDeadline(channel, now, gSettings.replyTimeout);
    }
    return 0;
}

namespace {

// Writes a line the decoder handed back: quoted-printable decoded inside such a part.
int32_t WriteDecodedLine(Channel &channel) {
    int32_t length = StringLength(channel.conn.response);
    CountBytesRead(channel, length);
    if (channel.download.mimeEncoding == 3) {
        int32_t produced = DecodeQuotedLine(channel.conn.response, channel.log.line);
        return WriteMessageText(channel, channel.log.line, produced);
    }
    return WriteMessageText(channel, channel.conn.response, length);
}

}  // namespace

int32_t StRetrLines(Channel &channel, uint32_t now) {
    if (wlWaitReadable(channel.conn.socketIndex, gSettings.readTimeout) != 1) return 0;
    int32_t length = ReadDownloadLine(channel, 4 * gSettings.readTimeout);
    if (length < 0) return ErrorExit(channel, 0, length);
    if (length == 0) return 0;
    if (int32_t rc = RefusedStatusLine(channel); rc < 0) return rc;
    if (IsEndLine(channel)) {
        SetState(channel, ST_DOWNLOAD_END);
        return 0;
    }
    UnstuffDot(channel, &length);
    int32_t toFile = 1;
    if (channel.download.decoderState >= DS_HEADER && channel.download.decoderState <= DS_LAST) {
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
    SetDeadline(channel, now, gSettings.replyTimeout);
    return 0;
}

int32_t StTop(Channel &channel, uint32_t now) {
    LogText(channel.log, "[Saving to buffer]\r\n");
    channel.download.lineComplete = 1;
    int32_t rc = SendCommand(channel.conn, false, "TOP %d %d", channel.request.messageNumber,
                             channel.request.topLines);
    if (rc < 0) return ErrorExit(channel, rc, ZEM_READ_ERROR);
    CommandPacing(channel, now);
    SetState(channel, ST_TOP_LINES);
    return 0;
}

int32_t StTopLines(Channel &channel, uint32_t now) {
    if (wlWaitReadable(channel.conn.socketIndex, gSettings.readTimeout) != 1) return 0;
    int32_t length = ReadDownloadLine(channel, gSettings.readTimeout);
    if (length < 0) return ErrorExit(channel, 0, length);
    if (length == 0) return 0;
    if (int32_t rc = RefusedStatusLine(channel); rc < 0) return rc;
    if (IsEndLine(channel)) {
        SetState(channel, ST_DOWNLOAD_END);
        return 0;
    }
    UnstuffDot(channel, &length);
    CountBytesRead(channel, length);
    if (channel.request.userBufferSize != 0) {
        for (int32_t i = 0; i < length && channel.request.userBufferLength < channel.request.userBufferSize; ++i) {
            channel.request.userBuffer[channel.request.userBufferLength++] = channel.conn.response[i];
        }
    }
    SetDeadline(channel, now, gSettings.replyTimeout);
    return 0;
}

int32_t StDownloadEnd(Channel &channel, uint32_t) {
    wlFlushInput(channel.conn.socketIndex);
    LogText(channel.log, "[CLOSE]\r\n");
    FinishAttachment(channel);
    // Success only once every byte is in the files.
    if (int32_t rc = FlushFileWrites(channel); rc < 0) return ErrorExit(channel, 0, rc);
    CloseDownloadFiles(channel);
    SetState(channel, ST_FINISHED);
    return 0;
}

}  // namespace zem
