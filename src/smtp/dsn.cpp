// Delivery status notifications (RFC 3461): the values of NOTIFY, RET and ENVID checked
// before they are kept, and the DSN parameters of MAIL FROM and RCPT TO with their xtext.
#include "smtp/dsn.h"

#include "codec/strings.h"
#include "engine/channel.h"
#include "log/log.h"

namespace zem {

namespace {

// The NOTIFY keywords that may be listed together (RFC 3461 section 4.1).
constexpr const char *kNotifyKeywords[] = {"SUCCESS", "FAILURE", "DELAY"};
constexpr int32_t kNotifyKeywordCount = 3;
constexpr const char *kNotifyNever = "NEVER";
// The ORCPT address type of an Internet mail address (RFC 3461 section 4.2).
constexpr const char *kOrcptPrefix = " ORCPT=rfc822;";
constexpr char kHexDigits[] = "0123456789ABCDEF";

bool IsKeyword(const char *text, int32_t length, const char *keyword) {
    return length == StringLength(keyword) && CompareNoCase(text, keyword, length) == 1;
}

// Index of the NOTIFY keyword `text` (of `length` characters) names, or -1.
int32_t NotifyKeywordIndex(const char *text, int32_t length) {
    for (int32_t i = 0; i < kNotifyKeywordCount; ++i)
        if (IsKeyword(text, length, kNotifyKeywords[i])) return i;
    return -1;
}

bool AnyDsnSet(const Options &options) {
    return options.dsnNotify[0] != '\0' || options.dsnRet[0] != '\0' || options.dsnEnvid[0] != '\0';
}

// Appends `name` and the xtext of `value` (of `count` bytes) behind `out`'s `length`.
int32_t AppendXtext(char *out, int32_t length, int32_t bound, const char *name, const char *value, int32_t count) {
    AppendString(out, name, bound - length);
    length = StringLength(out);
    return length + XtextEncode(value, count, out + length, bound - length);
}

}  // namespace

bool ValidDsnNotify(const char *text) {
    const int32_t total = StringLength(text);
    if (IsKeyword(text, total, kNotifyNever)) return true;
    uint32_t seen = 0;
    const char *item = text;
    for (;;) {
        const int32_t comma = FindCharIndex(item, ',', StringLength(item));
        const int32_t length = comma >= 0 ? comma : StringLength(item);
        const int32_t index = NotifyKeywordIndex(item, length);
        if (index < 0 || (seen & (1u << index)) != 0) return false;
        seen |= 1u << index;
        if (comma < 0) return true;
        item += comma + 1;
    }
}

bool ValidDsnRet(const char *text) {
    const int32_t length = StringLength(text);
    return IsKeyword(text, length, "FULL") || IsKeyword(text, length, "HDRS");
}

bool ValidDsnEnvid(const char *text) {
    const int32_t length = StringLength(text);
    if (length < 1 || length > kDsnEnvidChars) return false;
    for (const char *p = text; *p != '\0'; ++p) {
        const auto byte = static_cast<unsigned char>(*p);
        if (byte < 0x20 || byte == 0x7F) return false;
    }
    return true;
}

int32_t XtextEncode(const char *text, int32_t count, char *out, int32_t bound) {
    int32_t length = 0;
    for (int32_t i = 0; i < count; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // xchar: '!' to '~' but '+' and '=' (RFC 3461 section 4).
        const bool plain = byte >= '!' && byte <= '~' && byte != '+' && byte != '=';
        if (length + (plain ? 1 : 3) > bound) break;
        if (plain) {
            out[length++] = static_cast<char>(byte);
        } else {
            out[length++] = '+';
            out[length++] = kHexDigits[byte >> 4];
            out[length++] = kHexDigits[byte & 15];
        }
    }
    out[length] = '\0';
    return length;
}

void DsnMailParameters(Channel &channel, char *out, int32_t bound) {
    out[0] = '\0';
    const Options &options = channel.options;
    if (!AnyDsnSet(options)) return;
    if (channel.conn.caps.dsn == 0) {
        LogFormat(channel.log, "DSN not offered: NOTIFY, RET and ENVID not sent\r\n");
        return;
    }
    if (options.dsnRet[0] != '\0') {
        AppendString(out, " RET=", bound);
        AppendString(out, options.dsnRet, bound - StringLength(out));
    }
    if (options.dsnEnvid[0] != '\0')
        AppendXtext(out, StringLength(out), bound, " ENVID=", options.dsnEnvid, StringLength(options.dsnEnvid));
}

void DsnRcptParameters(const Channel &channel, const char *recipient, char *out, int32_t bound) {
    out[0] = '\0';
    if (!AnyDsnSet(channel.options) || channel.conn.caps.dsn == 0) return;
    if (channel.options.dsnNotify[0] != '\0') {
        AppendString(out, " NOTIFY=", bound);
        AppendString(out, channel.options.dsnNotify, bound - StringLength(out));
    }
    // The address as given, between its brackets (RFC 3461 section 4.2).
    const char *address = *recipient == '<' ? recipient + 1 : recipient;
    const int32_t close = FindCharIndex(address, '>', StringLength(address));
    const int32_t count = close >= 0 ? close : StringLength(address);
    AppendXtext(out, StringLength(out), bound, kOrcptPrefix, address, count);
}

}  // namespace zem
