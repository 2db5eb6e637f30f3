// Reading IMAP capability names (RFC 3501 section 7.2.1, RFC 9051 section 7.2.2; the
// extensions' RFCs beside each name).
#include "imap/capabilities.h"

#include "codec/strings.h"

namespace zem {

namespace {

// Pairs a capability's spelling with the flag it sets; the pointer to member lets one loop serve
// all the flags.
struct Name {
    const char *text;
    bool ImapCapabilities::*bit;
};

// Row order does not matter, since a name must match a row's whole text.
constexpr Name kNames[] = {
    {"IMAP4rev1", &ImapCapabilities::imap4rev1},
    {"IMAP4rev2", &ImapCapabilities::imap4rev2},
    {"STARTTLS", &ImapCapabilities::startTls},
    {"LOGINDISABLED", &ImapCapabilities::loginDisabled},
    {"AUTH=PLAIN", &ImapCapabilities::authPlain},
    {"AUTH=XOAUTH2", &ImapCapabilities::authXoauth2},
    {"AUTH=OAUTHBEARER", &ImapCapabilities::authOauthBearer},
    {"SASL-IR", &ImapCapabilities::saslIr},
    {"ENABLE", &ImapCapabilities::enable},
    {"UTF8=ACCEPT", &ImapCapabilities::utf8Accept},
    {"ID", &ImapCapabilities::id},
    {"MOVE", &ImapCapabilities::move},
    {"UIDPLUS", &ImapCapabilities::uidPlus},
    {"LITERAL+", &ImapCapabilities::literalPlus},
    {"LITERAL-", &ImapCapabilities::literalMinus},
    {"IDLE", &ImapCapabilities::idle},
    {"ESEARCH", &ImapCapabilities::esearch},
    {"CONDSTORE", &ImapCapabilities::condStore},
    {"SPECIAL-USE", &ImapCapabilities::specialUse},
};

bool IsBlank(char ch) { return ch == ' ' || ch == '\t'; }

}  // namespace

void ClearImapCapabilities(ImapCapabilities &capabilities) { capabilities = ImapCapabilities{}; }

// Only ever sets a flag, so repeated names do no harm; a name without a row is ignored.
void NoteImapCapability(ImapCapabilities &capabilities, const char *name, int32_t length) {
    for (const Name &known : kNames) {
        // Comparing lengths first keeps "ID" from matching the start of "IDLE".
        if (length == StringLength(known.text) && CompareNoCase(name, known.text, length) == 1) {
            capabilities.*known.bit = true;
            return;
        }
    }
}

// Adds to the flags already set; a list that replaces an earlier one needs ClearImapCapabilities
// first.
void ReadImapCapabilityList(ImapCapabilities &capabilities, const char *text, int32_t length, bool cut) {
    int32_t at = 0;
    while (at < length) {
        while (at < length && IsBlank(text[at])) ++at;
        const int32_t start = at;
        while (at < length && !IsBlank(text[at])) ++at;
        // Stops when only blanks were left, or when a cut text ends inside what may be a longer
        // name: "MOVE ID" with `cut` notes MOVE but drops ID, which could be the start of IDLE.
        if (at == start || (cut && at == length)) return;
        NoteImapCapability(capabilities, text + start, at - start);
    }
}

}  // namespace zem
