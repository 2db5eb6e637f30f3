// Translation of the system's errno values into the Winsock-compatible numbers that the
// library's error texts and applications know (ECONNREFUSED is 10061, and so on).
#pragma once

#include <cstdint>

namespace zem {

// The Winsock-compatible number of a system error (positive); errors without a Winsock
// counterpart become 10000 + err.
int32_t WinsockNumber(int err);

}  // namespace zem
