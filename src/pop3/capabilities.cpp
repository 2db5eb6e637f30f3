// Reading the CAPA listing (RFC 2449 section 6; SASL: RFC 5034 section 6; RESP-CODES:
// RFC 2449 section 8; AUTH-RESP-CODE: RFC 3206 section 6).
#include "pop3/capabilities.h"

#include "codec/strings.h"

namespace zem {

namespace {

// CR and LF count as blanks, so "STLS\r\n" yields the word "STLS" without its line end.
bool IsBlank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }

// A view into the piece, not NUL-terminated: it lasts only as long as the piece and must be read
// by its length.
struct Word {
    const char *text;
    int32_t length;  // 0: no word is left
};

// The next word at `*cursor` before `end`; the cursor moves past it.
Word NextWord(const char **cursor, const char *end) {
    const char *at = *cursor;
    while (at < end && IsBlank(*at)) ++at;
    const char *start = at;
    while (at < end && !IsBlank(*at)) ++at;
    *cursor = at;
    // With only blanks left, both loops stop at `end` and the length is 0, which ends the SASL
    // loop below.
    return Word{start, static_cast<int32_t>(at - start)};
}

// The lengths must agree first, so "TOPX" is not taken for "TOP".
bool WordIs(const Word &word, const char *name) {
    return word.length == StringLength(name) && CompareNoCase(word.text, name, word.length) == 1;
}

// Flags are only set here, never reset, so the order of the mechanisms does not matter and unknown
// ones change none of these three.
void ReadMechanism(Pop3Capabilities &capabilities, const Word &mechanism) {
    if (WordIs(mechanism, "PLAIN")) capabilities.saslPlain = 1;
    if (WordIs(mechanism, "OAUTHBEARER")) capabilities.saslOauthBearer = 1;
    if (WordIs(mechanism, "XOAUTH2")) capabilities.saslXoauth2 = 1;
    NoteScramMechanism(capabilities.scram, mechanism.text, mechanism.length);
}

}  // namespace

// This also resets `known`, which StCapaReply sets again only after a positive reply.
void ClearPop3Capabilities(Pop3Capabilities &capabilities) { capabilities = Pop3Capabilities{}; }

void ReadCapabilityPiece(Pop3Capabilities &capabilities, const char *piece, int32_t length, bool atLineStart,
                         bool endsLine) {
    if (!atLineStart) return;
    const char *end = piece + length;
    // Cuts back to just after the last blank: "SASL PLAIN XOAU" is read as "SASL PLAIN ". Without
    // any blank nothing is left, and the empty name matches no capability.
    if (!endsLine) {
        while (end > piece && !IsBlank(end[-1])) --end;
    }
    const char *cursor = piece;
    Word name = NextWord(&cursor, end);
    if (WordIs(name, "STLS")) {
        capabilities.stls = 1;
    } else if (WordIs(name, "UIDL")) {
        capabilities.uidl = 1;
    } else if (WordIs(name, "TOP")) {
        capabilities.top = 1;
    } else if (WordIs(name, "PIPELINING")) {
        capabilities.pipelining = 1;
    } else if (WordIs(name, "RESP-CODES") || WordIs(name, "AUTH-RESP-CODE")) {
        // Either name sets the one flag that lets DetailBeforeReply explain a code in a "-ERR"
        // line.
        capabilities.respCodes = 1;
    } else if (WordIs(name, "SASL")) {
        // The cursor already stands after "SASL", so the loop sees only its parameters.
        for (Word mechanism = NextWord(&cursor, end); mechanism.length > 0; mechanism = NextWord(&cursor, end)) {
            ReadMechanism(capabilities, mechanism);
        }
    }
}

}  // namespace zem
