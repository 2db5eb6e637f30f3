// The one work file of a channel (fileHandle): opened for reading while sending, closed
// here by every path that ends its use.
#include "smtp/files.h"

#include "codec/strings.h"
#include "engine/channel.h"
#include "smtp/message.h"
#include "zem.h"
#include "log/log.h"
#include "platform/platform.h"

namespace zem {

namespace {

// The block a text attachment's file is looked through in (LookAtFile).
constexpr int32_t kLookBlockBytes = 4096;

}  // namespace

const char *AttachmentPath(const char *entry, char *path) {
    int32_t length = 0;
    const char *p = entry;
    for (; *p != '\0' && (gSettings.attachSeparator == '\0' || *p != gSettings.attachSeparator); ++p) {
        if (gSettings.aliasSeparator != '\0' && *p == gSettings.aliasSeparator) {
            while (*p != '\0' && (gSettings.attachSeparator == '\0' || *p != gSettings.attachSeparator)) ++p;
            break;
        }
        if (length < kPathChars) path[length++] = *p;
    }
    path[length] = '\0';
    return p;
}

int32_t CheckAttachments(Channel &channel, int64_t *totalBytes) {
    int64_t total = 0;
    for (const char *entry = channel.send.attachList; entry != nullptr && *entry != '\0';) {
        char path[kPathChars + 2];
        const char *end = AttachmentPath(entry, path);
        const int64_t size = RegularFileSize(path);
        if (size < 0) {
            NoteErrorDetail(channel, path);
            return ZEM_CANNOT_OPEN_FILE;
        }
        total += size;
        entry = *end != '\0' ? end + 1 : end;
    }
    if (totalBytes != nullptr) *totalBytes = total;
    return 0;
}

FileLook LookAtFile(const char *path) {
    FileLook look{false, false, StartSurvey(0)};
    const int32_t handle = FileOpenRead(path);
    if (handle <= 0) return look;
    char block[kLookBlockBytes];
    for (int32_t got = 0; !look.nul && (got = FileRead(handle, block, kLookBlockBytes)) > 0;) {
        SurveyBytes(look.survey, block, got);
        for (int32_t i = 0; i < got; ++i) {
            const auto byte = static_cast<unsigned char>(block[i]);
            if (byte == 0) look.nul = true;
            if (byte > '~') look.eightBit = true;
        }
    }
    FileClose(handle);
    return look;
}

bool HoldSendBlock(Channel &channel) {
    if (channel.send.sendBlock == nullptr) channel.send.sendBlock = static_cast<char *>(AllocZeroed(kSendBlockBytes));
    return channel.send.sendBlock != nullptr;
}

void ReleaseSendBlock(Channel &channel) {
    if (channel.send.sendBlock == nullptr) return;
    FreeBlock(channel.send.sendBlock);
    channel.send.sendBlock = nullptr;
}

void CloseAttachment(Channel &channel) {
    ReleaseSendBlock(channel);
    if (channel.send.fileHandle == 0) return;
    LogFormat(channel.log, "Closing file %d\r\n", channel.send.fileHandle);
    FileClose(channel.send.fileHandle);
    channel.send.fileHandle = 0;
}

int32_t OpenSendFile(const char *path, Channel &channel) {
    CloseAttachment(channel);
    LogFormat(channel.log, "Opening file [%s]. ", path);
    int32_t handle = FileOpenRead(path);
    // A failed open leaves no handle behind for a later close to trip over.
    channel.send.fileHandle = handle > 0 ? handle : 0;
    LogFormat(channel.log, "Handle = %d\r\n", handle);
    return handle;
}

}  // namespace zem
