// The frame tests' fixture: attach, scratch directory, settings restored.
#include "frame_fixture.h"

#include <fstream>
#include <sstream>

#include <filesystem>
#include <cstdlib>

#include "engine/slots.h"
#include "zem.h"

namespace zem::test {

// Gives each frame test an attached library and a scratch directory, and undoes both afterwards.
// SetUp saves the global settings before attaching, and TearDown releases the channels before it
// restores the settings and deletes the files. The two free functions let tests inspect log files
// and count the slots in use.
std::string ReadWholeFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int32_t SlotsInUse() {
    int32_t used = 0;
    for (int32_t n = 0; n < kSlotCount; ++n) used += SlotInUse(static_cast<uint32_t>(n)) == 1;
    return used;
}

void AttachedTest::SetUp() {
    savedSettings_ = gSettings;
    char pattern[] = "/tmp/zem-frame-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    scratchDir_ = pattern;
    ASSERT_EQ(zemAttach(kChannels), 1);
}

void AttachedTest::TearDown() {
    zemRelease();
    gSettings = savedSettings_;
    // The custom texts live outside gSettings, so restoring that does not reset them.
    gCustomTextType = CustomText{};
    gCustomTextEncoding = CustomText{};
    gCustomAttachType = CustomText{};
    std::filesystem::remove_all(scratchDir_);
}

std::string AttachedTest::OpenLog(int32_t channel, const char *name) {
    std::string path = Path(name);
    // A failed open marks the test as failed, but the path is still returned.
    EXPECT_GT(zemStringParam(channel, ZEM_LOG_FILE, path.c_str()), 0);
    return path;
}

}  // namespace zem::test
