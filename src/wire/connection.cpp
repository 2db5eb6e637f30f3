// The small writers of a channel's connection that the states and exports above call.
#include "wire/connection.h"

#include "codec/strings.h"
#include "net/socket.h"
#include "zem.h"

namespace zem {

void ResetConnection(Connection &conn) { conn.socketIndex = kNoSocket; }

void SetPeer(Connection &conn, const char *server, uint16_t port) {
    CopyString(conn.server, server, kServerChars);
    conn.port = port;
}

void SetProtocol(Connection &conn, const ProtocolHandler *handler) { conn.handler = handler; }

// A new connection, or none: no EHLO reply is being read on it.
void HoldSocket(Connection &conn, int32_t slot) {
    conn.socketIndex = slot;
    EndEhloReading(conn);
}

void DropSocket(Connection &conn) {
    EndEhloReading(conn);
    if (conn.socketIndex == kNoSocket) return;
    wlClose(conn.socketIndex);
    conn.socketIndex = kNoSocket;
}

void SetTlsActive(Connection &conn, uint8_t active) { conn.tlsActive = active; }

namespace {

// An EHLO keyword and its parameters are separated by blanks; some servers repeat them or
// use tabs.
bool IsBlank(char ch) { return ch == ' ' || ch == '\t'; }

const char *SkipBlanks(const char *text) {
    while (IsBlank(*text)) ++text;
    return text;
}

// The characters of the word at `text`: up to a blank, an '=' (the old "AUTH=" form), the
// line end or the NUL.
int32_t WordLength(const char *text) {
    int32_t length = 0;
    while (text[length] != '\0' && text[length] != '\r' && text[length] != '\n' && text[length] != '=' &&
           !IsBlank(text[length]))
        ++length;
    return length;
}

// The word of `length` characters is `name`, whatever the case of its letters.
bool IsWord(const char *word, int32_t length, const char *name) {
    return length == StringLength(name) && CompareNoCase(word, name, length) == 1;
}

// The decimal number at `text`, capped at the largest uint32_t.
uint32_t ReadLimit(const char *text) {
    uint64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + static_cast<uint64_t>(*text - '0');
        if (value > UINT32_MAX) return UINT32_MAX;
    }
    return static_cast<uint32_t>(value);
}

// The keywords that are only offered or not.
struct FlagKeyword {
    const char *keyword;
    uint8_t Capabilities::*flag;
};
constexpr FlagKeyword kFlagKeywords[] = {
    {"8BITMIME", &Capabilities::eightBitMime},
    {"PIPELINING", &Capabilities::pipelining},
    {"CHUNKING", &Capabilities::chunking},
    {"STARTTLS", &Capabilities::startTls},
    {"ENHANCEDSTATUSCODES", &Capabilities::enhancedStatusCodes},
    {"SMTPUTF8", &Capabilities::smtpUtf8},
    {"DSN", &Capabilities::dsn},
};

struct MechanismName {
    const char *name;
    uint16_t bit;
};
constexpr MechanismName kMechanisms[] = {
    {"CRAM-MD5", kAuthCramMd5},           {"LOGIN", kAuthLogin},
    {"PLAIN", kAuthPlain},                {"XOAUTH2", kAuthXoauth2},
    {"OAUTHBEARER", kAuthOauthBearer},    {"SCRAM-SHA-1", kAuthScramSha1},
    {"SCRAM-SHA-1-PLUS", kAuthScramSha1Plus}, {"SCRAM-SHA-256", kAuthScramSha256},
    {"SCRAM-SHA-256-PLUS", kAuthScramSha256Plus},
};
static_assert(kAuthCramMd5 == ZEM_MECH_CRAM_MD5 && kAuthLogin == ZEM_MECH_LOGIN && kAuthPlain == ZEM_MECH_PLAIN &&
                  kAuthXoauth2 == ZEM_MECH_XOAUTH2 && kAuthOauthBearer == ZEM_MECH_OAUTHBEARER &&
                  kAuthScramSha1 == ZEM_MECH_SCRAM_SHA_1 && kAuthScramSha1Plus == ZEM_MECH_SCRAM_SHA_1_PLUS &&
                  kAuthScramSha256 == ZEM_MECH_SCRAM_SHA_256 && kAuthScramSha256Plus == ZEM_MECH_SCRAM_SHA_256_PLUS,
              "an offered mechanism's bit is the bit that allows it");

// The mechanisms an AUTH line lists after its keyword, blanks between them (and an '='
// before the first in the old "AUTH=" form); a SASL name never holds either.
void NoteMechanisms(Capabilities &caps, const char *list) {
    caps.auth = 1;
    for (const char *word = list;; word += WordLength(word)) {
        while (IsBlank(*word) || *word == '=') ++word;
        const int32_t length = WordLength(word);
        if (length == 0) return;
        for (const MechanismName &mechanism : kMechanisms) {
            if (IsWord(word, length, mechanism.name)) caps.authMechanisms |= mechanism.bit;
        }
    }
}

}  // namespace

void EndEhloReading(Connection &conn) {
    conn.ehlo.expected = 0;
    conn.ehlo.open = 0;
}

void ClearCapabilities(Connection &conn) { conn.caps = Capabilities{}; }

void ExpectCapabilities(Connection &conn) {
    ClearCapabilities(conn);
    EndEhloReading(conn);
    conn.ehlo.expected = 1;
}

bool ReplyContinues(const Connection &conn) { return conn.ehlo.open != 0; }

void NoteCapability(Capabilities &caps, const char *line) {
    // "250-" or "250 " comes before the keyword.
    if (StringLength(line) <= 4 || (line[3] != '-' && line[3] != ' ')) return;
    const char *keyword = SkipBlanks(line + 4);
    const int32_t length = WordLength(keyword);
    const char *parameters = keyword + length;
    for (const FlagKeyword &row : kFlagKeywords) {
        if (IsWord(keyword, length, row.keyword)) caps.*row.flag = 1;
    }
    if (IsWord(keyword, length, "SIZE")) {
        caps.size = 1;
        caps.sizeLimit = IsBlank(*parameters) ? ReadLimit(SkipBlanks(parameters)) : 0;
    } else if (IsWord(keyword, length, "AUTH")) {
        NoteMechanisms(caps, parameters);
    }
}

void ClearExchange(Connection &conn) {
    conn.lineBuffer[0] = '\0';
    if (!ReplyContinues(conn)) conn.response[0] = '\0';
}

const char *TakeLocalHostName(Connection &conn) {
    if (wlLocalHostName(conn.response, kLineChars) != 1) conn.response[0] = '\0';
    return conn.response;
}

}  // namespace zem
