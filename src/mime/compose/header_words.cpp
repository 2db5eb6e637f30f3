// RFC 2047 encoded words and RFC 2231 extended parameters for the header of an outgoing
// message, so that every header byte is 7-bit (RFC 5322 section 2.2).
#include "mime/compose/header_words.h"

#include <cstring>
#include <memory>
#include <new>

#include "codec/strings.h"
#include "mime/compose/address.h"
#include "platform/platform.h"

namespace zem {

namespace {

const char *CharsetName(HeaderCharset charset) {
    return charset == HeaderCharset::kUtf8 ? "utf-8" : "iso-8859-1";
}

// A UTF-8 continuation byte: never the first byte of a word or a section.
bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The bytes of the character at `text`: a whole UTF-8 sequence, else one byte.
int32_t CharacterWidth(const char *text, int32_t available, HeaderCharset charset) {
    int32_t width = 1;
    if (charset != HeaderCharset::kUtf8 || static_cast<unsigned char>(text[0]) < 0xC0) return width;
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

int32_t EncodeDisplayNames(const char *list, char separator, HeaderCharset charset, char *out,
                           int32_t room) {
    if (out == nullptr || room <= 0 || list == nullptr) return -1;
    out[0] = '\0';
    int32_t used = 0;
    for (const char *entry = list;;) {
        const AddressEntry found = NextAddressEntry(entry, separator);
        const char *angle = found.open;
        const char *end = found.end;
        const auto nameBytes = static_cast<int32_t>((angle != nullptr ? angle : entry) - entry);
        if (angle != nullptr && NeedsEncoding(entry, nameBytes)) {
            // Blanks before the name stay: they may be the blank after the separator.
            const char *name = entry;
            while (*name == ' ' || *name == '\t') ++name;
            if (!Append(out, room, &used, entry, static_cast<int32_t>(name - entry))) return -1;
            std::unique_ptr<char[]> plain(new (std::nothrow) char[nameBytes + 1]);
            if (plain == nullptr) return -1;
            const int32_t length = UnquotedName(name, angle, plain.get());
            const int32_t words = EncodeWords(plain.get(), length, charset, 0, out + used, room - used);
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

int32_t EncodeWords(const char *text, int32_t length, HeaderCharset charset, int32_t firstColumn,
                    char *out, int32_t room) {
    if (out == nullptr || room <= 0) return -1;
    out[0] = '\0';
    const char *name = CharsetName(charset);
    // "=?" charset "?Q?" ... "?=" around the encoded characters.
    const int32_t overhead = 2 + StringLength(name) + 3 + 2;
    // The first word shares its line with what stands before it.
    int32_t limit = kEncodedLineChars - (firstColumn > 0 ? firstColumn : 0);
    if (limit > kEncodedWordChars) limit = kEncodedWordChars;
    int32_t used = 0;
    int32_t wordChars = 0;  // characters of the open word, 0: none open
    for (int32_t done = 0; done < length;) {
        const int32_t width = CharacterWidth(text + done, length - done, charset);
        int32_t needed = 0;
        for (int32_t i = 0; i < width; ++i) needed += QChars(static_cast<unsigned char>(text[done + i]));
        if (wordChars > 0 && wordChars + needed + 2 > limit) {
            if (!AppendText(out, room, &used, "?= ")) return -1;
            wordChars = 0;
            limit = kEncodedWordChars;
        }
        if (wordChars == 0) {
            if (!AppendText(out, room, &used, "=?") || !AppendText(out, room, &used, name) ||
                !AppendText(out, room, &used, "?Q?")) {
                return -1;
            }
            wordChars = overhead - 2;
        }
        for (int32_t i = 0; i < width; ++i) {
            char piece[4];
            const int32_t chars = QPiece(static_cast<unsigned char>(text[done + i]), piece);
            if (!Append(out, room, &used, piece, chars)) return -1;
        }
        wordChars += needed;
        done += width;
    }
    if (wordChars > 0 && !AppendText(out, room, &used, "?=")) return -1;
    return used;
}

int32_t FormatParameter(const char *name, const char *value, HeaderCharset charset, char *out,
                        int32_t room, LongValue longValue) {
    if (out == nullptr || room <= 0 || name == nullptr || value == nullptr) return -1;
    const int32_t length = StringLength(value);
    const bool fits = longValue == LongValue::kQuoted || length <= kParameterSectionChars;
    if (!NeedsEncoding(value, length) && fits) return QuotedParameter(name, value, out, room);
    int32_t used = 0;
    out[0] = '\0';
    int32_t section = 0;
    for (int32_t done = 0; done < length; ++section) {
        // Each section begins at a character, never inside a UTF-8 sequence, and holds
        // at most kParameterSectionChars characters after its name.
        char head[64];
        const int32_t headChars =
            FormatLine(head, sizeof head, "%s%s*%d*=%s%s", section > 0 ? "; " : "", name, section,
                       section == 0 ? CharsetName(charset) : "", section == 0 ? "''" : "");
        if (!Append(out, room, &used, head, headChars)) return -1;
        int32_t chars = 0;
        while (done < length) {
            // The whole character (a UTF-8 sequence) goes into this section or the next.
            const int32_t width = CharacterWidth(value + done, length - done, charset);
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
