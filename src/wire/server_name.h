// The test a server name must pass before zemSmtpConnect or zemPop3Connect uses it.
#pragma once

#include <cstdint>

namespace zem {

// True when the name holds none of '<', '>', '@' and every character code lies in
// 32..126 or 192..255 (control characters, 127 and 128..191 fail). An IPv6 address, bare
// or in brackets, passes; whether a text names an address at all is the look-up's to tell
// (a dotted quad is IPv4 by its own rule there).
bool ServerNameIsValid(const char *name);

}  // namespace zem
