// Header text of an incoming message: RFC 2047 encoded words and RFC 2045 / RFC 2231
// parameters.
#include "mime/decode/header_text.h"

#include <cstring>

#include "codec/base64.h"
#include "codec/quoted.h"
#include "codec/strings.h"
#include "config/limits.h"
#include "platform/platform.h"

namespace zem {

namespace {

// RFC 2047 2: an encoded word is at most 75 characters; longer ones are still taken up
// to this, as mail programs write them.
constexpr int32_t kWordChars = 1024;
constexpr int32_t kCharsetChars = 64;
// A parameter value FindParameter reads (a boundary, a charset). A file name is read whole
// however long its field: its work is sized by the field.
constexpr int32_t kValueChars = kLineChars;
// The RFC 2231 sections of one name that are joined; further ones are left out. Section
// numbers count up to kHighestSection (order is all they give).
constexpr int32_t kNameSections = 64;
constexpr int32_t kHighestSection = 99999;

bool IsBlank(char ch) { return ch == ' ' || ch == '\t'; }

bool SameNoCase(const char *a, const char *b) {
    return StringLength(a) == StringLength(b) && CompareNoCase(a, b, StringLength(a)) != 0;
}

bool IsLatin1(const char *charset) {
    return SameNoCase(charset, "iso-8859-1") || SameNoCase(charset, "us-ascii") ||
           SameNoCase(charset, "latin1") || SameNoCase(charset, "iso_8859-1");
}

// An encoded word "=?charset?X?text?=" at `p`.
struct Word {
    char charset[kCharsetChars + 2];
    char encoding;              // 'B' or 'Q'
    const char *text;           // the encoded text
    int32_t textLength;
    int32_t length;             // the whole word
};

bool ParseWord(const char *p, Word &word) {
    if (p[0] != '=' || p[1] != '?') return false;
    const char *charset = p + 2;
    const char *q = charset;
    while (*q && *q != '?' && !IsBlank(*q) && q - charset < kCharsetChars) ++q;
    if (*q != '?' || q == charset) return false;
    int32_t charsetLength = static_cast<int32_t>(q - charset);
    char letter = q[1];
    if (letter >= 'a') letter = static_cast<char>(letter - 32);
    if ((letter != 'B' && letter != 'Q') || q[2] != '?') return false;
    const char *text = q + 3;
    const char *end = text;
    while (*end && !(end[0] == '?' && end[1] == '=') && !IsBlank(*end) && *end != '\r' && *end != '\n' &&
           end - p < kWordChars) {
        ++end;
    }
    if (end[0] != '?' || end[1] != '=') return false;
    CopyString(word.charset, charset, charsetLength);
    // RFC 2231 5: a language may follow the charset after '*'.
    if (char *star = FindChar(word.charset, '*')) *star = '\0';
    word.encoding = letter;
    word.text = text;
    word.textLength = static_cast<int32_t>(end - text);
    word.length = static_cast<int32_t>(end + 2 - p);
    return true;
}

// The bytes of a word's text, B or Q decoded, into `out` (room for textLength bytes).
int32_t WordBytes(const Word &word, char *out) {
    if (word.encoding == 'B') {
        Base64Stream stream;
        Base64StreamStart(stream);
        int32_t produced = Base64StreamDecode(stream, word.text, word.textLength, out);
        return produced + Base64StreamFinish(stream, out + produced);
    }
    int32_t produced = 0;
    for (int32_t i = 0; i < word.textLength; ++i) {
        char ch = word.text[i];
        if (ch == '_') {
            out[produced++] = ' ';
        } else if (ch == '=' && i + 2 < word.textLength && HexNibble(word.text[i + 1]) >= 0 &&
                   HexNibble(word.text[i + 2]) >= 0) {
            out[produced++] = static_cast<char>(16 * HexNibble(word.text[i + 1]) + HexNibble(word.text[i + 2]));
            i += 2;
        } else {
            out[produced++] = ch;
        }
    }
    return produced;
}

// `bytes` in `charset` appended to `out` as UTF-8 (or kept, for Latin-1 with `keep`):
// the bytes appended, or -1 when they cannot be converted.
int32_t AppendConverted(const char *charset, const char *bytes, int32_t count, char *out, int32_t room,
                        bool keep) {
    if (keep || SameNoCase(charset, "utf-8") || SameNoCase(charset, "us-ascii")) {
        if (count > room) count = room;
        std::memcpy(out, bytes, static_cast<size_t>(count));
        return count;
    }
    return ConvertToUtf8(charset, bytes, count, out, room);
}

// Percent escapes of an RFC 2231 extended value decoded in place; the new length.
int32_t Unescape(char *text, int32_t length) {
    int32_t produced = 0;
    for (int32_t i = 0; i < length; ++i) {
        if (text[i] == '%' && i + 2 < length && HexNibble(text[i + 1]) >= 0 && HexNibble(text[i + 2]) >= 0) {
            text[produced++] = static_cast<char>(16 * HexNibble(text[i + 1]) + HexNibble(text[i + 2]));
            i += 2;
        } else {
            text[produced++] = text[i];
        }
    }
    return produced;
}

struct Parameter {
    char name[kParameterNameChars + 2];
    char *value;                             // room valueRoom + 1 bytes
    int32_t valueRoom;
    int32_t valueLength;
};

// The parameter after `p` (at a ';' or the value's start): the position after it, or
// null when there is none. Quoted values lose their quotes and backslashes (RFC 5322
// 3.2.4); a ';' inside quotes is text.
// A parameter whose ';' is missing ("attachment filename=x", as some programs fold
// it) still counts: a blank followed by a name and '=' begins one too.
bool BeginsBareParameter(const char *p) {
    while (IsBlank(*p)) ++p;
    const char *name = p;
    while (*p && *p != '=' && *p != ';' && *p != '"' && !IsBlank(*p)) ++p;
    return *p == '=' && p > name;
}

const char *NextParameter(const char *p, Parameter &param) {
    while (*p && *p != ';' && !(IsBlank(*p) && BeginsBareParameter(p))) {
        if (*p == '"') {
            ++p;
            while (*p && *p != '"') p += (p[0] == '\\' && p[1]) ? 2 : 1;
            if (*p) ++p;
        } else {
            ++p;
        }
    }
    if (*p == '\0') return nullptr;
    if (*p == ';') ++p;
    while (IsBlank(*p)) ++p;
    const char *name = p;
    while (*p && *p != '=' && *p != ';' && !IsBlank(*p)) ++p;
    int32_t nameLength = static_cast<int32_t>(p - name);
    if (nameLength > kParameterNameChars) nameLength = kParameterNameChars;
    CopyString(param.name, name, nameLength);
    while (IsBlank(*p)) ++p;
    param.valueLength = 0;
    param.value[0] = '\0';
    if (*p != '=') return p;
    ++p;
    while (IsBlank(*p)) ++p;
    int32_t used = 0;
    if (*p == '"') {
        ++p;
        while (*p && *p != '"') {
            if (p[0] == '\\' && p[1]) ++p;
            if (used < param.valueRoom) param.value[used++] = *p;
            ++p;
        }
        if (*p == '"') ++p;
    } else {
        // An unquoted value runs to the next parameter: a folded one keeps its pieces.
        while (*p && *p != ';' && *p != '\r' && *p != '\n' && !(IsBlank(*p) && BeginsBareParameter(p))) {
            if (used < param.valueRoom) param.value[used++] = *p;
            ++p;
        }
        while (used > 0 && IsBlank(param.value[used - 1])) --used;
    }
    param.value[used] = '\0';
    param.valueLength = used;
    return p;
}

}  // namespace

bool HasEncodedWord(const char *text) {
    Word word;
    for (const char *p = text; *p; ++p) {
        if (ParseWord(p, word)) return true;
    }
    return false;
}

bool HasOnlyLatin1Words(const char *text) {
    Word word;
    for (const char *p = text; *p; ++p) {
        if (ParseWord(p, word)) {
            if (!IsLatin1(word.charset)) return false;
            p += word.length - 1;
        }
    }
    return true;
}

int32_t DecodeWords(const char *text, char *out, int32_t room, bool keepLatin1, char breakReplacement) {
    int32_t used = 0;
    int32_t limit = room - 1;
    const char *blanks = nullptr;   // blanks after a decoded word, dropped before the next
    char bytes[kWordChars];
    Word word;
    const char *p = text;
    while (*p && used < limit) {
        if (ParseWord(p, word)) {
            int32_t count = WordBytes(word, bytes);
            int32_t converted = AppendConverted(word.charset, bytes, count, out + used, limit - used,
                                                keepLatin1 && IsLatin1(word.charset));
            if (converted >= 0) {
                for (int32_t i = used; i < used + converted; ++i) {
                    if (out[i] == '\r' || out[i] == '\n' || out[i] == '\0') out[i] = breakReplacement;
                }
                used += converted;
                p += word.length;
                blanks = p;
                while (IsBlank(*p) || *p == '\r' || *p == '\n') ++p;
                Word after;
                if (!ParseWord(p, after)) {
                    // The blanks stand: the next thing is text.
                    for (const char *b = blanks; b < p && used < limit; ++b) out[used++] = *b;
                }
                continue;
            }
        }
        out[used++] = *p++;
    }
    out[used] = '\0';
    return used;
}

bool ValueBegins(const char *value, const char *token) {
    while (IsBlank(*value)) ++value;
    int32_t length = StringLength(token);
    if (CompareNoCase(value, token, length) == 0) return false;
    if (token[length - 1] == '/') return true;
    char next = value[length];
    return next == '\0' || next == ';' || IsBlank(next) || next == '\r' || next == '\n';
}

void FindParameterValue(const char *field, const char *key, int32_t *begin, int32_t *end) {
    *begin = -1;
    *end = -1;
    const int32_t keyLength = StringLength(key);
    bool quoted = false;
    for (int32_t at = 0; field[at] != '\0'; ++at) {
        char ch = field[at];
        if (ch == '"') quoted = !quoted;
        if (quoted && ch == '\\' && field[at + 1] != '\0') ++at;
        if (quoted || ch != ';') continue;
        // A parameter follows the ';' (RFC 2045 5.1), after blanks and folds.
        int32_t name = at + 1;
        while (field[name] == ' ' || field[name] == '\t' || field[name] == '\r' || field[name] == '\n') ++name;
        if (CompareNoCase(field + name, key, keyLength) == 0) continue;
        int32_t sign = name + keyLength;
        while (field[sign] == ' ' || field[sign] == '\t') ++sign;
        if (field[sign] != '=') continue;
        int32_t start = sign + 1;
        while (field[start] == ' ' || field[start] == '\t') ++start;
        int32_t stop = start;
        if (field[stop] == '"') {
            for (++stop; field[stop] != '\0' && field[stop] != '"'; ++stop) {
                if (field[stop] == '\\' && field[stop + 1] != '\0') ++stop;
            }
            if (field[stop] == '"') ++stop;
        } else {
            while (field[stop] != '\0' && field[stop] != ';' && field[stop] != ' ' && field[stop] != '\t' &&
                   field[stop] != '\r' && field[stop] != '\n') {
                ++stop;
            }
        }
        *begin = start;
        *end = stop;
        return;
    }
}

int32_t FindParameter(const char *value, const char *key, char *out, int32_t room) {
    char text[kValueChars + 2];
    Parameter param{{}, text, kValueChars, 0};
    for (const char *p = NextParameter(value, param); p != nullptr; p = NextParameter(p, param)) {
        if (SameNoCase(param.name, key)) {
            CopyString(out, param.value, room - 1);
            return 1;
        }
    }
    return 0;
}

namespace {

// A section of an RFC 2231 value: its number (-1 for "key*" alone) and its bytes in the
// buffer of the sections as they came.
struct Section {
    int32_t number;
    int32_t offset;
    int32_t length;
};

// The sections joined by their numbers, whatever order they stand in (the first of a
// number counts): into `joined`, which has room for all of `pieces`. The joined length.
int32_t JoinSections(Section *sections, int32_t count, const char *pieces, char *joined) {
    for (int32_t i = 1; i < count; ++i) {
        Section section = sections[i];
        int32_t k = i;
        for (; k > 0 && sections[k - 1].number > section.number; --k) sections[k] = sections[k - 1];
        sections[k] = section;
    }
    int32_t length = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (i > 0 && sections[i].number == sections[i - 1].number) continue;
        std::memcpy(joined + length, pieces + sections[i].offset, static_cast<size_t>(sections[i].length));
        length += sections[i].length;
    }
    return length;
}

// FindNameParameter with its work block: three areas of `valueChars` + 2 bytes.
int32_t FindNameIn(const char *value, const char *key, char *out, int32_t room, char *work, int32_t valueChars) {
    int32_t keyLength = StringLength(key);
    Parameter param{{}, work, valueChars, 0};
    char *pieces = work + valueChars + 2;
    char *joined = pieces + valueChars + 2;
    int32_t piecesLength = 0;
    Section sections[kNameSections];
    int32_t count = 0;
    char charset[kCharsetChars + 2] = "";
    bool extended = false;
    bool plain = false;
    for (const char *p = NextParameter(value, param); p != nullptr; p = NextParameter(p, param)) {
        if (CompareNoCase(param.name, key, keyLength) == 0) continue;
        const char *rest = param.name + keyLength;
        if (*rest == '\0') {
            if (!extended && !plain) {
                int32_t produced = DecodeWords(param.value, out, room, false, '_');
                plain = produced >= 0;
            }
            continue;
        }
        if (*rest != '*') continue;
        // "key*" alone, or "key*N" / "key*N*" (RFC 2231 3, 4).
        const char *digits = rest + 1;
        const char *q = digits;
        int32_t number = q[0] >= '0' && q[0] <= '9' ? 0 : -1;
        for (; *q >= '0' && *q <= '9'; ++q) {
            if (number < kHighestSection) number = number * 10 + (*q - '0');
        }
        bool escaped = (q == digits) || *q == '*';
        bool first = (q == digits) || (q - digits == 1 && digits[0] == '0');
        char *piece = param.value;
        int32_t length = param.valueLength;
        if (escaped && first) {
            // charset'language'text
            char *quote = FindChar(piece, '\'');
            char *second = quote != nullptr ? FindChar(quote + 1, '\'') : nullptr;
            if (second != nullptr) {
                int32_t charsetLength = static_cast<int32_t>(quote - piece);
                CopyString(charset, piece, charsetLength < kCharsetChars ? charsetLength : kCharsetChars);
                length -= static_cast<int32_t>(second + 1 - piece);
                piece = second + 1;
            }
        }
        if (escaped) length = Unescape(piece, length);
        if (piecesLength + length > valueChars) length = valueChars - piecesLength;
        if (count < kNameSections) {
            std::memcpy(pieces + piecesLength, piece, static_cast<size_t>(length));
            sections[count++] = Section{number, piecesLength, length};
            piecesLength += length;
        }
        extended = true;
    }
    if (extended) {
        int32_t joinedLength = JoinSections(sections, count, pieces, joined);
        int32_t produced = charset[0] == '\0' ? -1 : ConvertToUtf8(charset, joined, joinedLength, out, room - 1);
        if (produced < 0) {
            // No charset, or one iconv does not know: the bytes as they are.
            produced = joinedLength < room - 1 ? joinedLength : room - 1;
            std::memcpy(out, joined, static_cast<size_t>(produced));
        }
        out[produced] = '\0';
        return 2;
    }
    return plain ? 1 : 0;
}

}  // namespace

int32_t FindNameParameter(const char *value, const char *key, char *out, int32_t room) {
    // No parameter value, nor the sections joined, is longer than the field: the work
    // (a value, the pieces, their join) is sized by it, so that no name loses its tail.
    const int32_t valueChars = StringLength(value);
    auto *work = static_cast<char *>(AllocZeroed(3 * (valueChars + 2)));
    if (work == nullptr) return 0;
    int32_t found = FindNameIn(value, key, out, room, work, valueChars);
    FreeBlock(work);
    return found;
}

}  // namespace zem
