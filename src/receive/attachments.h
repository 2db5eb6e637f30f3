// Attachment files of a download: safe names in the attachment directory, creation,
// the note line and the list of saved names.
#pragma once

#include <cstdint>

namespace zem {

struct Channel;

// Closes, reports and records the open attachment file; 0 when none was open, else 1.
int32_t FinishAttachment(Channel &channel);

}  // namespace zem
