// The incoming MIME decoder (RFC 2045, RFC 2046): follows a downloaded message line by
// line and reports to its sink what reaches the message file and what each part holds.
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
#include "mime/decode/header_text.h"
#include "mime/decode/lines.h"
#include "mime/decode/sink.h"
#include "platform/platform.h"

namespace zem {

namespace {

// The line end a held part of it is taken from: its last lineEndHeld characters.
constexpr char kLineEnd[] = "\r\n";
// lineEndHeld for a CR that ended a piece of a long line: its LF may open the next piece.
constexpr uint8_t kHeldCr = 3;

// The longest line that can be a delimiter: "--", the boundary, "--" and some padding.
constexpr int32_t kDelimiterChars = kBoundaryRoom + 64;
// The boundary block's first room; it doubles as multiparts nest, up to kMaxMimeDepth.
constexpr int32_t kBoundariesStart = 4;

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

bool IsUuBlank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\f'; }

bool IsTopHeader(const MimeDecoder &decoder) {
    return decoder.decoderState == DS_HEADER || decoder.decoderState == DS_MIME_HEADER;
}

bool IsDecoding(const MimeDecoder &decoder) {
    return decoder.decoderState >= DS_HEADER && decoder.decoderState <= DS_LAST;
}

void LogBoundary(LogSink &log, const char *label, int32_t length, const char *text) {
    LogFormat(log, "[%s %d (", label, length);
    LogText(log, text);
    LogText(log, ")]\r\n");
}

void ResetPartHeader(MimeDecoder &decoder) {
    std::memset(&decoder.header, 0, sizeof decoder.header);
    decoder.header.text = 1;
}

// ---- Text into UTF-8 (ZEM_UTF8) --------------------------------------------------------

// The charset a text without one, or with one iconv does not know, is read in: what mail
// programs write when they declare nothing, and every byte of it converts.
constexpr char kFallbackCharset[] = "WINDOWS-1252";
// The charset label the message file's Content-Type says once its text is UTF-8.
constexpr char kUtf8Label[] = "utf-8";

// With ZEM_UTF8 the text of the part now written into the message file is converted from
// its declared charset.
void StartText(DecodeContext &context) {
    MimeDecoder &decoder = context.decoder;
    CloseTextConverter(decoder.text);
    if (context.options.utf8Words == 0) return;
    const char *charset = decoder.header.charset;
    if (charset[0] != '\0' && OpenTextConverter(decoder.text, charset)) return;
    if (charset[0] == '\0') {
        LogText(context.log, "[No charset: the text is read as windows-1252]\r\n");
    } else {
        LogText(context.log, "[Unknown charset '");
        LogText(context.log, charset);
        LogText(context.log, "': the text is read as windows-1252]\r\n");
    }
    OpenTextConverter(decoder.text, kFallbackCharset);
}

// Text for the message file, converted into UTF-8 while a converter is open. 0 or the
// sink's failure.
int32_t WriteText(DecodeContext &context, const char *text, int32_t length) {
    MimeDecoder &decoder = context.decoder;
    if (decoder.text.handle == nullptr) {
        int32_t written = context.sink.MessageText(text, length);
        return written < 0 ? written : 0;
    }
    char out[kDecodeLineChars * 2];
    while (length > 0) {
        int32_t used = 0;
        int32_t produced = ConvertText(decoder.text, text, length, &used, out, static_cast<int32_t>(sizeof out));
        if (produced > 0) {
            int32_t written = context.sink.MessageText(out, produced);
            if (written < 0) return written;
        }
        if (used == 0 && produced == 0) break;
        text += used;
        length -= used;
    }
    return 0;
}

// The converted text ends: a character left incomplete, and the log's count of the bytes
// that did not convert. 0 or the sink's failure.
int32_t EndText(DecodeContext &context) {
    MimeDecoder &decoder = context.decoder;
    if (decoder.text.handle == nullptr) return 0;
    char out[kConvertRoomMin];
    int32_t produced = FinishText(decoder.text, out, static_cast<int32_t>(sizeof out));
    if (decoder.text.replaced > 0) {
        LogFormat(context.log, "[Text bytes that did not convert, written as U+FFFD: %d]\r\n", decoder.text.replaced);
    }
    CloseTextConverter(decoder.text);
    int32_t written = produced > 0 ? context.sink.MessageText(out, produced) : 0;
    return written < 0 ? written : 0;
}

// A top-level text Content-Type written while the text becomes UTF-8: its charset says
// utf-8 (the value replaced, or the parameter added before the line end).
int32_t WriteUtf8ContentType(DecodeContext &context) {
    MimeDecoder &decoder = context.decoder;
    const char *raw = decoder.raw;
    int32_t begin = -1;
    int32_t end = -1;
    FindParameterValue(raw, "charset", &begin, &end);
    char added[32];
    const char *middle = kUtf8Label;
    if (begin < 0) {
        // No charset: the parameter goes before the field's line end.
        end = decoder.rawLength;
        while (end > 0 && (raw[end - 1] == '\r' || raw[end - 1] == '\n')) --end;
        begin = end;
        FormatLine(added, static_cast<int32_t>(sizeof added), "; charset=%s", kUtf8Label);
        middle = added;
    }
    int32_t written = context.sink.MessageText(raw, begin);
    if (written >= 0) written = context.sink.MessageText(middle, StringLength(middle));
    if (written >= 0) written = context.sink.MessageText(raw + end, decoder.rawLength - end);
    return written < 0 ? written : 0;
}

// Header text for the message file, as it is (a status line, a header's blank line).
int32_t WriteHeaderText(DecodeContext &context, const char *text, int32_t length) {
    context.counts.textBytes += length;
    int32_t written = context.sink.MessageText(text, length);
    return written < 0 ? written : 0;
}

// Writes `length` bytes of the handled line into the message file: quoted-printable
// decoded inside such a part. 0 or the write's failure.
int32_t WriteLine(DecodeContext &context, const char *text, int32_t length) {
    MimeDecoder &decoder = context.decoder;
    context.counts.textBytes += length;
    if (decoder.mimeEncoding == MimeEncoding::kQuoted) {
        int32_t produced = DecodeQuotedLine(text, decoder.decoded);
        return WriteText(context, decoder.decoded, produced);
    }
    return WriteText(context, text, length);
}

// Bytes of the part's body for the sink: 0 or its failure.
int32_t WriteAttachment(DecodeContext &context, const char *bytes, int32_t count) {
    return count > 0 ? context.sink.PartBody(bytes, count) : 0;
}

// Decoded bytes of a part: into the sink's part, and into the message text when inline.
int32_t WriteDecoded(DecodeContext &context, const char *bytes, int32_t count) {
    if (int32_t rc = WriteAttachment(context, bytes, count); rc < 0) return rc;
    if (context.decoder.inlineFlag && count > 0) return WriteText(context, bytes, count);
    return 0;
}

// Writes the held line end into the attachment file: it was content after all.
int32_t WriteHeldEnd(DecodeContext &context) {
    MimeDecoder &decoder = context.decoder;
    const uint8_t held = decoder.lineEndHeld;
    decoder.lineEndHeld = 0;
    if (held == 0) return 0;
    if (held == kHeldCr) return WriteAttachment(context, kLineEnd, 1);
    return WriteAttachment(context, kLineEnd + (2 - held), held);
}

// A text line into the attachment file. RFC 2046 5.1.1: the line end before a delimiter
// belongs to the delimiter, so each line end is held until the next line shows it is
// content. A long line comes in pieces, and one may end between its CR and LF: that CR is
// held too, and becomes the held CR LF when the LF opens the next piece.
int32_t WriteHeldLine(DecodeContext &context, const char *text, int32_t length) {
    MimeDecoder &decoder = context.decoder;
    if (decoder.lineEndHeld == kHeldCr && length >= 1 && text[0] == '\n') {
        decoder.lineEndHeld = 2;
        ++text;
        --length;
        if (length == 0) return 0;
    }
    uint8_t end = 0;
    if (length >= 2 && text[length - 2] == '\r' && text[length - 1] == '\n') end = 2;
    else if (length >= 1 && text[length - 1] == '\n') end = 1;
    else if (length >= 1 && text[length - 1] == '\r' && decoder.lineOpen) end = kHeldCr;
    if (int32_t rc = WriteHeldEnd(context); rc < 0) return rc;
    decoder.lineEndHeld = end;
    return WriteAttachment(context, text, length - (end == kHeldCr ? 1 : end));
}

// ---- Header fields -------------------------------------------------------------------

// The file name that parameter `key` of a Content-* field gives, kept when it outranks the
// one the header has (`plain` for key=, `extended` for the RFC 2231 form). Decoded whole
// into the scratch buffer first, so that FitName cuts it keeping its extension.
// A field longer than the unfolded line is unfolded again from the field as received
// (RFC 5322 2.2.3: its CR LF removed), so that a long name keeps its tail and extension.
void TakeName(MimeDecoder &decoder, const char *value, const char *key, NameRank plain, NameRank extended) {
    PartHeader &header = decoder.header;
    char *scratch = decoder.decoded;
    int32_t room = static_cast<int32_t>(sizeof decoder.decoded);
    char *block = nullptr;
    if (decoder.lineCut) {
        // Room for the field, and for its name in UTF-8 (a byte of a charset can take 4).
        const int32_t fieldRoom = decoder.rawLength + 2;
        block = static_cast<char *>(AllocZeroed(fieldRoom + 4 * fieldRoom));
    }
    if (block != nullptr) {
        int32_t used = 0;
        for (int32_t k = 0; k < decoder.rawLength; ++k) {
            if (decoder.raw[k] != '\r' && decoder.raw[k] != '\n') block[used++] = decoder.raw[k];
        }
        block[used] = '\0';
        value = FieldValue(block);
        scratch = block + decoder.rawLength + 2;
        room = 4 * (decoder.rawLength + 2);
    }
    int32_t found = FindNameParameter(value, key, scratch, room);
    uint8_t rank = found == 2 ? extended : found == 1 ? plain : kNoName;
    if (rank > header.nameRank) {
        header.nameRank = rank;
        FitName(scratch, header.name);
    }
    if (block != nullptr) FreeBlock(block);
}

// The Content-* fields of a header, whichever header it is.
void TakeContentField(DecodeContext &context) {
    MimeDecoder &decoder = context.decoder;
    PartHeader &header = decoder.header;
    const char *line = decoder.line;
    const char *value = FieldValue(line);
    char *scratch = decoder.decoded;
    if (FieldIs(line, "Content-Type:")) {
        header.text = ValueBegins(value, "text/") ? 1 : 0;
        header.message = ValueBegins(value, "message/rfc822") ? 1 : 0;
        header.digest = ValueBegins(value, "multipart/digest") ? 1 : 0;
        if (ValueBegins(value, "multipart/") &&
            FindParameter(value, "boundary", scratch, static_cast<int32_t>(sizeof decoder.decoded)) &&
            scratch[0] != '\0') {
            if (StringLength(scratch) > kBoundaryTextChars) {
                // Its delimiter lines could never be told: the parts would all be lost as
                // preamble. The body stays text instead.
                LogFormat(context.log, "[MIME boundary longer than %d characters: the body is kept as text]\r\n",
                          kBoundaryTextChars);
            } else {
                header.multipart = 1;
                CopyString(header.boundary, "--", 2);
                AppendString(header.boundary, scratch, kBoundaryRoom);
                header.boundaryLength = StringLength(header.boundary);
                LogBoundary(context.log, decoder.depth == 0 ? "MIME boundary defined" : "Alternate MIME boundary defined",
                            header.boundaryLength, header.boundary);
            }
        }
        if (FindParameter(value, "charset", scratch, static_cast<int32_t>(sizeof decoder.decoded))) {
            CopyString(header.charset, scratch, kCharsetNameChars);
        }
        TakeName(decoder, value, "name", kTypeName, kTypeName2231);
    } else if (FieldIs(line, "Content-Transfer-Encoding:")) {
        if (ValueBegins(value, "base64")) {
            header.encoding = MimeEncoding::kBase64;
            LogText(context.log, "[Encoding is BASE64]\r\n");
        } else if (ValueBegins(value, "quoted-printable")) {
            header.encoding = MimeEncoding::kQuoted;
            LogText(context.log, "[Encoding is QUOTED]\r\n");
        } else if (ValueBegins(value, "7bit")) {
            header.encoding = MimeEncoding::k7bit;
            LogText(context.log, "[Encoding is 7-bit]\r\n");
        } else if (ValueBegins(value, "x-uuencode") || ValueBegins(value, "uuencode") || ValueBegins(value, "x-uue") ||
                   ValueBegins(value, "uue")) {
            header.encoding = MimeEncoding::kUu;
            LogText(context.log, "[Encoding is UUENCODE]\r\n");
        }
    } else if (FieldIs(line, "Content-Disposition:")) {
        header.attachmentDisposition = ValueBegins(value, "attachment") ? 1 : 0;
        if (ValueBegins(value, "inline") && FindChar(value, ';') == nullptr) {
            header.inlineDisposition = 1;
            LogText(context.log, "[inline]\r\n");
        }
        TakeName(decoder, value, "filename", kDispositionName, kDispositionName2231);
    }
}

// Writes a top-level field into the message file: Subject and the address fields (From,
// To, Cc, Reply-To: their display names) with their encoded words decoded, every other
// field as received.
int32_t WriteTopField(DecodeContext &context) {
    MimeDecoder &decoder = context.decoder;
    const char *line = decoder.line;
    bool words = (FieldIs(line, "Subject:") || FieldIs(line, "From:") || FieldIs(line, "To:") ||
                  FieldIs(line, "Cc:") || FieldIs(line, "Reply-To:")) &&
                 HasEncodedWord(line);
    if (!words) {
        if (decoder.rawCut && decoder.raw[decoder.rawLength - 1] != '\n') {
            LogFormat(context.log, "[Header field longer than %d bytes: cut, its line end kept]\r\n", kRawFieldChars);
            if (decoder.raw[decoder.rawLength - 1] != '\r') decoder.raw[decoder.rawLength++] = '\r';
            decoder.raw[decoder.rawLength++] = '\n';
            decoder.raw[decoder.rawLength] = '\0';
        }
        context.counts.textBytes += decoder.rawLength;
        if (context.options.utf8Words && FieldIs(line, "Content-Type:") && ValueBegins(FieldValue(line), "text/")) {
            return WriteUtf8ContentType(context);
        }
        int32_t written = context.sink.MessageText(decoder.raw, decoder.rawLength);
        return written < 0 ? written : 0;
    }
    LogText(context.log, "[ISO8859]\r\n");
    bool keepLatin1 = context.options.utf8Words == 0 && HasOnlyLatin1Words(decoder.line);
    int32_t room = static_cast<int32_t>(sizeof decoder.decoded) - 2;
    int32_t produced = DecodeWords(decoder.line, decoder.decoded, room, keepLatin1, ' ');
    decoder.decoded[produced++] = '\r';
    decoder.decoded[produced++] = '\n';
    context.counts.textBytes += decoder.rawLength;
    int32_t written = context.sink.MessageText(decoder.decoded, produced);
    return written < 0 ? written : 0;
}

// A complete top-level field. Every field before MIME-Version and before a multipart's
// Content-Type is written; after them the Subject, From, To and Date fields still are,
// wherever they stand.
int32_t HandleTopField(DecodeContext &context) {
    MimeDecoder &decoder = context.decoder;
    const char *line = decoder.line;
    bool writeAll = decoder.decoderState == DS_HEADER && !decoder.header.multipart;
    bool kept = FieldIs(line, "Subject:") || FieldIs(line, "From:") || FieldIs(line, "To:") ||
                FieldIs(line, "Date:");
    bool multipart = decoder.header.multipart;
    if (FieldIs(line, "MIME-Version:") && decoder.decoderState == DS_HEADER) {
        decoder.decoderState = DS_MIME_HEADER;
        decoder.header.mimeVersion = 1;
        LogText(context.log, "[MIME version found]\r\n");
    }
    TakeContentField(context);
    if (!multipart && decoder.header.multipart && !decoder.header.mimeVersion) {
        LogText(context.log, "[Assuming MIME]\r\n");
    }
    return writeAll || kept ? WriteTopField(context) : 0;
}

// Doubles the boundary block (its first room kBoundariesStart), up to kMaxMimeDepth
// entries. False when no memory is left.
bool GrowBoundaries(MimeDecoder &decoder) {
    int32_t room = decoder.boundaryRoom == 0 ? kBoundariesStart : decoder.boundaryRoom * 2;
    if (room > kMaxMimeDepth) room = kMaxMimeDepth;
    auto *block = static_cast<BoundaryEntry *>(AllocZeroed(room * static_cast<int32_t>(sizeof(BoundaryEntry))));
    if (block == nullptr) return false;
    if (decoder.boundaries != nullptr) {
        std::memcpy(block, decoder.boundaries, sizeof(BoundaryEntry) * static_cast<size_t>(decoder.depth));
        FreeBlock(decoder.boundaries);
    }
    decoder.boundaries = block;
    decoder.boundaryRoom = room;
    return true;
}

int32_t PushBoundary(DecodeContext &context) {
    MimeDecoder &decoder = context.decoder;
    if (decoder.depth >= kMaxMimeDepth) {
        LogFormat(context.log, "[MIME nesting limit %d reached: the part is kept as text]\r\n", kMaxMimeDepth);
        return 0;
    }
    if (decoder.depth == decoder.boundaryRoom && !GrowBoundaries(decoder)) {
        LogText(context.log, "[No memory for a nested multipart: the part is kept as text]\r\n");
        return 0;
    }
    CopyString(decoder.boundaries[decoder.depth].text, decoder.header.boundary, kBoundaryRoom);
    decoder.boundaries[decoder.depth].digest = decoder.header.digest;
    decoder.depth += 1;
    decoder.decoderState = DS_PREAMBLE;
    decoder.epilogue = 0;
    return 1;
}

// The body of a leaf part (or of a single-part message) begins.
int32_t StartBody(DecodeContext &context, bool singlePart) {
    MimeDecoder &decoder = context.decoder;
    const PartHeader &header = decoder.header;
    decoder.decoderState = DS_PART_BODY;
    decoder.mimeEncoding = header.encoding;
    decoder.uuStage = 0;
    decoder.lineEndHeld = 0;
    Base64StreamStart(decoder.base64);
    bool named = header.nameRank != kNoName;
    // A text part in base64 is decoded into the message file, as a quoted-printable one is.
    decoder.inlineFlag = header.inlineDisposition || (!named && header.text && header.encoding == MimeEncoding::kBase64);
    int32_t kept = context.sink.PartStart({header, false, singlePart, decoder.inlineFlag != 0});
    if (kept < 0) return kept;
    decoder.partKept = kept > 0 ? 1 : 0;
    decoder.bodyMode = decoder.partKept || decoder.inlineFlag ? kBodyDecoded : kBodyText;
    if (decoder.bodyMode == kBodyText || decoder.inlineFlag) StartText(context);
    return 0;
}

int32_t StartForwardBody(DecodeContext &context) {
    MimeDecoder &decoder = context.decoder;
    decoder.decoderState = DS_PART_BODY;
    decoder.mimeEncoding = MimeEncoding::kNone;
    decoder.inlineFlag = 0;
    decoder.lineEndHeld = 0;
    decoder.bodyMode = kBodyForward;
    decoder.forwardedHeader = 1;
    int32_t kept = context.sink.PartStart({decoder.header, true, false, false});
    decoder.partKept = kept > 0 ? 1 : 0;
    return kept;
}

// A message's only part is saved as a part would be when it is not text (Python's email and
// GMime read its Content-Type with or without MIME-Version), or is text with a file name or
// Content-Disposition: attachment.
bool IsAttachmentLike(const PartHeader &header) {
    return header.nameRank != kNoName || header.attachmentDisposition || (!header.text && !header.message);
}

// The blank line that ends a header. Answers as HandleAndWrite: 1 the line is written.
int32_t EndHeader(DecodeContext &context) {
    MimeDecoder &decoder = context.decoder;
    PartHeader &header = decoder.header;
    if (IsTopHeader(decoder)) {
        decoder.headerBlankWritten = 1;
        if (header.multipart) {
            PushBoundary(context);
        } else if (IsAttachmentLike(header) ||
                   (decoder.decoderState == DS_MIME_HEADER && header.encoding != MimeEncoding::kNone)) {
            LogText(context.log, "[MIME w/o boundary]\r\n");
            if (int32_t rc = StartBody(context, true); rc < 0) return rc;
        } else {
            LogText(context.log, decoder.decoderState == DS_MIME_HEADER ? "[Not doing MIME]\r\n"
                                                                         : "[Not doing MIME/2]\r\n");
            decoder.decoderState = DS_PASS;
            StartText(context);
        }
        return 1;
    }
    if (header.multipart && PushBoundary(context)) return 0;
    if (int32_t rc = header.message ? StartForwardBody(context) : StartBody(context, false); rc < 0) return rc;
    return 0;
}

// A part's header that a delimiter or the message's end cuts short, without its blank
// line: a leaf with a field has an empty body, as Python's email and GMime read it (a named
// part is an empty file). 0 or the sink's failure.
int32_t EndBodilessHeader(DecodeContext &context) {
    const MimeDecoder &decoder = context.decoder;
    if (decoder.decoderState != DS_PART_HEADER || !decoder.header.fieldSeen || decoder.header.multipart) return 0;
    return EndHeader(context);
}

// The held field is complete.
int32_t HandleField(DecodeContext &context) {
    MimeDecoder &decoder = context.decoder;
    decoder.holding = 0;
    if (IsTopHeader(decoder)) return HandleTopField(context);
    decoder.header.fieldSeen = 1;
    LogText(context.log, "[Looking for encoding]\r\n");
    TakeContentField(context);
    return 0;
}

// Starts holding a header line (or joins a continuation onto the held field): `raw`
// keeps it as received, `line` unfolded (its CR LF removed, its blanks kept).
void HoldHeaderLine(MimeDecoder &decoder, const char *text, int32_t length, bool continuation) {
    if (!continuation) {
        decoder.rawLength = 0;
        decoder.rawCut = 0;
        decoder.lineCut = 0;
        decoder.line[0] = '\0';
    }
    int32_t room = kRawFieldChars - decoder.rawLength;
    int32_t taken = length < room ? length : room;
    if (taken < length) decoder.rawCut = 1;
    std::memcpy(decoder.raw + decoder.rawLength, text, static_cast<size_t>(taken));
    decoder.rawLength += taken;
    decoder.raw[decoder.rawLength] = '\0';
    int32_t content = length;
    while (content > 0 && (text[content - 1] == '\r' || text[content - 1] == '\n')) --content;
    int32_t used = StringLength(decoder.line);
    if (content > kDecodeLineChars - used) {
        content = kDecodeLineChars - used;
        decoder.lineCut = 1;
    }
    std::memcpy(decoder.line + used, text, static_cast<size_t>(content));
    decoder.line[used + content] = '\0';
    decoder.holding = 1;
}

// ---- Delimiters ----------------------------------------------------------------------

// The part being decoded ends: at a delimiter its last line end belongs to the
// delimiter; at the end of the message it is content.
int32_t FinishPart(DecodeContext &context, bool atDelimiter) {
    MimeDecoder &decoder = context.decoder;
    if (decoder.decoderState != DS_PART_BODY) return 0;
    if (decoder.bodyMode == kBodyDecoded && decoder.mimeEncoding == MimeEncoding::kBase64) {
        char tail[4];
        int32_t produced = Base64StreamFinish(decoder.base64, tail);
        if (int32_t rc = WriteDecoded(context, tail, produced); rc < 0) return rc;
    }
    if (!atDelimiter) {
        if (int32_t rc = WriteHeldEnd(context); rc < 0) return rc;
    }
    if (int32_t rc = EndText(context); rc < 0) return rc;
    decoder.lineEndHeld = 0;
    decoder.forwardedHeader = 0;
    if (int32_t rc = context.sink.PartEnd(atDelimiter); rc < 0) return rc;
    decoder.bodyMode = kBodyText;
    return 0;
}

// 1 when `line` is a delimiter line of an open multipart (RFC 2046 5.1.1: the whole line
// is "--" boundary, an optional "--", optional blanks), handled; 0 when not; negative
// when finishing the part failed.
int32_t MatchDelimiter(DecodeContext &context, const char *text, int32_t length) {
    MimeDecoder &decoder = context.decoder;
    if (decoder.depth == 0 || length > kDelimiterChars || length < 3 || text[0] != '-' || text[1] != '-') return 0;
    int32_t end = length;
    while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n' || IsFoldBlank(text[end - 1]))) --end;
    for (int32_t k = decoder.depth - 1; k >= 0; --k) {
        const char *boundary = decoder.boundaries[k].text;
        int32_t size = StringLength(boundary);
        // Compared ignoring case, as the decoder always has (callers' messages rely on it).
        if (end < size || CompareNoCase(text, boundary, size) == 0) continue;
        bool close = end == size + 2 && text[size] == '-' && text[size + 1] == '-';
        if (end != size && !close) continue;
        if (int32_t rc = EndBodilessHeader(context); rc < 0) return rc;
        if (int32_t rc = FinishPart(context, true); rc < 0) return rc;
        if (k + 1 < decoder.depth) LogText(context.log, "[Inner multipart ended without its close delimiter]\r\n");
        decoder.depth = close ? k : k + 1;
        if (close) {
            decoder.decoderState = DS_PREAMBLE;
            decoder.epilogue = 1;
            return 1;
        }
        decoder.boundaryCount += 1;
        if (decoder.boundaryCount > kMaxMimeParts) {
            LogFormat(context.log, "[MIME part limit %d reached: the rest is text]\r\n", kMaxMimeParts);
            decoder.decoderState = DS_PASS;
            decoder.depth = 0;
            return 1;
        }
        decoder.decoderState = DS_PART_HEADER;
        decoder.mimeEncoding = MimeEncoding::kNone;
        decoder.inlineFlag = 0;
        decoder.bodyMode = kBodyText;
        ResetPartHeader(decoder);
        if (decoder.boundaries[k].digest) {
            // RFC 2046 5.1.5: a part of a digest without a Content-Type is a message.
            decoder.header.text = 0;
            decoder.header.message = 1;
        }
        LogText(context.log, "[Boundary line found]\r\n");
        return 1;
    }
    return 0;
}

// ---- Bodies --------------------------------------------------------------------------

// A line of a uuencoded body: lines before "begin MODE name" and after "end" are left out,
// as Python's email decodes the encoding (a line longer than a piece is no uuencoded line).
int32_t DecodeUuBody(DecodeContext &context, const char *text, int32_t length, bool lineStart) {
    MimeDecoder &decoder = context.decoder;
    if (!lineStart || decoder.uuStage == 2) return 0;
    if (decoder.uuStage == 0) {
        if (std::strncmp(text, "begin ", 6) == 0 && text[6] >= '0' && text[6] <= '7') decoder.uuStage = 1;
        return 0;
    }
    int32_t content = length;
    while (content > 0 && IsUuBlank(text[content - 1])) --content;
    int32_t start = 0;
    while (start < content && IsUuBlank(text[start])) ++start;
    if (content - start == 3 && std::strncmp(text + start, "end", 3) == 0) {
        decoder.uuStage = 2;
        return 0;
    }
    char bytes[64];
    return WriteDecoded(context, bytes, DecodeUuLine(text, length, bytes));
}

// A body line, or the rest of a long one (not `lineStart`).
int32_t DecodeBody(DecodeContext &context, const char *text, int32_t length, bool lineStart) {
    MimeDecoder &decoder = context.decoder;
    if (decoder.bodyMode == kBodyText) return WriteLine(context, text, length);
    context.counts.attachBytes += length;
    if (decoder.bodyMode == kBodyForward) {
        // Only a line's start is a field or the blank line of the forwarded header.
        if (lineStart && decoder.forwardedHeader) {
            if (IsBlankLine(text, length)) decoder.forwardedHeader = 0;
            if (int32_t rc = context.sink.HeaderLine(HeaderOf::kForwarded, text, length); rc < 0) return rc;
        }
        return WriteHeldLine(context, text, length);
    }
    LogFormat(context.log, "[InlineFlag=%d MimeEncoding=%d FileHandle=%d]\r\n", decoder.inlineFlag,
              static_cast<int32_t>(decoder.mimeEncoding), context.sink.StoreHandle());
    LogText(context.log, decoder.inlineFlag ? "[...decode inline...]\r\n" : "[...decode to file...]\r\n");
    char *decoded = decoder.decoded;
    if (decoder.mimeEncoding == MimeEncoding::kBase64) {
        int32_t produced = Base64StreamDecode(decoder.base64, text, length, decoded);
        return WriteDecoded(context, decoded, produced);
    }
    if (decoder.mimeEncoding == MimeEncoding::kUu) return DecodeUuBody(context, text, length, lineStart);
    if (decoder.mimeEncoding != MimeEncoding::kQuoted) {
        if (decoder.inlineFlag) {
            if (int32_t rc = WriteText(context, text, length); rc < 0) return rc;
        }
        return WriteHeldLine(context, text, length);
    }
    // Inline text keeps the message file's quoted-printable reading; a file gets every
    // escape of RFC 2045 6.7 (lower-case digits too) and its transport padding dropped.
    if (decoder.inlineFlag) {
        int32_t produced = DecodeQuotedLine(text, decoded);
        if (int32_t rc = WriteText(context, decoded, produced); rc < 0) return rc;
    }
    if (!decoder.partKept) return 0;
    bool hardBreak = false;
    int32_t produced = DecodeQuotedBodyLine(text, length, decoded, &hardBreak);
    if (hardBreak) {
        decoded[produced++] = '\r';
        decoded[produced++] = '\n';
    }
    return WriteHeldLine(context, decoded, produced);
}

// A line of the message's or a part's header, for the sink.
int32_t ReportHeaderLine(DecodeContext &context, const char *text, int32_t length) {
    const HeaderOf header = context.decoder.decoderState == DS_PART_HEADER ? HeaderOf::kPart : HeaderOf::kMessage;
    return context.sink.HeaderLine(header, text, length);
}

// A line that begins a line of the message (not the rest of a long one).
int32_t HandleLineStart(DecodeContext &context, const char *text, int32_t length) {
    MimeDecoder &decoder = context.decoder;
    switch (decoder.decoderState) {
        case DS_HEADER:
        case DS_MIME_HEADER:
        case DS_PART_HEADER:
            if (decoder.decoderState == DS_PART_HEADER) {
                if (int32_t matched = MatchDelimiter(context, text, length); matched != 0) return matched < 0 ? matched : 0;
            }
            // The server's status line before the message: counted, never written.
            if (decoder.decoderState == DS_HEADER && std::strncmp(text, "+OK", 3) == 0) {
                return WriteHeaderText(context, text, length);
            }
            if (int32_t rc = ReportHeaderLine(context, text, length); rc < 0) return rc;
            if (IsBlankLine(text, length)) {
                int32_t answer = EndHeader(context);
                if (answer <= 0) return answer;
                return WriteHeaderText(context, text, length);
            }
            HoldHeaderLine(decoder, text, length, false);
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

void StartDecoding(MimeDecoder &decoder, int32_t mode) {
    decoder.boundaryCount = 0;
    decoder.mimeEncoding = MimeEncoding::kNone;
    decoder.decoderState = mode == DS_RAW ? DS_RAW : DS_HEADER;
    decoder.headerBlankWritten = 0;
    // Nothing of the previous message may shape this one.
    decoder.inlineFlag = 0;
    decoder.partKept = 0;
    decoder.holding = 0;
    decoder.rawLength = 0;
    decoder.rawCut = 0;
    decoder.depth = 0;
    decoder.bodyMode = kBodyText;
    decoder.lineEndHeld = 0;
    decoder.lineOpen = 0;
    decoder.epilogue = 0;
    decoder.forwardedHeader = 0;
    CloseTextConverter(decoder.text);
    ResetPartHeader(decoder);
}

void ReleaseDecoder(MimeDecoder &decoder) {
    CloseTextConverter(decoder.text);
    if (decoder.boundaries != nullptr) FreeBlock(decoder.boundaries);
    decoder.boundaries = nullptr;
    decoder.boundaryRoom = 0;
    decoder.depth = 0;
}

int32_t DecodeLine(DecodeContext &context, const char *text, int32_t length) {
    MimeDecoder &decoder = context.decoder;
    if (length > kDecodeLineChars) length = kDecodeLineChars;
    bool lineStart = decoder.lineOpen == 0;
    decoder.lineOpen = length > 0 && text[length - 1] == '\n' ? 0 : 1;
    if (!IsDecoding(decoder)) return WriteLine(context, text, length);
    if (decoder.holding) {
        // The rest of a long line, or a folded continuation (RFC 5322 2.2.3).
        if (!lineStart || (length > 0 && IsFoldBlank(text[0]) && !IsBlankLine(text, length))) {
            if (lineStart) {
                if (int32_t rc = ReportHeaderLine(context, text, length); rc < 0) return rc;
            }
            HoldHeaderLine(decoder, text, length, true);
            return 0;
        }
        if (int32_t rc = HandleField(context); rc < 0) return rc;
        if (!IsDecoding(decoder)) return WriteLine(context, text, length);
    }
    if (!lineStart) {
        if (decoder.decoderState == DS_PART_BODY) return DecodeBody(context, text, length, false);
        if (decoder.decoderState == DS_PREAMBLE) return 0;
        return WriteLine(context, text, length);
    }
    return HandleLineStart(context, text, length);
}

int32_t FinishDecoding(DecodeContext &context) {
    MimeDecoder &decoder = context.decoder;
    if (decoder.holding) {
        if (int32_t rc = HandleField(context); rc < 0) return rc;
    }
    if (int32_t rc = EndBodilessHeader(context); rc < 0) return rc;
    if (decoder.decoderState == DS_PART_BODY) {
        int32_t rc = FinishPart(context, false);
        decoder.decoderState = DS_PASS;
        if (rc < 0) return rc;
    }
    return EndText(context);
}

}  // namespace zem
