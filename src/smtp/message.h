// The outgoing message inside the compose subsystem: the text reader and line assembler,
// and the states that the header writer and the streaming hand over to each other.
#pragma once

#include <cstdint>

#include "mime/compose/text_survey.h"
#include "smtp/state_numbers.h"

namespace zem {

struct Channel;

// The most characters AssembleLine puts into a line before its dot and soft break: a
// line of an HTML text (BodyFormat::kHtml) that is longer goes out in pieces of this
// size, each with its own CR LF, so that the line buffer never overflows.
constexpr int32_t kAssembledChars = 2040;

// The next byte of the message source (textCursor or fileHandle) as 1..255, or 0 when it
// is exhausted; with reset set, empties the reader and returns 0.
int32_t GetMsgChar(Channel &channel, int32_t reset);
// Moves the unread bytes of the text reader's block to its start and fills the rest from
// the source (textCursor in memory, else fileHandle), marking readEof when nothing came:
// the bytes got (0 at the end or when the file cannot be read any more).
int32_t FillTextBlock(Channel &channel);
// The next protocol line, without its line end, into `line` (kLineChars + 2 bytes): its
// length, or -1 when the source was exhausted before any character.
int32_t AssembleLine(Channel &channel, char *line);
// Moves the `length` characters of `line` one place right behind a new '.'.
void DotStuffLine(char *line, int32_t length);

// The text part's lines are quoted-printable (BodyFormat kQuoted, kEnriched, kLatin1 and kCustom).
bool UsesQuotedPrintable(const Channel &channel);

// How the message text goes out (SendJob::textForm).
constexpr uint8_t kFormPlain = 0;   // 7-bit lines as the body format makes them
constexpr uint8_t kFormQuoted = 1;  // quoted-printable
constexpr uint8_t kForm8Bit = 2;    // 8-bit lines (ZEM_PASS_8BIT), Content-Transfer-Encoding 8bit

// Looks at the message text and the alternate text before the envelope and chooses how
// each goes out (textForm, textFlowed, altQuoted). 0, or the error exit's code when the
// text file cannot be read.
int32_t PlanMessage(Channel &channel);
// A lower bound of the message's size in bytes: its text and its attachments as they
// are encoded, without the header and the frames.
int64_t MessageSizeAtLeast(Channel &channel);
// The message carries 8-bit data, which needs the server's 8BITMIME (RFC 6152).
bool CarriesEightBit(const Channel &channel);
// The charset label of a surveyed text: "iso-8859-1", or with ZEM_UTF8 "utf-8" for a
// valid UTF-8 text and a Latin-1 label for any other (mime/compose/text_survey.h).
const char *CharsetLabel(const Channel &channel, const TextSurvey &survey);
// The charset label of `text`, a memory text or the "@path" of a text file (the message
// text, the alternate text), looked at whole when the texts are UTF-8.
const char *TextCharsetName(const Channel &channel, const char *text);
// Notes what zemErrorText adds to the failure's text (a path, two sizes).
void NoteErrorDetail(Channel &channel, const char *detail);
// An alternate text goes out with this message.
bool HasAltText(const Channel &channel);

// What goes before the delimiter that follows a text (the message text or the alternate
// one) whose lines are all sent: with ZEM_PROFILE the CR LF of the text's last line is the
// delimiter's own (RFC 2046 section 5.1.1), so a text that ended in a line break gets one
// more and any other nothing; without it `usual`.
const char *BeforeDelimiterAfterText(const Channel &channel, const char *usual);

// The end of the message text: closes the alternative part when there is one and names
// the next state (260 or 251). 0, or the error exit's code.
int32_t EndOfText(Channel &channel);

// How an HTML message and its attachments are nested (SendJob::relatedInMixed).
constexpr uint8_t kHtmlRelated = 0;         // multipart/related: the HTML and every attachment
constexpr uint8_t kHtmlRelatedInMixed = 1;  // mixed[related[HTML, inline images], others]
constexpr uint8_t kHtmlMixed = 2;           // mixed[HTML, attachments]: no inline images

// The image type of an attachment whose announced name (`length` characters) makes it an
// inline image, or null.
const char *InlineImageType(const Channel &channel, const char *name, int32_t length);
// The first attachment entry from index `from` on that the current pass sends, made the
// current one (attachIndex); false when there is none.
bool SelectAttachment(Channel &channel, int32_t from);
// After an attachment: the next one of the pass (ST_ATTACH_BOUNDARY), the first of the
// second pass once the inline images are sent, or ST_MESSAGE_END.
int32_t NextAttachmentState(Channel &channel, int32_t from);

// Sends a memory text (the alternate text) as quoted-printable lines through the line
// assembler, then gives the reader back to the message text. 0, or the error exit's code.
int32_t SendQuotedMemoryText(Channel &channel, const char *text);

// Streaming states, 238-267.
int32_t StTextStart(Channel &channel, uint32_t now);
int32_t StTextMemory(Channel &channel, uint32_t now);
int32_t StTextMemoryLine(Channel &channel, uint32_t now);
int32_t StTextFileOpen(Channel &channel, uint32_t now);
int32_t StTextFileLine(Channel &channel, uint32_t now);
int32_t StAttachOpen(Channel &channel, uint32_t now);
int32_t StAttachBase64Line(Channel &channel, uint32_t now);
int32_t StAttachTextLine(Channel &channel, uint32_t now);

}  // namespace zem
