// The POP3 download states (RFC 1939 RETR and TOP): the message file, the decoded, raw
// and buffer downloads, and their end. A reply is complete only with its final "." line:
// a download that meets the server's close fails, one that hears nothing stays until its
// deadline fails it; the error exit closes the files either way.
#include <cstring>

#include "codec/strings.h"
#include "config/limits.h"
#include "engine/channel.h"
#include "engine/driver.h"
#include "log/log.h"
#include "mime/decode/attachments.h"
#include "mime/decode/download.h"
#include "mime/decode/file_sink.h"
#include "mime/decode/file_writes.h"
#include "mime/decode/raw_sink.h"
#include "net/socket.h"
#include "platform/platform.h"
#include "pop3/pop3.h"
#include "wire/lines.h"
#include "wire/replies.h"
#include "zem.h"

namespace zem {

namespace {

// Adds what a decoder call took in to the channel's counters.
void CountDecoded(Channel &channel, const DecodeCounts &counts) {
    CountBytesRead(channel, counts.textBytes);
    CountAttachBytesRead(channel, counts.attachBytes);
}

// A header line the decoder still holds is handled before the files end. 0 or the
// write failure.
int32_t FinishHeldLine(Channel &channel) {
    DecodeCounts counts{};
    int32_t rc = FinishDownloadDecoding(channel.download, channel.log, channel.options, counts);
    CountDecoded(channel, counts);
    return rc;
}

}  // namespace

void CloseDownloadFiles(Channel &channel) {
    // A failure here is the download's end anyway: the files close as far as written.
    FinishHeldLine(channel);
    CloseMessageFiles(channel.download, channel.log);
}

void FinishDownloadFiles(Channel &channel) {
    FinishHeldLine(channel);
    FinishAttachment(channel.download, channel.log);
    CloseMessageFiles(channel.download, channel.log);
}

int32_t ReadMultiLinePiece(Channel &channel) {
    if (ReplyArrived(channel.conn, LineComplete) != Arrival::kComplete) return 0;
    int32_t length = ReadReplyLine(channel.conn);
    if (length > 0) {
        channel.request->pieceAtLineStart = channel.request->lineComplete;
        channel.request->lineComplete = channel.conn.response[length - 1] == '\n';
    }
    return length;
}

bool IsEndLine(const Channel &channel) {
    return channel.request->pieceAtLineStart && IsTerminationLine(channel.conn.response);
}

namespace {

// The piece in `response` as the message holds it: any line but the end line that begins
// with '.' loses it (dot-stuffing, RFC 1939 section 3), by starting one byte later rather
// than by moving the line; a later piece of a long line keeps its '.'.
const char *UnstuffedText(Channel &channel, int32_t *length) {
    if (!channel.request->pieceAtLineStart || channel.conn.response[0] != '.') return channel.conn.response;
    --*length;
    return channel.conn.response + 1;
}

}  // namespace

int32_t StRetr(Channel &channel, uint32_t now) {
    if (int32_t stale = CommandInStep(channel); stale < 0) return stale;
    if (OpenMessageFile(channel.download, channel.log) == 0) return ErrorExit(channel, 0, ZEM_CANNOT_CREATE_FILE);
    channel.request->lineComplete = 1;
    // A raw download's lines are looked for at once; a decoded one's after the command pause.
    const bool raw = channel.download.raw != 0;
    int32_t sent = SendCommand(channel.conn, false, "RETR %d", channel.request->messageNumber);
    return AwaitReply(channel, now, sent, ZEM_READ_ERROR, raw ? Pace::kAtOnce : Pace::kCommand,
                      raw ? ST_RETR_RAW : ST_RETR_LINES);
}

namespace {

// The first line of the reply is its status line (RFC 1939 section 3). A negative one ends
// the request at once with the server's line instead of being taken for message text.
int32_t RefusedStatusLine(Channel &channel, int32_t length) {
    if (channel.counters.bytesRead != 0 || IsPositiveStatus(channel.conn.response, length)) return 0;
    RecordRefusal(channel.conn);
    return ErrorExit(channel, 0, ZEM_POP3_ERROR);
}

// A message is a transfer of any length: its time-out counts from the last progress, a
// byte that arrived (the piece of a TLS record too) as well as a line read, where a
// reply's counts from its command.
void NoteProgress(Channel &channel, uint32_t now) {
    const int64_t mark = InputMark(channel.conn);
    if (mark == channel.request->inputMark) return;
    channel.request->inputMark = mark;
    SetDeadline(channel, now, gSettings.replyTimeout);
}

// The next piece of a RETR or TOP reply: its length; 0 while none is complete (the state
// stays, its deadline moved on when bytes have arrived); else the error exit's code, for
// a failed read (`failNote` logged first, when given) or a refused status line.
int32_t ReadMessagePiece(Channel &channel, uint32_t now, const char *failNote) {
    int32_t length = ReadMultiLinePiece(channel);
    if (length < 0) {
        if (failNote != nullptr) LogText(channel.log, failNote);
        return ErrorExit(channel, 0, length);
    }
    if (length == 0) {
        NoteProgress(channel, now);
        return 0;
    }
    if (int32_t rc = RefusedStatusLine(channel, length); rc < 0) return rc;
    return length;
}

// One piece's work in a download state: the bytes of the piece read (positive) once it is
// handled, 0 while none is complete, or the error exit's code.
using PieceWork = int32_t (*)(Channel &channel, uint32_t now);

// Handles every complete piece the connection holds in one step, up to
// kDownloadPiecesPerStep pieces or kDownloadBytesPerStep bytes so that the other channels
// of the thread get their turn; stops at a piece that changes the state (the end line) or
// fails. The deadline is set once, after the pieces that kept the state.
int32_t TakePieces(Channel &channel, uint32_t now, PieceWork work) {
    const int32_t state = channel.driver.nextState;
    int32_t pieces = 0;
    int32_t bytes = 0;
    while (pieces < kDownloadPiecesPerStep && bytes < kDownloadBytesPerStep) {
        int32_t length = work(channel, now);
        if (length < 0) return length;
        if (length == 0 || channel.driver.nextState != state) break;
        ++pieces;
        bytes += length;
    }
    if (pieces > 0) SetDeadline(channel, now, gSettings.replyTimeout);
    return 0;
}

int32_t RawPiece(Channel &channel, uint32_t now) {
    int32_t length = ReadMessagePiece(channel, now, "[EOF1]\r\n");
    if (length <= 0) return length;
    const int32_t read = length;
    bool statusLine = channel.counters.bytesRead == 0;
    CountBytesRead(channel, length);
    bool endLine = IsEndLine(channel);
    // ZEM_RAW_MESSAGE: the message alone, as an RFC 5322 file: no status line (one piece:
    // RFC 1939 section 3 bounds it to 512 octets), dot-stuffing undone, no end line.
    bool messageOnly = channel.options.rawMessage != 0;
    const char *text = messageOnly ? UnstuffedText(channel, &length) : channel.conn.response;
    if (!messageOnly || (!statusLine && !endLine)) {
        int32_t written = RawSink(channel.download).MessageText(text, length);
        if (written < 0) return ErrorExit(channel, 0, written);
        CountTextBytesSent(channel, written);
    }
    if (endLine) SetState(channel, ST_DOWNLOAD_END);
    return read;
}

}  // namespace

int32_t StRetrRaw(Channel &channel, uint32_t now) { return TakePieces(channel, now, RawPiece); }

namespace {

// A write that failed while the decoder handled a line (held bytes pushed out when a file
// was finished or created) ends the download at the line where it shows.
int32_t CheckDecodedWrites(Channel &channel, int32_t rc) {
    if (rc < 0) return ErrorExit(channel, 0, rc);
    int32_t failed = FileWriteFailure(channel.download);
    if (failed < 0) return ErrorExit(channel, 0, failed);
    return 0;
}

int32_t DecodedPiece(Channel &channel, uint32_t now) {
    int32_t length = ReadMessagePiece(channel, now, nullptr);
    if (length <= 0) return length;
    const int32_t read = length;
    if (IsEndLine(channel)) {
        // The last header line, if held, has nothing more to wait for.
        if (int32_t rc = CheckDecodedWrites(channel, FinishHeldLine(channel)); rc < 0) return rc;
        SetState(channel, ST_DOWNLOAD_END);
        return read;
    }
    const char *text = UnstuffedText(channel, &length);
    DecodeCounts counts{};
    int32_t rc = DecodeDownloadLine(channel.download, channel.log, channel.options, text, length, counts);
    CountDecoded(channel, counts);
    // A part that could not be written into its attachment file fails the download.
    if (int32_t failed = CheckDecodedWrites(channel, rc); failed < 0) return failed;
    return read;
}

}  // namespace

int32_t StRetrLines(Channel &channel, uint32_t now) { return TakePieces(channel, now, DecodedPiece); }

int32_t StTop(Channel &channel, uint32_t now) {
    if (channel.pop3->capabilities.known && !channel.pop3->capabilities.top) return RefuseUnoffered(channel, "TOP");
    LogText(channel.log, "[Saving to buffer]\r\n");
    channel.request->lineComplete = 1;
    return SendPop3Command(channel, now, Pace::kCommand, ST_TOP_LINES, false, ZEM_READ_ERROR, "TOP %d %d",
                           channel.request->messageNumber, channel.request->topLines);
}

namespace {

int32_t TopPiece(Channel &channel, uint32_t now) {
    int32_t length = ReadMessagePiece(channel, now, nullptr);
    if (length <= 0) return length;
    const int32_t read = length;
    if (IsEndLine(channel)) {
        SetState(channel, ST_DOWNLOAD_END);
        return read;
    }
    const char *text = UnstuffedText(channel, &length);
    CountBytesRead(channel, length);
    Request &request = *channel.request;
    int32_t room = request.userBufferSize - request.userBufferLength;
    int32_t taken = length < room ? length : room;
    if (taken > 0) {
        std::memcpy(request.userBuffer + request.userBufferLength, text, static_cast<size_t>(taken));
        request.userBufferLength += taken;
    }
    return read;
}

}  // namespace

int32_t StTopLines(Channel &channel, uint32_t now) { return TakePieces(channel, now, TopPiece); }

int32_t StDownloadEnd(Channel &channel, uint32_t) {
    wlFlushInput(channel.conn.socketIndex);
    LogText(channel.log, "[CLOSE]\r\n");
    FinishAttachment(channel.download, channel.log);
    // Success only once every byte is in the files and the message file is closed.
    if (int32_t rc = FlushFileWrites(channel.download); rc < 0) return ErrorExit(channel, 0, rc);
    FinishHeldLine(channel);
    if (int32_t rc = CloseMessageFiles(channel.download, channel.log); rc < 0) return ErrorExit(channel, 0, rc);
    SetState(channel, ST_FINISHED);
    return 0;
}

}  // namespace zem
