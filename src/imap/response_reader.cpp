// The IMAP response reader: a byte-driven tokenizer of the response grammar (RFC 3501
// section 9, RFC 9051 section 9), one short function per phase of a response.
#include "imap/response_reader.h"

#include "codec/strings.h"
#include "imap/imap_codes.h"

namespace zem {

namespace {

// Where in a response the next byte falls.
enum Phase : uint8_t {
    kLineStart,       // '*', '+' or the first byte of a tag
    kTag,             // the tag, up to its blank
    kAfterStar,       // the blank after '*'
    kAfterPlus,       // a blank (or the line end) after '+'
    kToken,           // between the items of a response
    kWord,            // an atom
    kQuoted,          // a quoted string
    kQuotedEscape,    // after a backslash in a quoted string
    kTilde,           // '~': a literal8 when '{' follows (RFC 3516 section 4.2)
    kLiteralDigits,   // the count of "{n}"
    kLiteralPlus,     // after the '+' of "{n+}" (RFC 7888)
    kLiteralClose,    // after '}': the line end
    kLiteralLf,       // after the CR that follows '}'
    kLiteralData,     // the literal's bytes
    kLiteralDone,     // hands out the literal's end
    kTokenLf,         // after a CR between items
    kAfterStatus,     // after OK, NO, BAD, PREAUTH or BYE
    kTextStart,       // a response code or the text
    kCodeName,        // the name of a response code
    kCodeArgs,        // its arguments, up to ']'
    kAfterCode,       // after ']'
    kText,            // the text, up to the line end
    kTextLf,          // after the CR that ends the text
    kResponseDone,    // hands out the response's end
};

// A step's answer: an item is ready (and whether the byte was taken), or more is needed.
struct Step {
    int32_t rc;  // 1 item, 0 none, negative a failure
    bool took;
};

constexpr Step Took() { return Step{0, true}; }
constexpr Step Emitted(bool took) { return Step{1, took}; }
constexpr Step Failed(int32_t code) { return Step{code, false}; }

bool IsControl(unsigned char ch) { return ch < 0x20 || ch == 0x7f; }

// Bytes that end an atom outside brackets (RFC 3501 section 9: atom-specials that can
// follow one in a response).
bool EndsWord(char ch) { return ch == ' ' || ch == '(' || ch == ')' || ch == '\r' || ch == '\n'; }

void Reset(ImapItem &item, ImapItemKind kind, int32_t depth) {
    item = ImapItem{};
    item.kind = kind;
    item.depth = depth;
}

void BeginWord(ImapReader &reader) {
    reader.wordLength = 0;
    reader.word[0] = '\0';
    reader.cut = false;
    reader.bracket = 0;
}

// Appends a byte to the word, or marks it cut once the word is full.
void KeepByte(ImapReader &reader, char ch) {
    if (reader.wordLength >= kImapWordChars) {
        reader.cut = true;
        return;
    }
    reader.word[reader.wordLength++] = ch;
    reader.word[reader.wordLength] = '\0';
}

void EmitWord(ImapReader &reader, ImapItem &item, ImapItemKind kind) {
    Reset(item, kind, reader.depth);
    item.text = reader.word;
    item.length = reader.wordLength;
    item.cut = reader.cut;
}

bool WordIs(const ImapReader &reader, const char *name) {
    return reader.wordLength == StringLength(name) && CompareNoCase(reader.word, name, reader.wordLength) == 1;
}

ImapStatus StatusOfWord(const ImapReader &reader) {
    if (WordIs(reader, "OK")) return ImapStatus::kOk;
    if (WordIs(reader, "NO")) return ImapStatus::kNo;
    if (WordIs(reader, "BAD")) return ImapStatus::kBad;
    if (WordIs(reader, "PREAUTH")) return ImapStatus::kPreauth;
    if (WordIs(reader, "BYE")) return ImapStatus::kBye;
    return ImapStatus::kNone;
}

Step EmitStart(ImapReader &reader, ImapItem &item, Phase next) {
    Reset(item, ImapItemKind::kStart, 0);
    reader.phase = next;
    return Emitted(true);
}

Step StepLineStart(ImapReader &reader, char ch, ImapItem &item) {
    reader.kind = ImapKind::kNone;
    reader.status = ImapStatus::kNone;
    reader.depth = 0;
    reader.tagLength = 0;
    reader.tag[0] = '\0';
    if (ch == '*') {
        reader.kind = ImapKind::kUntagged;
        reader.phase = kAfterStar;
        return Took();
    }
    if (ch == '+') {
        reader.kind = ImapKind::kContinuation;
        return EmitStart(reader, item, kAfterPlus);
    }
    reader.phase = kTag;
    return Step{0, false};
}

// RFC 3501 section 9: tag = 1*<any ASTRING-CHAR except "+">.
Step StepTag(ImapReader &reader, char ch, ImapItem &item) {
    if (ch == ' ' && reader.tagLength > 0) {
        reader.kind = ImapKind::kTagged;
        reader.firstWord = true;
        BeginWord(reader);
        return EmitStart(reader, item, kWord);
    }
    const unsigned char byte = static_cast<unsigned char>(ch);
    if (IsControl(byte) || byte >= 0x80 || EndsWord(ch) || ch == '+' || ch == '"' || ch == '{' || ch == '%' ||
        ch == '*' || ch == '\\') {
        return Failed(ZEM_IMAP_SYNTAX);
    }
    // A tag longer than any of ours answers no command of ours.
    if (reader.tagLength >= kImapTagChars) return Failed(ZEM_IMAP_SYNTAX);
    reader.tag[reader.tagLength++] = ch;
    reader.tag[reader.tagLength] = '\0';
    return Took();
}

Step StepAfterStar(ImapReader &reader, char ch, ImapItem &item) {
    if (ch != ' ') return Failed(ZEM_IMAP_SYNTAX);
    reader.firstWord = true;
    BeginWord(reader);
    return EmitStart(reader, item, kWord);
}

// RFC 3501 section 7.5: "+" SP (resp-text / base64); a bare "+" is taken as well.
Step StepAfterPlus(ImapReader &reader, char ch) {
    reader.phase = kTextStart;
    BeginWord(reader);
    return Step{0, ch == ' '};
}

// The word that ended: the status of a status response, or an atom.
Step EndWord(ImapReader &reader, ImapItem &item) {
    if (reader.firstWord) {
        reader.firstWord = false;
        const ImapStatus status = StatusOfWord(reader);
        // A tagged response is a status response (RFC 3501 section 7.1), PREAUTH and BYE
        // only untagged ones.
        const bool tagged = reader.kind == ImapKind::kTagged;
        if (tagged && status != ImapStatus::kOk && status != ImapStatus::kNo && status != ImapStatus::kBad)
            return Failed(ZEM_IMAP_SYNTAX);
        if (status != ImapStatus::kNone) {
            reader.status = status;
            Reset(item, ImapItemKind::kStatus, 0);
            item.status = status;
            item.text = reader.word;
            item.length = reader.wordLength;
            reader.phase = kAfterStatus;
            return Emitted(false);
        }
    }
    reader.phase = kToken;
    EmitWord(reader, item, WordIs(reader, "NIL") ? ImapItemKind::kNil : ImapItemKind::kAtom);
    return Emitted(false);
}

Step StepWord(ImapReader &reader, char ch, ImapItem &item) {
    const unsigned char byte = static_cast<unsigned char>(ch);
    if (reader.bracket == 0 && EndsWord(ch)) {
        if (reader.wordLength == 0 && !reader.cut) return Failed(ZEM_IMAP_SYNTAX);
        return EndWord(reader, item);
    }
    if (ch == '\r' || ch == '\n' || byte == 0) return Failed(ZEM_IMAP_SYNTAX);
    if (reader.bracket == 0 && (IsControl(byte) || ch == '"' || ch == '{')) return Failed(ZEM_IMAP_SYNTAX);
    if (ch == '[') {
        if (reader.bracket >= kImapMaxDepth) return Failed(ZEM_IMAP_LIMIT);
        ++reader.bracket;
    } else if (ch == ']' && reader.bracket > 0) {
        --reader.bracket;
    }
    KeepByte(reader, ch);
    return Took();
}

Step EndResponse(ImapReader &reader) {
    if (reader.depth != 0) return Failed(ZEM_IMAP_SYNTAX);
    reader.phase = kResponseDone;
    return Step{0, true};
}

Step StepToken(ImapReader &reader, char ch, ImapItem &item) {
    switch (ch) {
    case ' ':
        return Took();
    case '\r':
        reader.phase = kTokenLf;
        return Took();
    case '\n':
        return EndResponse(reader);
    case '(':
        if (reader.depth >= kImapMaxDepth) return Failed(ZEM_IMAP_LIMIT);
        Reset(item, ImapItemKind::kListOpen, reader.depth++);
        return Emitted(true);
    case ')':
        if (reader.depth == 0) return Failed(ZEM_IMAP_SYNTAX);
        Reset(item, ImapItemKind::kListClose, --reader.depth);
        return Emitted(true);
    case '"':
        BeginWord(reader);
        reader.phase = kQuoted;
        return Took();
    case '{':
        reader.literalSize = 0;
        reader.wordPhase = 0;
        reader.phase = kLiteralDigits;
        return Took();
    case '~':
        reader.phase = kTilde;
        return Took();
    default:
        BeginWord(reader);
        reader.phase = kWord;
        return Step{0, false};
    }
}

Step StepTokenLf(ImapReader &reader, char ch) {
    if (ch != '\n') return Failed(ZEM_IMAP_SYNTAX);
    return EndResponse(reader);
}

// RFC 3501 section 4.3: quoted = DQUOTE *QUOTED-CHAR DQUOTE, where only '"' and '\' are
// escaped; a line end or a NUL cannot be in one.
Step StepQuoted(ImapReader &reader, char ch, ImapItem &item) {
    if (ch == '"') {
        EmitWord(reader, item, ImapItemKind::kQuoted);
        reader.phase = kToken;
        return Emitted(true);
    }
    if (ch == '\\') {
        reader.phase = kQuotedEscape;
        return Took();
    }
    if (ch == '\r' || ch == '\n' || ch == '\0') return Failed(ZEM_IMAP_SYNTAX);
    KeepByte(reader, ch);
    return Took();
}

Step StepQuotedEscape(ImapReader &reader, char ch) {
    if (ch != '"' && ch != '\\') return Failed(ZEM_IMAP_SYNTAX);
    KeepByte(reader, ch);
    reader.phase = kQuoted;
    return Took();
}

// '~' begins a literal8 before '{'; otherwise it is the first character of an atom.
Step StepTilde(ImapReader &reader, char ch) {
    if (ch == '{') {
        reader.literalSize = 0;
        reader.wordPhase = 0;
        reader.phase = kLiteralDigits;
        return Took();
    }
    BeginWord(reader);
    KeepByte(reader, '~');
    reader.phase = kWord;
    return Step{0, false};
}

// wordPhase counts the digits read.
Step StepLiteralDigits(ImapReader &reader, char ch) {
    if (ch >= '0' && ch <= '9') {
        reader.literalSize = reader.literalSize * 10 + static_cast<uint64_t>(ch - '0');
        if (reader.literalSize > kImapMaxLiteral) return Failed(ZEM_IMAP_LIMIT);
        reader.wordPhase = 1;
        return Took();
    }
    if (reader.wordPhase == 0) return Failed(ZEM_IMAP_SYNTAX);
    if (ch == '+') {
        reader.phase = kLiteralPlus;
        return Took();
    }
    if (ch == '}') {
        reader.phase = kLiteralClose;
        return Took();
    }
    return Failed(ZEM_IMAP_SYNTAX);
}

Step StepLiteralPlus(ImapReader &reader, char ch) {
    if (ch != '}') return Failed(ZEM_IMAP_SYNTAX);
    reader.phase = kLiteralClose;
    return Took();
}

Step BeginLiteral(ImapReader &reader, ImapItem &item) {
    Reset(item, ImapItemKind::kLiteralStart, reader.depth);
    item.literalSize = reader.literalSize;
    reader.literalLeft = reader.literalSize;
    reader.phase = reader.literalLeft == 0 ? kLiteralDone : kLiteralData;
    return Emitted(true);
}

// RFC 3501 section 4.3: the count is followed by CRLF, then the bytes.
Step StepLiteralClose(ImapReader &reader, char ch, ImapItem &item) {
    if (ch == '\r') {
        reader.phase = kLiteralLf;
        return Took();
    }
    if (ch == '\n') return BeginLiteral(reader, item);
    return Failed(ZEM_IMAP_SYNTAX);
}

Step StepLiteralLf(ImapReader &reader, char ch, ImapItem &item) {
    if (ch != '\n') return Failed(ZEM_IMAP_SYNTAX);
    return BeginLiteral(reader, item);
}

Step StepAfterStatus(ImapReader &reader, char ch) {
    reader.phase = kTextStart;
    BeginWord(reader);
    return Step{0, ch == ' '};
}

Step EmitText(ImapReader &reader, ImapItem &item) {
    EmitWord(reader, item, ImapItemKind::kText);
    reader.phase = kResponseDone;
    return Emitted(true);
}

// The text of a status response, or of a continuation request (RFC 3501 section 9:
// resp-text = ["[" resp-text-code "]" SP] text).
Step StepText(ImapReader &reader, char ch, ImapItem &item) {
    if (ch == '\r') {
        reader.phase = kTextLf;
        return Took();
    }
    if (ch == '\n') return EmitText(reader, item);
    if (ch == '\0') return Failed(ZEM_IMAP_SYNTAX);
    KeepByte(reader, ch);
    reader.phase = kText;
    return Took();
}

Step StepTextLf(ImapReader &reader, char ch, ImapItem &item) {
    if (ch != '\n') return Failed(ZEM_IMAP_SYNTAX);
    return EmitText(reader, item);
}

Step StepTextStart(ImapReader &reader, char ch, ImapItem &item) {
    if (ch == '[') {
        reader.argsLength = 0;
        reader.args[0] = '\0';
        reader.argsCut = false;
        reader.phase = kCodeName;
        return Took();
    }
    return StepText(reader, ch, item);
}

Step EmitCode(ImapReader &reader, ImapItem &item) {
    EmitWord(reader, item, ImapItemKind::kCode);
    item.args = reader.args;
    item.argsLength = reader.argsLength;
    item.cut = reader.cut || reader.argsCut;
    reader.phase = kAfterCode;
    return Emitted(true);
}

Step StepCodeName(ImapReader &reader, char ch, ImapItem &item) {
    if (ch == ']') return reader.wordLength == 0 ? Failed(ZEM_IMAP_SYNTAX) : EmitCode(reader, item);
    if (ch == ' ' && reader.wordLength > 0) {
        reader.phase = kCodeArgs;
        return Took();
    }
    const unsigned char byte = static_cast<unsigned char>(ch);
    if (IsControl(byte) || ch == ' ' || ch == '"' || ch == '(' || ch == ')' || ch == '{')
        return Failed(ZEM_IMAP_SYNTAX);
    KeepByte(reader, ch);
    return Took();
}

Step StepCodeArgs(ImapReader &reader, char ch, ImapItem &item) {
    if (ch == ']') return EmitCode(reader, item);
    if (ch == '\r' || ch == '\n' || ch == '\0') return Failed(ZEM_IMAP_SYNTAX);
    if (reader.argsLength >= kImapCodeChars) {
        reader.argsCut = true;
    } else {
        reader.args[reader.argsLength++] = ch;
        reader.args[reader.argsLength] = '\0';
    }
    return Took();
}

Step StepAfterCode(ImapReader &reader, char ch) {
    reader.phase = kText;
    BeginWord(reader);
    return Step{0, ch == ' '};
}

Step StepByte(ImapReader &reader, char ch, ImapItem &item) {
    switch (reader.phase) {
    case kLineStart: return StepLineStart(reader, ch, item);
    case kTag: return StepTag(reader, ch, item);
    case kAfterStar: return StepAfterStar(reader, ch, item);
    case kAfterPlus: return StepAfterPlus(reader, ch);
    case kToken: return StepToken(reader, ch, item);
    case kWord: return StepWord(reader, ch, item);
    case kQuoted: return StepQuoted(reader, ch, item);
    case kQuotedEscape: return StepQuotedEscape(reader, ch);
    case kTilde: return StepTilde(reader, ch);
    case kLiteralDigits: return StepLiteralDigits(reader, ch);
    case kLiteralPlus: return StepLiteralPlus(reader, ch);
    case kLiteralClose: return StepLiteralClose(reader, ch, item);
    case kLiteralLf: return StepLiteralLf(reader, ch, item);
    case kTokenLf: return StepTokenLf(reader, ch);
    case kAfterStatus: return StepAfterStatus(reader, ch);
    case kTextStart: return StepTextStart(reader, ch, item);
    case kCodeName: return StepCodeName(reader, ch, item);
    case kCodeArgs: return StepCodeArgs(reader, ch, item);
    case kAfterCode: return StepAfterCode(reader, ch);
    case kText: return StepText(reader, ch, item);
    case kTextLf: return StepTextLf(reader, ch, item);
    default: return Failed(ZEM_IMAP_SYNTAX);
    }
}

}  // namespace

void StartImapReader(ImapReader &reader) { reader = ImapReader{}; }

int32_t ReadImapItem(ImapReader &reader, const char *input, int32_t length, int32_t *used, ImapItem &item) {
    if (reader.failure != 0) return reader.failure;
    int32_t at = 0;
    int32_t rc = 0;
    while (rc == 0) {
        // The phases that hand out an item without taking a byte.
        if (reader.phase == kResponseDone) {
            Reset(item, ImapItemKind::kEnd, 0);
            reader.phase = kLineStart;
            rc = 1;
            break;
        }
        if (reader.phase == kLiteralDone) {
            Reset(item, ImapItemKind::kLiteralEnd, reader.depth);
            reader.phase = kToken;
            rc = 1;
            break;
        }
        if (at >= length) break;
        if (reader.phase == kLiteralData) {
            const uint64_t available = static_cast<uint64_t>(length - at);
            const uint64_t piece = reader.literalLeft < available ? reader.literalLeft : available;
            Reset(item, ImapItemKind::kLiteralBytes, reader.depth);
            item.text = input + at;
            item.length = static_cast<int32_t>(piece);
            at += item.length;
            reader.literalLeft -= piece;
            if (reader.literalLeft == 0) reader.phase = kLiteralDone;
            rc = 1;
            break;
        }
        const Step step = StepByte(reader, input[at], item);
        if (step.took) ++at;
        rc = step.rc;
    }
    *used += at;
    if (rc < 0) reader.failure = rc;
    return rc;
}

}  // namespace zem
