// Random bytes from the kernel's generator, for the values a peer must not guess (the
// client nonce of a SCRAM log-in, RFC 5802 section 5.1).
#pragma once

#include <cstdint>

namespace zem {

// Fills `count` bytes of `buffer` from getrandom(2), waiting only while the kernel's pool
// is not yet ready at boot. True when all of them came; false (the buffer is then not to
// be used) for a null buffer, a negative count or a kernel that gives none.
bool RandomBytes(void *buffer, int32_t count);

}  // namespace zem
