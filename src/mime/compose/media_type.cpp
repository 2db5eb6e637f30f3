// Image types by the extension of a name.
#include "mime/compose/media_type.h"

#include "codec/strings.h"

namespace zem {

namespace {

struct ImageExtension {
    const char *extension;
    const char *mediaType;
};
constexpr ImageExtension kImageExtensions[] = {
    {"gif", "image/gif"},   {"jpg", "image/jpeg"},    {"jpeg", "image/jpeg"},
    {"jpe", "image/jpeg"},  {"jfif", "image/jpeg"},   {"png", "image/png"},
    {"apng", "image/apng"}, {"svg", "image/svg+xml"}, {"webp", "image/webp"},
    {"avif", "image/avif"}, {"bmp", "image/bmp"},     {"tif", "image/tiff"},
    {"tiff", "image/tiff"}, {"ico", "image/vnd.microsoft.icon"},
    {"heic", "image/heic"}, {"heif", "image/heif"},   {"jxl", "image/jxl"},
};

}  // namespace

const char *ImageTypeOfName(const char *name, int32_t length) {
    if (name == nullptr) return nullptr;
    const char *dot = nullptr;
    for (const char *p = name; p < name + length; ++p)
        if (*p == '.') dot = p;
    // A name that is only an extension (".png") names no file of that type.
    if (dot == nullptr || dot == name) return nullptr;
    const auto chars = static_cast<int32_t>(name + length - dot - 1);
    for (const ImageExtension &image : kImageExtensions)
        if (StringLength(image.extension) == chars && CompareNoCase(dot + 1, image.extension, chars))
            return image.mediaType;
    return nullptr;
}

}  // namespace zem
