// Header fields folded at their blanks and kept 7-bit (RFC 5322 section 2.2.3, RFC 2047).
#include "smtp/header_fields.h"

#include <memory>
#include <new>

#include "codec/strings.h"
#include "engine/channel.h"
#include "smtp/writer.h"
#include "zem.h"

namespace zem {

namespace {

bool IsBlank(char ch) { return ch == ' ' || ch == '\t'; }
bool IsBreak(char ch) { return ch == '\r' || ch == '\n'; }

bool OnlyBlanks(const char *text) {
    while (IsBlank(*text)) ++text;
    return *text == '\0';
}

// The longest run of characters without a blank or a line break.
int32_t LongestRun(const char *text) {
    int32_t longest = 0;
    int32_t run = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        run = IsBlank(*p) || IsBreak(*p) ? 0 : run + 1;
        if (run > longest) longest = run;
    }
    return longest;
}

// A byte that may not stand in a header: line breaks are folds, not such bytes.
bool NeedsWords(const char *text) {
    for (const char *p = text; *p != '\0'; ++p)
        if (!IsBreak(*p) && NeedsEncoding(p, 1)) return true;
    return false;
}

// Room for the encoded words of `length` bytes: each byte at most "=XX", and every word
// of at least 19 of them 18 characters of charset, markers and the blank between words.
int32_t EncodedRoom(int32_t length) { return 4 * length + 128; }

// A buffer the header writer owns for one field; null when there is no memory for it.
std::unique_ptr<char[]> FieldBuffer(int32_t room) { return std::unique_ptr<char[]>(new (std::nothrow) char[room]); }

// The length of the line that starts at `text`, up to its CR, LF or NUL.
int32_t LineLength(const char *text) {
    int32_t length = 0;
    while (text[length] != '\0' && !IsBreak(text[length])) ++length;
    return length;
}

// Where the value of a field line begins: after the name, its colon and the blanks after
// it; 0 for a line that begins with a blank (it continues a field), has no colon, or
// begins with '.' (only a line sent without a lead gets its dot doubled, RFC 5321 4.5.2).
int32_t ValueStart(const char *line, int32_t length) {
    if (length == 0 || IsBlank(line[0]) || line[0] == '.') return 0;
    int32_t colon = 0;
    while (colon < length && line[colon] != ':') ++colon;
    if (colon == length) return 0;
    int32_t start = colon + 1;
    while (start < length && IsBlank(line[start])) ++start;
    return start;
}

// One line longer than a line may be: its name as the lead, its value folded as text.
int32_t SendLongLine(Channel &channel, const char *line, int32_t length) {
    std::unique_ptr<char[]> copy = FieldBuffer(length + 2);
    if (copy == nullptr) return ErrorExit(channel, 0, ZEM_NO_MEMORY);
    // The name and the value each end with a NUL of their own in the one buffer.
    const int32_t start = ValueStart(line, length);
    char *name = copy.get();
    char *value = name + start + 1;
    CopyCount(name, line, start);
    CopyCount(value, line + start, length - start);
    return SendFoldedField(channel, name, value, FoldStyle::kText);
}

}  // namespace

HeaderCharset TextCharset(const Channel &channel) {
    return channel.options.utf8Words != 0 ? HeaderCharset::kUtf8 : HeaderCharset::kLatin1;
}

int32_t SendFoldedField(Channel &channel, const char *name, const char *value, FoldStyle style) {
    const char *text = value != nullptr ? value : "";
    const char *lead = name;
    int32_t column = StringLength(name);
    for (;;) {
        const FoldPoint fold = NextFold(text, column, style, gSettings.recipientSeparator);
        // One line: its lead ("", a blank, or the field name) and the piece that stays on it.
        int32_t rc = SendText(channel, lead, text, BreakForm::kFold, column + fold.length);
        if (rc < 0) return rc;
        text += fold.length;
        bool broke = false;
        while (IsBreak(*text)) {
            ++text;
            broke = true;
        }
        if (OnlyBlanks(text)) return 0;
        // A continuation line begins with a blank: the one the fold kept, else its own.
        lead = (broke ? !IsBlank(*text) : fold.insertBlank) ? " " : "";
        column = StringLength(lead);
    }
}

int32_t SendSubjectField(Channel &channel, const char *subject) {
    constexpr const char *kName = "Subject: ";
    const int32_t length = StringLength(subject);
    const int32_t nameChars = StringLength(kName);
    if (!NeedsWords(subject) && LongestRun(subject) + nameChars <= kMaxLineOctets)
        return SendFoldedField(channel, kName, subject, FoldStyle::kText);
    // The line breaks of the text are folds, which readers take as blanks; encoded, they
    // would come back as control characters.
    std::unique_ptr<char[]> plain = FieldBuffer(length + 1);
    std::unique_ptr<char[]> words = FieldBuffer(EncodedRoom(length));
    if (plain == nullptr || words == nullptr) return ErrorExit(channel, 0, ZEM_NO_MEMORY);
    int32_t plainChars = 0;
    for (int32_t i = 0; i < length; ++i) {
        if (!IsBreak(subject[i])) {
            plain[plainChars++] = subject[i];
        } else if (plainChars > 0 && plain[plainChars - 1] != ' ') {
            plain[plainChars++] = ' ';
        }
    }
    plain[plainChars] = '\0';
    if (EncodeWords(plain.get(), plainChars, TextCharset(channel), nameChars, words.get(),
                    EncodedRoom(length)) < 0)
        return ErrorExit(channel, 0, ZEM_NO_MEMORY);
    return SendFoldedField(channel, kName, words.get(), FoldStyle::kText);
}

int32_t SendAddressField(Channel &channel, const char *name, const char *list) {
    const int32_t length = StringLength(list);
    if (!NeedsEncoding(list, length) && length <= kLongestPlainName)
        return SendFoldedField(channel, name, list, FoldStyle::kAddresses);
    const int32_t room = EncodedRoom(length);
    std::unique_ptr<char[]> encoded = FieldBuffer(room);
    if (encoded == nullptr) return ErrorExit(channel, 0, ZEM_NO_MEMORY);
    if (EncodeDisplayNames(list, gSettings.recipientSeparator, TextCharset(channel), StringLength(name),
                           encoded.get(), room) < 0)
        return ErrorExit(channel, 0, ZEM_NO_MEMORY);
    return SendFoldedField(channel, name, encoded.get(), FoldStyle::kAddresses);
}

int32_t SendExtraLines(Channel &channel, const char *lines) {
    for (const char *line = lines; *line != '\0';) {
        const int32_t length = LineLength(line);
        int32_t rc = 0;
        int32_t blanks = 0;
        while (blanks < length && IsBlank(line[blanks])) ++blanks;
        if (blanks == length) {
            // Nothing but blanks: such a line would end the header for some readers.
        } else if (length <= kMaxLineOctets) {
            rc = SendText(channel, "", line, BreakForm::kLines, length);
        } else {
            rc = SendLongLine(channel, line, length);
        }
        if (rc < 0) return rc;
        line += length;
        if (*line == '\r' && line[1] == '\n') ++line;
        if (*line != '\0') ++line;
    }
    return 0;
}

}  // namespace zem
