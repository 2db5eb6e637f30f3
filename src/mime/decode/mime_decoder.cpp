// The incoming MIME decoder (RFC 2045, RFC 2046): follows a downloaded message line by
// line and decides what reaches the message file and what goes into attachment files.
#include "mime/decode/mime_decoder.h"

#include <cstring>

#include "codec/base64.h"
#include "codec/strings.h"
#include "log/log.h"
#include "mime/decode/attachments.h"
#include "mime/decode/download.h"
#include "mime/decode/file_writes.h"
#include "mime/decode/lines.h"

namespace zem {

namespace {

constexpr const char kContentType[] = "Content-Type:";
constexpr int32_t kContentTypeChars = 13;
constexpr const char kContentDisposition[] = "Content-Disposition:";
constexpr int32_t kContentDispositionChars = 20;
constexpr const char kInnerMultipart[] = "Content-Type: multipart/alternative;";
constexpr int32_t kInnerMultipartChars = 36;
constexpr const char kInnerMixed[] = "Content-Type: multipart/mixed";
constexpr int32_t kInnerMixedChars = 29;
constexpr const char kBoundaryKey[] = "Boundary=";
constexpr int32_t kBoundaryKeyChars = 9;
constexpr int32_t kBoundaryTextChars = kBoundaryChars - 2;  // behind the "--"

bool LineBegins(const Download &download, const char *prefix, int32_t count) {
    return CompareNoCase(download.line, prefix, count) != 0;
}

bool IsBlankLine(const Download &download) { return download.line[0] == '\r'; }

bool IsSubjectOrFrom(const Download &download) {
    return LineBegins(download, "Subject:", 8) || LineBegins(download, "From", 4);
}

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

// The boundary of a top-level Content-Type line, quoted or not: its start, or null.
const char *MainBoundary(const char *line, const char **end) {
    const char *key = FindNoCase(line + kContentTypeChars, kBoundaryKey);
    if (key == nullptr) return nullptr;
    const char *text = key + kBoundaryKeyChars;
    if (FindChar(text, '"') != nullptr) return QuotedBoundary(text, end);
    *end = FindChar(text, '\r');
    return *end == nullptr || *end == text ? nullptr : text;
}

// The boundary of an inner multipart Content-Type line, quoted only: its start, or null.
const char *InnerBoundary(const char *line, const char **end) {
    const char *key = FindNoCase(line + kInnerMixedChars, kBoundaryKey);
    return key == nullptr ? nullptr : QuotedBoundary(key + kBoundaryKeyChars, end);
}

void LogBoundary(LogSink &log, const char *label, int32_t length, const char *text) {
    LogFormat(log, "[%s %d (", label, length);
    LogText(log, text);
    LogText(log, ")]\r\n");
}

// ---- Folded header lines ------------------------------------------------------------
//
// A header line's handler may join the lines after it: a Content-Type line ending in ';'
// takes the next line whatever it holds, a file name parameter also a next line that
// begins with one blank, an ISO-8859-1 word ending its line a next line beginning with a
// blank. The steps below are those joins in the order the handlers rely on; a step that
// needs the next line holds the header until it comes (or the message ends).

enum JoinStepKind : uint8_t {
    kStepEnd,                // the header is complete
    kStepFold,               // a line ending in ';' takes the next line
    kStepStopAtBoundary,     // a top-level boundary ends the joins
    kStepStopAtInner,        // an inner boundary ends the joins
    kStepNameFold,           // as kStepFold; when it joins, kStepNamePeek is skipped
    kStepNamePeek,           // a next line beginning with exactly one blank is taken
    kStepNameWord,           // a name holding an ISO-8859-1 word, ending in '=', takes the next
    kStepWordsPeek,          // a Subject or From word ending in '=' takes a next " ..." line
};

enum JoinPlan : uint8_t {
    kPlanNone,               // a line no handler joins
    kPlanType,               // top-level header, Content-Type
    kPlanTypeName,           // MIME header, Content-Type: boundary, else a file name
    kPlanInnerTypeName,      // part header, inner multipart: boundary, else a file name
    kPlanName,               // a Content-Disposition or part Content-Type: a file name
    kPlanWords,              // top-level Subject or From with an ISO-8859-1 word
    kPlanCount,
};

constexpr int32_t kMaxJoinSteps = 7;
constexpr JoinStepKind kPlans[kPlanCount][kMaxJoinSteps] = {
    {kStepEnd},
    {kStepFold, kStepFold, kStepEnd},
    {kStepFold, kStepFold, kStepStopAtBoundary, kStepNameFold, kStepNamePeek, kStepNameWord, kStepEnd},
    {kStepFold, kStepFold, kStepStopAtInner, kStepNameFold, kStepNamePeek, kStepNameWord, kStepEnd},
    {kStepNameFold, kStepNamePeek, kStepNameWord, kStepEnd},
    {kStepWordsPeek, kStepEnd},
};

// The joins the handler of `line` makes in the current state (see HandleLine).
JoinPlan ChoosePlan(const Download &download) {
    if (IsBlankLine(download)) return kPlanNone;
    bool type = LineBegins(download, kContentType, kContentTypeChars);
    bool disposition = LineBegins(download, kContentDisposition, kContentDispositionChars);
    switch (download.decoderState) {
        case DS_HEADER:
            if (IsSubjectOrFrom(download)) {
                return EncodedWordKind(download.line) != 0 ? kPlanWords : kPlanNone;
            }
            return type ? kPlanType : kPlanNone;
        case DS_MIME_HEADER:
            if (LineBegins(download, "Subject:", 8) || LineBegins(download, "To:", 3) ||
                LineBegins(download, "From:", 5)) {
                return kPlanNone;
            }
            if (type) return kPlanTypeName;
            return disposition ? kPlanName : kPlanNone;
        case DS_PART_HEADER:
            if (LineBegins(download, kInnerMultipart, kInnerMultipartChars) ||
                LineBegins(download, kInnerMixed, kInnerMixedChars)) {
                return kPlanInnerTypeName;
            }
            if (LineBegins(download, "Content-Type: message/rfc822", 28)) return kPlanNone;
            return type || disposition ? kPlanName : kPlanNone;
        default:
            return kPlanNone;
    }
}

// The line after the held header, as far as the joins have not taken it.
struct NextLine {
    const char *text;        // null: it has not come yet
    int32_t length;
    bool ended;              // no line will come
    int32_t taken;           // bytes joined onto the header
};

bool HasCome(const NextLine &next) {
    return next.text != nullptr && !(next.taken > 0 && next.taken == next.length);
}

// One join onto `line` of a line ending in `ch` (any line with 0): 1 joined, 0 not, -1
// when the next line must come first.
int32_t Join(Download &download, char ch, NextLine &next) {
    int32_t room = ContinuationRoom(download.line, ch);
    if (room == 0) return 0;
    if (!HasCome(next)) return next.ended ? 0 : -1;
    int32_t rest = next.length - next.taken;
    if (rest == 0) return 0;
    next.taken += AppendContinuation(download.line, room, next.text + next.taken, rest);
    return 1;
}

// Character `index` of the next line as a look at the input would show it ('\0' past it).
char NextChar(const NextLine &next, int32_t index) {
    return next.length - next.taken > index ? next.text[next.taken + index] : '\0';
}

// A step that looks at the next line before it joins: -1 while the line has not come,
// 0 when it ended or `begins` rejects the line, else the join's result.
int32_t PeekJoin(Download &download, char ch, NextLine &next, bool (*begins)(const NextLine &)) {
    if (!HasCome(next)) return next.ended ? 0 : -1;
    return begins(next) ? Join(download, ch, next) : 0;
}

// A folded parameter line as the name joins take it: one blank, then text.
bool BeginsParameterFold(const NextLine &next) { return NextChar(next, 0) == ' ' && NextChar(next, 1) != ' '; }
bool BeginsBlank(const NextLine &next) { return NextChar(next, 0) == ' '; }

// Runs the held header's steps as far as the lines that came allow. Leaves `holding` set
// while a step waits for a line.
void RunJoins(Download &download, NextLine &next) {
    const JoinStepKind *plan = kPlans[download.joinPlan];
    for (;;) {
        JoinStepKind step = plan[download.joinStep];
        int32_t joined = 0;
        int32_t kind = 0;
        const char *end;
        switch (step) {
            case kStepEnd:
                download.holding = 0;
                return;
            case kStepFold:
            case kStepNameFold:
                joined = Join(download, ';', next);
                break;
            case kStepStopAtBoundary:
                if (MainBoundary(download.line, &end) != nullptr) {
                    download.holding = 0;
                    return;
                }
                break;
            case kStepStopAtInner:
                if (InnerBoundary(download.line, &end) != nullptr) {
                    download.holding = 0;
                    return;
                }
                break;
            case kStepNamePeek:
                joined = PeekJoin(download, 0, next, BeginsParameterFold);
                break;
            case kStepNameWord:
                kind = StringLength(download.line) > 13 ? EncodedWordKind(download.line + 13) : 0;
                if (kind != 0) joined = Join(download, '=', next);
                break;
            case kStepWordsPeek:
                kind = EncodedWordKind(download.line);
                joined = PeekJoin(download, '=', next, BeginsBlank);
                break;
        }
        if (joined < 0) {
            download.holding = 1;
            return;
        }
        // The word kinds the handlers see are those of the line before its '=' continuation.
        if (joined == 1 && kind != 0) download.joinedWordKind = kind;
        download.joinStep += (step == kStepNameFold && joined == 1) ? 2 : 1;
    }
}

// ---- Line handlers ------------------------------------------------------------------

int32_t DecodeHeader(DecodeContext &context) {
    Download &download = context.download;
    if (IsBlankLine(download)) {
        download.decoderState = DS_PASS;
        LogText(context.log, "[Not doing MIME/2]\r\n");
    } else if (IsSubjectOrFrom(download)) {
        DecodeHeaderWords(download, context.log);
    } else if (LineBegins(download, "MIME-Version: 1.0", 17)) {
        download.decoderState = DS_MIME_HEADER;
        LogText(context.log, "[MIME version found]\r\n");
    }
    if (TakeBoundary(context)) LogText(context.log, "[Assuming MIME]\r\n");
    return 1;
}

int32_t DecodeMimeHeader(DecodeContext &context) {
    Download &download = context.download;
    if (IsBlankLine(download)) {
        if (download.mimeEncoding == 0) {
            download.decoderState = DS_PASS;
            LogText(context.log, "[Not doing MIME]\r\n");
        } else {
            download.decoderState = DS_PART_BODY;
            LogText(context.log, "[MIME w/o boundary]\r\n");
            SaveUnnamedPart(context);
        }
        return 1;
    }
    if (LineBegins(download, "Subject:", 8) || LineBegins(download, "To:", 3) ||
        LineBegins(download, "From:", 5)) {
        return 1;
    }
    if (TakeBoundary(context) || TakeEncoding(context)) return 0;
    if (TakeDisposition(context) && TakeFileName(download, context.log)) CreateAttachment(context);
    if (LineBegins(download, kContentType, kContentTypeChars) && TakeFileName(download, context.log)) {
        CreateAttachment(context);
    }
    return 0;
}

int32_t DecodePreamble(DecodeContext &context) {
    Download &download = context.download;
    MatchBoundary(context);
    if (download.headerBlankWritten == 0 && std::strcmp(download.line, "\r\n") == 0) {
        download.headerBlankWritten = 1;
        return 1;
    }
    return 0;
}

int32_t DecodePartHeader(DecodeContext &context) {
    Download &download = context.download;
    LogText(context.log, "[Looking for encoding]\r\n");
    if (IsBlankLine(download)) {
        if (download.rfc822Pending) {
            // The enclosed message's own header follows and is read as a part header.
            download.inlineFlag = 0;
            download.rfc822Pending = 0;
            LogText(context.log, "[Ignoring blank line]\r\n");
            return 1;
        }
        download.decoderState = DS_PART_BODY;
        if (download.inlineFlag == 0) SaveUnnamedPart(context);
        return 0;
    }
    if (TakeEncoding(context) || TakeAltBoundary(context)) return 0;
    if (LineBegins(download, "Content-Type: message/rfc822", 28)) {
        download.inlineFlag = 1;
        download.rfc822Pending = 1;
        return 0;
    }
    if ((TakeDisposition(context) || LineBegins(download, kContentType, kContentTypeChars)) &&
        TakeFileName(download, context.log)) {
        CreateAttachment(context);
    }
    return 0;
}

int32_t DecodePartBody(DecodeContext &context) {
    Download &download = context.download;
    if (MatchBoundary(context)) {
        FinishAttachment(download, context.log);
        return 0;
    }
    LogFormat(context.log, "[InlineFlag=%d MimeEncoding=%d FileHandle=%d]\r\n", download.inlineFlag,
              download.mimeEncoding, download.attachHandle);
    bool toFile = download.attachHandle != 0;
    if (download.inlineFlag == 0 && !toFile) return 1;
    int32_t length = StringLength(download.line);
    context.counts.attachBytes += length;
    char *decoded = download.decoded;
    int32_t produced;
    if (download.mimeEncoding == 2) {
        produced = Base64DecodeLine(download.line, decoded, length);
    } else if (download.mimeEncoding == 3) {
        produced = DecodeQuotedLine(download.line, decoded);
    } else {
        produced = CopyString(decoded, download.line, kDecodeLineChars);
    }
    // A write that fails (a full disk) is passed on: a cut attachment is no success.
    if (toFile && produced > 0) {
        int32_t written = BufferedFileWrite(download, download.attachHandle, decoded, produced);
        if (written < 0) return written;
    }
    if (download.inlineFlag) {
        int32_t written = WriteMessageText(download, decoded, produced);
        if (written < 0) return written;
    }
    LogText(context.log, download.inlineFlag ? "[...decode inline...]\r\n" : "[...decode to file...]\r\n");
    return 0;
}

// Writes the handled line into the message file: quoted-printable decoded inside such a
// part. 0 or the write's failure.
int32_t WriteLine(DecodeContext &context) {
    Download &download = context.download;
    int32_t length = StringLength(download.line);
    context.counts.textBytes += length;
    int32_t written;
    if (download.mimeEncoding == 3) {
        int32_t produced = DecodeQuotedLine(download.line, download.decoded);
        written = WriteMessageText(download, download.decoded, produced);
    } else {
        written = WriteMessageText(download, download.line, length);
    }
    return written < 0 ? written : 0;
}

bool IsDecoding(const Download &download) {
    return download.decoderState >= DS_HEADER && download.decoderState <= DS_LAST;
}

// The complete line in `line`: handled, and written when it belongs into the message file.
int32_t HandleAndWrite(DecodeContext &context) {
    int32_t toFile = IsDecoding(context.download) ? HandleLine(context) : 1;
    if (toFile < 0) return toFile;
    return toFile != 0 ? WriteLine(context) : 0;
}

}  // namespace

void StartDecoding(Download &download, int32_t mode) {
    download.savedNames[0] = '\0';
    download.boundaryLength = 0;
    download.boundaryCount = 0;
    download.attachmentsSaved = 0;
    download.mimeEncoding = 0;
    download.decoderState = mode == DS_RAW ? DS_RAW : DS_HEADER;
    download.headerBlankWritten = 0;
    // Nothing of the previous message may shape this one.
    download.inlineFlag = 0;
    download.rfc822Pending = 0;
    download.altBoundaryLength = 0;
    download.filename[0] = '\0';
    download.holding = 0;
    download.joinPlan = kPlanNone;
    download.joinStep = 0;
    download.joinedWordKind = 0;
}

int32_t DecodeLine(DecodeContext &context, const char *text, int32_t length) {
    Download &download = context.download;
    NextLine next{text, length, false, 0};
    if (download.holding) {
        RunJoins(download, next);
        if (download.holding) return 0;
        int32_t rc = HandleAndWrite(context);
        if (rc < 0) return rc;
        // What a join took is gone; the rest of a line cut by the line store is a line
        // of its own.
        if (next.taken > 0 && next.taken == length) return 0;
    }
    int32_t rest = length - next.taken;
    if (rest > kDecodeLineChars) rest = kDecodeLineChars;
    std::memcpy(download.line, text + next.taken, static_cast<size_t>(rest));
    download.line[rest] = '\0';
    if (!IsDecoding(download)) return HandleAndWrite(context);
    download.joinPlan = ChoosePlan(download);
    download.joinStep = 0;
    download.joinedWordKind = 0;
    NextLine none{nullptr, 0, false, 0};
    RunJoins(download, none);
    if (download.holding) return 0;
    return HandleAndWrite(context);
}

int32_t FinishDecoding(DecodeContext &context) {
    Download &download = context.download;
    if (!download.holding) return 0;
    NextLine none{nullptr, 0, true, 0};
    RunJoins(download, none);
    return HandleAndWrite(context);
}

int32_t HandleLine(DecodeContext &context) {
    switch (context.download.decoderState) {
        case DS_HEADER: return DecodeHeader(context);
        case DS_MIME_HEADER: return DecodeMimeHeader(context);
        case DS_PREAMBLE: return DecodePreamble(context);
        case DS_PART_HEADER: return DecodePartHeader(context);
        case DS_PART_BODY: return DecodePartBody(context);
        default: return 1;
    }
}

int32_t MatchBoundary(DecodeContext &context) {
    Download &download = context.download;
    bool found = (download.boundaryLength > 0 &&
                  LineBegins(download, download.boundary, download.boundaryLength)) ||
                 (download.altBoundaryLength > 0 &&
                  LineBegins(download, download.altBoundary, download.altBoundaryLength));
    if (!found) return 0;
    download.boundaryCount += 1;
    download.decoderState = DS_PART_HEADER;
    download.mimeEncoding = 0;
    download.inlineFlag = 0;
    CopyString(download.filename, "incoming.mai", kFileNameChars);
    LogText(context.log, "[Boundary line found]\r\n");
    return 1;
}

int32_t TakeBoundary(DecodeContext &context) {
    Download &download = context.download;
    if (!LineBegins(download, kContentType, kContentTypeChars)) return 0;
    const char *end;
    const char *start = MainBoundary(download.line, &end);
    if (start == nullptr) return 0;
    // A file a header line opened before must not be forgotten while still open.
    FinishAttachment(download, context.log);
    download.boundaryLength = StoreBoundary(download.boundary, start, end);
    download.altBoundaryLength = 0;
    download.decoderState = DS_PREAMBLE;
    LogBoundary(context.log, "MIME boundary defined", download.boundaryLength, download.boundary);
    return 1;
}

int32_t TakeAltBoundary(DecodeContext &context) {
    Download &download = context.download;
    if (!LineBegins(download, kInnerMultipart, kInnerMultipartChars) &&
        !LineBegins(download, kInnerMixed, kInnerMixedChars)) {
        return 0;
    }
    const char *end;
    const char *start = InnerBoundary(download.line, &end);
    if (start == nullptr) return 0;
    download.altBoundaryLength = StoreBoundary(download.altBoundary, start, end);
    LogBoundary(context.log, "Alternate MIME boundary defined", download.altBoundaryLength,
                download.altBoundary);
    return 1;
}

int32_t TakeEncoding(DecodeContext &context) {
    Download &download = context.download;
    if (!LineBegins(download, "Content-Transfer-Encoding:", 26)) return 0;
    const char *value = download.line + 26;
    if (FindNoCase(value, "base64")) {
        download.mimeEncoding = 2;
        LogText(context.log, "[Encoding is BASE64]\r\n");
    } else if (FindNoCase(value, "quoted-printable")) {
        download.mimeEncoding = 3;
        LogText(context.log, "[Encoding is QUOTED]\r\n");
    } else if (FindNoCase(value, "7bit")) {
        download.mimeEncoding = 1;
        LogText(context.log, "[Encoding is 7-bit]\r\n");
    } else {
        return 0;
    }
    return 1;
}

int32_t TakeDisposition(DecodeContext &context) {
    Download &download = context.download;
    if (!LineBegins(download, kContentDisposition, kContentDispositionChars)) return 0;
    const char *word = FindNoCase(download.line + kContentDispositionChars, "inline");
    if (word != nullptr && word[6] != ';') {
        download.inlineFlag = 1;
        LogText(context.log, "[inline]\r\n");
    }
    return 1;
}

}  // namespace zem
