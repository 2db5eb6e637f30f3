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
// Frees the send block and the BDAT chunk, if any.
void ReleaseSendBlock(Channel &channel);
// Parses the application's attachment list (`list`, non-empty) into the send job's
// entries, held in the channel's attachment slot with their own copies of the paths and
// names: the list is split at the attachment separator, each entry's path ends at its
// alias separator, and its announced name is what follows its last path separator, or its
// alias. Whether an entry is an inline image is judged here, once. 0, or ZEM_NO_MEMORY.
int32_t ParseAttachments(Channel &channel, const char *list);
// Checks every attachment entry before anything is sent: each must name a regular file (a
// directory would send an empty part). 0 with the bytes of all the files in `totalBytes`
// (may be null), or ZEM_CANNOT_OPEN_FILE with the path noted for zemErrorText.
int32_t CheckAttachments(Channel &channel, int64_t *totalBytes);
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
