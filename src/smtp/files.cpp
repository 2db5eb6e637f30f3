// The one work file of a channel (fileHandle): opened for reading while sending, closed
// here by every path that ends its use.
#include "smtp/files.h"

#include <cstring>

#include "codec/strings.h"
#include "engine/channel.h"
#include "engine/slots.h"
#include "smtp/send_job.h"
#include "smtp/message.h"
#include "zem.h"
#include "log/log.h"
#include "platform/platform.h"

namespace zem {

namespace {

// The block a text attachment's file is looked through in (LookAtFile).
constexpr int32_t kLookBlockBytes = 4096;

}  // namespace

namespace {

// The end of the list's entry at `entry`: its attachment separator or the list's end.
const char *EntryEnd(const char *entry) {
    while (*entry != '\0' && (gSettings.attachSeparator == '\0' || *entry != gSettings.attachSeparator)) ++entry;
    return entry;
}

// The entry after the one that ends at `end`, or the list's end.
const char *NextEntry(const char *end) { return *end != '\0' ? end + 1 : end; }

// `count` characters of `from` and a NUL at `to`: the byte after them.
char *CopyOut(char *to, const char *from, int32_t count) {
    std::memcpy(to, from, static_cast<size_t>(count));
    to[count] = '\0';
    return to + count + 1;
}

}  // namespace

int32_t ParseAttachments(Channel &channel, const char *list) {
    int32_t count = 0;
    for (const char *entry = list; *entry != '\0'; entry = NextEntry(EntryEnd(entry))) ++count;
    // Each entry's text and its path, with their NULs.
    const int32_t length = StringLength(list);
    const int64_t bytes = static_cast<int64_t>(count) * static_cast<int64_t>(sizeof(AttachmentEntry)) +
                          2 * (static_cast<int64_t>(length) + count);
    if (bytes > INT32_MAX) return ZEM_NO_MEMORY;
    FreeMemory(channel.channelIndex, kSlotAttachments, kSlotAttachments);
    char *block = AllocateMemory(channel.channelIndex, kSlotAttachments, static_cast<int32_t>(bytes));
    if (block == nullptr) return ZEM_NO_MEMORY;
    auto *entries = reinterpret_cast<AttachmentEntry *>(block);
    char *text = block + count * static_cast<int64_t>(sizeof(AttachmentEntry));
    int32_t index = 0;
    for (const char *entry = list; *entry != '\0'; entry = NextEntry(EntryEnd(entry)), ++index) {
        const char *end = EntryEnd(entry);
        const char *alias = entry;
        while (alias < end && (gSettings.aliasSeparator == '\0' || *alias != gSettings.aliasSeparator)) ++alias;
        AttachmentEntry &parsed = entries[index];
        parsed.path = text;
        text = CopyOut(text, entry, static_cast<int32_t>(alias - entry));
        char *whole = text;
        text = CopyOut(text, entry, static_cast<int32_t>(end - entry));
        const char *name = StripPath(whole);
        const char *aliasName = gSettings.aliasSeparator != '\0' ? FindChar(name, gSettings.aliasSeparator) : nullptr;
        parsed.name = aliasName != nullptr ? aliasName + 1 : name;
        parsed.imageType = InlineImageType(channel, parsed.name, StringLength(parsed.name));
    }
    channel.send->attachments = entries;
    channel.send->attachCount = count;
    channel.send->attachIndex = 0;
    return 0;
}

int32_t CheckAttachments(Channel &channel, int64_t *totalBytes) {
    int64_t total = 0;
    for (int32_t i = 0; i < channel.send->attachCount; ++i) {
        const char *path = channel.send->attachments[i].path;
        const int64_t size = RegularFileSize(path);
        if (size < 0) {
            NoteErrorDetail(channel, path);
            return ZEM_CANNOT_OPEN_FILE;
        }
        total += size;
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
    if (channel.send->sendBlock == nullptr) channel.send->sendBlock = static_cast<char *>(AllocZeroed(kSendBlockBytes));
    return channel.send->sendBlock != nullptr;
}

void ReleaseSendBlock(Channel &channel) {
    FreeBlock(channel.send->chunk);
    channel.send->chunk = nullptr;
    if (channel.send->sendBlock == nullptr) return;
    FreeBlock(channel.send->sendBlock);
    channel.send->sendBlock = nullptr;
}

void CloseAttachment(Channel &channel) {
    ReleaseSendBlock(channel);
    if (channel.send->fileHandle == 0) return;
    LogFormat(channel.log, "Closing file %d\r\n", channel.send->fileHandle);
    FileClose(channel.send->fileHandle);
    channel.send->fileHandle = 0;
}

int32_t OpenSendFile(const char *path, Channel &channel) {
    CloseAttachment(channel);
    LogFormat(channel.log, "Opening file [%s]. ", path);
    int32_t handle = FileOpenRead(path);
    // A failed open leaves no handle behind for a later close to trip over.
    channel.send->fileHandle = handle > 0 ? handle : 0;
    LogFormat(channel.log, "Handle = %d\r\n", handle);
    return handle;
}

}  // namespace zem
