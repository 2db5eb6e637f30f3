// The header and MIME frames of an outgoing message (RFC 5322 header, RFC 2045/2046
// multipart structure, RFC 2387 multipart/related), the final "." and the server's
// verdict; the text and attachment contents between the frames come from streaming.cpp.
#include <cassert>
#include <memory>
#include <new>

#include "codec/strings.h"
#include "mime/compose/date.h"
#include "mime/compose/media_type.h"
#include "engine/channel.h"
#include "smtp/send_job.h"
#include "smtp/files.h"
#include "smtp/header_fields.h"
#include "smtp/message.h"
#include "smtp/smtp_states.h"
#include "smtp/writer.h"
#include "net/socket.h"
#include "platform/platform.h"
#include "zem.h"

namespace zem {

namespace {

// The mailer line names the library and its version.
constexpr const char *kMailerLine = "X-Mailer: zem 3.5";
// The inner boundary of an alternative part is the main one with this in front of it: so
// neither is a prefix of the other and no inner delimiter line begins with the outer
// dash-boundary (RFC 2046 section 5.1.1).
constexpr const char *kAltPrefix = "ALT";
// Where an HTML message has other attachments than its inline images, they go in
// multipart/mixed around a multipart/related part of the HTML and its images (RFC 2387),
// whose boundary is the main one with this in front.
constexpr const char *kRelatedPrefix = "REL";

bool IsMultipart(const Channel &channel) {
    return channel.send->attachCount > 0 || channel.options.bodyFormat != BodyFormat::kPlain;
}

bool HasText(const char *text) { return text != nullptr && *text != '\0'; }

// A message of one plain part declares its type and encoding when its text is not plain
// 7-bit lines: 8-bit or quoted-printable lines, or wrapped ones that readers should join.
bool SinglePartDeclares(const Channel &channel) {
    return !IsMultipart(channel) && (channel.send->textForm != kFormPlain || channel.send->textFlowed != 0);
}

// The Content-Type line of the message text: its type, its charset where it carries one
// (quoted-printable or 8-bit text, and the formats that always named one or are always
// quoted), and format=flowed for a wrapped plain text (RFC 3676 section 4.1).
int32_t SendTextType(Channel &channel) {
    const BodyFormat format = channel.options.bodyFormat;
    if (format == BodyFormat::kCustom) return SendLine(channel, gCustomTextType.text);
    const char *type = format == BodyFormat::kHtml       ? "text/html"
                       : format == BodyFormat::kEnriched ? "text/enriched"
                                                         : "text/plain";
    const bool charset = channel.send->textForm != kFormPlain || format == BodyFormat::kQuoted ||
                         format == BodyFormat::kEnriched || format == BodyFormat::kLatin1;
    return SendFormatted(channel, "Content-Type: %s%s%s%s", type, charset ? "; charset=" : "",
                         charset ? TextCharsetName(channel, channel.send->textCursor) : "",
                         channel.send->textFlowed != 0 ? "; format=flowed" : "");
}

// The Content-Transfer-Encoding line of the message text, when it has one.
int32_t SendTextEncoding(Channel &channel) {
    if (channel.send->textForm == kForm8Bit) return SendLine(channel, "Content-Transfer-Encoding: 8bit");
    if (channel.send->textForm != kFormQuoted) return 0;
    if (gCustomTextEncoding.set != 0 && UsesQuotedPrintable(channel)) return SendLine(channel, gCustomTextEncoding.text);
    return SendLine(channel, "Content-Transfer-Encoding: quoted-printable");
}

// The attachment entry being sent.
const AttachmentEntry &CurrentAttachment(const Channel &channel) {
    return channel.send->attachments[channel.send->attachIndex];
}

// `field` with `lead` and the `parameter` that announces the attachment's name, folded:
// the whole name, as a quoted string when it is printable ASCII, else in RFC 2231 sections
// (`words` false) or as RFC 2047 words inside the quotes, which older readers of a
// Content-Type name understand. A control character (CR and LF above all) is encoded
// either way, so it can never start a header line of its own. The file itself is still
// read from its true path.
int32_t SendNameField(Channel &channel, const char *field, const char *lead, const char *parameter, bool words) {
    const char *name = CurrentAttachment(channel).name;
    const int32_t length = StringLength(name);
    // Every byte "%XX" and every section's name, number and separator.
    const int32_t room = 8 * length + StringLength(lead) + 256;
    std::unique_ptr<char[]> value(new (std::nothrow) char[room]);
    if (value == nullptr) return ErrorExit(channel, 0, ZEM_NO_MEMORY);
    int32_t used = FormatLine(value.get(), room, "%s; ", lead);
    int32_t written = 0;
    if (words && NeedsEncoding(name, length)) {
        used += FormatLine(value.get() + used, room - used, "%s=\"", parameter);
        written = EncodeWords(name, length, TextCharset(channel), 0, value.get() + used, room - used - 2);
        if (written >= 0) FormatLine(value.get() + used + written, 2, "\"");
    } else {
        // With ZEM_UTF8 a long name goes in RFC 2231 continuations, else in one quoted string.
        written = FormatParameter(parameter, name, TextCharset(channel), value.get() + used, room - used,
                                  channel.options.utf8Words != 0 ? LongValue::kSections : LongValue::kQuoted);
    }
    if (written < 0) return ErrorExit(channel, 0, ZEM_NO_MEMORY);
    return SendFoldedField(channel, field, value.get(), FoldStyle::kText);
}

// The Message-ID line (RFC 5322 section 3.6.4): the time in microseconds, the process and
// random bits make the left part unique, the sender's domain the right part; only the
// characters of a dot-atom are taken from the domain.
int32_t SendMessageId(Channel &channel) {
    char domain[kAddressChars + 2];
    HelloDomain(channel, domain, kAddressChars);
    int32_t kept = 0;
    for (const char *p = domain; *p != '\0'; ++p) {
        const char ch = *p;
        if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '.')
            domain[kept++] = ch;
    }
    domain[kept] = '\0';
    const UniqueStamp stamp = TakeUniqueStamp();
    return SendFormatted(channel, "Message-ID: <%llx.%x.%08x.zem@%s>", static_cast<unsigned long long>(stamp.microseconds),
                         static_cast<unsigned>(stamp.processId), static_cast<unsigned>(stamp.random),
                         kept > 0 ? domain : "localhost.localdomain");
}

struct ImageType {
    const char *suffix;
    const char *contentType;
};
constexpr ImageType kImageTypes[] = {
    {".gif", "Image/GIF"},
    {".bmp", "Image/BMP"},
    {".tif", "Image/TIFF"},
    {".jpg", "Image/JPEG"},
};

// The Content-Type of an inline image, or null when the name (`length` characters) is no
// image name.
const char *ImageContentType(const char *name, int32_t length) {
    if (length <= 4) return nullptr;
    for (const ImageType &type : kImageTypes)
        if (CompareNoCase(name + length - 4, type.suffix, 4)) return type.contentType;
    return nullptr;
}

// The types ZEM_GUESS_TYPES gives by a name's extension; `inlineImage` marks the images
// that also go inline with a Content-ID when inline images are on.
struct GuessedType {
    const char *extension;
    const char *contentType;
    bool inlineImage;
};
constexpr GuessedType kGuessedTypes[] = {
    {"pdf", "application/pdf", false},
    {"png", "image/png", true},
    {"jpg", "image/jpeg", true},
    {"jpeg", "image/jpeg", true},
    {"gif", "image/gif", true},
    {"webp", "image/webp", true},
    {"svg", "image/svg+xml", true},
    {"bmp", "image/bmp", false},
    {"tif", "image/tiff", false},
    {"tiff", "image/tiff", false},
    {"txt", "text/plain", false},
    {"csv", "text/csv", false},
    {"htm", "text/html", false},
    {"html", "text/html", false},
    {"md", "text/markdown", false},
    {"ics", "text/calendar", false},
    {"xml", "application/xml", false},
    {"json", "application/json", false},
    {"rtf", "application/rtf", false},
    {"zip", "application/zip", false},
    {"gz", "application/gzip", false},
    {"tar", "application/x-tar", false},
    {"7z", "application/x-7z-compressed", false},
    {"doc", "application/msword", false},
    {"xls", "application/vnd.ms-excel", false},
    {"ppt", "application/vnd.ms-powerpoint", false},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", false},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", false},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation", false},
    {"odt", "application/vnd.oasis.opendocument.text", false},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet", false},
    {"odp", "application/vnd.oasis.opendocument.presentation", false},
    // A message goes base64 like every attachment, which message/rfc822 may not be
    // (RFC 2046 section 5.2.1): it is sent as an opaque file.
    {"eml", "application/octet-stream", false},
    {"mp3", "audio/mpeg", false},
    {"wav", "audio/wav", false},
    {"mp4", "video/mp4", false},
};

// The guessed type of the extension of the name (`length` characters), or null.
const GuessedType *GuessType(const char *name, int32_t length) {
    const char *dot = nullptr;
    for (const char *p = name; p < name + length; ++p)
        if (*p == '.') dot = p;
    if (dot == nullptr) return nullptr;
    const auto extension = static_cast<int32_t>(name + length - dot - 1);
    for (const GuessedType &type : kGuessedTypes)
        if (StringLength(type.extension) == extension && CompareNoCase(dot + 1, type.extension, extension))
            return &type;
    return nullptr;
}

bool BelongsToPass(const Channel &channel, const AttachmentEntry &entry) {
    if (channel.send->attachPass == 0) return true;
    const bool image = entry.imageType != nullptr;
    return channel.send->attachPass == 1 ? image : !image;
}

// The delimiter of the part that holds the inline images: the outer one, or the related
// part's inside multipart/mixed.
const char *RelatedPrefix(const Channel &channel) {
    return channel.send->relatedInMixed == kHtmlRelatedInMixed ? kRelatedPrefix : "";
}

// The Content-Type of the multipart/related part (RFC 2387 section 3.1), a header line.
int32_t SendRelatedType(Channel &channel) {
    if (HasAltText(channel))
        return SendFormatted(channel,
                             "Content-Type: multipart/related;type=%cmultipart/alternative%c;"
                             "\r\n boundary=%c%s%s%c",
                             kQuoteChar, kQuoteChar, kQuoteChar, RelatedPrefix(channel), gMimeBoundary, kQuoteChar);
    return SendFormatted(channel, "Content-Type: multipart/related; boundary=%c%s%s%c", kQuoteChar,
                         RelatedPrefix(channel), gMimeBoundary, kQuoteChar);
}

}  // namespace

namespace {

// The lines of one header state; each returns 0, or the error exit's code.
int32_t SendNoLine(Channel &, uint32_t) { return 0; }

int32_t SendMailerLine(Channel &channel, uint32_t) { return SendLine(channel, kMailerLine); }

int32_t SendDateLines(Channel &channel, uint32_t) {
    char line[kLineChars + 2];
    FormatDateHeader(line, sizeof line);
    int32_t rc = SendLine(channel, line);
    if (rc >= 0 && channel.options.messageId != 0) rc = SendMessageId(channel);
    return rc;
}

int32_t SendToLine(Channel &channel, uint32_t now) {
    if (gSettings.omitToHeader == 0) {
        int32_t rc = SendAddressField(channel, "To: ", channel.send->toList);
        if (rc < 0) return rc;
    }
    CommandPacing(channel, now);
    return 0;
}

int32_t SendFromLine(Channel &channel, uint32_t) {
    if (channel.options.fromAddress[0] == '\0') return 0;
    return SendAddressField(channel, "From: ", channel.options.fromAddress);
}

int32_t SendReplyToLine(Channel &channel, uint32_t) {
    return SendAddressField(channel, "Reply-To: ", channel.options.replyTo);
}

// The Subject line and after it the application's extra lines.
int32_t SendSubjectLines(Channel &channel, uint32_t) {
    int32_t rc = 0;
    if (HasText(channel.send->subject)) rc = SendSubjectField(channel, channel.send->subject);
    if (rc >= 0 && channel.options.extraHeaders != nullptr) rc = SendExtraLines(channel, channel.options.extraHeaders);
    return rc;
}

int32_t SendCcLine(Channel &channel, uint32_t) { return SendAddressField(channel, "CC: ", channel.send->ccList); }

int32_t SendMimeVersionLine(Channel &channel, uint32_t) { return SendLine(channel, "MIME-Version: 1.0"); }

int32_t SendContentTypeLines(Channel &channel, uint32_t) {
    if (!IsMultipart(channel)) {
        int32_t rc = SendTextType(channel);
        return rc < 0 ? rc : SendTextEncoding(channel);
    }
    if (channel.options.bodyFormat == BodyFormat::kHtml && channel.send->relatedInMixed == kHtmlRelated)
        return SendRelatedType(channel);
    return SendFormatted(channel, "Content-Type: multipart/mixed; boundary=%c%s%c", kQuoteChar, gMimeBoundary,
                         kQuoteChar);
}

// The empty line that ends the header (RFC 5322 section 2.1).
int32_t SendHeaderEnd(Channel &channel, uint32_t) {
    char blank[3] = {'\r', '\n', '\0'};
    return SendRaw(channel, blank, 2);
}

// Whether a header state has a line to send for this message.
bool Always(const Channel &) { return true; }
bool IsHtml(const Channel &channel) { return channel.options.bodyFormat == BodyFormat::kHtml; }
bool HasReplyTo(const Channel &channel) { return channel.options.replyTo[0] != '\0'; }
bool HasSubjectLines(const Channel &channel) {
    return HasText(channel.send->subject) || channel.options.extraHeaders != nullptr;
}
bool HasCc(const Channel &channel) { return channel.send->ccList != nullptr; }
bool DeclaresMime(const Channel &channel) { return IsMultipart(channel) || SinglePartDeclares(channel); }

// The header states in the order their lines go, each entered only when it is present:
// the order is written here and nowhere else. The HTML state sends nothing; it marks an
// HTML message's header.
struct HeaderRow {
    int32_t state;
    bool (*present)(const Channel &channel);
    int32_t (*send)(Channel &channel, uint32_t now);
};
constexpr HeaderRow kHeaderRows[] = {
    {ST_HEADER_HTML, IsHtml, SendNoLine},
    {ST_HEADER_MAILER, Always, SendMailerLine},
    {ST_HEADER_DATE, Always, SendDateLines},
    {ST_HEADER_TO, Always, SendToLine},
    {ST_HEADER_FROM, Always, SendFromLine},
    {ST_HEADER_REPLY_TO, HasReplyTo, SendReplyToLine},
    {ST_HEADER_SUBJECT, HasSubjectLines, SendSubjectLines},
    {ST_HEADER_CC, HasCc, SendCcLine},
    {ST_HEADER_MIME_VERSION, DeclaresMime, SendMimeVersionLine},
    {ST_HEADER_CONTENT_TYPE, DeclaresMime, SendContentTypeLines},
    {ST_HEADER_END, Always, SendHeaderEnd},
};
constexpr int32_t kHeaderRowCount = static_cast<int32_t>(sizeof kHeaderRows / sizeof kHeaderRows[0]);

// The state of the first row from `row` on that is present; after the header, the body's.
int32_t HeaderStateFrom(const Channel &channel, int32_t row) {
    for (; row < kHeaderRowCount; ++row)
        if (kHeaderRows[row].present(channel)) return kHeaderRows[row].state;
    return IsMultipart(channel) ? ST_FIRST_BOUNDARY : ST_TEXT_START;
}

}  // namespace

int32_t FirstHeaderState(const Channel &channel) { return HeaderStateFrom(channel, 0); }

int32_t StHeaderLine(Channel &channel, uint32_t now) {
    int32_t row = 0;
    while (row < kHeaderRowCount && kHeaderRows[row].state != channel.driver.thisState) ++row;
    // Only the state table's header rows run this function.
    assert(row < kHeaderRowCount);
    int32_t rc = kHeaderRows[row].send(channel, now);
    if (rc < 0) return rc;
    SetState(channel, HeaderStateFrom(channel, row + 1));
    return 0;
}

int32_t StFirstBoundary(Channel &channel, uint32_t) {
    int32_t rc = SendFormatted(channel, "--%s", gMimeBoundary);
    if (rc < 0) return rc;
    if (channel.send->relatedInMixed == kHtmlRelatedInMixed) {
        rc = SendRelatedType(channel);
        if (rc >= 0) rc = SendFormatted(channel, "\r\n--%s%s", kRelatedPrefix, gMimeBoundary);
        if (rc < 0) return rc;
    }
    if (!HasAltText(channel)) {
        SetState(channel, ST_TEXT_CONTENT_TYPE);
        return 0;
    }
    rc = SendFormatted(channel, "Content-Type: multipart/alternative; boundary=%c%s%s%c\r\n",
                       kQuoteChar, kAltPrefix, gMimeBoundary, kQuoteChar);
    if (rc < 0) return rc;
    rc = SendFormatted(channel, "--%s%s", kAltPrefix, gMimeBoundary);
    if (rc < 0) return rc;
    SetState(channel, ST_ALT_CONTENT_TYPE);
    return 0;
}

int32_t StAltContentType(Channel &channel, uint32_t) {
    int32_t rc = channel.send->altQuoted != 0
                     ? SendFormatted(channel,
                                     "Content-Type: text/plain; charset=%s\r\n"
                                     "Content-Transfer-Encoding: quoted-printable\r\n",
                                     TextCharsetName(channel, channel.options.altText))
                     : SendLine(channel, "Content-Type: text/plain\r\n");
    if (rc < 0) return rc;
    SetState(channel, ST_ALT_TEXT);
    return 0;
}

int32_t StAltText(Channel &channel, uint32_t) {
    if (channel.send->altQuoted == 0) {
        // Sent as it stands but for its line ends, which become CR LF, and the dot rule;
        // the line end SendText adds makes a final line break of the text whole.
        int32_t rc = SendText(channel, "", channel.options.altText, BreakForm::kLines, -1);
        if (rc < 0) return rc;
    } else {
        int32_t rc = SendQuotedMemoryText(channel, channel.options.altText);
        if (rc < 0) return rc;
    }
    SetState(channel, ST_ALT_END);
    return 0;
}

int32_t StAltEnd(Channel &channel, uint32_t) {
    const char *before = channel.send->altQuoted != 0 ? BeforeDelimiterAfterText(channel, "") : "";
    int32_t rc = SendFormatted(channel, "%s--%s%s", before, kAltPrefix, gMimeBoundary);
    if (rc < 0) return rc;
    SetState(channel, ST_TEXT_CONTENT_TYPE);
    return 0;
}

int32_t StTextContentType(Channel &channel, uint32_t) {
    int32_t rc = SendTextType(channel);
    if (rc < 0) return rc;
    SetState(channel, ST_TEXT_ENCODING);
    return 0;
}

int32_t StTextEncoding(Channel &channel, uint32_t) {
    int32_t rc = SendTextEncoding(channel);
    if (rc < 0) return rc;
    char blank[3] = {'\r', '\n', '\0'};
    rc = SendRaw(channel, blank, 2);
    if (rc < 0) return rc;
    SetState(channel, ST_TEXT_START);
    return 0;
}

int32_t StAttachBoundary(Channel &channel, uint32_t) {
    // After a text attachment only the delimiter's own CR LF (RFC 2046 section 5.1.1):
    // its last line end is the file's.
    const char *before = channel.send->streamExact != 0 ? "\r\n" : "\r\n\r\n";
    if (channel.send->afterText != 0) before = BeforeDelimiterAfterText(channel, before);
    channel.send->afterText = 0;
    int32_t rc = 0;
    if (channel.send->closeRelated != 0) {
        channel.send->closeRelated = 0;
        rc = SendFormatted(channel, "%s--%s%s--", before, kRelatedPrefix, gMimeBoundary);
        if (rc < 0) return rc;
        before = "";
    }
    rc = SendFormatted(channel, "%s--%s%s", before, channel.send->attachPass == 1 ? kRelatedPrefix : "",
                       gMimeBoundary);
    if (rc < 0) return rc;
    SetState(channel, ST_ATTACH_CONTENT_TYPE);
    return 0;
}

int32_t StAttachContentType(Channel &channel, uint32_t) {
    const AttachmentEntry &entry = CurrentAttachment(channel);
    const GuessedType *guessed =
        channel.options.guessTypes != 0 ? GuessType(entry.name, StringLength(entry.name)) : nullptr;
    const char *image = entry.imageType;
    // A text attachment goes quoted-printable whatever the body format: its soft breaks
    // keep long lines and the file's bytes whole, and 8-bit text names the application's
    // charset. A file with a NUL byte in it goes base64, as every other attachment: the
    // line assembler's reader would lose that byte.
    FileLook look{false, false, StartSurvey(0)};
    if (channel.options.textAttachments != 0) look = LookAtFile(entry.path);
    channel.send->streamExact = channel.options.textAttachments != 0 && !look.nul ? 1 : 0;
    int32_t rc;
    if (image != nullptr) {
        ++channel.send->inlineImageCount;
        channel.send->partIsInline = 1;
        rc = SendNameField(channel, "Content-Type: ", image, "name", true);
        if (rc >= 0) rc = SendFormatted(channel, "Content-ID: <message-root.%1d>", channel.send->inlineImageCount);
    } else {
        channel.send->partIsInline = 0;
        if (channel.options.textAttachments != 0)
            rc = channel.send->streamExact != 0 && look.eightBit
                     ? SendFormatted(channel, "Content-Type: text/plain; charset=%s", CharsetLabel(channel, look.survey))
                     : SendLine(channel, "Content-Type: text/plain");
        else if (guessed != nullptr)
            rc = SendNameField(channel, "Content-Type: ", guessed->contentType, "name", true);
        else if (gCustomAttachType.set != 0)
            rc = SendLine(channel, gCustomAttachType.text);
        else
            rc = SendNameField(channel, "Content-Type: ", "application/octet-stream", "name", true);
    }
    if (rc < 0) return rc;
    SetState(channel, ST_ATTACH_ENCODING);
    return 0;
}

int32_t StAttachEncoding(Channel &channel, uint32_t) {
    // streamExact: a text attachment's lines (ST_ATTACH_CONTENT_TYPE).
    const char *line = channel.send->streamExact != 0 ? "Content-Transfer-Encoding: quoted-printable"
                                                     : "Content-Transfer-Encoding: base64";
    int32_t rc = SendLine(channel, line);
    if (rc < 0) return rc;
    SetState(channel, ST_ATTACH_DISPOSITION);
    return 0;
}

int32_t StAttachDisposition(Channel &channel, uint32_t now) {
    const char *disposition = channel.send->partIsInline != 0 || channel.options.textAttachments != 0
                                  ? "inline"
                                  : "attachment";
    int32_t rc = SendNameField(channel, "Content-Disposition: ", disposition, "filename", false);
    if (rc < 0) return rc;
    char blank[3] = {'\r', '\n', '\0'};
    rc = SendRaw(channel, blank, 2);
    if (rc < 0) return rc;
    WakeAt(channel, now);
    SetState(channel, ST_ATTACH_OPEN);
    return 0;
}

namespace {

// The final "." behind `end` (RFC 5321 section 4.1.1.4), and the wait for the verdict.
int32_t EndData(Channel &channel, uint32_t now, const char *end) {
    int32_t rc = SendLine(channel, end);
    if (rc < 0) return rc;
    // The message has been held since DATA was accepted; it leaves now, all of it.
    return AwaitReply(channel, now, wlHoldOutput(channel.conn.socketIndex, 0), ZEM_WRITE_ERROR, Pace::kCommand,
                      ST_VERDICT);
}

}  // namespace

int32_t StMessageEnd(Channel &channel, uint32_t now) {
    // Nothing may wait unread before the final ".": a reply that came during the message
    // (a stale one after the go-ahead) could be read as its verdict (RFC 2920 section
    // 3.1). The "." is then never sent, so the message is not delivered.
    if (int32_t stale = CommandInStep(channel); stale < 0) return stale;
    // Every line sent has its CR LF: a prepared message, or a text sent as it came, ends
    // with the "." alone.
    if (channel.send->prepared != 0) return EndData(channel, now, ".");
    if (!IsMultipart(channel)) return EndData(channel, now, channel.options.exactText != 0 ? "." : "\r\n.");
    const char *before = channel.send->streamExact != 0 ? "\r\n" : "";
    if (channel.send->afterText != 0) before = BeforeDelimiterAfterText(channel, before);
    channel.send->afterText = 0;
    int32_t rc = SendFormatted(channel, "%s--%s--\r\n", before, gMimeBoundary);
    if (rc < 0) return rc;
    return EndData(channel, now, "\r\n.");
}

// Only a 2xx reply accepts the message: a temporary refusal is no acceptance, and a
// server that closes or stays silent after the final "." may not have taken it.
int32_t StVerdict(Channel &channel, uint32_t) {
    if (channel.conn.replyCode == 0) {
        bool late = channel.driver.deadline != 0 && TickBefore(channel.driver.deadline, TickCount());
        return ErrorExit(channel, 0, late ? ZEM_TIMED_OUT : ZEM_LINK_CLOSED);
    }
    if (channel.conn.replyCode < 200 || channel.conn.replyCode > 299)
        return ErrorExit(channel, 0, ZEM_SMTP_ERROR);
    SetState(channel, ST_FINISHED);
    return 0;
}


bool HasAltText(const Channel &channel) {
    return channel.options.altText != nullptr && channel.options.bodyFormat != BodyFormat::kPlain;
}

const char *BeforeDelimiterAfterText(const Channel &channel, const char *usual) {
    if (channel.options.exactText == 0) return usual;
    return channel.send->lineEndTaken != 0 ? "\r\n" : "";
}

int32_t EndOfText(Channel &channel) {
    channel.send->afterText = 1;
    if (HasAltText(channel)) {
        channel.send->afterText = 0;
        int32_t rc = SendFormatted(channel, "%s--%s%s--\r\n", BeforeDelimiterAfterText(channel, ""), kAltPrefix,
                                   gMimeBoundary);
        if (rc < 0) return rc;
    }
    channel.send->attachPass = channel.send->relatedInMixed == kHtmlRelatedInMixed ? 1 : 0;
    SetState(channel, channel.send->attachCount > 0 ? NextAttachmentState(channel, 0) : ST_MESSAGE_END);
    return 0;
}

const char *InlineImageType(const Channel &channel, const char *name, int32_t length) {
    if (channel.options.inlineImages == 0) return nullptr;
    // The four names of old keep their types as they were written; every other image the
    // extension names goes inline too.
    const char *named = channel.options.guessTypes == 0 ? ImageContentType(name, length) : nullptr;
    if (named != nullptr) return named;
    const GuessedType *guessed = channel.options.guessTypes != 0 ? GuessType(name, length) : nullptr;
    if (guessed != nullptr) return guessed->inlineImage ? guessed->contentType : nullptr;
    return ImageTypeOfName(name, length);
}

bool SelectAttachment(Channel &channel, int32_t from) {
    for (int32_t index = from; index < channel.send->attachCount; ++index) {
        if (BelongsToPass(channel, channel.send->attachments[index])) {
            channel.send->attachIndex = index;
            return true;
        }
    }
    return false;
}

int32_t NextAttachmentState(Channel &channel, int32_t from) {
    if (SelectAttachment(channel, from)) return ST_ATTACH_BOUNDARY;
    if (channel.send->attachPass != 1) return ST_MESSAGE_END;
    channel.send->attachPass = 2;
    channel.send->closeRelated = 1;
    return SelectAttachment(channel, 0) ? ST_ATTACH_BOUNDARY : ST_MESSAGE_END;
}

}  // namespace zem
