// The one work file a send holds (fileHandle): message text or attachment being read while
// sending. (A download writes its attachments through its own handle, mime/decode/.)
#pragma once

#include <cstdint>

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
// Closes any open file, opens `path` for reading, stores and returns the handle
// (negative when it cannot be opened).
int32_t OpenSendFile(const char *path, Channel &channel);

}  // namespace zem
