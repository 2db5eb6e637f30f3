// The platform layer: tick comparisons across the wrap, file handles, the bounded
// formatter and the local zone offset.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"

namespace zem {
namespace {

// The rows fit a test on the sign of the 32-bit difference: 0xFFFFFFF0 - 0x10 is 0xFFFFFFE0, or
// -32 when signed, so a comes before b, where a plain a < b would say the opposite. The last row
// has the longest forward distance that still counts as before, 0x7FFFFFFF.
TEST(Tick, BeforeAcrossTheWrap) {
    const struct {
        uint32_t a, b;
        bool before;
    } cases[] = {
        {1, 2, true},
        {2, 1, false},
        {5, 5, false},
        {0xFFFFFFF0u, 0x00000010u, true},   // b has wrapped past 0
        {0x00000010u, 0xFFFFFFF0u, false},
        {0xFFFFFFFFu, 0u, true},
        {0x7FFFFFFFu, 0x80000000u, true},
        {0u, 0x7FFFFFFFu, true},
    };
    for (const auto &c : cases) EXPECT_EQ(TickBefore(c.a, c.b), c.before) << c.a << " " << c.b;
}

TEST(Tick, AdvancesWithSleep) {
    const uint32_t start = TickCount();
    SleepMs(20);
    const uint32_t later = TickCount();
    EXPECT_TRUE(TickBefore(start, later));
    // Unsigned subtraction gives the elapsed time even if the counter wraps between the readings:
    // 0x10 - 0xFFFFFFF8 is 24.
    EXPECT_GE(later - start, 20u);
    SleepMs(0);  // yields
}

class Files : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/zem_platform_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::string command = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(system(command.c_str()), 0);
    }
    std::string Path(const char *name) const { return dir_ + "/" + name; }
    std::string dir_;
};

TEST_F(Files, CreateWriteReadPrivateCloseOnExec) {
    const std::string path = Path("mail.eml");
    const int32_t out = FileCreate(path.c_str());
    // 0, 1 and 2 belong to the standard streams, so 3 is the lowest handle the layer may return.
    ASSERT_GE(out, 3);
    EXPECT_EQ(fcntl(out, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(FileWrite(out, "hello\r\n", 7), 7);
    EXPECT_EQ(FileClose(out), 0);

    struct stat info{};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The mode must match exactly: a file created with 0666 under a umask of 022 would show 0644
    // and fail here.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const int32_t in = FileOpenRead(path.c_str());
    ASSERT_GE(in, 3);
    EXPECT_EQ(fcntl(in, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    // Seven bytes are read into sixteen zeroed ones, so the string comparison finds its terminator
    // without FileRead adding one.
    char buffer[16] = {};
    EXPECT_EQ(FileRead(in, buffer, sizeof buffer), 7);
    EXPECT_STREQ(buffer, "hello\r\n");
    // At the end of the file the result is 0, which keeps it distinct from a failure, which is
    // negative.
    EXPECT_EQ(FileRead(in, buffer, sizeof buffer), 0);
    EXPECT_EQ(FileClose(in), 0);

    // Creating again empties the file.
    const int32_t again = FileCreate(path.c_str());
    ASSERT_GE(again, 3);
    EXPECT_EQ(FileClose(again), 0);
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 0);
}

TEST_F(Files, CreateRefusesASymbolicLink) {
    const std::string target = Path("target");
    const std::string link = Path("link");
    // The target does not exist, so a create that followed the link would bring it into being, and
    // the stat below would then succeed.
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_LT(FileCreate(link.c_str()), 0);
    struct stat info{};
    EXPECT_NE(stat(target.c_str(), &info), 0);  // nothing created through the link
}

TEST_F(Files, FailuresAreNegative) {
    EXPECT_LT(FileOpenRead(Path("missing").c_str()), 0);
    EXPECT_LT(FileCreate(Path("no/such/dir").c_str()), 0);
    EXPECT_LT(FileCreate(nullptr), 0);
    char buffer[4];
    // The standard streams and "none" are never handles of this layer.
    for (int32_t handle : {0, 1, 2, -1}) {
        // Descriptors 0 to 2 are normally open, so the system calls themselves could succeed on
        // them; the refusal has to come from the handle's number.
        EXPECT_LT(FileRead(handle, buffer, 4), 0) << handle;
        EXPECT_LT(FileWrite(handle, "x", 1), 0) << handle;
        EXPECT_LT(FileClose(handle), 0) << handle;
    }
}

// With the standard streams closed, open() would return 0, 1 and 2; the layer must not.
TEST_F(Files, NeverHandsOutTheStandardDescriptors) {
    int saved[3];
    // The copies start at 10 to stay clear of the low numbers freed next. A stream that was not
    // open gives -1 here and is skipped when the streams are put back.
    for (int fd = 0; fd < 3; ++fd) saved[fd] = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    for (int fd = 0; fd < 3; ++fd) close(fd);
    int32_t handles[3];
    const std::string path = Path("low");
    // With 0, 1 and 2 free, three plain opens would return exactly those numbers, so three handles
    // are held at once.
    for (int32_t &handle : handles) handle = FileCreate(path.c_str());
    const int32_t reader = FileOpenRead(path.c_str());
    // The streams come back before the first check, because a failure message needs an open
    // standard output.
    for (int fd = 0; fd < 3; ++fd) {
        if (saved[fd] >= 0) {
            dup2(saved[fd], fd);
            close(saved[fd]);
        }
    }
    for (int32_t handle : handles) {
        EXPECT_GE(handle, 3);
        FileClose(handle);
    }
    EXPECT_GE(reader, 3);
    FileClose(reader);
    // The low descriptors were given back, not leaked: 0..2 are the restored streams.
    for (int fd = 0; fd < 3; ++fd) EXPECT_NE(fcntl(fd, F_GETFD), -1);
}

TEST(Format, LimitAndTruncation) {
    char big[2048];
    const std::string long_text(1500, 'a');
    // The buffer could hold all 1500 characters, so it is the formatter's own limit that cuts the
    // text to 1023.
    EXPECT_EQ(FormatLine(big, sizeof big, "%s", long_text.c_str()), kFormatLimit);
    EXPECT_EQ(strlen(big), 1023u);

    char small[8];
    memset(small, 'X', sizeof small);
    // The size counts the terminator: "42-abcdef" is cut to four characters plus the zero byte.
    // The result is the 4 characters stored, not the 9 that snprintf would report.
    EXPECT_EQ(FormatLine(small, 5, "%d-%s", 42, "abcdef"), 4);
    EXPECT_STREQ(small, "42-a");
    EXPECT_EQ(small[5], 'X');

    EXPECT_EQ(FormatLine(small, 1, "%s", "abc"), 0);
    EXPECT_EQ(small[0], '\0');
    EXPECT_EQ(FormatLine(small, 0, "%s", "abc"), 0);
    EXPECT_EQ(FormatLine(small, sizeof small, "%s %d", "ab", 7), 4);
    EXPECT_STREQ(small, "ab 7");
}

TEST(LocalTimeTest, ZoneOffsetIncludesTheZone) {
    const char *old = getenv("TZ");
    // The value is copied because the setenv below may invalidate the string getenv returned.
    const std::string saved = old != nullptr ? old : "";
    // This zone is 5 hours 30 minutes ahead of UTC with no daylight saving, so 330 holds on any
    // date, and an offset computed in whole hours would fail.
    setenv("TZ", "Asia/Kolkata", 1);
    tzset();
    const LocalTime now = GetLocalTime();
    // The zone is restored before the checks, and a variable that was unset is removed again
    // rather than left empty.
    if (old != nullptr) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
    tzset();
    EXPECT_EQ(now.offsetMinutes, 330);
    EXPECT_GE(now.year, 2024);
    EXPECT_GE(now.month, 1);
    EXPECT_LE(now.month, 12);
    EXPECT_GE(now.weekday, 0);
    EXPECT_LE(now.weekday, 6);
}

TEST(Memory, ZeroFilledBlocksAndLocks) {
    auto *block = static_cast<unsigned char *>(AllocZeroed(4096));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(block[i], 0);
    FreeBlock(block);
    // A request for no bytes yields null, so null from AllocZeroed does not by itself mean that
    // memory ran out.
    EXPECT_EQ(AllocZeroed(0), nullptr);

    Lock *lock = CreateLock();
    ASSERT_NE(lock, nullptr);
    EnterLock(lock);
    LeaveLock(lock);
    DestroyLock(lock);
}

}  // namespace
}  // namespace zem
