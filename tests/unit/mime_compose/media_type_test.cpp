// The image types names announce by their extension.
#include <gtest/gtest.h>

#include <string>

#include "mime/compose/media_type.h"

namespace zem {
namespace {

struct ImageRow {
    const char *name;
    const char *type;  // nullptr: no image
};

const ImageRow kImageRows[] = {
    {"logo.png", "image/png"},        {"LOGO.PNG", "image/png"},       {"a.b.jpeg", "image/jpeg"},
    {"photo.JPG", "image/jpeg"},      {"icon.svg", "image/svg+xml"},   {"pic.webp", "image/webp"},
    {"scan.tiff", "image/tiff"},      {"anim.gif", "image/gif"},       {"new.avif", "image/avif"},
    {".png", nullptr},                // an extension alone names no file of the type
    {"png", nullptr},                 {"notes.txt", nullptr},          {"photo.png.zip", nullptr},
    {"photo.pngx", nullptr},          {"photo.", nullptr},             {"", nullptr},
};

TEST(ImageTypeOfName, TableOfNames) {
    for (const ImageRow &row : kImageRows) {
        const std::string name = row.name;
        const char *type = ImageTypeOfName(name.c_str(), static_cast<int32_t>(name.size()));
        EXPECT_EQ(type == nullptr ? std::string("-") : std::string(type), row.type == nullptr ? "-" : row.type)
            << row.name;
    }
    // Only the given characters count: the extension ends where the length does.
    EXPECT_STREQ(ImageTypeOfName("pic.png|alias", 7), "image/png");
}

}  // namespace
}  // namespace zem
