// The one work file a channel may hold (fileHandle): message text or attachment being
// read while sending, attachment being written while receiving.
#pragma once

#include <cstdint>

namespace zem {

struct Channel;

// Closes the channel's open file, if any, with its log line "Closing file %d".
void CloseAttachment(Channel &channel);
// Closes any open file, opens `path` for reading, stores and returns the handle
// (negative when it cannot be opened).
int32_t OpenSendFile(const char *path, Channel &channel);

}  // namespace zem
