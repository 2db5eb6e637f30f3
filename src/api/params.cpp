// zemIntegerParam and zemStringParam: the only way for the application to change the
// channel options and the process-wide settings.
#include "api/channel_gates.h"
#include "codec/md5.h"
#include "codec/strings.h"
#include "engine/channel.h"
#include "engine/errors.h"
#include "log/log.h"
#include "engine/slots.h"
#include "net/proxy.h"
#include "net/socket.h"
#include "net/tls.h"
#include "platform/platform.h"
#include "smtp/dsn.h"
#include "zem.h"

namespace zem {

namespace {

// What the log shows in place of a password: a fixed row, so that it tells nothing of
// the password's length.
constexpr char kMaskedText[] = "********";

// The trim of the stored extra header lines looks at this many characters at their end.
constexpr int32_t kTrimWindow = 3;

uint8_t LowByte(int32_t value) { return static_cast<uint8_t>(value & 0xFF); }

uint32_t SlotNumber(const Channel &channel, int32_t slot) {
    return static_cast<uint32_t>(channel.channelIndex * 10 + slot);
}

// Hands the log handle to the socket slot the channel holds, if any.
void PassLogToSocket(Channel &channel, int32_t handle) {
    if (channel.conn.socketIndex != kNoSocket) wlSetOption(channel.conn.socketIndex, WL_OPT_LOG_HANDLE, handle);
}

int32_t OpenLogFile(Channel &channel, const char *path) {
    int32_t handle = LogOpen(channel.log, path);
    PassLogToSocket(channel, handle);
    return handle != 0 ? handle : kLogNotCreated;
}

// The length of the NUL-terminated text in a slot, never beyond the slot's user area.
int32_t HeldLength(const char *text, int32_t size) {
    int32_t end = FindCharIndex(text, '\0', size);
    return end < 0 ? size : end;
}

int32_t SaveHeldLines(Channel &channel, const char *path) {
    uint32_t number = SlotNumber(channel, kSlotHeldLines);
    const char *held = SlotAddress(number);
    if (held == nullptr) return ZEM_NULL_POINTER;
    int32_t handle = FileCreate(path);
    if (handle <= 0) return ZEM_CANNOT_CREATE_FILE;
    int32_t written = FileWrite(handle, held, HeldLength(held, SlotSize(number)));
    FileClose(handle);
    return written;
}

void ClearHeaderLines(Channel &channel) {
    FreeSlot(SlotNumber(channel, kSlotHeaders));
    channel.options.extraHeaders = nullptr;
}

// Stores `text` as the extra header lines and cuts it at the first line break among its
// last three characters. The result is 1 + the position of the cut within those
// characters, or 1 + the number looked at when there is no break; 0 when nothing could
// be stored.
int32_t StoreHeaderLines(Channel &channel, const char *text) {
    channel.options.extraHeaders = AllocAndCopy(channel.channelIndex, kSlotHeaders, text);
    if (channel.options.extraHeaders == nullptr) return 0;
    int32_t length = StringLength(channel.options.extraHeaders);
    int32_t window = length < kTrimWindow ? length : kTrimWindow;
    char *tail = channel.options.extraHeaders + length - window;
    for (int32_t i = 0; i < window; ++i) {
        if (tail[i] == '\r' || tail[i] == '\n') {
            tail[i] = '\0';
            // Nothing left but a line break: an empty line would end the message header
            // early, so the channel keeps no header lines at all.
            if (channel.options.extraHeaders[0] == '\0') ClearHeaderLines(channel);
            return 1 + i;
        }
    }
    return 1 + window;
}

int32_t SetHeaderLines(Channel &channel, const char *text) {
    if (text[0] == '\0') {
        ClearHeaderLines(channel);
        return 0;
    }
    return StoreHeaderLines(channel, text);
}

// Appends one line to the extra header lines: the lines held so far, CR LF, the new line,
// 2048 characters at most in all.
int32_t AddHeaderLine(Channel &channel, const char *text) {
    char joined[kLineChars + 2];
    joined[0] = '\0';
    if (channel.options.extraHeaders != nullptr) {
        CopyString(joined, channel.options.extraHeaders, kLineChars - 2);
        AppendString(joined, "\r\n", 2);
        ClearHeaderLines(channel);
    }
    AppendString(joined, text, kLineChars - StringLength(joined));
    return StoreHeaderLines(channel, joined);
}

int32_t SetAltText(Channel &channel, const char *text) {
    if (channel.options.altText != nullptr) return 0;
    channel.options.altText = AllocAndCopy(channel.channelIndex, kSlotAltText, text);
    return StringLength(channel.options.altText);
}

int32_t SetCustomText(CustomText &custom, const char *text) {
    int32_t stored = CopyString(custom.text, text, kCustomChars);
    custom.set = LowByte(stored);
    return stored;
}

int32_t SetSecret(char *field, int32_t fieldSize, const char *text) {
    WipeMemory(field, fieldSize);
    return CopyString(field, text, fieldSize - 2);
}

// The client certificate's files, checked as soon as they are set so that a bad or
// exposed file is known before any connect (the handshake checks them again). A path that
// does not fit is not kept: cut, it would name another file.
int32_t SetClientFile(Channel &channel, int32_t code, const char *text) {
    char *target = code == ZEM_TLS_CERT_FILE ? channel.options.tlsCertFile : channel.options.tlsKeyFile;
    target[0] = '\0';
    if (StringLength(text) > kTlsPathChars) return ZEM_TLS_CLIENT_CERT;
    const int32_t length = CopyString(target, text, kTlsPathChars);
    switch (wlTlsCheckClientFiles(channel.options.tlsCertFile, channel.options.tlsKeyFile)) {
    case WL_OK: return length;
    case WL_TLS_KEY_EXPOSED: return ZEM_TLS_KEY_EXPOSED;
    case WL_TLS_KEY_MISMATCH: return ZEM_TLS_KEY_MISMATCH;
    default: return ZEM_TLS_CLIENT_CERT;
    }
}

// A DSN value goes into MAIL FROM or RCPT TO: only one its check allows is kept, so no
// line break or unknown keyword can reach the wire. "" clears it.
int32_t SetDsnValue(char *field, int32_t fieldChars, bool (*valid)(const char *), const char *text) {
    field[0] = '\0';
    if (text[0] == '\0') return 0;
    if (StringLength(text) > fieldChars || !valid(text)) return ZEM_BAD_DSN_PARAMETER;
    return CopyString(field, text, fieldChars);
}

// ZEM_PROFILE: today's defaults (`today`) or the library's first ones, on the channel and
// for the library-wide delays and pauses. Parameters set later override it.
void SetProfile(Channel &channel, bool today) {
    const uint8_t on = today ? 1 : 0;
    channel.options.utf8Words = on;
    channel.options.messageId = on;
    channel.options.guessTypes = on;
    channel.options.useEhlo = on;
    channel.options.pipelining = on;
    channel.options.exactText = on;
    channel.options.authWithCredentials = on;
    gSettings.commandDelay = today ? 0 : kDefaultCommandDelay;
    gSettings.lineDelay = 0;
    gSettings.noFixedPauses = on;
}

// ZEM_PROXY: the URL parsed and checked before it replaces the channel's setting.
int32_t SetProxy(Channel &channel, const char *text) {
    ProxySetting parsed{};
    if (!ParseProxyUrl(text, &parsed)) return ZEM_BAD_PROXY;
    WipeMemory(&channel.options.proxy, static_cast<int32_t>(sizeof channel.options.proxy));
    channel.options.proxy = parsed;
    WipeMemory(&parsed, static_cast<int32_t>(sizeof parsed));
    return 1;
}

// The codes whose text the parameter's own log line never shows.
bool IsSecretCode(int32_t code) { return code == ZEM_SMTP_PASSWORD || code == ZEM_OAUTH_TOKEN; }

}  // namespace

}  // namespace zem

using namespace zem;

int32_t zemIntegerParam(int32_t channel, int32_t code, int32_t value) {
    CallScope call;
    if (int32_t rc = CheckChannel(channel)) return rc;
    Channel &record = *ChannelAt(channel);
    LogFormat(record.log, "*** zemIntegerParam(%d,%d,%ld)\r\n", channel, code,
              static_cast<long>(value));
    switch (code) {
    case ZEM_DELAY_TIME:
        gSettings.commandDelay = value;
        gSettings.lineDelay = value;
        break;
    case ZEM_RESPONSE_WAIT:
        gSettings.replyTimeout = value;
        gSettings.lineTimeout = value;
        gSettings.readTimeout = value;
        break;
    case ZEM_CONNECT_WAIT: gSettings.connectTimeout = value; break;
    case ZEM_BODY_FORMAT: record.options.bodyFormat = static_cast<BodyFormat>(static_cast<uint32_t>(value) & 15u); break;
    case ZEM_AUTO_CALL:
        record.options.autoCall = static_cast<uint32_t>(value) & 1u;
        ClearPacing(record);
        break;
    case ZEM_NUMBERED_NAMES: record.options.numberedNames = static_cast<uint32_t>(value); break;
    case ZEM_SLEEP_TIME: gSettings.sleepTime = value; break;
    case ZEM_SAVE_UNNAMED: record.options.saveUnnamed = static_cast<uint32_t>(value); break;
    case ZEM_SMTP_PORT: record.options.smtpPort = static_cast<uint16_t>(value); break;
    case ZEM_POP3_PORT: record.options.pop3Port = static_cast<uint16_t>(value); break;
    case ZEM_IMAP_PORT: record.options.imapPort = static_cast<uint16_t>(value); break;
    case ZEM_MAX_LINE_LENGTH:
        gSettings.maxLineLength = value;
        // Wrapping arithmetic: no value may overflow.
        gSettings.wrapColumn = static_cast<int32_t>(static_cast<uint32_t>(value) - 18u);
        break;
    case ZEM_BLOCKING_MODE: record.options.nonBlockingConnect = value == 0 ? 1 : 0; break;
    case ZEM_PASS_8BIT: gSettings.pass8Bit = LowByte(value); break;
    case ZEM_OMIT_ATTACH_NOTE: gSettings.omitAttachNote = LowByte(value); break;
    case ZEM_OMIT_TO_HEADER: gSettings.omitToHeader = LowByte(value); break;
    case ZEM_RECIPIENT_SEPARATOR: gSettings.recipientSeparator = static_cast<char>(LowByte(value)); break;
    case ZEM_SPARE_FLAG: break;
    case ZEM_ATTACH_SEPARATOR: gSettings.attachSeparator = static_cast<char>(LowByte(value)); break;
    case ZEM_ALIAS_SEPARATOR: gSettings.aliasSeparator = static_cast<char>(LowByte(value)); break;
    case ZEM_INLINE_IMAGES: record.options.inlineImages = LowByte(value); break;
    case ZEM_DECODER_STATE: record.options.decoderMode = static_cast<int16_t>(value & 0xFFFF); break;
    case ZEM_USE_EHLO: record.options.useEhlo = LowByte(value); break;
    case ZEM_USE_APOP: record.options.useApop = LowByte(value); break;
    case ZEM_ATTACH_SERIAL: record.download.attachmentSerial = value; break;
    case ZEM_MAX_FILE_BYTES: record.download.maxFileBytes = value < 0 ? 0 : value; break;
    case ZEM_SKIP_REJECTED: record.options.skipRejected = LowByte(value); break;
    case ZEM_TEXT_ATTACHMENTS: record.options.textAttachments = LowByte(value); break;
    case ZEM_UTF8: record.options.utf8Words = LowByte(value); break;
    case ZEM_MESSAGE_ID: record.options.messageId = LowByte(value); break;
    case ZEM_GUESS_TYPES: record.options.guessTypes = LowByte(value); break;
    case ZEM_FIXED_PAUSES: gSettings.noFixedPauses = value == 0 ? 1 : 0; break;
    case ZEM_RAW_MESSAGE: record.options.rawMessage = LowByte(value); break;
    case ZEM_PIPELINING: record.options.pipelining = LowByte(value); break;
    case ZEM_APOP_FALLBACK: record.options.apopFallback = LowByte(value); break;
    case ZEM_SASL_MECHANISMS: record.options.saslMechanisms = static_cast<uint32_t>(value); break;
    case ZEM_PROFILE: SetProfile(record, value != 0); break;
    case ZEM_CHUNKING: record.options.chunking = LowByte(value); break;
    default: return kNotInTable;
    }
    return 1;
}

int32_t zemStringParam(int32_t channel, int32_t code, const char *text) {
    CallScope call;
    if (int32_t rc = CheckChannel(channel)) return rc;
    if (text == nullptr) return ZEM_NULL_POINTER;
    Channel &record = *ChannelAt(channel);
    // A proxy URL is logged with its credentials masked.
    char proxyShown[kLineChars];
    if (code == ZEM_PROXY) MaskProxyUrl(text, proxyShown, kLineChars);
    LogFormat(record.log, "*** zemStringParam(%d,%d,%s)\r\n", channel, code,
              code == ZEM_PROXY ? proxyShown : IsSecretCode(code) ? kMaskedText : text);
    switch (code) {
    case ZEM_LOG_FILE: return OpenLogFile(record, text);
    case ZEM_SAVE_LINES: return SaveHeldLines(record, text);
    case ZEM_REPLY_TO: return CopyString(record.options.replyTo, text, kAddressChars);
    case ZEM_HEADER_LINES: return SetHeaderLines(record, text);
    case ZEM_LOG_TEXT:
        LogFormat(record.log, "%s\r\n", text);
        return record.log.handle;
    case ZEM_FROM_ADDRESS: return CopyString(record.options.fromAddress, text, kAddressChars);
    case ZEM_TEXT_CONTENT_TYPE: return SetCustomText(gCustomTextType, text);
    case ZEM_TEXT_ENCODING_LINE: return SetCustomText(gCustomTextEncoding, text);
    case ZEM_ADD_HEADER_LINE: return AddHeaderLine(record, text);
    case ZEM_SMTP_PASSWORD:
        return SetSecret(record.options.smtpPassword, sizeof record.options.smtpPassword, text);
    case ZEM_OAUTH_TOKEN:
        return SetSecret(record.options.oauthToken, sizeof record.options.oauthToken, text);
    case ZEM_USER_NAME: return CopyString(record.options.user, text, kUserChars);
    case ZEM_ALT_TEXT: return SetAltText(record, text);
    case ZEM_ATTACH_CONTENT_TYPE: return SetCustomText(gCustomAttachType, text);
    case ZEM_TLS_CERT_FILE:
    case ZEM_TLS_KEY_FILE: return SetClientFile(record, code, text);
    case ZEM_PROXY: return SetProxy(record, text);
    case ZEM_DSN_NOTIFY: return SetDsnValue(record.options.dsnNotify, kDsnNotifyChars, ValidDsnNotify, text);
    case ZEM_DSN_RET: return SetDsnValue(record.options.dsnRet, kDsnRetChars, ValidDsnRet, text);
    case ZEM_DSN_ENVID: return SetDsnValue(record.options.dsnEnvid, kDsnEnvidChars, ValidDsnEnvid, text);
    default: return kNotInTable;
    }
}
