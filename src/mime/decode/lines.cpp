// Line tools of a download: folded header lines joined from the lines that follow, line ends, quoted-printable lines
// (RFC 2045 section 6.7), the message-file writer and ISO-8859-1 encoded words (RFC 2047).
#include "mime/decode/lines.h"

#include <cstring>

#include "codec/base64.h"
#include "codec/strings.h"
#include "log/log.h"
#include "mime/decode/download.h"
#include "mime/decode/file_writes.h"

namespace zem {

namespace {

// "=?iso-8859-1?" plus the encoding letter and its '?'.
constexpr const char kIsoWordStart[] = "=?iso-8859-1?";
constexpr int32_t kIsoWordWrapper = 15;
constexpr int32_t kIsoWordEnd = 2;  // "?="

bool IsLineEndChar(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }

}  // namespace

int32_t TrimLineEnd(char *text, int32_t size) {
    int32_t length = StringLength(text);
    while (length >= 3 && IsLineEndChar(text[length - 1])) --length;
    if (length > size - 3) length = size - 3;
    text[length] = '\r';
    text[length + 1] = '\n';
    text[length + 2] = '\0';
    return length + 2;
}

int32_t ContinuationRoom(char *line, char ch) {
    int32_t length = TrimLineEnd(line, kDecodeLineChars + 1);
    if (length < 3) return 0;
    if (ch != 0 && line[length - 3] != ch) return 0;
    // The continuation replaces the CR LF; the line store bounds what may be appended, and
    // one line read never takes more than a reply reader's room.
    int32_t room = kDecodeLineChars + 1 - (length - 2);
    if (room > kReplyRoom) room = kReplyRoom;
    return room < 3 ? 0 : room;
}

int32_t AppendContinuation(char *line, int32_t room, const char *next, int32_t length) {
    char *tail = line + StringLength(line) - 2;
    int32_t taken = length < room - 1 ? length : room - 1;
    std::memcpy(tail, next, static_cast<size_t>(taken));
    tail[taken] = '\0';
    int32_t blanks = 0;
    while (tail[blanks] == ' ' || tail[blanks] == '\t') ++blanks;
    RemoveChars(tail, blanks);
    return taken;
}

int32_t HexDigitValue(char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return 0;
}

int32_t DecodeQuotedLine(const char *text, char *out) {
    int32_t produced = 0;
    const char *p = text;
    while (*p) {
        if (p[0] == '=') {
            if (p[1] == '\r') break;
            if (p[1] != '"' && p[1] != '?' && p[1] != '\0' && p[2] != '\0') {
                out[produced++] = static_cast<char>(16 * HexDigitValue(p[1]) + HexDigitValue(p[2]));
                p += 3;
                continue;
            }
        }
        out[produced++] = *p++;
    }
    out[produced] = '\0';
    return produced;
}

int32_t WriteMessageText(Download &download, const char *text, int32_t length) {
    if (text[0] == '+' && text[1] == 'O' && text[2] == 'K') return 0;
    if (download.downloadHandle <= 0 || length <= 0) return 0;
    return BufferedFileWrite(download, download.downloadHandle, text, length);
}

int32_t EncodedWordKind(const char *text) {
    if (FindNoCase(text, "=?iso-8859-1?q?")) return 1;
    if (FindNoCase(text, "=?iso-8859-1?b?")) return 2;
    return 0;
}

int32_t RemoveChars(char *text, int32_t count) {
    int32_t length = StringLength(text);
    if (length >= count) std::memmove(text, text + count, length - count + 1);
    return length;
}

void BlankLineBreaks(char *text, int32_t count, char replacement) {
    int32_t end = count;
    if (count >= 2 && text[count - 2] == '\r' && text[count - 1] == '\n') end = count - 2;
    for (int32_t i = 0; i < end; ++i) {
        if (text[i] == '\r' || text[i] == '\n' || text[i] == '\0') text[i] = replacement;
    }
}

void UnwrapEncodedWords(Download &download, int32_t decode) {
    char *line = download.line;
    if (StringLength(line) <= 4) return;
    char *position = line + 4;
    for (int32_t pass = 0; pass < 2; ++pass) {
        char *word = FindNoCase(position, kIsoWordStart);
        if (word == nullptr) return;
        RemoveChars(word, kIsoWordWrapper);
        position = word;
        char *end = FindNoCase(position, "?=");
        if (end == nullptr) return;
        if (decode == 0) {
            RemoveChars(end, kIsoWordEnd);
            continue;
        }
        // The decoded word keeps the line's length: blanks fill what the text gave up.
        int32_t rest = StringLength(position);
        *end = '\0';
        int32_t produced = Base64DecodeLine(position, download.decoded, StringLength(position));
        int32_t room = rest >= 2 ? rest - 2 : 0;
        if (produced > room) produced = room;
        BlankLineBreaks(download.decoded, produced, ' ');
        std::memcpy(position, download.decoded, produced);
        for (int32_t i = produced; i < room; ++i) position[i] = ' ';
        position[room] = '\r';
        position[room + 1] = '\n';
        position[room + 2] = '\0';
        return;
    }
}

void DecodeHeaderWords(Download &download, LogSink &log) {
    int32_t kind = download.joinedWordKind != 0 ? download.joinedWordKind : EncodedWordKind(download.line);
    if (kind == 0) return;
    LogText(log, "[ISO8859]\r\n");
    if (kind == 1) {
        UnwrapEncodedWords(download, 0);
        CopyString(download.decoded, download.line, kDecodeLineChars);
        int32_t produced = DecodeQuotedLine(download.decoded, download.line);
        BlankLineBreaks(download.line, produced, ' ');
    } else {
        UnwrapEncodedWords(download, 1);
    }
}

void JoinPath(char *path, const char *dir, const char *name) {
    int32_t length = CopyString(path, dir, kFileNameChars);
    if (length > 0 && path[length - 1] != '/') AppendString(path, "/", 1);
    AppendString(path, name, kFileNameChars);
}

}  // namespace zem
