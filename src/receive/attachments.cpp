// Placeholder until this subsystem lands: answers honestly that it cannot work yet.
#include "receive/attachments.h"
namespace zem { int32_t FinishAttachment(Channel &) { return 0; } }
