// Choosing how the message text and the alternate text go out before the envelope is
// sent: 7-bit, quoted-printable (RFC 2045 section 6.7) or 8-bit (RFC 6152), and whether the
// wrapped plain text is labelled format=flowed (RFC 3676).
#include "codec/strings.h"
#include "engine/channel.h"
#include "smtp/send_job.h"
#include "mime/compose/text_survey.h"
#include "platform/platform.h"
#include "smtp/files.h"
#include "smtp/message.h"
#include "zem.h"

namespace zem {

namespace {

// Surveys a text: a memory text, or the file of an "@path" text, read through `block`
// (`size` bytes). False when the file cannot be read.
bool SurveyText(const char *text, TextSurvey &survey, char *block, int32_t size) {
    if (text[0] != '@') {
        SurveyBytes(survey, text, StringLength(text));
        return true;
    }
    const int32_t handle = FileOpenRead(text + 1);
    if (handle <= 0) return false;
    int32_t got = 0;
    while ((got = FileRead(handle, block, size)) > 0) SurveyBytes(survey, block, got);
    FileClose(handle);
    return got == 0;
}

// Surveys the message text through the text reader's block (which is reset before the
// text is sent).
bool SurveyMessageText(Channel &channel, TextSurvey &survey) {
    return SurveyText(channel.send->textCursor, survey, channel.send->readBuffer, kLineChars);
}

// The block a charset label's look at a text file reads through.
constexpr int32_t kLabelBlockBytes = 4096;

constexpr int64_t kBase64LineBytes = 57;
constexpr int64_t kBase64LineChars = 78;

// The column from which the plain wrapping breaks a line at a blank; a maximum line
// length below 18 leaves the setting at 0 or below, and then every blank breaks.
int32_t SurveyWrapColumn() { return gSettings.wrapColumn > 0 ? gSettings.wrapColumn : 1; }

}  // namespace

int32_t PlanMessage(Channel &channel) {
    const BodyFormat format = channel.options.bodyFormat;
    const bool utf8 = channel.options.utf8Words != 0;
    channel.send->textForm = kFormPlain;
    channel.send->textFlowed = 0;
    channel.send->altQuoted = 0;
    channel.send->errorDetail[0] = '\0';
    // HTML with other attachments than inline images goes in multipart/mixed, with a
    // multipart/related part for the HTML and its images when there are any (RFC 2387).
    channel.send->relatedInMixed = kHtmlRelated;
    if (format == BodyFormat::kHtml && channel.send->attachCount > 0) {
        channel.send->attachPass = 2;
        const bool others = SelectAttachment(channel, 0);
        channel.send->attachPass = 1;
        const bool images = SelectAttachment(channel, 0);
        if (others) channel.send->relatedInMixed = images ? kHtmlRelatedInMixed : kHtmlMixed;
    }
    channel.send->attachIndex = 0;
    channel.send->attachPass = 0;
    channel.send->closeRelated = 0;
    if (UsesQuotedPrintable(channel)) {
        channel.send->textForm = kFormQuoted;
    } else {
        // Every format but HTML that is not sent quoted-printable is wrapped as plain
        // lines by the line assembler.
        const bool plain = format != BodyFormat::kHtml;
        TextSurvey survey = StartSurvey(plain ? SurveyWrapColumn() : 0);
        if (!SurveyMessageText(channel, survey)) {
            NoteErrorDetail(channel, channel.send->textCursor + 1);
            return ErrorExit(channel, 0, ZEM_CANNOT_OPEN_FILE);
        }
        // HTML with an 8-bit byte, a UTF-8 text with one, a line that no wrapping brings
        // within 998 characters, and a wrapped text that a flowed reader would not read
        // as it is go quoted-printable; 8-bit bytes that are passed on as they are go as
        // 8bit; a wrapped plain text is flowed.
        const bool unflowable = plain && survey.wraps && survey.blankAtFlowEdge;
        if (survey.longLine || unflowable || (survey.has8Bit && (utf8 || format == BodyFormat::kHtml))) {
            channel.send->textForm = kFormQuoted;
        } else if (survey.has8Bit && gSettings.pass8Bit != 0) {
            channel.send->textForm = kForm8Bit;
        }
        channel.send->textFlowed = channel.send->textForm != kFormQuoted && plain && survey.wraps ? 1 : 0;
    }
    if (HasAltText(channel)) {
        TextSurvey survey = StartSurvey(0);
        SurveyBytes(survey, channel.options.altText, StringLength(channel.options.altText));
        channel.send->altQuoted = survey.longLine || survey.has8Bit || survey.hasControl ? 1 : 0;
    }
    return 0;
}

int64_t MessageSizeAtLeast(Channel &channel) {
    const char *text = channel.send->textCursor;
    int64_t size = text[0] == '@' ? RegularFileSize(text + 1) : StringLength(text);
    if (size < 0) size = 0;
    int64_t files = 0;
    if (CheckAttachments(channel, &files) < 0) files = 0;
    // A base64 line of 76 characters and CR LF carries 57 bytes; a text attachment is
    // at least as long as its file.
    size += channel.options.textAttachments != 0 ? files : (files + kBase64LineBytes - 1) / kBase64LineBytes * kBase64LineChars;
    return size;
}

bool CarriesEightBit(const Channel &channel) { return channel.send->textForm == kForm8Bit; }

const char *CharsetLabel(const Channel &channel, const TextSurvey &survey) {
    return channel.options.utf8Words != 0 ? Utf8ModeCharset(survey) : "iso-8859-1";
}

const char *TextCharsetName(const Channel &channel, const char *text) {
    // A text that cannot be read fails when it is sent; its label does not matter.
    TextSurvey survey = StartSurvey(0);
    if (channel.options.utf8Words != 0) {
        char block[kLabelBlockBytes];
        SurveyText(text != nullptr ? text : "", survey, block, kLabelBlockBytes);
    }
    return CharsetLabel(channel, survey);
}

void NoteErrorDetail(Channel &channel, const char *detail) {
    CopyString(channel.send->errorDetail, detail, kPathChars);
}

}  // namespace zem
