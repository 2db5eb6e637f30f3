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
    if (!NeedsEncoding(list, length)) return SendFoldedField(channel, name, list, FoldStyle::kAddresses);
    const int32_t room = EncodedRoom(length);
    std::unique_ptr<char[]> encoded = FieldBuffer(room);
    if (encoded == nullptr) return ErrorExit(channel, 0, ZEM_NO_MEMORY);
    if (EncodeDisplayNames(list, gSettings.recipientSeparator, TextCharset(channel), encoded.get(), room) < 0)
        return ErrorExit(channel, 0, ZEM_NO_MEMORY);
    return SendFoldedField(channel, name, encoded.get(), FoldStyle::kAddresses);
}

}  // namespace zem
