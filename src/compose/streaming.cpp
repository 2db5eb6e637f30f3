// Streaming the message text and the attachments between the frames of the header writer:
// a block reader, a line assembler (line ends, wrapping, quoted-printable escapes of
// RFC 2045 section 6.7, dot transparency of RFC 5321 section 4.5.2) and one line per step.
#include <cstring>

#include "codec/base64.h"
#include "codec/quoted.h"
#include "codec/strings.h"
#include "compose/files.h"
#include "compose/message.h"
#include "compose/writer.h"
#include "driver/driver.h"
#include "frame/channel.h"
#include "frame/log.h"
#include "platform/platform.h"
#include "zem.h"

namespace zem {

namespace {

// One base64 line of 76 characters (RFC 2045 section 6.8) carries 57 bytes.
constexpr int32_t kAttachBlock = 57;

int32_t Byte(char ch) { return static_cast<unsigned char>(ch); }

int32_t NextChar(Channel &channel) {
    if (channel.pendingChar == 0) return GetMsgChar(channel, 0);
    int32_t ch = Byte(channel.pendingChar);
    channel.pendingChar = 0;
    return ch;
}

// After a plain line was cut by the wrap rules, a line end that follows at once belongs
// to that line: dropping it keeps a cut that falls on the end of a line from adding an
// empty line to the text.
void SkipLineEndAfterCut(Channel &channel) {
    int32_t ch = NextChar(channel);
    while (ch == '\r') ch = GetMsgChar(channel, 0);
    if (ch != '\n') channel.pendingChar = static_cast<char>(ch);
}

void LinePacing(Channel &channel, uint32_t now) {
    channel.wakeTime = now + gSettings.lineDelay;
    channel.deadline = now + gSettings.lineTimeout;
    channel.waitWritable = 1;
}

// Sends the assembled line in lineBuffer and paces the next one.
int32_t SendAssembled(Channel &channel, uint32_t now) {
    int32_t rc = SendLine(channel, channel.lineBuffer);
    if (rc < 0) return rc;
    LinePacing(channel, now);
    return 0;
}

void FinishAttachmentPart(Channel &channel) {
    CloseAttachment(channel);
    if (*channel.attachRest == '\0') {
        channel.nextState = ST_MESSAGE_END;
        return;
    }
    channel.attachList = channel.attachRest;
    channel.nextState = ST_ATTACH_BOUNDARY;
}

}  // namespace

int32_t GetMsgChar(Channel &channel, int32_t reset) {
    if (reset != 0) {
        channel.readPos = channel.readLimit = channel.readEof = 0;
        return 0;
    }
    if (channel.readEof != 0) {
        if (channel.readPos == channel.readLimit) return 0;
        return Byte(channel.readBuffer[channel.readPos++]);
    }
    int32_t unread = channel.readLimit - channel.readPos;
    if (unread > 0 && unread > gSettings.maxLineLength) return Byte(channel.readBuffer[channel.readPos++]);

    // Top the block up whenever no more than one line's worth is left in it.
    std::memmove(channel.readBuffer, channel.readBuffer + channel.readPos, unread);
    channel.readPos = 0;
    int32_t room = kLineChars - unread;
    int32_t got = 0;
    if (channel.textFromMemory != 0) {
        while (got < room && channel.textCursor[got] != '\0') {
            channel.readBuffer[unread + got] = channel.textCursor[got];
            ++got;
        }
        channel.textCursor += got;
    } else {
        got = FileRead(channel.fileHandle, channel.readBuffer + unread, room);
        LogFormat(channel, "GetMsgChar:Read %d bytes\r\n", got);
    }
    if (got <= 0) {
        channel.readEof = 1;
        got = 0;
    }
    channel.bytesRead += got;
    channel.readLimit = unread + got;
    if (channel.readLimit == 0) return 0;
    return Byte(channel.readBuffer[channel.readPos++]);
}

void DotStuffLine(char *line, int32_t length) {
    std::memmove(line + 1, line, length);
    line[0] = '.';
}

bool UsesQuotedPrintable(const Channel &channel) {
    uint32_t format = channel.bodyFormat;
    return format == 1 || format == 3 || format == 4 || format == 9;
}

int32_t AssembleLine(Channel &channel, char *line) {
    const bool quoted = UsesQuotedPrintable(channel);
    const bool wraps = channel.bodyFormat != 2;
    const int32_t maxLength = gSettings.maxLineLength;
    int32_t count = 0;
    int32_t taken = 0;
    int32_t ch = 0;
    for (;;) {
        ch = NextChar(channel);
        if (ch == 0) break;
        ++taken;
        if (ch == '\r') continue;
        if (ch == '\n') break;
        if (!quoted) {
            line[count++] = IsPrintable(static_cast<char>(ch)) || gSettings.pass8Bit != 0
                                ? static_cast<char>(ch)
                                : '~';
            bool cut = count >= kAssembledChars ||
                       (wraps && ((count >= gSettings.wrapColumn && ch == ' ') ||
                                  count >= maxLength));
            if (cut) {
                SkipLineEndAfterCut(channel);
                break;
            }
            continue;
        }
        if (IsPrintable(static_cast<char>(ch)) && ch != '=') {
            line[count++] = static_cast<char>(ch);
        } else {
            QuoteChar(static_cast<char>(ch), line + count);
            count += 3;
        }
        channel.pendingChar = static_cast<char>(GetMsgChar(channel, 0));
        // A soft line break at the length limit; one character short of it the line
        // takes a following '.' in, so that no continuation line begins with one.
        if (count >= maxLength || count >= kAssembledChars - 3 ||
            (count == maxLength - 1 && channel.pendingChar != '.')) {
            line[count++] = '=';
            break;
        }
    }
    if (taken == 0 && ch == 0) return -1;
    if (count > 0 && line[0] == '.') {
        DotStuffLine(line, count);
        ++count;
    }
    line[count] = '\0';
    return count;
}

int32_t StTextStart(Channel &channel, uint32_t) {
    GetMsgChar(channel, 1);
    channel.pendingChar = 0;
    channel.nextState = channel.textCursor[0] == '@' ? ST_TEXT_FILE_OPEN : ST_TEXT_MEMORY;
    return 0;
}

int32_t StTextMemory(Channel &channel, uint32_t) {
    channel.textFromMemory = 1;
    channel.nextState = ST_TEXT_MEMORY_LINE;
    return 0;
}

int32_t StTextMemoryLine(Channel &channel, uint32_t now) {
    int32_t length = AssembleLine(channel, channel.lineBuffer);
    if (length < 0) return EndOfText(channel);
    channel.textBytesSent += length + 2;
    return SendAssembled(channel, now);
}

int32_t StTextFileOpen(Channel &channel, uint32_t) {
    const char *path = channel.textCursor + 1;
    channel.textFromMemory = 0;
    LogFormat(channel, "Opening message file [%s]\r\n", path);
    int32_t handle = OpenSendFile(path, channel);
    if (handle <= 0) return ErrorExit(channel, handle, ZEM_CANNOT_OPEN_FILE);
    channel.nextState = ST_TEXT_FILE_LINE;
    return 0;
}

int32_t StTextFileLine(Channel &channel, uint32_t now) {
    int32_t length = AssembleLine(channel, channel.lineBuffer);
    if (length < 0) {
        CloseAttachment(channel);
        return EndOfText(channel);
    }
    channel.textBytesSent += length + 2;
    return SendAssembled(channel, now);
}

int32_t StAttachOpen(Channel &channel, uint32_t) {
    // The file path ends at the alias separator, cut only for the open.
    char *alias = gSettings.aliasSeparator != '\0'
                      ? FindChar(channel.attachList, gSettings.aliasSeparator)
                      : nullptr;
    if (alias != nullptr) *alias = '\0';
    int32_t handle = OpenSendFile(channel.attachList, channel);
    if (alias != nullptr) *alias = gSettings.aliasSeparator;
    if (handle <= 0) return ErrorExit(channel, handle, ZEM_CANNOT_OPEN_FILE);
    channel.waitWritable = 1;
    if (channel.textAttachments != 0) {
        GetMsgChar(channel, 1);
        channel.pendingChar = 0;
        channel.textFromMemory = 0;
        channel.nextState = ST_ATTACH_TEXT_LINE;
    } else {
        channel.nextState = ST_ATTACH_BASE64_LINE;
    }
    return 0;
}

int32_t StAttachBase64Line(Channel &channel, uint32_t now) {
    int32_t got = FileRead(channel.fileHandle, channel.readBuffer, kAttachBlock);
    if (got <= 0) {
        FinishAttachmentPart(channel);
        return 0;
    }
    channel.attachBytesRead += got;
    int32_t chars = Base64EncodeRun(channel.readBuffer, channel.lineBuffer, got);
    channel.attachBytesSent += chars + 2;
    int32_t rc = SendRaw(channel, channel.lineBuffer, chars + 2);
    if (rc < 0) return rc;
    LinePacing(channel, now);
    return 0;
}

int32_t StAttachTextLine(Channel &channel, uint32_t now) {
    int32_t length = AssembleLine(channel, channel.lineBuffer);
    if (length < 0) {
        FinishAttachmentPart(channel);
        return 0;
    }
    channel.attachBytesRead += length;
    return SendAssembled(channel, now);
}

}  // namespace zem
