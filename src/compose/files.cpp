// Placeholder until this subsystem lands: answers honestly that it cannot work yet.
#include "compose/files.h"
namespace zem { void CloseAttachment(Channel &) {} int32_t OpenSendFile(const char *, Channel &) { return -1; } }
