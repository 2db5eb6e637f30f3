// Delivery status notifications (RFC 3461): the checks of ZEM_DSN_NOTIFY, ZEM_DSN_RET and
// ZEM_DSN_ENVID, and the parameters MAIL FROM and RCPT TO carry when the server offers DSN.
#pragma once

#include <cstdint>

namespace zem {

struct Channel;

// 1 when `text` may be sent as the value of NOTIFY ("NEVER" or a comma list of SUCCESS,
// FAILURE and DELAY, each once, RFC 3461 section 4.1), of RET ("FULL" or "HDRS", section
// 4.3) or of ENVID (1 to kDsnEnvidChars printable ASCII characters or 8-bit bytes, no
// control character, section 4.4); keywords in any case. 0 otherwise.
bool ValidDsnNotify(const char *text);
bool ValidDsnRet(const char *text);
bool ValidDsnEnvid(const char *text);

// Writes `text` xtext-encoded (RFC 3461 section 4) into `out` (room for `bound`
// characters and a NUL): '+', '=' and every byte outside '!'..'~' as "+XX". Returns the
// length written; an encoding that would not fit is cut before its last whole character.
int32_t XtextEncode(const char *text, int32_t count, char *out, int32_t bound);

// The DSN parameters of MAIL FROM (" RET=... ENVID=...") into `out` (room for `bound`
// characters), or "" when none is set or the server does not offer DSN; in that case the
// log says once that the set ones were not sent.
void DsnMailParameters(Channel &channel, char *out, int32_t bound);
// The DSN parameters of the RCPT TO of `recipient` ("<...>"): " NOTIFY=... ORCPT=rfc822;..."
// when a DSN parameter is set and the server offers DSN, else "".
void DsnRcptParameters(const Channel &channel, const char *recipient, char *out, int32_t bound);

}  // namespace zem
