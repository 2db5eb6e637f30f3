// The media type an attachment's name announces by its extension, for the images that go
// inline in a message (RFC 2046 section 4.2, RFC 2387).
#pragma once

#include <cstdint>

namespace zem {

// The image/* type (RFC 6838 registrations) that the extension of the name (`length`
// characters, compared without regard to case) names, or null for a name that names no image.
const char *ImageTypeOfName(const char *name, int32_t length);

}  // namespace zem
