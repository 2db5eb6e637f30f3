// A prepared message (zemSendMessage): its scan before MAIL FROM (size, 8-bit bytes, line
// lengths; RFC 1870, RFC 6152, RFC 5322 section 2.1.1) and its lines after DATA, each sent
// as it is with CR LF and the dot rule (RFC 5321 sections 2.3.8 and 4.5.2).
#include "smtp/prepared.h"

#include <cstring>

#include "codec/strings.h"
#include "engine/channel.h"
#include "engine/driver.h"
#include "log/log.h"
#include "net/socket.h"
#include "platform/platform.h"
#include "smtp/files.h"
#include "smtp/message.h"
#include "smtp/send_job.h"
#include "smtp/writer.h"
#include "wire/lines.h"
#include "zem.h"

namespace zem {

namespace {

// The scan reads this much of the message in one step, so that a long file never holds
// the caller for long.
constexpr int64_t kScanBytesPerStep = 256 * 1024;
// Without a line delay, the lines that go in one step while the socket takes them.
constexpr int32_t kPreparedLinesPerStep = 64;
// The bytes of one BDAT chunk (RFC 3030 section 2 leaves the size to the client): large
// enough that a reply per chunk costs little, small enough to hold per channel.
constexpr int32_t kChunkBytes = 256 * 1024;
// The characters of the detail noted for zemErrorText.
constexpr int32_t kDetailChars = 80;

struct PreparedLine {
    const char *bytes;  // in the reader's block, valid until the next take
    int32_t length;     // without its line end
};

// What the lines of a message hold.
struct LineFacts {
    bool eightBit;
    bool nul;
};

LineFacts LookAtLine(const PreparedLine &line) {
    LineFacts facts{false, false};
    for (int32_t i = 0; i < line.length; ++i) {
        const auto byte = static_cast<unsigned char>(line.bytes[i]);
        if (byte >= 0x80) facts.eightBit = true;
        if (byte == 0) facts.nul = true;
    }
    return facts;
}

// The next line of the message, from the text reader's block (topped up from the source):
// 1 with the line, 0 at the message's end, -1 when the line is longer than 998 octets. CR
// LF, a bare LF and a bare CR each end a line; a CR at the block's end is judged by the
// next byte (afterCr). The bytes read go into the statistics when `counting`.
int32_t TakePreparedLine(Channel &channel, PreparedLine &line, bool counting) {
    SendJob &job = *channel.send;
    for (;;) {
        int32_t unread = job.readLimit - job.readPos;
        if (job.afterCr != 0 && unread == 0 && job.readEof == 0) {
            const int32_t got = FillTextBlock(channel);
            if (counting) CountBytesRead(channel, got);
            continue;
        }
        if (job.afterCr != 0) {
            job.afterCr = 0;
            if (unread > 0 && job.readBuffer[job.readPos] == '\n') {
                ++job.readPos;
                --unread;
            }
        }
        const char *start = job.readBuffer + job.readPos;
        const int32_t look = unread < kMessageLineChars + 1 ? unread : kMessageLineChars + 1;
        for (int32_t i = 0; i < look; ++i) {
            if (start[i] != '\n' && start[i] != '\r') continue;
            job.afterCr = start[i] == '\r' ? 1 : 0;
            line = PreparedLine{start, i};
            job.readPos += i + 1;
            return 1;
        }
        if (unread > kMessageLineChars) return -1;
        if (job.readEof == 0) {
            const int32_t got = FillTextBlock(channel);
            if (counting) CountBytesRead(channel, got);
            continue;
        }
        if (unread == 0) return 0;
        // The last line has no line end: it gets its CR LF, as every line of DATA must.
        line = PreparedLine{start, unread};
        job.readPos = job.readLimit;
        return 1;
    }
}

// Puts the reader back at the message's first byte: the memory text's start, or the
// file's. 0, or the error exit's code.
int32_t RewindMessage(Channel &channel) {
    GetMsgChar(channel, 1);
    channel.send->afterCr = 0;
    channel.send->preparedLines = 0;
    if (channel.send->textFromMemory != 0) {
        channel.send->textCursor = channel.send->preparedText;
        return 0;
    }
    const int32_t rc = FileRewind(channel.send->fileHandle);
    if (rc >= 0) return 0;
    NoteErrorDetail(channel, channel.send->textCursor + 1);
    return RefusalExit(channel, ZEM_CANNOT_OPEN_FILE);
}

}  // namespace

int32_t StPreparedOpen(Channel &channel, uint32_t) {
    SendJob &job = *channel.send;
    job.preparedSize = 0;
    job.longLine = 0;
    job.preparedEightBit = 0;
    job.preparedNul = 0;
    job.textFromMemory = job.preparedText != nullptr ? 1 : 0;
    if (job.textFromMemory == 0) {
        const char *path = job.textCursor + 1;
        LogFormat(channel.log, "Opening message file [%s]\r\n", path);
        const int32_t handle = OpenSendFile(path, channel);
        if (handle <= 0) {
            NoteErrorDetail(channel, path);
            return RefusalExit(channel, ZEM_CANNOT_OPEN_FILE);
        }
    }
    const int32_t rc = RewindMessage(channel);
    if (rc < 0) return rc;
    SetState(channel, ST_PREPARED_SCAN);
    return 0;
}

int32_t StPreparedScan(Channel &channel, uint32_t) {
    SendJob &job = *channel.send;
    for (int64_t taken = 0; taken < kScanBytesPerStep;) {
        PreparedLine line{};
        const int32_t got = TakePreparedLine(channel, line, false);
        if (got > 0) {
            ++job.preparedLines;
            const LineFacts facts = LookAtLine(line);
            job.preparedEightBit |= facts.eightBit ? 1 : 0;
            job.preparedNul |= facts.nul ? 1 : 0;
            job.preparedSize += line.length + 2;
            taken += line.length + 2;
            continue;
        }
        // The first line over 998 octets ends the scan: the message is refused anyway.
        if (got < 0) job.longLine = job.preparedLines + 1;
        const int32_t rc = RewindMessage(channel);
        if (rc < 0) return rc;
        SetState(channel, ST_MAIL_FROM);
        return 0;
    }
    return 0;
}

int32_t CheckPreparedMessage(Channel &channel) {
    const SendJob &job = *channel.send;
    char detail[kDetailChars + 2];
    if (job.longLine > 0) {
        FormatLine(detail, sizeof detail, "(line %lld)", static_cast<long long>(job.longLine));
        NoteErrorDetail(channel, detail);
        return RefusalExit(channel, ZEM_LINE_TOO_LONG);
    }
    if (job.preparedNul != 0) return RefusalExit(channel, ZEM_NUL_IN_MESSAGE);
    // 8-bit data goes only to a server that offers 8BITMIME (RFC 6152 section 3).
    if (job.preparedEightBit != 0 && channel.conn.caps.eightBitMime == 0) return RefusalExit(channel, ZEM_NO_8BITMIME);
    // A message the server's SIZE refuses is not sent at all (RFC 1870 section 6).
    if (channel.conn.caps.sizeLimit > 0 && job.preparedSize > channel.conn.caps.sizeLimit) {
        FormatLine(detail, sizeof detail, "(%lld bytes, the server takes %lu)", static_cast<long long>(job.preparedSize),
                   static_cast<unsigned long>(channel.conn.caps.sizeLimit));
        NoteErrorDetail(channel, detail);
        return RefusalExit(channel, ZEM_MESSAGE_TOO_LARGE);
    }
    return 0;
}

void PreparedMailParameters(const Channel &channel, char *text, int32_t room) {
    char size[kDetailChars + 2] = "";
    if (channel.conn.caps.size != 0)
        FormatLine(size, sizeof size, " SIZE=%lld", static_cast<long long>(channel.send->preparedSize));
    FormatLine(text, room, "%s%s", size, channel.send->preparedEightBit != 0 ? " BODY=8BITMIME" : "");
}

// The lines of the message, one per step, or runs of them while the socket takes them
// and no line delay is set. A message that changed since its scan (a line too long, a
// byte the envelope did not announce) ends the connection before its final ".", so that
// nothing of it is delivered.
int32_t StPreparedLines(Channel &channel, uint32_t now) {
    SendJob &job = *channel.send;
    const int32_t lines = gSettings.lineDelay > 0 ? 1 : kPreparedLinesPerStep;
    for (int32_t sent = 0; sent < lines; ++sent) {
        PreparedLine line{};
        const int32_t got = TakePreparedLine(channel, line, true);
        if (got < 0) return ErrorExit(channel, 0, ZEM_LINE_TOO_LONG);
        if (got == 0) {
            CloseAttachment(channel);
            SetState(channel, ST_MESSAGE_END);
            return 0;
        }
        const LineFacts facts = LookAtLine(line);
        if (facts.nul) return ErrorExit(channel, 0, ZEM_NUL_IN_MESSAGE);
        if (facts.eightBit && job.preparedEightBit == 0) return ErrorExit(channel, 0, ZEM_NO_8BITMIME);
        int32_t length = 0;
        if (line.length > 0 && line.bytes[0] == '.') job.lineOut[length++] = '.';
        std::memcpy(job.lineOut + length, line.bytes, static_cast<size_t>(line.length));
        length += line.length;
        job.lineOut[length++] = '\r';
        job.lineOut[length++] = '\n';
        CountTextBytesSent(channel, length);
        const int32_t rc = SendRaw(channel, job.lineOut, length);
        if (rc < 0) return rc;
        if (!AcceptsData(channel.conn)) break;
    }
    PaceStep(channel, now, gSettings.lineDelay, gSettings.lineTimeout);
    WaitForWritable(channel);
    return 0;
}

bool ChunkingInUse(const Channel &channel) {
    return channel.send->prepared != 0 && channel.options.chunking != 0 && channel.conn.caps.chunking != 0;
}

namespace {

// The chunk gathered so far as "BDAT n" and its bytes in one write (RFC 3030 section 2),
// the last one as "BDAT n LAST", whose reply is the message's verdict. 0, or the error
// exit's code.
int32_t SendChunk(Channel &channel, uint32_t now, bool last) {
    // A reply waiting unread now would be taken for this chunk's (RFC 2920 section 3.1).
    if (int32_t stale = CommandInStep(channel); stale < 0) return stale;
    SendJob &job = *channel.send;
    wlHoldOutput(channel.conn.socketIndex, 1);
    int32_t sent = SendCommand(channel.conn, false, last ? "BDAT %d LAST" : "BDAT %d", job.chunkLength);
    if (sent >= 0) sent = SendBytes(channel.conn, job.chunk, job.chunkLength);
    const int32_t released = wlHoldOutput(channel.conn.socketIndex, 0);
    if (sent >= 0 && released < 0) sent = released;
    job.chunkLength = 0;
    if (last) CloseAttachment(channel);
    return AwaitReply(channel, now, sent, ZEM_WRITE_ERROR, Pace::kCommand, last ? ST_VERDICT : ST_BDAT_REPLY);
}

}  // namespace

// The lines of the message with CR LF line ends and without the dot rule (RFC 3030
// section 3), gathered into a chunk until the next line might not fit. The checks of the
// lines' bytes are those of StPreparedLines: a message that changed since its scan ends
// the connection before the last chunk, so nothing of it is delivered.
int32_t StBdatChunk(Channel &channel, uint32_t now) {
    SendJob &job = *channel.send;
    if (job.chunk == nullptr) {
        job.chunk = static_cast<char *>(AllocZeroed(kChunkBytes + 1));
        if (job.chunk == nullptr) return ErrorExit(channel, 0, ZEM_NO_MEMORY);
        job.chunkLength = 0;
    }
    while (job.chunkLength + kMessageLineChars + 2 <= kChunkBytes) {
        PreparedLine line{};
        const int32_t got = TakePreparedLine(channel, line, true);
        if (got < 0) return ErrorExit(channel, 0, ZEM_LINE_TOO_LONG);
        if (got == 0) return SendChunk(channel, now, true);
        const LineFacts facts = LookAtLine(line);
        if (facts.nul) return ErrorExit(channel, 0, ZEM_NUL_IN_MESSAGE);
        if (facts.eightBit && job.preparedEightBit == 0) return ErrorExit(channel, 0, ZEM_NO_8BITMIME);
        char *end = job.chunk + job.chunkLength;
        std::memcpy(end, line.bytes, static_cast<size_t>(line.length));
        end[line.length] = '\r';
        end[line.length + 1] = '\n';
        job.chunkLength += line.length + 2;
        CountTextBytesSent(channel, line.length + 2);
    }
    return SendChunk(channel, now, false);
}

// A chunk is judged as DATA's final reply is: only a 2xx accepts it (RFC 3030 section 2),
// and the rule of the state table has ended the send on a refusal.
int32_t StBdatReply(Channel &channel, uint32_t) {
    if (channel.conn.replyCode < 200 || channel.conn.replyCode > 299) return ErrorExit(channel, 0, ZEM_SMTP_ERROR);
    SetState(channel, ST_BDAT_CHUNK);
    return 0;
}

}  // namespace zem
