// The incoming MIME decoder (RFC 2045, RFC 2046): follows a downloaded message line by
// line and decides what reaches the message file and what goes into attachment files.
#include "mime/decode/mime_decoder.h"

#include <cstring>

#include "codec/base64.h"
#include "codec/strings.h"
#include "engine/channel.h"
#include "log/log.h"
#include "mime/decode/attachments.h"
#include "mime/decode/file_writes.h"
#include "mime/decode/lines.h"

namespace zem {

namespace {

constexpr const char kContentType[] = "Content-Type:";
constexpr int32_t kContentTypeChars = 13;
constexpr const char kBoundaryKey[] = "Boundary=";
constexpr int32_t kBoundaryKeyChars = 9;
constexpr int32_t kBoundaryTextChars = kBoundaryChars - 2;  // behind the "--"

bool LineBegins(const Channel &channel, const char *prefix, int32_t count) {
    return CompareNoCase(channel.conn.response, prefix, count) != 0;
}

bool IsBlankLine(const Channel &channel) { return channel.conn.response[0] == '\r'; }

// "--" and the boundary text from `start` to `end` (cut to 126 characters) into `out`.
int32_t StoreBoundary(char *out, const char *start, const char *end) {
    int32_t length = static_cast<int32_t>(end - start);
    if (length > kBoundaryTextChars) length = kBoundaryTextChars;
    CopyString(out, "--", 2);
    CopyString(out + 2, start, length);
    return StringLength(out);
}

// The quoted text after "Boundary=": its start, and its closing quote in `end`.
const char *QuotedBoundary(const char *text, const char **end) {
    const char *quote = FindChar(text, '"');
    if (quote == nullptr || quote[1] == '\0') return nullptr;
    *end = FindChar(quote + 2, '"');
    return *end == nullptr ? nullptr : quote + 1;
}

void LogBoundary(Channel &channel, const char *label, int32_t length, const char *text) {
    LogFormat(channel.log, "[%s %d (", label, length);
    LogText(channel.log, text);
    LogText(channel.log, ")]\r\n");
}

int32_t DecodeHeader(Channel &channel) {
    if (IsBlankLine(channel)) {
        channel.download.decoderState = DS_PASS;
        LogText(channel.log, "[Not doing MIME/2]\r\n");
    } else if (LineBegins(channel, "Subject:", 8) || LineBegins(channel, "From", 4)) {
        DecodeHeaderWords(channel);
    } else if (LineBegins(channel, "MIME-Version: 1.0", 17)) {
        channel.download.decoderState = DS_MIME_HEADER;
        LogText(channel.log, "[MIME version found]\r\n");
    }
    if (TakeBoundary(channel)) LogText(channel.log, "[Assuming MIME]\r\n");
    return 1;
}

int32_t DecodeMimeHeader(Channel &channel) {
    if (IsBlankLine(channel)) {
        if (channel.download.mimeEncoding == 0) {
            channel.download.decoderState = DS_PASS;
            LogText(channel.log, "[Not doing MIME]\r\n");
        } else {
            channel.download.decoderState = DS_PART_BODY;
            LogText(channel.log, "[MIME w/o boundary]\r\n");
            SaveUnnamedPart(channel);
        }
        return 1;
    }
    if (LineBegins(channel, "Subject:", 8) || LineBegins(channel, "To:", 3) ||
        LineBegins(channel, "From:", 5)) {
        return 1;
    }
    if (TakeBoundary(channel) || TakeEncoding(channel)) return 0;
    if (TakeDisposition(channel) && TakeFileName(channel)) CreateAttachment(channel);
    if (LineBegins(channel, kContentType, kContentTypeChars) && TakeFileName(channel)) {
        CreateAttachment(channel);
    }
    return 0;
}

int32_t DecodePreamble(Channel &channel) {
    MatchBoundary(channel);
    if (channel.download.headerBlankWritten == 0 && std::strcmp(channel.conn.response, "\r\n") == 0) {
        channel.download.headerBlankWritten = 1;
        return 1;
    }
    return 0;
}

int32_t DecodePartHeader(Channel &channel) {
    LogText(channel.log, "[Looking for encoding]\r\n");
    if (IsBlankLine(channel)) {
        if (channel.download.rfc822Pending) {
            // The enclosed message's own header follows and is read as a part header.
            channel.download.inlineFlag = 0;
            channel.download.rfc822Pending = 0;
            LogText(channel.log, "[Ignoring blank line]\r\n");
            return 1;
        }
        channel.download.decoderState = DS_PART_BODY;
        if (channel.download.inlineFlag == 0) SaveUnnamedPart(channel);
        return 0;
    }
    if (TakeEncoding(channel) || TakeAltBoundary(channel)) return 0;
    if (LineBegins(channel, "Content-Type: message/rfc822", 28)) {
        channel.download.inlineFlag = 1;
        channel.download.rfc822Pending = 1;
        return 0;
    }
    if ((TakeDisposition(channel) || LineBegins(channel, kContentType, kContentTypeChars)) &&
        TakeFileName(channel)) {
        CreateAttachment(channel);
    }
    return 0;
}

int32_t DecodePartBody(Channel &channel) {
    if (MatchBoundary(channel)) {
        FinishAttachment(channel);
        return 0;
    }
    LogFormat(channel.log, "[InlineFlag=%d MimeEncoding=%d FileHandle=%d]\r\n", channel.download.inlineFlag,
              channel.download.mimeEncoding, channel.send.fileHandle);
    bool toFile = channel.send.fileHandle != 0;
    if (channel.download.inlineFlag == 0 && !toFile) return 1;
    int32_t length = StringLength(channel.conn.response);
    channel.counters.attachBytesRead += length;
    int32_t produced;
    if (channel.download.mimeEncoding == 2) {
        produced = Base64DecodeLine(channel.conn.response, channel.log.line, length);
    } else if (channel.download.mimeEncoding == 3) {
        produced = DecodeQuotedLine(channel.conn.response, channel.log.line);
    } else {
        produced = CopyString(channel.log.line, channel.conn.response, kLineChars);
    }
    // A write that fails (a full disk) is passed on: a cut attachment is no success.
    if (toFile && produced > 0) {
        int32_t written = BufferedFileWrite(channel, channel.send.fileHandle, channel.log.line, produced);
        if (written < 0) return written;
    }
    if (channel.download.inlineFlag) {
        int32_t written = WriteMessageText(channel, channel.log.line, produced);
        if (written < 0) return written;
    }
    LogText(channel.log, channel.download.inlineFlag ? "[...decode inline...]\r\n" : "[...decode to file...]\r\n");
    return 0;
}

}  // namespace

int32_t MatchBoundary(Channel &channel) {
    bool found = (channel.download.boundaryLength > 0 &&
                  LineBegins(channel, channel.download.boundary, channel.download.boundaryLength)) ||
                 (channel.download.altBoundaryLength > 0 &&
                  LineBegins(channel, channel.download.altBoundary, channel.download.altBoundaryLength));
    if (!found) return 0;
    channel.download.boundaryCount += 1;
    channel.download.decoderState = DS_PART_HEADER;
    channel.download.mimeEncoding = 0;
    channel.download.inlineFlag = 0;
    CopyString(channel.download.filename, "incoming.mai", kFileNameChars);
    LogText(channel.log, "[Boundary line found]\r\n");
    return 1;
}

int32_t TakeBoundary(Channel &channel) {
    if (!LineBegins(channel, kContentType, kContentTypeChars)) return 0;
    JoinContinuation(channel, ';');
    JoinContinuation(channel, ';');
    char *key = FindNoCase(channel.conn.response + kContentTypeChars, kBoundaryKey);
    if (key == nullptr) return 0;
    const char *text = key + kBoundaryKeyChars;
    const char *start;
    const char *end;
    if (FindChar(text, '"') != nullptr) {
        start = QuotedBoundary(text, &end);
        if (start == nullptr) return 0;
    } else {
        start = text;
        end = FindChar(text, '\r');
        if (end == nullptr || end == start) return 0;
    }
    // A file a header line opened before must not be forgotten while still open.
    FinishAttachment(channel);
    channel.download.boundaryLength = StoreBoundary(channel.download.boundary, start, end);
    channel.download.altBoundaryLength = 0;
    channel.download.decoderState = DS_PREAMBLE;
    LogBoundary(channel, "MIME boundary defined", channel.download.boundaryLength, channel.download.boundary);
    return 1;
}

int32_t TakeAltBoundary(Channel &channel) {
    if (!LineBegins(channel, "Content-Type: multipart/alternative;", 36) &&
        !LineBegins(channel, "Content-Type: multipart/mixed", 29)) {
        return 0;
    }
    JoinContinuation(channel, ';');
    JoinContinuation(channel, ';');
    char *key = FindNoCase(channel.conn.response + 29, kBoundaryKey);
    if (key == nullptr) return 0;
    const char *end;
    const char *start = QuotedBoundary(key + kBoundaryKeyChars, &end);
    if (start == nullptr) return 0;
    channel.download.altBoundaryLength = StoreBoundary(channel.download.altBoundary, start, end);
    LogBoundary(channel, "Alternate MIME boundary defined", channel.download.altBoundaryLength,
                channel.download.altBoundary);
    return 1;
}

int32_t TakeEncoding(Channel &channel) {
    if (!LineBegins(channel, "Content-Transfer-Encoding:", 26)) return 0;
    const char *value = channel.conn.response + 26;
    if (FindNoCase(value, "base64")) {
        channel.download.mimeEncoding = 2;
        LogText(channel.log, "[Encoding is BASE64]\r\n");
    } else if (FindNoCase(value, "quoted-printable")) {
        channel.download.mimeEncoding = 3;
        LogText(channel.log, "[Encoding is QUOTED]\r\n");
    } else if (FindNoCase(value, "7bit")) {
        channel.download.mimeEncoding = 1;
        LogText(channel.log, "[Encoding is 7-bit]\r\n");
    } else {
        return 0;
    }
    return 1;
}

int32_t TakeDisposition(Channel &channel) {
    if (!LineBegins(channel, "Content-Disposition:", 20)) return 0;
    const char *word = FindNoCase(channel.conn.response + 20, "inline");
    if (word != nullptr && word[6] != ';') {
        channel.download.inlineFlag = 1;
        LogText(channel.log, "[inline]\r\n");
    }
    return 1;
}

int32_t DecodeIncomingLine(Channel &channel) {
    switch (channel.download.decoderState) {
        case DS_HEADER: return DecodeHeader(channel);
        case DS_MIME_HEADER: return DecodeMimeHeader(channel);
        case DS_PREAMBLE: return DecodePreamble(channel);
        case DS_PART_HEADER: return DecodePartHeader(channel);
        case DS_PART_BODY: return DecodePartBody(channel);
        default: return 1;
    }
}

}  // namespace zem
