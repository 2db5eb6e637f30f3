// Attachment files of a download: safe names in the attachment directory, creation,
// the note line and the list of saved names.
#include "mime/decode/attachments.h"

#include "codec/base64.h"
#include "codec/strings.h"
#include "smtp/files.h"
#include "engine/channel.h"
#include "log/log.h"
#include "net/socket.h"
#include "platform/platform.h"
#include "mime/decode/file_writes.h"
#include "mime/decode/lines.h"

namespace zem {

namespace {

constexpr const char kNoName[] = "noname";

bool IsUnsafeNameChar(unsigned char ch) {
    if (ch >= 1 && ch <= 31) return true;
    switch (ch) {
        case '"': case '*': case '/': case ':': case '<': case '=': case '>': case '?':
        case '\\': case '|':
        case 0x81: case 0x8D: case 0x8E: case 0x8F: case 0x90: case 0x9D: case 0x9E:
            return true;
        default:
            return false;
    }
}

bool IsPlaceholderName(const char *name) {
    return name[0] == '\0' || (name[0] == '.' && name[1] == '\0') ||
           (name[0] == '.' && name[1] == '.' && name[2] == '\0');
}

// A folded parameter list: the line ends in ';', or the next line starts with a blank.
void JoinFoldedHeader(Channel &channel) {
    if (JoinContinuation(channel, ';')) return;
    char ahead[5];
    if (wlPeek(channel.conn.socketIndex, ahead, 5) > 1 && ahead[0] == ' ' && ahead[1] != ' ') {
        JoinContinuation(channel, 0);
    }
}

}  // namespace

void SanitizeName(char *text) {
    for (unsigned char *p = reinterpret_cast<unsigned char *>(text); *p; ++p) {
        if (IsUnsafeNameChar(*p)) *p = '_';
    }
}

int32_t TakeFileName(Channel &channel) {
    JoinFoldedHeader(channel);
    char *line = channel.conn.response;
    int32_t kind = 0;
    if (StringLength(line) > 13) kind = EncodedWordKind(line + 13);
    if (kind != 0) {
        LogText(channel.log, "[iso-8859]\r\n");
        JoinContinuation(channel, '=');
        LogFormat(channel.log, "[r:%s]\r\n", line);
        UnwrapEncodedWords(channel, 0);
    }
    if (StringLength(line) <= 13) return 0;
    char *key = FindNoCase(line + 13, "name=");
    if (key == nullptr) return 0;
    char *name = key + 5;
    char *quote = FindChar(name, '"');
    char *end;
    if (quote != nullptr) {
        name = quote + 1;
        if (*name == '\0') return 0;
        end = FindChar(name + 1, '"');
    } else {
        if (*name == '\0') return 0;
        end = FindChar(name + 1, '\r');
    }
    if (end == nullptr) return 0;
    // The end character is put back afterwards, so the line is left as it came.
    char saved = *end;
    *end = '\0';
    // Decoded before the directory is cut off: base64 text may hold '/' of its own, and a
    // directory hidden in an encoded name is cut off all the same.
    int32_t produced;
    if (kind == 1) {
        produced = DecodeQuotedLine(name, channel.log.line);
    } else if (kind == 2) {
        produced = Base64DecodeLine(name, channel.log.line, StringLength(name));
    } else {
        produced = CopyString(channel.log.line, name, kLineChars);
    }
    *end = saved;
    // A decoded name must not carry line breaks or NULs into the log or the file system.
    for (int32_t i = 0; i < produced; ++i) {
        if (channel.log.line[i] == '\0' || channel.log.line[i] == '\r' ||
            channel.log.line[i] == '\n') {
            channel.log.line[i] = '_';
        }
    }
    channel.log.line[produced] = '\0';
    CopyString(channel.download.filename, StripPath(channel.log.line), kFileNameChars);
    LogFormat(channel.log, "[Filename='%s']\r\n", channel.download.filename);
    return 1;
}

void MakeAttachmentName(Channel &channel) {
    char *name = channel.log.line;
    if (channel.download.attachmentSerial > 0) {
        FormatLine(name, kLineChars + 1, "%d.att", channel.download.attachmentSerial);
    } else if (channel.options.numberedNames != 0) {
        FormatLine(name, kLineChars + 1, "%d-%s", channel.download.attachmentCounter + 1,
                   channel.download.filename);
    } else {
        CopyString(name, channel.download.filename, kFileNameChars);
    }
    SanitizeName(name);
    if (IsPlaceholderName(name)) CopyString(name, kNoName, kFileNameChars);
}

int32_t CreateAttachment(Channel &channel) {
    // Nothing is created once a write has failed: the download ends with that failure at
    // this line, as unbuffered writes would have ended it before the file existed.
    if (FlushFileWrites(channel) < 0) return 0;
    LogFormat(channel.log, "[AttachDir = '%s']\r\n", channel.download.attachDir);
    LogFormat(channel.log, "[Filename = '%s']\r\n", channel.download.filename);
    MakeAttachmentName(channel);
    JoinPath(channel.download.attachPath, channel.download.attachDir, channel.log.line);
    CloseAttachment(channel);
    LogFormat(channel.log, "[Creating '%s']\r\n", channel.download.attachPath);
    int32_t handle = FileCreate(channel.download.attachPath);
    if (handle >= 0) {
        channel.send.fileHandle = handle;
        return 1;
    }
    LogFormat(channel.log, "[Cannot open '%s']\r\n", channel.download.attachPath);
    channel.send.fileHandle = 0;
    return 0;
}

void SaveUnnamedPart(Channel &channel) {
    if (channel.download.mimeEncoding != 2 || channel.send.fileHandle != 0 || channel.options.saveUnnamed == 0) return;
    if (channel.download.filename[0] == '\0') CopyString(channel.download.filename, kNoName, kFileNameChars);
    CreateAttachment(channel);
}

void AddSavedName(Channel &channel) {
    const char *name = StripPath(channel.download.attachPath);
    int32_t used = StringLength(channel.download.savedNames);
    if (used + StringLength(name) > kSavedNamesChars) return;
    if (used > 0) {
        const char separator[2] = {gSettings.attachSeparator, '\0'};
        AppendString(channel.download.savedNames, separator, 1);
    }
    AppendString(channel.download.savedNames, name, kSavedNamesChars);
}

int32_t FinishAttachment(Channel &channel) {
    if (channel.send.fileHandle == 0) return 0;
    FlushFileWrites(channel);
    CloseAttachment(channel);
    int32_t length = FormatLine(channel.log.line, kLineChars + 1, "[Attachment saved to %c%s%c]\r\n",
                                kQuoteChar, channel.download.attachPath, kQuoteChar);
    if (gSettings.omitAttachNote == 0) WriteMessageText(channel, channel.log.line, length);
    LogText(channel.log, channel.log.line);
    AddSavedName(channel);
    channel.download.attachmentsSaved += 1;
    channel.download.attachmentCounter += 1;
    if (channel.download.attachmentSerial > 0) channel.download.attachmentSerial += 1;
    return 1;
}

}  // namespace zem
