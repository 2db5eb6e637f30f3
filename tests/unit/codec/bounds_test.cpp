// Random inputs into buffers of exactly the promised size: no routine writes past its
// bound (run under the sanitizer build, any overrun is reported), and the results stay
// within what the buffer can hold.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "codec/strings.h"
#include "zem.h"

namespace zem {
namespace {

constexpr int kRounds = 3000;

// Text drawn from the characters the decoders treat specially, and some others.
std::string RandomText(std::mt19937 &random, size_t maxLength) {
    static const char kPieces[] = "AZaz09+/=\r\n\r\n \t:\\/\x80\xff";
    std::string text(random() % (maxLength + 1), '\0');
    for (char &ch : text) ch = kPieces[random() % (sizeof kPieces - 1)];
    return text;
}

TEST(Bounds, DecodeBufferStaysWithinThreeBytesPerGroupPlusFour) {
    std::mt19937 random(1);
    for (int round = 0; round < kRounds; ++round) {
        const std::string text = RandomText(random, 120);
        const size_t room = 3 * (text.size() / 4) + 4;
        auto out = std::make_unique<char[]>(room);
        const int32_t decoded =
            zemDecodeBuffer(text.data(), out.get(), static_cast<int32_t>(text.size()));
        ASSERT_GE(decoded, 0);
        ASSERT_LE(static_cast<size_t>(decoded), room - 4) << text;
    }
}

TEST(Bounds, QuoteBufferNeverWritesBeyondSize) {
    std::mt19937 random(2);
    for (int round = 0; round < kRounds; ++round) {
        const std::string text = RandomText(random, 60);
        const int32_t size = static_cast<int32_t>(random() % 40) + 1;
        auto out = std::make_unique<char[]>(size);
        const int32_t written = zemQuoteBuffer(text.c_str(), out.get(), size);
        ASSERT_LT(written, size);
        ASSERT_EQ(out[written], '\0');
        ASSERT_EQ(StringLength(out.get()), written);
    }
}

TEST(Bounds, ExtractionsNeverWriteBeyondSize) {
    std::mt19937 random(3);
    for (int round = 0; round < kRounds; ++round) {
        const std::string text = RandomText(random, 80);
        const std::string needle = RandomText(random, 2);
        const int32_t size = static_cast<int32_t>(random() % 24) + 1;
        auto out = std::make_unique<char[]>(size);
        const int32_t line = static_cast<int32_t>(random() % 6) - 1;
        ASSERT_LT(zemExtractLine(text.c_str(), line, out.get(), size), size);
        ASSERT_LT(zemExtractText(text.c_str(), needle.c_str(), out.get(), size), size);
        const int32_t bound = static_cast<int32_t>(random() % 24);
        auto copy = std::make_unique<char[]>(bound + 1);
        ASSERT_LE(CopyString(copy.get(), text.c_str(), bound), bound);
    }
}

}  // namespace
}  // namespace zem
