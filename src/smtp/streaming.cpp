// Streaming the message text and the attachments between the frames of the header writer:
// a block reader, a line assembler (line ends, wrapping, quoted-printable escapes of
// RFC 2045 section 6.7, dot transparency of RFC 5321 section 4.5.2), one text line per
// step and runs of base64 lines per step.
#include <cstring>

#include "codec/base64.h"
#include "codec/quoted.h"
#include "codec/strings.h"
#include "smtp/files.h"
#include "smtp/message.h"
#include "smtp/writer.h"
#include "wire/lines.h"
#include "engine/driver.h"
#include "engine/channel.h"
#include "smtp/send_job.h"
#include "log/log.h"
#include "platform/platform.h"
#include "zem.h"

namespace zem {

namespace {

// One base64 line of 76 characters (RFC 2045 section 6.8) carries 57 bytes. The file
// is read a whole number of lines at a time (into the send block, or readBuffer when
// there is no memory for one), so the lines are cut where 57-byte reads would cut them.
constexpr int32_t kAttachBlock = 57;
constexpr int32_t kAttachReadBytes = kAttachBlock * (kLineChars / kAttachBlock);
static_assert(kSendBlockBytes % kAttachBlock == 0);

int32_t Byte(char ch) { return static_cast<unsigned char>(ch); }

// A quoted-printable line holds at most this many characters, its soft break's '='
// included (RFC 2045 section 6.7 rule 5).
constexpr int32_t kQuotedLineChars = 76;

// A character of a plain line that goes out as it is: a printable one or a tab, which
// every reader shows as white space (else it becomes '~' unless 8-bit text passes).
bool StaysPlain(char ch, bool pass8Bit) { return IsPrintable(ch) || ch == '\t' || pass8Bit; }

bool EndsLine(char ch) { return ch == '\0' || ch == '\r' || ch == '\n'; }

// The characters `ch` may take in a quoted line: a blank counts as encoded, for it is
// encoded when its line ends behind it.
int32_t QuotedWidth(char ch) { return IsPrintable(ch) && ch != '=' && ch != ' ' ? 1 : 3; }

// GetMsgChar's state taken into locals for one AssembleLine call. The characters before
// `fastEnd` are handed out straight from readBuffer, as GetMsgChar would hand them out
// without topping the block up; at `fastEnd` GetMsgChar itself runs, so the refills, the
// counters and the log records of the reads stay where they were.
struct LineSource {
    Channel &channel;
    int32_t pos;      // channel.send->readPos while the line is assembled
    int32_t fastEnd;  // first position GetMsgChar must handle
    char pending;     // channel.send->pendingChar: a character read ahead, 0 none
};

// GetMsgChar takes the next character without a refill while more than maxLineLength
// (and at least one) are unread, and at the end of the source while any is left.
int32_t FastEnd(const Channel &channel) {
    if (channel.send->readEof != 0) return channel.send->readLimit;
    const int32_t keep = gSettings.maxLineLength > 0 ? gSettings.maxLineLength : 0;
    return channel.send->readLimit - keep;  // below 0 when every take refills
}

LineSource OpenLineSource(Channel &channel) {
    return LineSource{channel, channel.send->readPos, FastEnd(channel), channel.send->pendingChar};
}

void CloseLineSource(LineSource &source) {
    source.channel.send->readPos = source.pos;
    source.channel.send->pendingChar = source.pending;
}

// The same character GetMsgChar(channel, 0) returns.
int32_t TakeChar(LineSource &source) {
    if (source.pos < source.fastEnd) return Byte(source.channel.send->readBuffer[source.pos++]);
    source.channel.send->readPos = source.pos;
    const int32_t ch = GetMsgChar(source.channel, 0);
    source.pos = source.channel.send->readPos;
    source.fastEnd = FastEnd(source.channel);
    return ch;
}

int32_t NextChar(LineSource &source) {
    if (source.pending == 0) return TakeChar(source);
    const int32_t ch = Byte(source.pending);
    source.pending = 0;
    return ch;
}

// A CR that ended a line: an LF right behind it is part of the same line end (CR LF);
// anything else begins the next line (RFC 5322 section 2.3: a bare CR ends a line too).
void TakeLineFeedAfterCr(LineSource &source) {
    const int32_t ch = NextChar(source);
    if (ch != '\n') source.pending = static_cast<char>(ch);
}

// After a plain line was cut by the wrap rules, a line end that follows at once belongs
// to that line: dropping it keeps a cut that falls on the end of a line from adding an
// empty line to the text. True when there was one.
bool SkipLineEndAfterCut(LineSource &source) {
    const int32_t ch = NextChar(source);
    if (ch == '\r') {
        TakeLineFeedAfterCr(source);
        return true;
    }
    if (ch != '\n') source.pending = static_cast<char>(ch);
    return ch == '\n';
}

// The fast paths of AssembleLine: runs of characters that the loop below would take one
// by one without ending the line, taken straight from the block. Each stops before any
// character that ends or breaks the line, needs an escape or reaches a refill point, and
// leaves it to the loop. They return the characters taken.

// The rules of a plain (unquoted) line.
struct QuietPlain {
    bool wraps;
    bool pass8Bit;
    int32_t wrapColumn;
};

int32_t TakeQuietPlain(LineSource &source, char *line, int32_t &count, const QuietPlain &rules) {
    if (source.pending != 0) return 0;
    const char *block = source.channel.send->readBuffer;
    const int32_t start = source.pos;
    while (source.pos < source.fastEnd) {
        const char ch = block[source.pos];
        if (EndsLine(ch)) break;
        const int32_t after = count + 1;
        if (after >= kAssembledChars || (rules.wraps && after >= rules.wrapColumn && ch == ' ')) break;
        line[count++] = StaysPlain(ch, rules.pass8Bit) ? ch : '~';
        ++source.pos;
    }
    return source.pos - start;
}

// The longest quoted line: ZEM_MAX_LINE_LENGTH, but never more than kQuotedLineChars.
int32_t QuotedLimit(int32_t maxLength) { return maxLength < kQuotedLineChars ? maxLength : kQuotedLineChars; }

// Below this count a quoted line may take one more plain character without a soft break
// becoming possible: after it the widest next character and the '=' still fit.
int32_t QuietQuotedCount(int32_t quotedLimit) { return quotedLimit - 4; }

// In a quoted line the character to take next is the one read ahead; a blank is taken
// here only when no line end follows it.
int32_t TakeQuietQuoted(LineSource &source, char *line, int32_t &count, int32_t quietCount) {
    const char *block = source.channel.send->readBuffer;
    int32_t taken = 0;
    while (count < quietCount && source.pos < source.fastEnd && IsPrintable(source.pending) &&
           source.pending != '=' &&
           (source.pending != ' ' || !EndsLine(block[source.pos]))) {
        line[count++] = source.pending;
        source.pending = block[source.pos++];
        ++taken;
    }
    return taken;
}

void LinePacing(Channel &channel, uint32_t now) {
    PaceStep(channel, now, gSettings.lineDelay, gSettings.lineTimeout);
    WaitForWritable(channel);
}

// Sends the assembled line in lineOut and paces the next one.
int32_t SendAssembled(Channel &channel, uint32_t now) {
    int32_t rc = SendLine(channel, channel.send->lineOut);
    if (rc < 0) return rc;
    LinePacing(channel, now);
    return 0;
}

void FinishAttachmentPart(Channel &channel) {
    CloseAttachment(channel);
    SetState(channel, NextAttachmentState(channel, channel.send->attachIndex + 1));
}

}  // namespace

int32_t GetMsgChar(Channel &channel, int32_t reset) {
    if (reset != 0) {
        channel.send->readPos = channel.send->readLimit = channel.send->readEof = 0;
        return 0;
    }
    if (channel.send->readEof != 0) {
        if (channel.send->readPos == channel.send->readLimit) return 0;
        return Byte(channel.send->readBuffer[channel.send->readPos++]);
    }
    int32_t unread = channel.send->readLimit - channel.send->readPos;
    if (unread > 0 && unread > gSettings.maxLineLength) return Byte(channel.send->readBuffer[channel.send->readPos++]);

    // Top the block up whenever no more than one line's worth is left in it.
    const int32_t got = FillTextBlock(channel);
    if (channel.send->textFromMemory == 0) LogFormat(channel.log, "GetMsgChar:Read %d bytes\r\n", got);
    CountBytesRead(channel, got);
    if (channel.send->readLimit == 0) return 0;
    return Byte(channel.send->readBuffer[channel.send->readPos++]);
}

int32_t FillTextBlock(Channel &channel) {
    const int32_t unread = channel.send->readLimit - channel.send->readPos;
    std::memmove(channel.send->readBuffer, channel.send->readBuffer + channel.send->readPos, unread);
    channel.send->readPos = 0;
    const int32_t room = kLineChars - unread;
    int32_t got = 0;
    if (channel.send->textFromMemory != 0) {
        got = static_cast<int32_t>(strnlen(channel.send->textCursor, static_cast<size_t>(room)));
        std::memcpy(channel.send->readBuffer + unread, channel.send->textCursor, static_cast<size_t>(got));
        channel.send->textCursor += got;
    } else {
        got = FileRead(channel.send->fileHandle, channel.send->readBuffer + unread, room);
    }
    if (got <= 0) {
        channel.send->readEof = 1;
        got = 0;
    }
    channel.send->readLimit = unread + got;
    return got;
}

void DotStuffLine(char *line, int32_t length) {
    std::memmove(line + 1, line, length);
    line[0] = '.';
}

bool UsesQuotedPrintable(const Channel &channel) {
    const BodyFormat format = channel.options.bodyFormat;
    return format == BodyFormat::kQuoted || format == BodyFormat::kEnriched || format == BodyFormat::kLatin1 ||
           format == BodyFormat::kCustom;
}

int32_t AssembleLine(Channel &channel, char *line) {
    const bool quoted = UsesQuotedPrintable(channel) || channel.send->streamQuoted != 0;
    const bool exact = channel.send->streamExact != 0;
    const bool wraps = channel.options.bodyFormat != BodyFormat::kHtml;
    // Settings in locals: the stores into `line` could otherwise alias them.
    const int32_t maxLength = gSettings.maxLineLength;
    const int32_t wrapColumn = gSettings.wrapColumn;
    const bool pass8Bit = gSettings.pass8Bit != 0;
    LineSource source = OpenLineSource(channel);
    const QuietPlain quietPlain = {wraps, pass8Bit, wrapColumn};
    const int32_t quotedLimit = QuotedLimit(maxLength);
    const int32_t quietQuoted = QuietQuotedCount(quotedLimit);
    int32_t count = 0;
    int32_t taken = 0;
    int32_t ch = 0;
    bool lineEnd = false;  // the line ends where its source's line does
    for (;;) {
        if (quoted) {
            taken += TakeQuietQuoted(source, line, count, quietQuoted);
        } else {
            taken += TakeQuietPlain(source, line, count, quietPlain);
        }
        ch = NextChar(source);
        if (ch == 0) break;
        ++taken;
        // The line ends of a file that must arrive whole are encoded, each followed by
        // a soft break: a reader's own line ends could differ from the file's.
        if ((ch == '\r' || ch == '\n') && !exact) {
            if (ch == '\r') TakeLineFeedAfterCr(source);
            lineEnd = true;
            break;
        }
        if (!quoted) {
            line[count++] = StaysPlain(static_cast<char>(ch), pass8Bit) ? static_cast<char>(ch) : '~';
            // Plain lines break only at a blank (a word is never cut), kept at the end of
            // the line so that a format=flowed reader joins them again (RFC 3676 4.2).
            bool cut = count >= kAssembledChars || (wraps && count >= wrapColumn && ch == ' ');
            if (cut) {
                lineEnd = SkipLineEndAfterCut(source);
                break;
            }
            continue;
        }
        // The character behind this one shows whether the line ends here: a blank
        // there is encoded (RFC 2045 section 6.7 rule 3).
        source.pending = static_cast<char>(TakeChar(source));
        const bool lineEnds = exact ? source.pending == '\0' : EndsLine(source.pending);
        if (IsPrintable(static_cast<char>(ch)) && ch != '=' && !(ch == ' ' && lineEnds)) {
            line[count++] = static_cast<char>(ch);
        } else {
            QuoteChar(static_cast<char>(ch), line + count);
            count += 3;
        }
        // A soft line break when the next character and the '=' might not fit.
        if ((exact && ch == '\n') || (!lineEnds && count + QuotedWidth(source.pending) + 1 > quotedLimit)) {
            line[count++] = '=';
            break;
        }
    }
    CloseLineSource(source);
    if (taken == 0 && ch == 0) return -1;
    channel.send->lineEndTaken = lineEnd ? 1 : 0;
    // The last line of a file that must arrive whole ends in a soft break too.
    if (exact && ch == 0 && count > 0) line[count++] = '=';
    if (count > 0 && line[0] == '.') {
        DotStuffLine(line, count);
        ++count;
    }
    line[count] = '\0';
    return count;
}

int32_t SendQuotedMemoryText(Channel &channel, const char *text) {
    const char *messageText = channel.send->textCursor;
    channel.send->textCursor = text;
    channel.send->textFromMemory = 1;
    channel.send->streamQuoted = 1;
    channel.send->streamExact = 0;
    channel.send->lineEndTaken = 0;
    GetMsgChar(channel, 1);
    channel.send->pendingChar = 0;
    int32_t rc = 0;
    for (int32_t length = 0; rc >= 0 && (length = AssembleLine(channel, channel.send->lineOut)) >= 0;) {
        CountTextBytesSent(channel, length + 2);
        rc = SendLine(channel, channel.send->lineOut);
    }
    channel.send->textCursor = messageText;
    return rc;
}

int32_t StTextStart(Channel &channel, uint32_t) {
    GetMsgChar(channel, 1);
    channel.send->pendingChar = 0;
    channel.send->streamQuoted = channel.send->textForm == kFormQuoted ? 1 : 0;
    channel.send->streamExact = 0;
    channel.send->lineEndTaken = 0;
    SetState(channel, channel.send->textCursor[0] == '@' ? ST_TEXT_FILE_OPEN : ST_TEXT_MEMORY);
    return 0;
}

int32_t StTextMemory(Channel &channel, uint32_t) {
    channel.send->textFromMemory = 1;
    SetState(channel, ST_TEXT_MEMORY_LINE);
    return 0;
}

int32_t StTextMemoryLine(Channel &channel, uint32_t now) {
    int32_t length = AssembleLine(channel, channel.send->lineOut);
    if (length < 0) return EndOfText(channel);
    CountTextBytesSent(channel, length + 2);
    return SendAssembled(channel, now);
}

int32_t StTextFileOpen(Channel &channel, uint32_t) {
    const char *path = channel.send->textCursor + 1;
    channel.send->textFromMemory = 0;
    LogFormat(channel.log, "Opening message file [%s]\r\n", path);
    int32_t handle = OpenSendFile(path, channel);
    if (handle <= 0) {
        NoteErrorDetail(channel, path);
        return ErrorExit(channel, handle, ZEM_CANNOT_OPEN_FILE);
    }
    SetState(channel, ST_TEXT_FILE_LINE);
    return 0;
}

int32_t StTextFileLine(Channel &channel, uint32_t now) {
    int32_t length = AssembleLine(channel, channel.send->lineOut);
    if (length < 0) {
        CloseAttachment(channel);
        return EndOfText(channel);
    }
    CountTextBytesSent(channel, length + 2);
    return SendAssembled(channel, now);
}

int32_t StAttachOpen(Channel &channel, uint32_t) {
    const char *path = channel.send->attachments[channel.send->attachIndex].path;
    int32_t handle = OpenSendFile(path, channel);
    if (handle <= 0) {
        NoteErrorDetail(channel, path);
        return ErrorExit(channel, handle, ZEM_CANNOT_OPEN_FILE);
    }
    WaitForWritable(channel);
    // streamExact: the part was announced quoted-printable (ST_ATTACH_ENCODING).
    if (channel.send->streamExact != 0) {
        GetMsgChar(channel, 1);
        channel.send->pendingChar = 0;
        channel.send->textFromMemory = 0;
        channel.send->streamQuoted = 1;
        SetState(channel, ST_ATTACH_TEXT_LINE);
    } else {
        GetMsgChar(channel, 1);
        HoldSendBlock(channel);
        SetState(channel, ST_ATTACH_BASE64_LINE);
    }
    return 0;
}

// The bytes of the next base64 line, taken from the block, which is topped up while less
// than a line is left in it: their count, 0 at the end of the file (or when it cannot be
// read any more).
int32_t TakeAttachmentBytes(Channel &channel, const char **bytes) {
    char *block = channel.send->sendBlock != nullptr ? channel.send->sendBlock : channel.send->readBuffer;
    const int32_t size = channel.send->sendBlock != nullptr ? kSendBlockBytes : kAttachReadBytes;
    int32_t unread = channel.send->readLimit - channel.send->readPos;
    if (unread < kAttachBlock && channel.send->readEof == 0) {
        std::memmove(block, block + channel.send->readPos, unread);
        channel.send->readPos = 0;
        int32_t got = FileRead(channel.send->fileHandle, block + unread, size - unread);
        if (got <= 0) {
            channel.send->readEof = 1;
            got = 0;
        }
        unread += got;
        channel.send->readLimit = unread;
    }
    int32_t take = unread < kAttachBlock ? unread : kAttachBlock;
    *bytes = block + channel.send->readPos;
    channel.send->readPos += take;
    return take;
}

namespace {

// One base64 line of `count` bytes, encoded into lineOut and sent with its CR LF (traced
// as a record of its own). 0, or the error exit's code.
int32_t SendBase64Line(Channel &channel, const char *bytes, int32_t count) {
    CountAttachBytesRead(channel, count);
    int32_t chars = Base64EncodeRun(bytes, channel.send->lineOut, count);
    CountAttachBytesSent(channel, chars + 2);
    return SendRaw(channel, channel.send->lineOut, chars + 2);
}

}  // namespace

// Without a pause between lines (lineDelay 0) the lines go on in the same step while the
// socket takes them, up to kBase64LinesPerStep: the same bytes, records and counts as one
// line per step, in fewer steps. The file's end is met by the next step.
int32_t StAttachBase64Line(Channel &channel, uint32_t now) {
    const char *bytes = nullptr;
    int32_t got = TakeAttachmentBytes(channel, &bytes);
    if (got <= 0) {
        FinishAttachmentPart(channel);
        return 0;
    }
    const int32_t lines = gSettings.lineDelay > 0 ? 1 : kBase64LinesPerStep;
    for (int32_t sent = 0;;) {
        int32_t rc = SendBase64Line(channel, bytes, got);
        if (rc < 0) return rc;
        if (++sent == lines || !AcceptsData(channel.conn)) break;
        got = TakeAttachmentBytes(channel, &bytes);
        if (got <= 0) break;
    }
    LinePacing(channel, now);
    return 0;
}

int32_t StAttachTextLine(Channel &channel, uint32_t now) {
    int32_t length = AssembleLine(channel, channel.send->lineOut);
    if (length < 0) {
        FinishAttachmentPart(channel);
        return 0;
    }
    CountAttachBytesRead(channel, length);
    return SendAssembled(channel, now);
}

}  // namespace zem
