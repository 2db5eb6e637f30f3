// The files of a download: the message file, and the attachment files with their safe
// names in the attachment directory, the note line and the list of saved names.
#include "mime/decode/attachments.h"

#include "codec/base64.h"
#include "codec/strings.h"
#include "config/settings.h"
#include "log/log.h"
#include "platform/platform.h"
#include "mime/decode/download.h"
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

}  // namespace

void SanitizeName(char *text) {
    for (unsigned char *p = reinterpret_cast<unsigned char *>(text); *p; ++p) {
        if (IsUnsafeNameChar(*p)) *p = '_';
    }
}

int32_t TakeFileName(Download &download, LogSink &log) {
    char *line = download.line;
    int32_t kind = download.joinedWordKind;
    if (kind == 0 && StringLength(line) > 13) kind = EncodedWordKind(line + 13);
    if (kind != 0) {
        LogText(log, "[iso-8859]\r\n");
        LogFormat(log, "[r:%s]\r\n", line);
        UnwrapEncodedWords(download, 0);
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
    char *decoded = download.decoded;
    int32_t produced;
    if (kind == 1) {
        produced = DecodeQuotedLine(name, decoded);
    } else if (kind == 2) {
        produced = Base64DecodeLine(name, decoded, StringLength(name));
    } else {
        produced = CopyString(decoded, name, kDecodeLineChars);
    }
    *end = saved;
    // A decoded name must not carry line breaks or NULs into the log or the file system.
    for (int32_t i = 0; i < produced; ++i) {
        if (decoded[i] == '\0' || decoded[i] == '\r' || decoded[i] == '\n') decoded[i] = '_';
    }
    decoded[produced] = '\0';
    CopyString(download.filename, StripPath(decoded), kFileNameChars);
    LogFormat(log, "[Filename='%s']\r\n", download.filename);
    return 1;
}

void MakeAttachmentName(Download &download, const Options &options) {
    char *name = download.attachName;
    if (download.attachmentSerial > 0) {
        FormatLine(name, kAttachNameChars + 1, "%d.att", download.attachmentSerial);
    } else if (options.numberedNames != 0) {
        FormatLine(name, kAttachNameChars + 1, "%d-%s", download.attachmentCounter + 1, download.filename);
    } else {
        CopyString(name, download.filename, kFileNameChars);
    }
    SanitizeName(name);
    if (IsPlaceholderName(name)) CopyString(name, kNoName, kFileNameChars);
}

int32_t OpenMessageFile(Download &download, LogSink &log) {
    JoinPath(download.emailPath, download.emailDir, download.emailFileName);
    LogFormat(log, "Saving email to '%s'\r\n", download.emailPath);
    int32_t handle = FileCreate(download.emailPath);
    download.downloadHandle = handle > 0 ? handle : 0;
    if (download.downloadHandle != 0) HoldFileWrites(download);
    return download.downloadHandle;
}

void CloseMessageFiles(Download &download, LogSink &log) {
    ReleaseFileWrites(download);
    CloseAttachmentFile(download, log);
    if (download.downloadHandle > 0) FileClose(download.downloadHandle);
    download.downloadHandle = 0;
}

void CloseAttachmentFile(Download &download, LogSink &log) {
    if (download.attachHandle == 0) return;
    LogFormat(log, "Closing file %d\r\n", download.attachHandle);
    FileClose(download.attachHandle);
    download.attachHandle = 0;
}

int32_t CreateAttachment(DecodeContext &context) {
    Download &download = context.download;
    // Nothing is created once a write has failed: the download ends with that failure at
    // this line, as unbuffered writes would have ended it before the file existed.
    if (FlushFileWrites(download) < 0) return 0;
    LogFormat(context.log, "[AttachDir = '%s']\r\n", download.attachDir);
    LogFormat(context.log, "[Filename = '%s']\r\n", download.filename);
    MakeAttachmentName(download, context.options);
    JoinPath(download.attachPath, download.attachDir, download.attachName);
    CloseAttachmentFile(download, context.log);
    LogFormat(context.log, "[Creating '%s']\r\n", download.attachPath);
    int32_t handle = FileCreate(download.attachPath);
    if (handle >= 0) {
        download.attachHandle = handle;
        return 1;
    }
    LogFormat(context.log, "[Cannot open '%s']\r\n", download.attachPath);
    download.attachHandle = 0;
    return 0;
}

void SaveUnnamedPart(DecodeContext &context) {
    Download &download = context.download;
    if (download.mimeEncoding != 2 || download.attachHandle != 0 || context.options.saveUnnamed == 0) return;
    if (download.filename[0] == '\0') CopyString(download.filename, kNoName, kFileNameChars);
    CreateAttachment(context);
}

void AddSavedName(Download &download) {
    const char *name = StripPath(download.attachPath);
    int32_t used = StringLength(download.savedNames);
    if (used + StringLength(name) > kSavedNamesChars) return;
    if (used > 0) {
        const char separator[2] = {gSettings.attachSeparator, '\0'};
        AppendString(download.savedNames, separator, 1);
    }
    AppendString(download.savedNames, name, kSavedNamesChars);
}

int32_t FinishAttachment(Download &download, LogSink &log) {
    if (download.attachHandle == 0) return 0;
    FlushFileWrites(download);
    CloseAttachmentFile(download, log);
    int32_t length = FormatLine(download.note, kNoteChars + 1, "[Attachment saved to %c%s%c]\r\n",
                                kQuoteChar, download.attachPath, kQuoteChar);
    if (gSettings.omitAttachNote == 0) WriteMessageText(download, download.note, length);
    LogText(log, download.note);
    AddSavedName(download);
    download.attachmentsSaved += 1;
    download.attachmentCounter += 1;
    if (download.attachmentSerial > 0) download.attachmentSerial += 1;
    return 1;
}

}  // namespace zem
