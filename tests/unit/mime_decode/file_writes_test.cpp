// The write buffer of a download's files: the order in which bytes reach two files, whole
// buffers, a failed write that stops both, and a file closed behind the buffer's back.
#include "mime/decode/file_writes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "blank_channel.h"
#include "platform/platform.h"
#include "support/dovecot.h"
#include "zem.h"

namespace zem {
namespace {

class FileWritesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zem-file-writes-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        channel_ = BlankChannel();
    }
    void TearDown() override {
        ReleaseFileWrites(channel_->download);
        if (channel_->download.attachHandle > 0) FileClose(channel_->download.attachHandle);
        if (channel_->download.downloadHandle > 0) FileClose(channel_->download.downloadHandle);
        std::filesystem::remove_all(dir_);
    }
    std::string Path(const char *name) const { return dir_ + "/" + name; }
    int32_t Write(int32_t handle, const std::string &bytes) {
        return BufferedFileWrite(channel_->download, handle, bytes.data(),
                                 static_cast<int32_t>(bytes.size()));
    }

    std::string dir_;
    std::unique_ptr<Channel> channel_;
};

// Whatever is written into one file is on disk before the other file takes a byte, so the
// files grow in the order of the writes, and each ends complete.
TEST_F(FileWritesTest, TwoFilesGetTheirBytesInOrder) {
    channel_->download.downloadHandle = FileCreate(Path("message").c_str());
    channel_->download.attachHandle = FileCreate(Path("attachment").c_str());
    ASSERT_GT(channel_->download.downloadHandle, 0);
    ASSERT_GT(channel_->download.attachHandle, 0);
    HoldFileWrites(channel_->download);
    ASSERT_NE(channel_->download.fileWrites, nullptr);
    struct Row {
        bool toMessage;
        int32_t size;
    } rows[] = {
        {true, 10}, {false, kFileWriteBytes - 1},
        {false, 1}, {false, 1},
        {true, 1},  {true, kFileWriteBytes},
        {false, 3}, {false, kFileWriteBytes + 5},
        {true, 0},  {true, 7},
    };
    std::string message, attachment;
    char fill = 'a';
    for (const Row &row : rows) {
        SCOPED_TRACE(row.size);
        const std::string bytes(row.size, fill++);
        int32_t handle = row.toMessage ? channel_->download.downloadHandle : channel_->download.attachHandle;
        EXPECT_EQ(Write(handle, bytes), row.size);
        (row.toMessage ? message : attachment) += bytes;
        if (row.size == 0) continue;
        // The other file is complete on disk already.
        EXPECT_EQ(zemtest::ReadFile(Path(row.toMessage ? "attachment" : "message")),
                  row.toMessage ? attachment : message);
    }
    EXPECT_EQ(FlushFileWrites(channel_->download), 0);
    EXPECT_EQ(zemtest::ReadFile(Path("message")), message);
    EXPECT_EQ(zemtest::ReadFile(Path("attachment")), attachment);
    ReleaseFileWrites(channel_->download);
    EXPECT_EQ(channel_->download.fileWrites, nullptr);
}

// A file gets its bytes in whole buffers: the held bytes leave only once the buffer is
// full (or for the other file, or a flush), and a run of a buffer or more after them goes
// out in one write of its own. The size on disk after each write shows it.
TEST_F(FileWritesTest, BytesLeaveInFullBuffers) {
    constexpr int32_t kB = kFileWriteBytes;
    channel_->download.downloadHandle = FileCreate(Path("message").c_str());
    ASSERT_GT(channel_->download.downloadHandle, 0);
    HoldFileWrites(channel_->download);
    struct Row {
        int32_t size;
        size_t onDisk;
    } rows[] = {
        {100, 0}, {kB - 101, 0}, {2, size_t(kB)}, {2 * kB + 5, size_t(3 * kB + 6)}, {3, size_t(3 * kB + 6)},
    };
    std::string message;
    char fill = 'a';
    for (const Row &row : rows) {
        SCOPED_TRACE(row.size);
        const std::string bytes(static_cast<size_t>(row.size), fill++);
        EXPECT_EQ(Write(channel_->download.downloadHandle, bytes), row.size);
        message += bytes;
        EXPECT_EQ(std::filesystem::file_size(Path("message")), row.onDisk);
    }
    EXPECT_EQ(FlushFileWrites(channel_->download), 0);
    EXPECT_EQ(zemtest::ReadFile(Path("message")), message);
}

// /dev/full fails every write with ENOSPC: the failure is kept as ZEM_DISK_FULL (a code
// of the library's, with the file's path, not the system's number), and after it neither
// file takes a byte more, as a download that had stopped at the failed write.
TEST_F(FileWritesTest, AFailedWriteStopsBothFiles) {
    channel_->download.downloadHandle = FileCreate("/dev/full");
    channel_->download.attachHandle = FileCreate(Path("attachment").c_str());
    ASSERT_GT(channel_->download.downloadHandle, 0);
    ASSERT_GT(channel_->download.attachHandle, 0);
    HoldFileWrites(channel_->download);
    EXPECT_EQ(Write(channel_->download.attachHandle, "first\r\n"), 7);
    EXPECT_EQ(Write(channel_->download.downloadHandle, "held\r\n"), 6);  // held: no failure yet
    EXPECT_EQ(FileWriteFailure(channel_->download), 0);
    EXPECT_EQ(Write(channel_->download.attachHandle, "second\r\n"), ZEM_DISK_FULL);
    EXPECT_EQ(FileWriteFailure(channel_->download), ZEM_DISK_FULL);
    EXPECT_EQ(channel_->download.failedSystemCode, -ENOSPC);
    EXPECT_EQ(Write(channel_->download.attachHandle, "third\r\n"), ZEM_DISK_FULL);
    EXPECT_EQ(FlushFileWrites(channel_->download), ZEM_DISK_FULL);
    ReleaseFileWrites(channel_->download);
    EXPECT_EQ(zemtest::ReadFile(Path("attachment")), "first\r\n");
}

// A file closed by other means takes nothing more, even when its descriptor number has
// gone to another file since.
TEST_F(FileWritesTest, AFileClosedElsewhereGetsNothing) {
    channel_->download.downloadHandle = FileCreate(Path("message").c_str());
    channel_->download.attachHandle = FileCreate(Path("attachment").c_str());
    HoldFileWrites(channel_->download);
    EXPECT_EQ(Write(channel_->download.attachHandle, "held\r\n"), 6);
    FileClose(channel_->download.attachHandle);
    channel_->download.attachHandle = 0;
    int32_t other = FileCreate(Path("other").c_str());
    ASSERT_GT(other, 0);
    EXPECT_EQ(FlushFileWrites(channel_->download), 0);
    FileClose(other);
    EXPECT_EQ(zemtest::ReadFile(Path("other")), "");
    EXPECT_EQ(zemtest::ReadFile(Path("attachment")), "");
}

// Without a buffer (no download holds one) every write goes straight to the file.
TEST_F(FileWritesTest, WithoutABufferWritesGoStraightThrough) {
    channel_->download.downloadHandle = FileCreate(Path("message").c_str());
    EXPECT_EQ(Write(channel_->download.downloadHandle, "line\r\n"), 6);
    EXPECT_EQ(zemtest::ReadFile(Path("message")), "line\r\n");
    EXPECT_EQ(FlushFileWrites(channel_->download), 0);
}

}  // namespace
}  // namespace zem
