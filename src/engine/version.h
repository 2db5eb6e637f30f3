// The library's version marker, from which the version word (0x351: 3.5.1) and the build
// number are read.
#pragma once

#include <cstdint>

#include "codec/strings.h"

namespace zem {

inline constexpr char kVersionMarker[] = "$VER 0351 BLD 0002 MAR02 ZEM$";
constexpr int32_t kVersionOffset = 5;  // four hexadecimal digits of the version word
constexpr int32_t kBuildOffset = 14;   // four hexadecimal digits of the build number

inline int32_t LibraryVersion() { return ParseHex(kVersionMarker + kVersionOffset, 4); }
inline int32_t LibraryBuild() {
    return static_cast<uint16_t>(ParseHex(kVersionMarker + kBuildOffset, 4));
}

}  // namespace zem
