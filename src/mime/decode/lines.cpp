// Line tools of a download: quoted-printable lines of the message file (RFC 2045
// section 6.7), the message-file writer and the paths of its files.
#include "mime/decode/lines.h"

#include "codec/quoted.h"
#include "codec/strings.h"
#include "mime/decode/download.h"
#include "mime/decode/file_writes.h"

namespace zem {

int32_t DecodeQuotedLine(const char *text, char *out) {
    int32_t produced = 0;
    const char *p = text;
    while (*p) {
        if (p[0] == '=') {
            if (p[1] == '\r') break;
            // RFC 2045 6.7 (1): an '=' not followed by two hexadecimal digits is kept as
            // written (the digits read in either case, as the attachment decoder does).
            const int32_t high = HexNibble(p[1]);
            const int32_t low = high < 0 ? -1 : HexNibble(p[2]);
            if (low >= 0) {
                out[produced++] = static_cast<char>(16 * high + low);
                p += 3;
                continue;
            }
        }
        out[produced++] = *p++;
    }
    out[produced] = '\0';
    return produced;
}

int32_t DecodeUuLine(const char *text, int32_t length, char *out) {
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n')) --length;
    if (length <= 0) return 0;
    auto value = [&](int32_t at) { return at < length ? (static_cast<unsigned char>(text[at]) - 32) & 63 : 0; };
    const int32_t count = value(0);
    int32_t produced = 0;
    for (int32_t at = 1; produced < count; at += 4) {
        const uint32_t group = (value(at) << 18) | (value(at + 1) << 12) | (value(at + 2) << 6) | value(at + 3);
        for (int32_t shift = 16; shift >= 0 && produced < count; shift -= 8) {
            out[produced++] = static_cast<char>((group >> shift) & 0xFF);
        }
    }
    return produced;
}

int32_t WriteMessageText(Download &download, const char *text, int32_t length) {
    if (text[0] == '+' && text[1] == 'O' && text[2] == 'K') return 0;
    if (download.downloadHandle <= 0 || length <= 0) return 0;
    return BufferedFileWrite(download, download.downloadHandle, text, length);
}

void JoinPath(char *path, const char *dir, const char *name, int32_t nameChars) {
    int32_t length = CopyString(path, dir, kFileNameChars);
    if (length > 0 && path[length - 1] != '/') AppendString(path, "/", 1);
    AppendString(path, name, nameChars);
}

}  // namespace zem
