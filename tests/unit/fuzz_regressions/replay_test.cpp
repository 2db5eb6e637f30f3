// Replays every seed input and every saved crash input of the fuzz targets through the
// target bodies, so the ordinary (and the sanitizer) test runs keep them passing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "support/fuzz_targets.h"

namespace zem::fuzz {

// Test names and messages show a target by its name.
void PrintTo(const Target &target, std::ostream *out) { *out << target.name; }

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> InputsOf(const std::string &target) {
    std::vector<fs::path> inputs;
    const fs::path root = fs::path(ZEM_TEST_SOURCE_DIR) / "tests" / "fuzz";
    for (const char *kind : {"corpus", "regressions"}) {
        const fs::path dir = root / kind / target;
        if (!fs::is_directory(dir)) continue;
        for (const auto &entry : fs::directory_iterator(dir)) inputs.push_back(entry.path());
    }
    return inputs;
}

class Replay : public testing::TestWithParam<Target> {};

TEST_P(Replay, SeedsAndSavedCrashesPass) {
    const Target &target = GetParam();
    const std::vector<fs::path> inputs = InputsOf(target.name);
    EXPECT_FALSE(inputs.empty()) << "no seed corpus for " << target.name;
    for (const fs::path &path : inputs) {
        SCOPED_TRACE(path.string());
        std::ifstream file(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
        EXPECT_EQ(target.body(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(FuzzTargets, Replay, testing::ValuesIn(kTargets, kTargets + kTargetCount),
                         [](const testing::TestParamInfo<Target> &info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zem::fuzz
