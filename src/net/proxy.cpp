// The proxy's messages and readers: the ZEM_PROXY URL (RFC 3986), SOCKS5 (RFC 1928) with
// user name and password (RFC 1929), and HTTP CONNECT (RFC 9110 section 9.3.6).
#include "net/proxy.h"

#include <cstring>

#include "codec/md5.h"
#include "codec/strings.h"
#include "net/address.h"
#include "platform/platform.h"

namespace zem {

namespace {

constexpr char kSocksScheme[] = "socks5://";
constexpr char kHttpScheme[] = "http://";
constexpr char kSchemeEnd[] = "://";
constexpr char kMaskedCredentials[] = "********";
constexpr int32_t kMaxPort = 65535;
constexpr int32_t kMaxPortDigits = 5;

// SOCKS5 address types (RFC 1928 section 4) and the lengths around the address.
constexpr uint8_t kAtypIpv4 = 1;
constexpr uint8_t kAtypDomain = 3;
constexpr uint8_t kAtypIpv6 = 4;
constexpr uint8_t kSocksConnect = 1;
constexpr int32_t kSocksHeadBytes = 4;  // VER REP RSV ATYP (or VER CMD RSV ATYP)
constexpr int32_t kPortBytes = 2;
constexpr int32_t kIpv4Bytes = 4;
constexpr int32_t kIpv6Bytes = 16;

bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

int32_t HexValue(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// Unescapes `count` characters of a user name or password into `out`: false for a bad
// escape, a result that is empty or over 255 octets, or one that holds CR, LF or NUL
// (RFC 1929 carries octets, but a credential is a caller's text and never a line break).
bool TakeCredential(const char *text, int32_t count, char *out) {
    int32_t length = 0;
    for (int32_t i = 0; i < count; ++i) {
        int32_t value = static_cast<unsigned char>(text[i]);
        if (text[i] == '%') {
            if (i + 2 >= count) return false;
            int32_t high = HexValue(text[i + 1]);
            int32_t low = HexValue(text[i + 2]);
            if (high < 0 || low < 0) return false;
            value = high * 16 + low;
            i += 2;
        }
        if (value == 0 || value == '\r' || value == '\n' || length >= kProxyFieldChars) return false;
        out[length++] = static_cast<char>(value);
    }
    out[length] = '\0';
    return length > 0;
}

bool HostNameChar(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
           ch == '.' || ch == '_';
}

// The host of the authority's `count` characters into `out` (a bracketed IPv6 address
// without its brackets); false when it is empty, too long or no name or address.
bool TakeHost(const char *text, int32_t count, char *out) {
    if (count < 1 || count > kProxyFieldChars) return false;
    if (text[0] == '[') {
        if (count < 3 || text[count - 1] != ']') return false;
        CopyString(out, text + 1, count - 2);
        NetAddress address;
        return FindChar(out, ':') != nullptr && ParseAddressLiteral(out, &address) == LiteralKind::kAddress;
    }
    for (int32_t i = 0; i < count; ++i) {
        if (!HostNameChar(text[i])) return false;
    }
    CopyString(out, text, count);
    return true;
}

// The port of `count` digits: 1 to 65535, else 0.
uint16_t TakePort(const char *text, int32_t count) {
    if (count < 1 || count > kMaxPortDigits) return 0;
    int32_t value = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (!IsDigit(text[i])) return 0;
        value = value * 10 + (text[i] - '0');
    }
    return value >= 1 && value <= kMaxPort ? static_cast<uint16_t>(value) : 0;
}

// The index of the last `ch` among the first `count` characters, -1 when none.
int32_t LastIndexOf(const char *text, char ch, int32_t count) {
    for (int32_t i = count - 1; i >= 0; --i) {
        if (text[i] == ch) return i;
    }
    return -1;
}

// user:password of the authority's first `count` characters into the setting.
bool TakeUserInfo(const char *text, int32_t count, ProxySetting &parsed) {
    int32_t colon = FindCharIndex(text, ':', count);
    if (colon < 0) return false;
    return TakeCredential(text, colon, parsed.user) &&
           TakeCredential(text + colon + 1, count - colon - 1, parsed.password);
}

// host:port[/] after the scheme (and the user info).
bool TakeHostPort(const char *text, ProxySetting &parsed) {
    int32_t length = StringLength(text);
    if (length > 0 && text[length - 1] == '/') --length;
    int32_t colon = LastIndexOf(text, ':', length);
    if (colon < 0) return false;
    // A bracketed IPv6 host holds colons of its own: the port's follows its ']'.
    if (text[0] == '[' && (colon == 0 || text[colon - 1] != ']')) return false;
    parsed.port = TakePort(text + colon + 1, length - colon - 1);
    return parsed.port != 0 && TakeHost(text, colon, parsed.host);
}

bool ParseInto(const char *text, ProxySetting &parsed) {
    const int32_t socksChars = StringLength(kSocksScheme);
    const int32_t httpChars = StringLength(kHttpScheme);
    const char *rest = nullptr;
    if (CompareNoCase(text, kSocksScheme, socksChars) == 1) {
        parsed.kind = kProxySocks5;
        rest = text + socksChars;
    } else if (CompareNoCase(text, kHttpScheme, httpChars) == 1) {
        parsed.kind = kProxyHttp;
        rest = text + httpChars;
    } else {
        return false;
    }
    // Only the authority follows: nothing after one ending "/" (a path, a query).
    int32_t slash = FindCharIndex(rest, '/', StringLength(rest));
    if (slash >= 0 && rest[slash + 1] != '\0') return false;
    int32_t authority = slash >= 0 ? slash : StringLength(rest);
    int32_t at = LastIndexOf(rest, '@', authority);
    if (at < 0) return TakeHostPort(rest, parsed);
    // RFC 9110 section 4.2.4: no user information in an http URL; a SOCKS5 proxy takes it.
    if (parsed.kind != kProxySocks5) return false;
    return TakeUserInfo(rest, at, parsed) && TakeHostPort(rest + at + 1, parsed);
}

}  // namespace

bool ParseProxyUrl(const char *text, ProxySetting *out) {
    ProxySetting parsed{};
    bool valid = text[0] == '\0' || ParseInto(text, parsed);
    if (valid) *out = parsed;
    WipeMemory(&parsed, static_cast<int32_t>(sizeof parsed));
    return valid;
}

int32_t MaskProxyUrl(const char *text, char *out, int32_t room) {
    if (room < 1) return 0;
    const char *after = std::strstr(text, kSchemeEnd);
    const char *at = after == nullptr ? nullptr : std::strrchr(after, '@');
    if (at == nullptr) return CopyString(out, text, room - 1);
    const int32_t schemeChars = static_cast<int32_t>(after - text) + StringLength(kSchemeEnd);
    CopyString(out, text, schemeChars < room - 1 ? schemeChars : room - 1);
    AppendString(out, kMaskedCredentials, room - 1 - StringLength(out));
    AppendString(out, at, room - 1 - StringLength(out));
    return StringLength(out);
}

int32_t SocksGreeting(const ProxySetting &proxy, uint8_t *out) {
    int32_t length = 0;
    out[length++] = kSocksVersion;
    const bool withUser = proxy.user[0] != '\0';
    out[length++] = withUser ? 2 : 1;
    out[length++] = kSocksNoAuth;
    if (withUser) out[length++] = kSocksUserPassword;
    return length;
}

int32_t SocksAuthRequest(const ProxySetting &proxy, uint8_t *out) {
    const int32_t userChars = StringLength(proxy.user);
    const int32_t passwordChars = StringLength(proxy.password);
    int32_t length = 0;
    out[length++] = kSocksAuthVersion;
    out[length++] = static_cast<uint8_t>(userChars);
    std::memcpy(out + length, proxy.user, static_cast<size_t>(userChars));
    length += userChars;
    out[length++] = static_cast<uint8_t>(passwordChars);
    std::memcpy(out + length, proxy.password, static_cast<size_t>(passwordChars));
    return length + passwordChars;
}

int32_t SocksConnectRequest(const char *server, uint16_t port, uint8_t *out) {
    int32_t length = 0;
    out[length++] = kSocksVersion;
    out[length++] = kSocksConnect;
    out[length++] = 0;
    NetAddress address;
    if (ParseAddressLiteral(server, &address) == LiteralKind::kAddress) {
        const bool v6 = address.family == WL_FAMILY_IPV6;
        out[length++] = v6 ? kAtypIpv6 : kAtypIpv4;
        const int32_t bytes = v6 ? kIpv6Bytes : kIpv4Bytes;
        std::memcpy(out + length, address.bytes, static_cast<size_t>(bytes));
        length += bytes;
    } else {
        const int32_t nameChars = StringLength(server);
        if (nameChars < 1 || nameChars > kProxyFieldChars) return 0;
        out[length++] = kAtypDomain;
        out[length++] = static_cast<uint8_t>(nameChars);
        std::memcpy(out + length, server, static_cast<size_t>(nameChars));
        length += nameChars;
    }
    out[length++] = static_cast<uint8_t>(port >> 8);
    out[length++] = static_cast<uint8_t>(port & 0xFF);
    return length;
}

int32_t SocksShortReply(const char *, int32_t count) { return count < 2 ? kProxyNeedMore : 2; }

int32_t SocksConnectReply(const char *text, int32_t count) {
    const auto *bytes = reinterpret_cast<const uint8_t *>(text);
    if (count < 2) return kProxyNeedMore;
    if (bytes[0] != kSocksVersion) return kProxyMalformed;
    if (bytes[1] != kSocksSucceeded) return 2;
    if (count < kSocksHeadBytes + 1) return kProxyNeedMore;
    int32_t addressBytes = 0;
    switch (bytes[3]) {
        case kAtypIpv4: addressBytes = kIpv4Bytes; break;
        case kAtypIpv6: addressBytes = kIpv6Bytes; break;
        case kAtypDomain: addressBytes = 1 + bytes[4]; break;
        default: return kProxyMalformed;
    }
    const int32_t whole = kSocksHeadBytes + addressBytes + kPortBytes;
    return count < whole ? kProxyNeedMore : whole;
}

const char *SocksReplyMeaning(int32_t reply) {
    static constexpr const char *kMeanings[] = {
        "succeeded",          "general SOCKS server failure", "connection not allowed by ruleset",
        "network unreachable", "host unreachable",             "connection refused",
        "TTL expired",         "command not supported",        "address type not supported",
    };
    constexpr int32_t kKnown = static_cast<int32_t>(sizeof kMeanings / sizeof kMeanings[0]);
    return reply >= 0 && reply < kKnown ? kMeanings[reply] : "unassigned reply";
}

int32_t HttpConnectRequest(const char *server, uint16_t port, char *out) {
    if (StringLength(server) > kProxyFieldChars) return 0;
    // An IPv6 literal goes in brackets (RFC 3986 section 3.2.2); one already bracketed stays.
    const bool bracket = server[0] != '[' && FindChar(server, ':') != nullptr;
    char authority[kProxyFieldChars + 8];
    FormatLine(authority, static_cast<int32_t>(sizeof authority), "%s%s%s:%u", bracket ? "[" : "", server,
               bracket ? "]" : "", static_cast<unsigned>(port));
    return FormatLine(out, kHttpConnectChars + 1, "CONNECT %s HTTP/1.1\r\nHost: %s\r\n\r\n", authority, authority);
}

int32_t HttpReplyHead(const char *bytes, int32_t count) {
    static constexpr char kStatusStart[] = "HTTP/";
    const int32_t startChars = StringLength(kStatusStart);
    const int32_t looked = count < startChars ? count : startChars;
    if (std::memcmp(bytes, kStatusStart, static_cast<size_t>(looked)) != 0) return kProxyMalformed;
    const int32_t limit = count < kProxyReplyHeadBytes ? count : kProxyReplyHeadBytes;
    for (int32_t i = 1; i < limit; ++i) {
        if (bytes[i] != '\n') continue;
        if (bytes[i - 1] == '\n') return i + 1;
        if (i >= 3 && bytes[i - 1] == '\r' && bytes[i - 2] == '\n' && bytes[i - 3] == '\r') return i + 1;
    }
    return count >= kProxyReplyHeadBytes ? kProxyMalformed : kProxyNeedMore;
}

int32_t HttpStatusCode(const char *head, int32_t count) {
    // HTTP-version SP status-code SP (RFC 9112 section 4): "HTTP/" DIGIT "." DIGIT.
    constexpr int32_t kCodeAt = 9;
    constexpr int32_t kCodeDigits = 3;
    if (count < kCodeAt + kCodeDigits || std::memcmp(head, "HTTP/", 5) != 0) return -1;
    if (!IsDigit(head[5]) || head[6] != '.' || !IsDigit(head[7]) || head[8] != ' ') return -1;
    int32_t code = 0;
    for (int32_t i = kCodeAt; i < kCodeAt + kCodeDigits; ++i) {
        if (!IsDigit(head[i])) return -1;
        code = code * 10 + (head[i] - '0');
    }
    // SP and the reason follow; a bare line end is read as a missing reason.
    const int32_t after = kCodeAt + kCodeDigits;
    if (count > after && head[after] != ' ' && head[after] != '\r' && head[after] != '\n') return -1;
    return code;
}

}  // namespace zem
