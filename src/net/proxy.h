// The proxy a connect may go through, as pure messages and readers with no socket: the
// ZEM_PROXY URL, the SOCKS5 requests and replies (RFC 1928, user name and password
// RFC 1929) and the HTTP CONNECT request and the head of its reply (RFC 9110 section
// 9.3.6). The readers are handed what has come so far and say whether it is enough.
#pragma once

#include <cstdint>

#include "config/options.h"

namespace zem {

// Room for any SOCKS5 message this side builds: the RFC 1929 request (3 + 255 + 255) is
// the longest.
constexpr int32_t kSocksMessageBytes = 3 + 2 * kProxyFieldChars;
// The head of an HTTP proxy's reply (status line and header fields up to the blank line)
// may be this long; a longer one is not read on.
constexpr int32_t kProxyReplyHeadBytes = 8192;
// Room for a CONNECT request: its two lines carry the server's name and port twice.
constexpr int32_t kHttpConnectChars = 2 * (kProxyFieldChars + 8) + 48;

// SOCKS5 (RFC 1928 section 3): the methods this side offers and the proxy may choose.
constexpr uint8_t kSocksVersion = 5;
constexpr uint8_t kSocksNoAuth = 0x00;
constexpr uint8_t kSocksUserPassword = 0x02;
constexpr uint8_t kSocksNoMethod = 0xFF;
// RFC 1929 section 2: the version of the user name and password exchange.
constexpr uint8_t kSocksAuthVersion = 1;
// RFC 1928 section 6: REP 0 is success.
constexpr uint8_t kSocksSucceeded = 0;

// Parses `text` as socks5://[user:password@]host:port or http://host:port (the scheme in
// any case, an IPv6 host in brackets, one "/" may end it; user and password may hold
// %XX escapes, RFC 3986 section 2.1). "" is no proxy. True with `*out` filled; false for
// anything else: a missing or zero port, a host that is empty, over 255 characters or
// holds a character no host name has, a user name or password that is empty or over 255
// octets or holds CR, LF or NUL once unescaped, credentials on an http URL.
bool ParseProxyUrl(const char *text, ProxySetting *out);

// `text` for the log with what stands between "://" and the last '@' (the credentials)
// as "********": the length written into `out` (room - 1 characters at most).
int32_t MaskProxyUrl(const char *text, char *out, int32_t room);

// The method selection message (RFC 1928 section 3): no authentication, and user name
// and password when the setting has a user. Its length in `out` (kSocksMessageBytes).
int32_t SocksGreeting(const ProxySetting &proxy, uint8_t *out);
// The RFC 1929 request with the setting's user and password: its length in `out`.
int32_t SocksAuthRequest(const ProxySetting &proxy, uint8_t *out);
// The CONNECT request (RFC 1928 section 4) for `server` and `port`: an IPv4 or IPv6
// literal as ATYP 1 or 4, a name as ATYP 3 for the proxy to resolve. Its length in `out`,
// or 0 for a name over 255 characters.
int32_t SocksConnectRequest(const char *server, uint16_t port, uint8_t *out);

// What a reader makes of the bytes that have come: the length of the whole message once
// it is there (the caller takes that many bytes), kProxyNeedMore, or kProxyMalformed.
constexpr int32_t kProxyNeedMore = 0;
constexpr int32_t kProxyMalformed = -1;
// The method selection reply and the RFC 1929 reply: two bytes each.
int32_t SocksShortReply(const char *bytes, int32_t count);
// The reply to CONNECT (RFC 1928 section 6): VER REP RSV ATYP BND.ADDR BND.PORT. A
// failure (REP not 0) is whole once its first two bytes have come: the rest is not
// waited for.
int32_t SocksConnectReply(const char *bytes, int32_t count);
// The meaning of a SOCKS5 reply code (RFC 1928 section 6), in lower case.
const char *SocksReplyMeaning(int32_t reply);

// "CONNECT host:port HTTP/1.1", the Host field with the same authority and the blank
// line (an IPv6 literal in brackets, RFC 9110 section 7.2): its length in `out`
// (kHttpConnectChars + 1), or 0 when it does not fit.
int32_t HttpConnectRequest(const char *server, uint16_t port, char *out);
// The head of the reply to CONNECT: its length through the blank line (CR LF CR LF, or
// LF LF), kProxyNeedMore, or kProxyMalformed once kProxyReplyHeadBytes have come without
// it or the first bytes are no "HTTP/" status line.
int32_t HttpReplyHead(const char *bytes, int32_t count);
// The status code of a reply head's status line ("HTTP/1.1 200 ..."), -1 when it has none.
int32_t HttpStatusCode(const char *head, int32_t count);

}  // namespace zem
