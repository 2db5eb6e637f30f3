// The capability record of an IMAP server (RFC 3501 section 7.2.1, RFC 9051 section
// 7.2.2): what a CAPABILITY response or a [CAPABILITY ...] response code lists, read once
// into bits that every later choice reads instead of the text.
#pragma once

#include <cstdint>

namespace zem {

struct ImapCapabilities {
    bool imap4rev1 = false;
    bool imap4rev2 = false;        // RFC 9051
    bool startTls = false;         // RFC 3501 section 6.2.1
    bool loginDisabled = false;    // LOGIN refused (RFC 3501 section 6.2.3)
    bool authPlain = false;        // AUTH=PLAIN (RFC 4616)
    bool authXoauth2 = false;
    bool authOauthBearer = false;  // RFC 7628
    bool saslIr = false;           // RFC 4959
    bool enable = false;           // RFC 5161
    bool utf8Accept = false;       // UTF8=ACCEPT (RFC 6855)
    bool id = false;               // RFC 2971
    bool move = false;             // RFC 6851
    bool uidPlus = false;          // RFC 4315
    bool literalPlus = false;      // LITERAL+ (RFC 7888)
    bool literalMinus = false;     // LITERAL- (RFC 7888): non-synchronizing up to 4096 bytes
    bool idle = false;             // RFC 2177
    bool esearch = false;          // RFC 4731
    bool condStore = false;        // RFC 7162
    bool specialUse = false;       // RFC 6154
};

// Forgets what a listing offered (a new connection; after STARTTLS and after the log-in
// the server lists them again, RFC 3501 section 6.2.1).
void ClearImapCapabilities(ImapCapabilities &capabilities);

// Notes one capability name (`length` bytes; names ignore case). Unknown names change
// nothing.
void NoteImapCapability(ImapCapabilities &capabilities, const char *name, int32_t length);

// Notes every blank-separated name of `text` (`length` bytes: the arguments of a
// [CAPABILITY ...] code). With `cut` the list's end is missing, and its last name, which
// may be only the start of one, is not taken.
void ReadImapCapabilityList(ImapCapabilities &capabilities, const char *text, int32_t length, bool cut);

}  // namespace zem
