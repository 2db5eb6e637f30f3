// IPv4 address texts of the socket layer.
#pragma once

#include <cstdint>

namespace zem {

// True when `text` is a dotted quad: four fields of decimal digits (an empty field counts
// as 0), each at most 255, the first three ended by '.', the fourth by '.' or the end (what
// follows a '.' after it is ignored). Its value, most significant field first, goes to
// `address`. Anything else is a host name.
bool ParseDottedQuad(const char *text, uint32_t *address);

// Abandons every look-up still held (the layer's release), as wlResolveDrop does.
void DropAllResolveJobs();

}  // namespace zem
