// The proxy's URL, its SOCKS5 and HTTP CONNECT messages, and the readers of its replies,
// fed each reply whole and cut at every offset.
#include "net/proxy.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zem::ProxySetting;

struct UrlRow {
    const char *text;
    bool valid;
    uint8_t kind;
    const char *host;
    uint16_t port;
    const char *user;
    const char *password;
};

TEST(ProxyUrl, ParsesTheTwoFormsAndRefusesTheRest) {
    const UrlRow rows[] = {
        {"", true, zem::kProxyNone, "", 0, "", ""},
        {"socks5://127.0.0.1:1080", true, zem::kProxySocks5, "127.0.0.1", 1080, "", ""},
        {"SOCKS5://proxy.example:1080/", true, zem::kProxySocks5, "proxy.example", 1080, "", ""},
        {"socks5://u:p@[::1]:1080", true, zem::kProxySocks5, "::1", 1080, "u", "p"},
        {"socks5://us%40er:p%3Aa%25ss@h:9", true, zem::kProxySocks5, "h", 9, "us@er", "p:a%ss"},
        {"socks5://a@b:p@c@h:9", true, zem::kProxySocks5, "h", 9, "a@b", "p@c"},
        {"http://proxy_1.example:3128", true, zem::kProxyHttp, "proxy_1.example", 3128, "", ""},
        {"http://[2001:db8::1]:8080", true, zem::kProxyHttp, "2001:db8::1", 8080, "", ""},
        {"http://u:p@proxy:3128", false, 0, "", 0, "", ""},     // no credentials on an http URL
        {"socks4://h:1080", false, 0, "", 0, "", ""},
        {"socks5h://h:1080", false, 0, "", 0, "", ""},
        {"https://h:443", false, 0, "", 0, "", ""},
        {"socks5://h", false, 0, "", 0, "", ""},                // no port
        {"socks5://h:", false, 0, "", 0, "", ""},
        {"socks5://h:0", false, 0, "", 0, "", ""},
        {"socks5://h:65536", false, 0, "", 0, "", ""},
        {"socks5://h:12a", false, 0, "", 0, "", ""},
        {"socks5://:1080", false, 0, "", 0, "", ""},            // no host
        {"socks5://h h:1080", false, 0, "", 0, "", ""},
        {"socks5://h\r\n:1080", false, 0, "", 0, "", ""},
        {"socks5://[::1:1080", false, 0, "", 0, "", ""},
        {"socks5://[example]:1080", false, 0, "", 0, "", ""},
        {"socks5://::1:1080", false, 0, "", 0, "", ""},         // an IPv6 host needs its brackets
        {"socks5://h:1080/path", false, 0, "", 0, "", ""},
        {"socks5://u@h:1080", false, 0, "", 0, "", ""},         // a user without a password
        {"socks5://:p@h:1080", false, 0, "", 0, "", ""},
        {"socks5://u:@h:1080", false, 0, "", 0, "", ""},
        {"socks5://u:p%0d%0aX@h:1080", false, 0, "", 0, "", ""},
        {"socks5://u:p%00@h:1080", false, 0, "", 0, "", ""},
        {"socks5://u:p%4@h:1080", false, 0, "", 0, "", ""},
        {"socks5://u:p%zz@h:1080", false, 0, "", 0, "", ""},
    };
    for (const UrlRow &row : rows) {
        ProxySetting parsed{};
        parsed.kind = 99;
        ASSERT_EQ(zem::ParseProxyUrl(row.text, &parsed), row.valid) << row.text;
        if (!row.valid) {
            EXPECT_EQ(parsed.kind, 99) << "a refused URL leaves the setting alone: " << row.text;
            continue;
        }
        EXPECT_EQ(parsed.kind, row.kind) << row.text;
        EXPECT_STREQ(parsed.host, row.host) << row.text;
        EXPECT_EQ(parsed.port, row.port) << row.text;
        EXPECT_STREQ(parsed.user, row.user) << row.text;
        EXPECT_STREQ(parsed.password, row.password) << row.text;
    }
}

TEST(ProxyUrl, BoundsOfTheFields) {
    ProxySetting parsed{};
    const std::string longest(255, 'a');
    EXPECT_TRUE(zem::ParseProxyUrl(("socks5://" + longest + ":" + longest + "@" + longest + ":1").c_str(), &parsed));
    EXPECT_EQ(std::string(parsed.password), longest);
    EXPECT_EQ(std::string(parsed.host), longest);
    const std::string over(256, 'a');
    EXPECT_FALSE(zem::ParseProxyUrl(("socks5://" + over + ":1").c_str(), &parsed));
    EXPECT_FALSE(zem::ParseProxyUrl(("socks5://u:" + over + "@h:1").c_str(), &parsed));
    EXPECT_FALSE(zem::ParseProxyUrl(("socks5://" + over + ":p@h:1").c_str(), &parsed));
}

TEST(ProxyUrl, TheLogNeverShowsTheCredentials) {
    const struct {
        const char *text;
        const char *shown;
    } rows[] = {
        {"socks5://user:secret@proxy:1080", "socks5://********@proxy:1080"},
        {"socks5://a@b:s@c@proxy:1080", "socks5://********@proxy:1080"},
        {"http://proxy:3128", "http://proxy:3128"},
        {"socks5:user:secret@h", "socks5:user:secret@h"},  // no "://": nothing reads as credentials
    };
    for (const auto &row : rows) {
        char shown[128];
        zem::MaskProxyUrl(row.text, shown, sizeof shown);
        EXPECT_STREQ(shown, row.shown);
    }
    char small[12];
    EXPECT_EQ(zem::MaskProxyUrl("socks5://user:secret@proxy:1080", small, sizeof small), 11);
    EXPECT_STREQ(small, "socks5://**");
}

std::string Bytes(const uint8_t *bytes, int32_t length) {
    return std::string(reinterpret_cast<const char *>(bytes), static_cast<size_t>(length));
}

TEST(Socks5, Requests) {
    ProxySetting proxy{};
    uint8_t out[zem::kSocksMessageBytes];
    ASSERT_TRUE(zem::ParseProxyUrl("socks5://h:1", &proxy));
    EXPECT_EQ(Bytes(out, zem::SocksGreeting(proxy, out)), std::string("\x05\x01\x00", 3));
    ASSERT_TRUE(zem::ParseProxyUrl("socks5://alice:pw%20x@h:1", &proxy));
    EXPECT_EQ(Bytes(out, zem::SocksGreeting(proxy, out)), std::string("\x05\x02\x00\x02", 4));
    EXPECT_EQ(Bytes(out, zem::SocksAuthRequest(proxy, out)), std::string("\x01\x05" "alice" "\x04" "pw x", 12));
    EXPECT_EQ(Bytes(out, zem::SocksConnectRequest("mail.example", 25, out)),
              std::string("\x05\x01\x00\x03\x0cmail.example\x00\x19", 19));
    EXPECT_EQ(Bytes(out, zem::SocksConnectRequest("192.0.2.7", 995, out)),
              std::string("\x05\x01\x00\x01\xc0\x00\x02\x07\x03\xe3", 10));
    EXPECT_EQ(Bytes(out, zem::SocksConnectRequest("[::1]", 110, out)),
              std::string("\x05\x01\x00\x04", 4) + std::string(15, '\0') + std::string("\x01\x00\x6e", 3));
    EXPECT_EQ(zem::SocksConnectRequest(std::string(256, 'n').c_str(), 25, out), 0);
}

struct ReplyRow {
    std::string bytes;
    int32_t expected;  // the whole message's length, or kProxyMalformed
};

// Every prefix of a whole reply is "more", the reply itself (with what follows it) its
// length; a malformed one is malformed from where it shows.
void ExpectReader(int32_t (*read)(const char *, int32_t), const ReplyRow &row, const std::string &tail) {
    const std::string input = row.bytes + tail;
    EXPECT_EQ(read(input.data(), static_cast<int32_t>(input.size())), row.expected) << testing::PrintToString(row.bytes);
    if (row.expected <= 0) return;
    for (int32_t cut = 0; cut < row.expected; ++cut)
        EXPECT_EQ(read(input.data(), cut), zem::kProxyNeedMore) << testing::PrintToString(row.bytes) << " cut at " << cut;
}

TEST(Socks5, ConnectReplyLengthsAndFailures) {
    const std::string port("\x00\x19", 2);
    const ReplyRow rows[] = {
        {std::string("\x05\x00\x00\x01\x7f\x00\x00\x01", 8) + port, 10},
        {std::string("\x05\x00\x00\x04", 4) + std::string(16, '\1') + port, 22},
        {std::string("\x05\x00\x00\x03\x04host", 9) + port, 11},
        {std::string("\x05\x00\x00\x03\x00", 5) + port, 7},
        {std::string("\x05\x05", 2), 2},  // a failure is whole at its code
        {std::string("\x05\x01", 2), 2},
        {std::string("\x04\x5a\x00\x00", 4), zem::kProxyMalformed},
        {std::string("\x05\x00\x00\x02\x00", 5), zem::kProxyMalformed},
    };
    for (const ReplyRow &row : rows) ExpectReader(zem::SocksConnectReply, row, "+OK greeting\r\n");
    for (int32_t cut = 0; cut < 2; ++cut) EXPECT_EQ(zem::SocksShortReply("\x05\x00", cut), zem::kProxyNeedMore);
    EXPECT_EQ(zem::SocksShortReply("\x05\x00\x35", 3), 2);
    EXPECT_STREQ(zem::SocksReplyMeaning(5), "connection refused");
    EXPECT_STREQ(zem::SocksReplyMeaning(9), "unassigned reply");
}

TEST(HttpConnect, RequestNamesTheServerTwice) {
    char out[zem::kHttpConnectChars + 1];
    zem::HttpConnectRequest("mail.example", 587, out);
    EXPECT_STREQ(out, "CONNECT mail.example:587 HTTP/1.1\r\nHost: mail.example:587\r\n\r\n");
    zem::HttpConnectRequest("::1", 25, out);
    EXPECT_STREQ(out, "CONNECT [::1]:25 HTTP/1.1\r\nHost: [::1]:25\r\n\r\n");
    zem::HttpConnectRequest("[::1]", 25, out);
    EXPECT_STREQ(out, "CONNECT [::1]:25 HTTP/1.1\r\nHost: [::1]:25\r\n\r\n");
    const std::string longest(255, 'n');
    EXPECT_GT(zem::HttpConnectRequest(longest.c_str(), 65535, out), 0);
    EXPECT_EQ(zem::HttpConnectRequest(std::string(256, 'n').c_str(), 25, out), 0);
}

TEST(HttpConnect, ReplyHeadEndsAtItsBlankLine) {
    const std::string established = "HTTP/1.1 200 Connection established\r\nProxy-agent: tinyproxy\r\n\r\n";
    const std::string bare = "HTTP/1.0 200 OK\n\n";
    const ReplyRow rows[] = {
        {established, static_cast<int32_t>(established.size())},
        {bare, static_cast<int32_t>(bare.size())},
        {"HTTP/1.1 403 Forbidden\r\nContent-Length: 5\r\n\r\n", 45},
        {"SSH-2.0-OpenSSH\r\n\r\n", zem::kProxyMalformed},
        {"+OK POP3 ready\r\n", zem::kProxyMalformed},
    };
    for (const ReplyRow &row : rows) ExpectReader(zem::HttpReplyHead, row, "220 mail ready\r\n");
    EXPECT_EQ(zem::HttpReplyHead("HTTP/1.1 200 OK\r\nX: y\r\n", 23), zem::kProxyNeedMore);
    // No blank line within the bound: not read on.
    std::string endless = "HTTP/1.1 200 OK\r\n";
    while (endless.size() < static_cast<size_t>(zem::kProxyReplyHeadBytes)) endless += "X-Filler: 0123456789\r\n";
    EXPECT_EQ(zem::HttpReplyHead(endless.data(), static_cast<int32_t>(endless.size())), zem::kProxyMalformed);
}

TEST(HttpConnect, StatusCodes) {
    const struct {
        const char *line;
        int32_t code;
    } rows[] = {
        {"HTTP/1.1 200 Connection established\r\n", 200},
        {"HTTP/1.0 204 \r\n", 204},
        {"HTTP/1.1 407 Proxy Authentication Required\r\n", 407},
        {"HTTP/1.1 2000 x\r\n", -1},
        {"HTTP/1.1 20 x\r\n", -1},
        {"HTTP/11 200 x\r\n", -1},
        {"HTTP/1.1  200 x\r\n", -1},
    };
    for (const auto &row : rows)
        EXPECT_EQ(zem::HttpStatusCode(row.line, static_cast<int32_t>(std::string(row.line).size())), row.code) << row.line;
}

}  // namespace
