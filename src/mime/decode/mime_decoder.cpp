// The incoming MIME decoder (RFC 2045, RFC 2046): follows a downloaded message line by
// line and decides what reaches the message file and what goes into attachment files.
// Header fields are unfolded (RFC 5322 2.2.3) and read whatever their order; multiparts
// nest with a stack of boundaries, newest first, bounded by kMaxMimeDepth and
// kMaxMimeParts.
#include "mime/decode/mime_decoder.h"

#include <cstring>

#include "codec/base64.h"
#include "codec/quoted.h"
#include "codec/strings.h"
#include "log/log.h"
#include "mime/decode/attachments.h"
#include "mime/decode/download.h"
#include "mime/decode/file_writes.h"
#include "mime/decode/header_text.h"
#include "mime/decode/lines.h"
#include "zem.h"

namespace zem {

namespace {

// The line end a held part of it is taken from: its last lineEndHeld characters.
constexpr char kLineEnd[] = "\r\n";
// lineEndHeld for a CR that ended a piece of a long line: its LF may open the next piece.
constexpr uint8_t kHeldCr = 3;

constexpr const char kUnnamedPart[] = "incoming.mai";
// The longest line that can be a delimiter: "--", the boundary, "--" and some padding.
constexpr int32_t kDelimiterChars = kBoundaryChars + 64;

// Where a file name came from; the higher wins (RFC 2231 over plain, the disposition's
// filename over the type's name, as mail readers take them).
enum NameRank : uint8_t {
    kNoName = 0,
    kTypeName = 1,
    kTypeName2231 = 2,
    kDispositionName = 3,
    kDispositionName2231 = 4,
};

bool FieldIs(const char *line, const char *name) {
    return CompareNoCase(line, name, StringLength(name)) != 0;
}

const char *FieldValue(const char *line) {
    const char *colon = FindChar(line, ':');
    return colon == nullptr ? line + StringLength(line) : colon + 1;
}

bool IsBlankLine(const char *text, int32_t length) {
    return (length == 2 && text[0] == '\r' && text[1] == '\n') || (length == 1 && text[0] == '\n');
}

bool IsFoldBlank(char ch) { return ch == ' ' || ch == '\t'; }

bool IsTopHeader(const Download &download) {
    return download.decoderState == DS_HEADER || download.decoderState == DS_MIME_HEADER;
}

bool IsDecoding(const Download &download) {
    return download.decoderState >= DS_HEADER && download.decoderState <= DS_LAST;
}

void LogBoundary(LogSink &log, const char *label, int32_t length, const char *text) {
    LogFormat(log, "[%s %d (", label, length);
    LogText(log, text);
    LogText(log, ")]\r\n");
}

void ResetPartHeader(Download &download) {
    std::memset(&download.header, 0, sizeof download.header);
    download.header.text = 1;
}

// Writes `length` bytes of the handled line into the message file: quoted-printable
// decoded inside such a part. 0 or the write's failure.
int32_t WriteLine(DecodeContext &context, const char *text, int32_t length) {
    Download &download = context.download;
    context.counts.textBytes += length;
    int32_t written;
    if (download.mimeEncoding == 3) {
        int32_t produced = DecodeQuotedLine(text, download.decoded);
        written = WriteMessageText(download, download.decoded, produced);
    } else {
        written = WriteMessageText(download, text, length);
    }
    return written < 0 ? written : 0;
}

// An attachment file's write: 0, or ZEM_DISK_FULL or ZEM_ATTACHMENT_NOT_SAVED (the
// log names the system's code).
int32_t WriteAttachment(DecodeContext &context, const char *bytes, int32_t count) {
    Download &download = context.download;
    if (count <= 0 || download.attachHandle == 0) return 0;
    int32_t written = BufferedFileWrite(download, download.attachHandle, bytes, count);
    if (written >= 0) return 0;
    LogFormat(context.log, "[Cannot write '%s': %d]\r\n", download.attachPath, download.failedSystemCode);
    return written;
}

// Decoded bytes of a part: into its file, and into the message file when inline.
int32_t WriteDecoded(DecodeContext &context, const char *bytes, int32_t count) {
    if (int32_t rc = WriteAttachment(context, bytes, count); rc < 0) return rc;
    if (context.download.inlineFlag && count > 0) {
        int32_t written = WriteMessageText(context.download, bytes, count);
        if (written < 0) return written;
    }
    return 0;
}

// Writes the held line end into the attachment file: it was content after all.
int32_t WriteHeldEnd(DecodeContext &context) {
    Download &download = context.download;
    const uint8_t held = download.lineEndHeld;
    download.lineEndHeld = 0;
    if (held == 0) return 0;
    if (held == kHeldCr) return WriteAttachment(context, kLineEnd, 1);
    return WriteAttachment(context, kLineEnd + (2 - held), held);
}

// A text line into the attachment file. RFC 2046 5.1.1: the line end before a delimiter
// belongs to the delimiter, so each line end is held until the next line shows it is
// content. A long line comes in pieces, and one may end between its CR and LF: that CR is
// held too, and becomes the held CR LF when the LF opens the next piece.
int32_t WriteHeldLine(DecodeContext &context, const char *text, int32_t length) {
    Download &download = context.download;
    if (download.lineEndHeld == kHeldCr && length >= 1 && text[0] == '\n') {
        download.lineEndHeld = 2;
        ++text;
        --length;
        if (length == 0) return 0;
    }
    uint8_t end = 0;
    if (length >= 2 && text[length - 2] == '\r' && text[length - 1] == '\n') end = 2;
    else if (length >= 1 && text[length - 1] == '\n') end = 1;
    else if (length >= 1 && text[length - 1] == '\r' && download.lineOpen) end = kHeldCr;
    if (int32_t rc = WriteHeldEnd(context); rc < 0) return rc;
    download.lineEndHeld = end;
    return WriteAttachment(context, text, length - (end == kHeldCr ? 1 : end));
}

// ---- Header fields -------------------------------------------------------------------

// The file name that parameter `key` of a Content-* field gives, kept when it outranks the
// one the header has (`plain` for key=, `extended` for the RFC 2231 form). Decoded whole
// into the scratch buffer first, so that FitName cuts it keeping its extension.
void TakeName(Download &download, const char *value, const char *key, NameRank plain, NameRank extended) {
    PartHeader &header = download.header;
    char *scratch = download.decoded;
    int32_t found = FindNameParameter(value, key, scratch, static_cast<int32_t>(sizeof download.decoded));
    uint8_t rank = found == 2 ? extended : found == 1 ? plain : kNoName;
    if (rank <= header.nameRank) return;
    header.nameRank = rank;
    FitName(scratch, header.name);
}

// The Content-* fields of a header, whichever header it is.
void TakeContentField(DecodeContext &context) {
    Download &download = context.download;
    PartHeader &header = download.header;
    const char *line = download.line;
    const char *value = FieldValue(line);
    char *scratch = download.decoded;
    if (FieldIs(line, "Content-Type:")) {
        header.text = ValueBegins(value, "text/") ? 1 : 0;
        header.message = ValueBegins(value, "message/rfc822") ? 1 : 0;
        if (ValueBegins(value, "multipart/") && FindParameter(value, "boundary", scratch, kBoundaryTextChars + 1) &&
            scratch[0] != '\0') {
            header.multipart = 1;
            CopyString(header.boundary, "--", 2);
            AppendString(header.boundary, scratch, kBoundaryChars);
            header.boundaryLength = StringLength(header.boundary);
            LogBoundary(context.log, download.depth == 0 ? "MIME boundary defined" : "Alternate MIME boundary defined",
                        header.boundaryLength, header.boundary);
        }
        TakeName(download, value, "name", kTypeName, kTypeName2231);
    } else if (FieldIs(line, "Content-Transfer-Encoding:")) {
        if (ValueBegins(value, "base64")) {
            header.encoding = 2;
            LogText(context.log, "[Encoding is BASE64]\r\n");
        } else if (ValueBegins(value, "quoted-printable")) {
            header.encoding = 3;
            LogText(context.log, "[Encoding is QUOTED]\r\n");
        } else if (ValueBegins(value, "7bit")) {
            header.encoding = 1;
            LogText(context.log, "[Encoding is 7-bit]\r\n");
        }
    } else if (FieldIs(line, "Content-Disposition:")) {
        if (ValueBegins(value, "inline") && FindChar(value, ';') == nullptr) {
            header.inlineDisposition = 1;
            LogText(context.log, "[inline]\r\n");
        }
        TakeName(download, value, "filename", kDispositionName, kDispositionName2231);
    }
}

// Writes a top-level field into the message file: Subject and From with their encoded
// words decoded, every other field as received.
int32_t WriteTopField(DecodeContext &context) {
    Download &download = context.download;
    bool words = (FieldIs(download.line, "Subject:") || FieldIs(download.line, "From:")) &&
                 HasEncodedWord(download.line);
    if (!words) {
        context.counts.textBytes += download.rawLength;
        int32_t written = WriteMessageText(download, download.raw, download.rawLength);
        return written < 0 ? written : 0;
    }
    LogText(context.log, "[ISO8859]\r\n");
    bool keepLatin1 = context.options.utf8Words == 0 && HasOnlyLatin1Words(download.line);
    int32_t room = static_cast<int32_t>(sizeof download.decoded) - 2;
    int32_t produced = DecodeWords(download.line, download.decoded, room, keepLatin1, ' ');
    download.decoded[produced++] = '\r';
    download.decoded[produced++] = '\n';
    context.counts.textBytes += download.rawLength;
    int32_t written = WriteMessageText(download, download.decoded, produced);
    return written < 0 ? written : 0;
}

// A complete top-level field. Every field before MIME-Version and before a multipart's
// Content-Type is written; after them the Subject, From, To and Date fields still are,
// wherever they stand.
int32_t HandleTopField(DecodeContext &context) {
    Download &download = context.download;
    const char *line = download.line;
    bool writeAll = download.decoderState == DS_HEADER && !download.header.multipart;
    bool kept = FieldIs(line, "Subject:") || FieldIs(line, "From:") || FieldIs(line, "To:") ||
                FieldIs(line, "Date:");
    bool multipart = download.header.multipart;
    if (FieldIs(line, "MIME-Version:") && download.decoderState == DS_HEADER) {
        download.decoderState = DS_MIME_HEADER;
        download.header.mimeVersion = 1;
        LogText(context.log, "[MIME version found]\r\n");
    }
    TakeContentField(context);
    if (!multipart && download.header.multipart && !download.header.mimeVersion) {
        LogText(context.log, "[Assuming MIME]\r\n");
    }
    return writeAll || kept ? WriteTopField(context) : 0;
}

int32_t PushBoundary(DecodeContext &context) {
    Download &download = context.download;
    if (download.depth >= kMaxMimeDepth) {
        LogFormat(context.log, "[MIME nesting limit %d reached: the part is kept as text]\r\n", kMaxMimeDepth);
        return 0;
    }
    CopyString(download.boundaries[download.depth], download.header.boundary, kBoundaryChars);
    if (download.depth == 0) {
        CopyString(download.boundary, download.header.boundary, kBoundaryChars);
        download.boundaryLength = download.header.boundaryLength;
    }
    download.depth += 1;
    download.decoderState = DS_PREAMBLE;
    download.epilogue = 0;
    return 1;
}

// The body of a leaf part (or of a single-part message) begins.
int32_t StartBody(DecodeContext &context, bool singlePart) {
    Download &download = context.download;
    const PartHeader &header = download.header;
    download.decoderState = DS_PART_BODY;
    download.mimeEncoding = header.encoding;
    download.lineEndHeld = 0;
    Base64StreamStart(download.base64);
    bool named = header.nameRank != kNoName;
    if (named) CopyString(download.filename, header.name, kAttachNameChars);
    else if (singlePart) download.filename[0] = '\0';
    // A text part in base64 is decoded into the message file, as a quoted-printable one is.
    download.inlineFlag = header.inlineDisposition || (!named && header.text && header.encoding == 2);
    int32_t rc = 0;
    if (named) rc = CreateAttachment(context);
    else if (!download.inlineFlag) rc = SaveUnnamedPart(context);
    if (rc < 0) return rc;
    download.bodyMode = download.attachHandle != 0 || download.inlineFlag ? kBodyDecoded : kBodyText;
    return 0;
}

int32_t StartForwardBody(DecodeContext &context) {
    Download &download = context.download;
    download.decoderState = DS_PART_BODY;
    download.mimeEncoding = 0;
    download.inlineFlag = 0;
    download.lineEndHeld = 0;
    download.bodyMode = kBodyForward;
    return CreateForwardFile(context);
}

// The blank line that ends a header. Answers as HandleAndWrite: 1 the line is written.
int32_t EndHeader(DecodeContext &context) {
    Download &download = context.download;
    PartHeader &header = download.header;
    if (IsTopHeader(download)) {
        download.headerBlankWritten = 1;
        if (header.multipart) {
            PushBoundary(context);
        } else if (download.decoderState == DS_MIME_HEADER &&
                   (header.encoding != 0 || header.nameRank != kNoName)) {
            LogText(context.log, "[MIME w/o boundary]\r\n");
            if (int32_t rc = StartBody(context, true); rc < 0) return rc;
        } else {
            LogText(context.log, download.decoderState == DS_MIME_HEADER ? "[Not doing MIME]\r\n"
                                                                         : "[Not doing MIME/2]\r\n");
            download.decoderState = DS_PASS;
        }
        return 1;
    }
    if (header.multipart && PushBoundary(context)) return 0;
    if (int32_t rc = header.message ? StartForwardBody(context) : StartBody(context, false); rc < 0) return rc;
    return 0;
}

// The held field is complete.
int32_t HandleField(DecodeContext &context) {
    Download &download = context.download;
    download.holding = 0;
    if (IsTopHeader(download)) return HandleTopField(context);
    LogText(context.log, "[Looking for encoding]\r\n");
    TakeContentField(context);
    return 0;
}

// Starts holding a header line (or joins a continuation onto the held field): `raw`
// keeps it as received, `line` unfolded (its CR LF removed, its blanks kept).
void HoldHeaderLine(Download &download, const char *text, int32_t length, bool continuation) {
    if (!continuation) {
        download.rawLength = 0;
        download.line[0] = '\0';
    }
    int32_t room = kRawFieldChars - download.rawLength;
    int32_t taken = length < room ? length : room;
    std::memcpy(download.raw + download.rawLength, text, static_cast<size_t>(taken));
    download.rawLength += taken;
    download.raw[download.rawLength] = '\0';
    int32_t content = length;
    while (content > 0 && (text[content - 1] == '\r' || text[content - 1] == '\n')) --content;
    int32_t used = StringLength(download.line);
    if (content > kDecodeLineChars - used) content = kDecodeLineChars - used;
    std::memcpy(download.line + used, text, static_cast<size_t>(content));
    download.line[used + content] = '\0';
    download.holding = 1;
}

// ---- Delimiters ----------------------------------------------------------------------

// The part being decoded ends: at a delimiter its last line end belongs to the
// delimiter; at the end of the message it is content.
int32_t FinishPart(DecodeContext &context, bool atDelimiter) {
    Download &download = context.download;
    if (download.decoderState != DS_PART_BODY) return 0;
    if (download.bodyMode == kBodyDecoded && download.mimeEncoding == 2) {
        char tail[4];
        int32_t produced = Base64StreamFinish(download.base64, tail);
        if (int32_t rc = WriteDecoded(context, tail, produced); rc < 0) return rc;
    }
    if (!atDelimiter) {
        if (int32_t rc = WriteHeldEnd(context); rc < 0) return rc;
    }
    download.lineEndHeld = 0;
    if (download.bodyMode == kBodyForward) {
        if (int32_t rc = NameForwardFile(context); rc < 0) return rc;
    }
    if (atDelimiter) FinishAttachment(download, context.log);
    download.bodyMode = kBodyText;
    return 0;
}

// 1 when `line` is a delimiter line of an open multipart (RFC 2046 5.1.1: the whole line
// is "--" boundary, an optional "--", optional blanks), handled; 0 when not; negative
// when finishing the part failed.
int32_t MatchDelimiter(DecodeContext &context, const char *text, int32_t length) {
    Download &download = context.download;
    if (download.depth == 0 || length > kDelimiterChars || length < 3 || text[0] != '-' || text[1] != '-') return 0;
    int32_t end = length;
    while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n' || IsFoldBlank(text[end - 1]))) --end;
    for (int32_t k = download.depth - 1; k >= 0; --k) {
        const char *boundary = download.boundaries[k];
        int32_t size = StringLength(boundary);
        // Compared ignoring case, as the decoder always has (callers' messages rely on it).
        if (end < size || CompareNoCase(text, boundary, size) == 0) continue;
        bool close = end == size + 2 && text[size] == '-' && text[size + 1] == '-';
        if (end != size && !close) continue;
        if (int32_t rc = FinishPart(context, true); rc < 0) return rc;
        if (k + 1 < download.depth) LogText(context.log, "[Inner multipart ended without its close delimiter]\r\n");
        download.depth = close ? k : k + 1;
        if (close) {
            download.decoderState = DS_PREAMBLE;
            download.epilogue = 1;
            return 1;
        }
        download.boundaryCount += 1;
        if (download.boundaryCount > kMaxMimeParts) {
            LogFormat(context.log, "[MIME part limit %d reached: the rest is text]\r\n", kMaxMimeParts);
            download.decoderState = DS_PASS;
            download.depth = 0;
            return 1;
        }
        download.decoderState = DS_PART_HEADER;
        download.mimeEncoding = 0;
        download.inlineFlag = 0;
        download.bodyMode = kBodyText;
        ResetPartHeader(download);
        CopyString(download.filename, kUnnamedPart, kAttachNameChars);
        LogText(context.log, "[Boundary line found]\r\n");
        return 1;
    }
    return 0;
}

// ---- Bodies --------------------------------------------------------------------------

// A body line, or the rest of a long one (not `lineStart`).
int32_t DecodeBody(DecodeContext &context, const char *text, int32_t length, bool lineStart) {
    Download &download = context.download;
    if (download.bodyMode == kBodyText) return WriteLine(context, text, length);
    context.counts.attachBytes += length;
    if (download.bodyMode == kBodyForward) {
        // Only a line's start is a field or the blank line of the forwarded header.
        if (lineStart) {
            if (int32_t rc = TakeForwardLine(context, text, length); rc < 0) return rc;
        }
        return WriteHeldLine(context, text, length);
    }
    LogFormat(context.log, "[InlineFlag=%d MimeEncoding=%d FileHandle=%d]\r\n", download.inlineFlag,
              download.mimeEncoding, download.attachHandle);
    LogText(context.log, download.inlineFlag ? "[...decode inline...]\r\n" : "[...decode to file...]\r\n");
    char *decoded = download.decoded;
    if (download.mimeEncoding == 2) {
        int32_t produced = Base64StreamDecode(download.base64, text, length, decoded);
        return WriteDecoded(context, decoded, produced);
    }
    if (download.mimeEncoding != 3) {
        if (download.inlineFlag) {
            int32_t written = WriteMessageText(download, text, length);
            if (written < 0) return written;
        }
        return WriteHeldLine(context, text, length);
    }
    // Inline text keeps the message file's quoted-printable reading; a file gets every
    // escape of RFC 2045 6.7 (lower-case digits too) and its transport padding dropped.
    if (download.inlineFlag) {
        int32_t produced = DecodeQuotedLine(text, decoded);
        int32_t written = WriteMessageText(download, decoded, produced);
        if (written < 0) return written;
    }
    if (download.attachHandle == 0) return 0;
    bool hardBreak = false;
    int32_t produced = DecodeQuotedBodyLine(text, length, decoded, &hardBreak);
    if (hardBreak) {
        decoded[produced++] = '\r';
        decoded[produced++] = '\n';
    }
    return WriteHeldLine(context, decoded, produced);
}

// A line that begins a line of the message (not the rest of a long one).
int32_t HandleLineStart(DecodeContext &context, const char *text, int32_t length) {
    Download &download = context.download;
    switch (download.decoderState) {
        case DS_HEADER:
        case DS_MIME_HEADER:
        case DS_PART_HEADER:
            if (download.decoderState == DS_PART_HEADER) {
                if (int32_t matched = MatchDelimiter(context, text, length); matched != 0) return matched < 0 ? matched : 0;
            }
            // The server's status line before the message: counted, never written.
            if (download.decoderState == DS_HEADER && std::strncmp(text, "+OK", 3) == 0) {
                return WriteLine(context, text, length);
            }
            if (IsBlankLine(text, length)) {
                int32_t answer = EndHeader(context);
                if (answer <= 0) return answer;
                return WriteLine(context, text, length);
            }
            HoldHeaderLine(download, text, length, false);
            return 0;
        case DS_PREAMBLE: {
            int32_t matched = MatchDelimiter(context, text, length);
            return matched < 0 ? matched : 0;
        }
        case DS_PART_BODY: {
            int32_t matched = MatchDelimiter(context, text, length);
            if (matched != 0) return matched < 0 ? matched : 0;
            return DecodeBody(context, text, length, true);
        }
        default:
            return WriteLine(context, text, length);
    }
}

}  // namespace

void StartDecoding(Download &download, int32_t mode) {
    download.savedNames[0] = '\0';
    download.boundaryLength = 0;
    download.boundary[0] = '\0';
    download.boundaryCount = 0;
    download.attachmentsSaved = 0;
    download.mimeEncoding = 0;
    download.decoderState = mode == DS_RAW ? DS_RAW : DS_HEADER;
    download.headerBlankWritten = 0;
    // Nothing of the previous message may shape this one.
    download.inlineFlag = 0;
    download.filename[0] = '\0';
    download.holding = 0;
    download.rawLength = 0;
    download.depth = 0;
    download.bodyMode = kBodyText;
    download.lineEndHeld = 0;
    download.lineOpen = 0;
    download.epilogue = 0;
    download.forwardHeader = 0;
    download.forwardNamed = 0;
    download.forwardPath[0] = '\0';
    download.createdUsed = 0;
    ResetPartHeader(download);
}

int32_t DecodeLine(DecodeContext &context, const char *text, int32_t length) {
    Download &download = context.download;
    if (length > kDecodeLineChars) length = kDecodeLineChars;
    bool lineStart = download.lineOpen == 0;
    download.lineOpen = length > 0 && text[length - 1] == '\n' ? 0 : 1;
    if (!IsDecoding(download)) return WriteLine(context, text, length);
    if (download.holding) {
        // The rest of a long line, or a folded continuation (RFC 5322 2.2.3).
        if (!lineStart || (length > 0 && IsFoldBlank(text[0]) && !IsBlankLine(text, length))) {
            HoldHeaderLine(download, text, length, true);
            return 0;
        }
        if (int32_t rc = HandleField(context); rc < 0) return rc;
        if (!IsDecoding(download)) return WriteLine(context, text, length);
    }
    if (!lineStart) {
        if (download.decoderState == DS_PART_BODY) return DecodeBody(context, text, length, false);
        if (download.decoderState == DS_PREAMBLE) return 0;
        return WriteLine(context, text, length);
    }
    return HandleLineStart(context, text, length);
}

int32_t FinishDecoding(DecodeContext &context) {
    Download &download = context.download;
    if (download.holding) {
        if (int32_t rc = HandleField(context); rc < 0) return rc;
    }
    if (download.decoderState == DS_PART_BODY) {
        int32_t rc = FinishPart(context, false);
        download.decoderState = DS_PASS;
        if (rc < 0) return rc;
    }
    return 0;
}

}  // namespace zem
