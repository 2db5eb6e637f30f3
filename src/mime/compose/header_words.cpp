// RFC 2047 encoded words and RFC 2231 extended parameters for the header of an outgoing
// message, so that every header byte is 7-bit (RFC 5322 section 2.2).
#include "mime/compose/header_words.h"

#include <cstring>
#include <memory>
#include <new>

#include "codec/base64.h"
#include "codec/strings.h"
#include "mime/compose/address.h"
#include "mime/compose/text_survey.h"
#include "platform/platform.h"

namespace zem {

namespace {

// How the bytes of a text are labelled and cut: with HeaderCharset::kUtf8 a text that is no
// valid UTF-8 is taken as Latin-1 bytes (text_survey.h), and then each byte is a character.
struct TextCharset {
    const char *name;
    bool utf8;  // a UTF-8 sequence is one character, never cut
};

TextCharset CharsetOf(const char *text, int32_t length, HeaderCharset charset) {
    if (charset != HeaderCharset::kUtf8) return {"iso-8859-1", false};
    TextSurvey survey = StartSurvey(0);
    SurveyBytes(survey, text, length);
    const char *name = Utf8ModeCharset(survey);
    return {name, std::strcmp(name, "utf-8") == 0};
}

// A UTF-8 continuation byte: never the first byte of a word or a section.
bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The bytes of the character at `text`: a whole UTF-8 sequence, else one byte.
int32_t CharacterWidth(const char *text, int32_t available, const TextCharset &charset) {
    int32_t width = 1;
    if (!charset.utf8 || static_cast<unsigned char>(text[0]) < 0xC0) return width;
    while (width < available && IsContinuation(static_cast<unsigned char>(text[width]))) ++width;
    return width;
}

// RFC 2047 section 4.2 "Q", with only the characters section 5(3) allows in a phrase as
// they are, so a word serves in a Subject and in a display name alike: a blank is '_',
// everything else "=XX".
bool IsQLiteral(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
           byte == '!' || byte == '*' || byte == '+' || byte == '-' || byte == '/';
}

int32_t QChars(unsigned char byte) { return IsQLiteral(byte) || byte == ' ' ? 1 : 3; }

int32_t QPiece(unsigned char byte, char *piece) {
    if (byte == ' ') return FormatLine(piece, 4, "_");
    if (IsQLiteral(byte)) return FormatLine(piece, 4, "%c", byte);
    return FormatLine(piece, 4, "=%02X", byte);
}

// RFC 2231 section 7 attribute-char: printable ASCII other than blank, '*', ''', '%' and
// the RFC 2045 tspecials; every other byte is sent as %XX.
bool IsAttributeChar(unsigned char byte) {
    if (byte <= ' ' || byte > '~') return false;
    return std::strchr("*'%()<>@,;:\\\"/[]?=", byte) == nullptr;
}

// Appends `text` at out[*used], keeping room for the NUL: false when it does not fit.
bool Append(char *out, int32_t room, int32_t *used, const char *text, int32_t length) {
    if (*used + length >= room) return false;
    std::memcpy(out + *used, text, static_cast<size_t>(length));
    *used += length;
    out[*used] = '\0';
    return true;
}

bool AppendText(char *out, int32_t room, int32_t *used, const char *text) {
    return Append(out, room, used, text, StringLength(text));
}

// The value as a quoted string (RFC 2045 section 5.1, RFC 5322 section 3.2.4).
int32_t QuotedParameter(const char *name, const char *value, char *out, int32_t room) {
    int32_t used = 0;
    out[0] = '\0';
    if (!AppendText(out, room, &used, name) || !AppendText(out, room, &used, "=\"")) return -1;
    for (const char *p = value; *p != '\0'; ++p) {
        if ((*p == '"' || *p == '\\') && !Append(out, room, &used, "\\", 1)) return -1;
        if (!Append(out, room, &used, p, 1)) return -1;
    }
    return Append(out, room, &used, "\"", 1) ? used : -1;
}

// The display name between `begin` and `end` without its blanks around it, its quotes
// and their backslashes (RFC 5322 section 3.2.4), into `name`: its length.
int32_t UnquotedName(const char *begin, const char *end, char *name) {
    while (begin < end && (*begin == ' ' || *begin == '\t')) ++begin;
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t')) --end;
    int32_t length = 0;
    for (const char *p = begin; p < end; ++p) {
        if (*p == '"') continue;
        if (*p == '\\' && p + 1 < end) ++p;
        name[length++] = *p;
    }
    name[length] = '\0';
    return length;
}

}  // namespace

int32_t EncodeDisplayNames(const char *list, char separator, HeaderCharset charset, int32_t firstColumn,
                           char *out, int32_t room) {
    if (out == nullptr || room <= 0 || list == nullptr) return -1;
    out[0] = '\0';
    int32_t used = 0;
    for (const char *entry = list;;) {
        const AddressEntry found = NextAddressEntry(entry, separator);
        const char *angle = found.open;
        const char *end = found.end;
        const auto nameBytes = static_cast<int32_t>((angle != nullptr ? angle : entry) - entry);
        if (angle != nullptr && (NeedsEncoding(entry, nameBytes) || nameBytes > kLongestPlainName)) {
            // Blanks before the name stay: they may be the blank after the separator.
            const char *name = entry;
            while (*name == ' ' || *name == '\t') ++name;
            if (!Append(out, room, &used, entry, static_cast<int32_t>(name - entry))) return -1;
            std::unique_ptr<char[]> plain(new (std::nothrow) char[nameBytes + 1]);
            if (plain == nullptr) return -1;
            const int32_t length = UnquotedName(name, angle, plain.get());
            // Only the first entry's column is known: a later name's first word fits a line
            // of its own, to which the fold moves it.
            const int32_t column = entry == list ? firstColumn + static_cast<int32_t>(name - list) : 0;
            const int32_t words = EncodeWords(plain.get(), length, charset, column, out + used, room - used);
            if (words < 0) return -1;
            used += words;
            if (!Append(out, room, &used, " ", 1)) return -1;
            entry = angle;
        }
        if (!Append(out, room, &used, entry, static_cast<int32_t>(end - entry))) return -1;
        if (*end == '\0') return used;
        if (!Append(out, room, &used, end, 1)) return -1;
        entry = end + 1;
    }
}

bool NeedsEncoding(const char *text, int32_t length) {
    for (int32_t i = 0; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte > '~' || (byte < ' ' && byte != '\t')) return true;
    }
    return false;
}

namespace {

// The characters of `count` bytes from `text` in an encoded word's text.
int32_t EncodedChars(const char *text, int32_t count, bool base64) {
    if (base64) return (count + 2) / 3 * 4;
    int32_t chars = 0;
    for (int32_t i = 0; i < count; ++i) chars += QChars(static_cast<unsigned char>(text[i]));
    return chars;
}

// The bytes of `text` (`length` of them, from `start`) that the next word holds in
// `room` characters: whole characters, as many as fit (one at least); when the text goes
// on after them, ended at the last blank among them (after it, or before it) where there
// is one, so that a word of the text stays in one encoded word (readers that keep the
// blank between two encoded words, against RFC 2047 section 6.2, then show no seam
// inside a word). A B word that the text goes on after holds whole groups of three bytes:
// GMime joins the base64 of adjacent words, and padding inside would end its decoding.
// -1 when a B word can end at no such place.
int32_t WordBytes(const char *text, int32_t start, int32_t length, int32_t room, const TextCharset &charset,
                  bool base64) {
    int32_t end = start;
    int32_t atBlank = -1;
    int32_t aligned = -1;  // the last end that leaves no padding
    int32_t alignedAtBlank = -1;
    while (end < length) {
        const int32_t width = CharacterWidth(text + end, length - end, charset);
        if (end > start && EncodedChars(text + start, end + width - start, base64) > room) break;
        end += width;
        // A seam just after a blank or just before one keeps the words of the text whole.
        const bool blank = (text[end - 1] == ' ' && end - 1 > start) || (end < length && text[end] == ' ');
        if (blank) atBlank = end;
        if ((end - start) % 3 == 0) {
            aligned = end;
            if (blank) alignedAtBlank = end;
        }
    }
    if (end == length) return end - start;
    if (!base64) return (atBlank > start ? atBlank : end) - start;
    if (alignedAtBlank > start) return alignedAtBlank - start;
    return aligned > start ? aligned - start : -1;
}

// Appends one encoded word of `count` bytes of `text`.
bool AppendWord(char *out, int32_t room, int32_t *used, const char *text, int32_t count, const char *charset,
                bool base64) {
    if (!AppendText(out, room, used, "=?") || !AppendText(out, room, used, charset) ||
        !AppendText(out, room, used, base64 ? "?B?" : "?Q?"))
        return false;
    if (base64) {
        const int32_t chars = EncodedChars(text, count, true);
        if (*used + chars >= room) return false;
        for (int32_t i = 0; i < count; i += 3) {
            unsigned char group[3] = {0, 0, 0};
            const int32_t take = count - i < 3 ? count - i : 3;
            std::memcpy(group, text + i, static_cast<size_t>(take));
            char four[4];
            Base64EncodeGroup(group, four);
            // A group of fewer than three bytes is padded (RFC 2045 section 6.8).
            for (int32_t k = take + 1; k < 4; ++k) four[k] = '=';
            std::memcpy(out + *used, four, 4);
            *used += 4;
        }
        out[*used] = '\0';
    } else {
        for (int32_t i = 0; i < count; ++i) {
            char piece[4];
            const int32_t chars = QPiece(static_cast<unsigned char>(text[i]), piece);
            if (!Append(out, room, used, piece, chars)) return false;
        }
    }
    return AppendText(out, room, used, "?=");
}

}  // namespace

int32_t EncodeWords(const char *text, int32_t length, HeaderCharset charset, int32_t firstColumn,
                    char *out, int32_t room) {
    if (out == nullptr || room <= 0) return -1;
    out[0] = '\0';
    const TextCharset label = CharsetOf(text, length, charset);
    // B where it is the shorter (as Python's email and Thunderbird choose): a text of
    // many multi-byte characters; Q keeps a text of mostly ASCII readable.
    bool base64 = label.utf8 && EncodedChars(text, length, true) < EncodedChars(text, length, false);
    // "=?" charset "?Q?" ... "?=" around the encoded characters.
    const int32_t overhead = 2 + StringLength(label.name) + 3 + 2;
    // The first word shares its line with what stands before it; every later one fits a
    // continuation line after its blank.
    int32_t limit = kEncodedLineChars - (firstColumn > 0 ? firstColumn : 0);
    if (limit > kEncodedWordChars) limit = kEncodedWordChars;
    const int32_t firstLimit = limit;
    int32_t used = 0;
    for (int32_t done = 0; done < length;) {
        const int32_t count = WordBytes(text, done, length, limit - overhead, label, base64);
        if (count < 0) {
            // No place for a B word to end without padding: the text goes as Q words.
            base64 = false;
            used = done = 0;
            out[0] = '\0';
            limit = firstLimit;
            continue;
        }
        if (done > 0 && !AppendText(out, room, &used, " ")) return -1;
        if (!AppendWord(out, room, &used, text + done, count, label.name, base64)) return -1;
        done += count;
        limit = kEncodedWordChars;
    }
    return used;
}

int32_t FormatParameter(const char *name, const char *value, HeaderCharset charset, char *out,
                        int32_t room, LongValue longValue) {
    if (out == nullptr || room <= 0 || name == nullptr || value == nullptr) return -1;
    const int32_t length = StringLength(value);
    const bool fits = longValue == LongValue::kQuoted || length <= kParameterSectionChars;
    if (!NeedsEncoding(value, length) && fits) return QuotedParameter(name, value, out, room);
    const TextCharset label = CharsetOf(value, length, charset);
    int32_t used = 0;
    out[0] = '\0';
    int32_t section = 0;
    for (int32_t done = 0; done < length; ++section) {
        // Each section begins at a character, never inside a UTF-8 sequence, and holds
        // at most kParameterSectionChars characters after its name.
        char head[64];
        const int32_t headChars =
            FormatLine(head, sizeof head, "%s%s*%d*=%s%s", section > 0 ? "; " : "", name, section,
                       section == 0 ? label.name : "", section == 0 ? "''" : "");
        if (!Append(out, room, &used, head, headChars)) return -1;
        int32_t chars = 0;
        while (done < length) {
            // The whole character (a UTF-8 sequence) goes into this section or the next.
            const int32_t width = CharacterWidth(value + done, length - done, label);
            int32_t needed = 0;
            for (int32_t i = 0; i < width; ++i) {
                needed += IsAttributeChar(static_cast<unsigned char>(value[done + i])) ? 1 : 3;
            }
            if (chars > 0 && chars + needed > kParameterSectionChars) break;
            for (int32_t i = 0; i < width; ++i) {
                const auto b = static_cast<unsigned char>(value[done + i]);
                char piece[4];
                const int32_t pieceChars = IsAttributeChar(b) ? FormatLine(piece, sizeof piece, "%c", b)
                                                              : FormatLine(piece, sizeof piece, "%%%02X", b);
                if (!Append(out, room, &used, piece, pieceChars)) return -1;
            }
            chars += needed;
            done += width;
        }
    }
    return used;
}

}  // namespace zem
