// The one work file a send holds (fileHandle): message text or attachment being read while
// sending. (A download writes its attachments through its own handle, mime/decode/.)
#pragma once

#include <cstdint>

#include "mime/compose/text_survey.h"

namespace zem {

struct Channel;

// Bytes of the block an attachment file is read in while it is sent: a whole number of
// 57-byte base64 lines.
constexpr int32_t kSendBlockBytes = 57 * 512;

// Closes the channel's open file, if any, with its log line "Closing file %d", and frees
// its send block.
void CloseAttachment(Channel &channel);
// Gives the channel a send block, unless it has one: false when there is no memory for it.
bool HoldSendBlock(Channel &channel);
// Frees the send block, if any.
void ReleaseSendBlock(Channel &channel);
// Checks every entry of the attachment list (attachList) before anything is sent: each
// must name a regular file (a directory would send an empty part). 0 with the bytes of
// all the files in `totalBytes` (may be null), or ZEM_CANNOT_OPEN_FILE with the path
// noted for zemErrorText.
int32_t CheckAttachments(Channel &channel, int64_t *totalBytes);
// The file path of the attachment entry at `entry` (up to its alias separator or the
// entry's end) into `path` (kPathChars + 2 bytes); returns the entry's end.
const char *AttachmentPath(const char *entry, char *path);
// What a text attachment's file holds: a NUL byte, which the line assembler cannot carry
// (its reader ends the source at one), and bytes above 126, which need a charset. Both
// false when the file cannot be read (its open fails later).
struct FileLook {
    bool nul;
    bool eightBit;
    TextSurvey survey;  // the file's bytes up to its first NUL, for its charset label
};
FileLook LookAtFile(const char *path);
// Closes any open file, opens `path` for reading, stores and returns the handle
// (negative when it cannot be opened).
int32_t OpenSendFile(const char *path, Channel &channel);

}  // namespace zem
