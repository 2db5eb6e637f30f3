// Downloads whose files are written through the write buffer: message and attachment files
// of sizes around the buffer's size against Dovecot, downloads cut off, closed or released
// half-way against a scripted peer, and write errors of a full disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <filesystem>
#include <string>

#include "engine/channel.h"
#include "smtp/send_job.h"
#include "pop3_fixture.h"
#include "mime/decode/file_writes.h"
#include "support/dovecot.h"
#include "support/fault_env.h"
#include "support/peer.h"
#include "zem.h"

namespace zemtest {
namespace {

constexpr int32_t kBuffer = zem::kFileWriteBytes;

// Writes into a new file at `path` until its file system is full.
void FillUp(const std::string &path) {
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return;
    const std::string block(4096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), file) == block.size() && std::fflush(file) == 0) {
    }
    std::fclose(file);
}

// Bytes that differ from one position to the next (a small linear congruential sequence).
std::string TestBytes(size_t count, uint32_t seed) {
    std::string bytes(count, '\0');
    for (char &ch : bytes) {
        seed = seed * 1103515245u + 12345u;
        ch = static_cast<char>(seed >> 24);
    }
    return bytes;
}

// Base64 (RFC 2045 section 6.8) in lines of 76 characters, each ended by `eol`.
std::string Base64Lines(const std::string &bytes, const std::string &eol) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text, line;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t group = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) group |= static_cast<uint8_t>(bytes[i + 2]);
        line += kAlphabet[(group >> 18) & 63];
        line += kAlphabet[(group >> 12) & 63];
        line += i + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : '=';
        line += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
        if (line.size() == 76) {
            text += line + eol;
            line.clear();
        }
    }
    if (!line.empty()) text += line + eol;
    return text;
}

// Text lines of letters, `length` bytes in all with their line ends (CR LF counted as two
// bytes, as the server serves them); at least 3.
std::string TextOfLength(size_t length, const std::string &eol) {
    std::string text;
    size_t served = 0;
    int row = 0;
    while (served < length) {
        size_t room = length - served - 2;
        size_t take = room > 70 ? 70 : room;
        if (room > 70 && room - 70 < 3) take = room - 3;  // the last line keeps a letter
        std::string line(take, static_cast<char>('a' + row++ % 26));
        text += line + eol;
        served += take + 2;
    }
    return text;
}

// A multipart message: a plain text part, then `data` as a base64 attachment "data.bin".
std::string MultipartMessage(const std::string &text, const std::string &data,
                             const std::string &eol) {
    return "Subject: buffered" + eol + "MIME-Version: 1.0" + eol +
           "Content-Type: multipart/mixed; boundary=\"b\"" + eol + eol + "--b" + eol +
           "Content-Type: text/plain" + eol + eol + text + "--b" + eol +
           "Content-Type: application/octet-stream; name=\"data.bin\"" + eol +
           "Content-Transfer-Encoding: base64" + eol + eol + Base64Lines(data, eol) + "--b--" + eol;
}

// What the decoded message file of MultipartMessage holds: the header lines before the
// boundary, the blank line, the text part as received and the note of the saved file.
std::string MultipartMessageFile(const std::string &text, const std::string &attachDir) {
    return "Subject: buffered\r\nMIME-Version: 1.0\r\n\r\n" + text + "[Attachment saved to \"" +
           attachDir + "/data.bin\"]\r\n";
}

// Equal bytes; else the sizes and the first offset where they differ (not the whole texts).
::testing::AssertionResult SameBytes(const std::string &got, const std::string &want) {
    if (got == want) return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
    return ::testing::AssertionFailure() << got.size() << " bytes instead of " << want.size()
                                         << ", first difference at offset " << at;
}

class BufferedWritesTest : public Pop3Test {
protected:
    // Serves `message` (LF line ends) and downloads it into the scratch directory.
    int32_t Download(const std::string &message, bool raw, const std::string &attachDir) {
        server_->ClearMailbox();
        if (server_->AddMessage(message).empty()) return -1000;
        if (Connect(0) != 0) return -1001;
        zemIntegerParam(0, ZEM_DECODER_STATE, raw ? 1 : 0);
        std::filesystem::create_directories(attachDir);
        int32_t rc = zemGetEmailFile(0, 1, "msg.eml", scratch_.c_str(), attachDir.c_str());
        zemAbort(0);
        return rc;
    }
    // The raw file without its first line (the server's "+OK" line).
    static std::string AfterStatusLine(const std::string &file) {
        size_t end = file.find("\r\n");
        return end == std::string::npos ? "" : file.substr(end + 2);
    }
};

TEST_F(BufferedWritesTest, PlainMessageFilesAroundTheBufferSize) {
    const size_t header = std::string("Subject: plain\r\n\r\n").size();
    for (size_t length : {size_t{200}, size_t(kBuffer - 1), size_t(kBuffer), size_t(kBuffer + 1),
                          size_t(3 * kBuffer + 5)}) {
        SCOPED_TRACE(length);
        const std::string message = "Subject: plain\n\n" + TextOfLength(length - header, "\n");
        const std::string served = Served(message);
        ASSERT_EQ(served.size(), length);
        ASSERT_EQ(Download(message, false, scratch_), 0);
        EXPECT_TRUE(SameBytes(ReadFile(scratch_ + "/msg.eml"), served));
        ASSERT_EQ(Download(message, true, scratch_), 0);
        const std::string raw = ReadFile(scratch_ + "/msg.eml");
        EXPECT_EQ(raw.compare(0, 3, "+OK"), 0);
        EXPECT_EQ(AfterStatusLine(raw), served + ".\r\n");
    }
}

TEST_F(BufferedWritesTest, AttachmentsAroundTheBufferSize) {
    struct Row {
        size_t attachment;
        size_t text;
    } rows[] = {
        {0, 100},
        {size_t(kBuffer - 1), 100},
        {size_t(kBuffer), size_t(kBuffer - 1)},
        {size_t(kBuffer + 1), size_t(kBuffer)},
        {size_t(3 * kBuffer + 7), size_t(kBuffer + 1)},
    };
    int n = 0;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.attachment);
        const std::string data = TestBytes(row.attachment, static_cast<uint32_t>(row.attachment));
        const std::string text = TextOfLength(row.text, "\n");
        const std::string message = MultipartMessage(text, data, "\n");
        const std::string attachDir = scratch_ + "/att" + std::to_string(n++);
        ASSERT_EQ(Download(message, false, attachDir), 0);
        EXPECT_TRUE(SameBytes(ReadFile(attachDir + "/data.bin"), data));
        EXPECT_EQ(std::filesystem::file_size(attachDir + "/data.bin"), row.attachment);
        EXPECT_TRUE(SameBytes(ReadFile(scratch_ + "/msg.eml"),
                              MultipartMessageFile(Served(text), attachDir)));
        EXPECT_EQ(zemStatistics(0, ZEM_STAT_ATTACHMENTS_SAVED), 1);
        ASSERT_EQ(Download(message, true, attachDir), 0);
        EXPECT_TRUE(
            SameBytes(AfterStatusLine(ReadFile(scratch_ + "/msg.eml")), Served(message) + ".\r\n"));
    }
}

// One step takes every line the connection holds: a message of 143 kB (about 1,900 lines)
// costs a few dozen steps decoded, raw and as TOP (connect and log-in included), where a
// step per line cost 1,900; the files are the same bytes. The bound is loose on purpose:
// how the lines arrive varies.
TEST_F(BufferedWritesTest, OneStepTakesEveryLineThatHasCome) {
    const std::string data = TestBytes(100 * 1024, 143);
    const std::string message = MultipartMessage(TextOfLength(2000, "\n"), data, "\n");
    const std::string served = Served(message);
    const int32_t lines = static_cast<int32_t>(std::count(served.begin(), served.end(), '\n'));
    ASSERT_GT(lines, 1800);
    int32_t steps = 0;
    auto stepsTaken = [&steps] {
        const int32_t before = steps;
        steps = zemStatistics(0, ZEM_STAT_STEPS);
        return steps - before;
    };
    const std::string attachDir = scratch_ + "/steps";
    ASSERT_EQ(Download(message, false, attachDir), 0);
    EXPECT_LT(stepsTaken(), lines / 4);
    EXPECT_TRUE(SameBytes(ReadFile(attachDir + "/data.bin"), data));
    ASSERT_EQ(Download(message, true, attachDir), 0);
    EXPECT_LT(stepsTaken(), lines / 4);
    EXPECT_TRUE(SameBytes(AfterStatusLine(ReadFile(scratch_ + "/msg.eml")), served + ".\r\n"));
    ASSERT_EQ(Connect(0), 0);
    std::string buffer(served.size() + 16, '\0');
    const int32_t stored = zemGetEmailLines(0, 1, lines, buffer.data(), static_cast<int32_t>(buffer.size()));
    EXPECT_LT(stepsTaken(), lines / 4);
    zemAbort(0);
    ASSERT_GT(stored, 0);
    EXPECT_TRUE(SameBytes(AfterStatusLine(buffer.substr(0, static_cast<size_t>(stored))), served));
}

// A full disk fails the download with ZEM_DISK_FULL, also when all that was written still
// sat in the buffer: /dev/full (it answers every write with ENOSPC) as the message file the
// caller names, and a full tmpfs for the attachment (an attachment is only ever a new file,
// never a device that stands under its name).
TEST_F(BufferedWritesTest, FullDiskFailsTheDownload) {
    struct Row {
        const char *what;
        bool raw;
        bool messageToFullDisk;  // else the attachment goes there
        size_t attachment;
    } rows[] = {
        {"message file, small", false, true, 10},
        {"message file, large", false, true, 3 * kBuffer},
        {"raw message file, small", true, true, 10},
        {"raw message file, large", true, true, 3 * kBuffer},
        {"attachment, small", false, false, 10},
        {"attachment, large", false, false, 3 * kBuffer},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const std::string message =
            "Subject: full\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"b\"\n\n"
            "--b\nContent-Type: application/octet-stream; name=\"full\"\n"
            "Content-Transfer-Encoding: base64\n\n" +
            Base64Lines(TestBytes(row.attachment, 7), "\n") + "--b--\n";
        server_->ClearMailbox();
        ASSERT_FALSE(server_->AddMessage(message).empty());
        ASSERT_EQ(Connect(0), 0);
        zemIntegerParam(0, ZEM_DECODER_STATE, row.raw ? 1 : 0);
        // A tmpfs of 16 KiB, filled up before the download.
        const std::string fullDir = scratch_ + "/full";
        std::unique_ptr<TmpfsMount> small;
        if (!row.messageToFullDisk) {
            small = std::make_unique<TmpfsMount>(fullDir, "size=16k");
            if (!small->mounted()) GTEST_SKIP() << small->reason();
            FillUp(fullDir + "/filler");
        }
        const char *emailDir = row.messageToFullDisk ? "/dev" : scratch_.c_str();
        const char *fileName = row.messageToFullDisk ? "full" : "msg.eml";
        const char *attachDir = row.messageToFullDisk ? scratch_.c_str() : fullDir.c_str();
        // A full disk has a code of its own for either file (it was the system's number for
        // the message file, and ZEM_ATTACHMENT_NOT_SAVED for an attachment).
        EXPECT_EQ(zemGetEmailFile(0, 1, fileName, emailDir, attachDir), ZEM_DISK_FULL);
        EXPECT_EQ(zem::ChannelAt(0)->download.downloadHandle, 0);
        EXPECT_EQ(zem::ChannelAt(0)->send->fileHandle, 0);
        EXPECT_EQ(zem::ChannelAt(0)->download.attachHandle, 0);
        zemAbort(0);
    }
}

constexpr int32_t kShortWait = 400;  // ms: reply, read and connect time-outs

// The scripted peer's downloads: the suite's fixture (library, scratch directory) with
// short waits and the peer's port.
class BufferedWritesFaultTest : public Pop3Test {
protected:
    // A peer that logs in and answers RETR 1 with `reply`, then closes, falls silent, or
    // (`staysOpen`) waits for the client to close.
    static void Script(ScriptedPeer &peer, const std::string &reply, bool silent, bool staysOpen) {
        peer.Accept()
            .Send("+OK ready\r\n")
            .Expect("CAPA\r\n")
            .Send("-ERR unknown command\r\n")
            .Expect("USER u\r\n")
            .Send("+OK\r\n")
            .Expect("PASS p\r\n")
            .Send("+OK\r\n")
            .Expect("RETR 1\r\n")
            .Send(reply);
        if (staysOpen) {
            peer.WaitClose();
            return;
        }
        if (silent) peer.Silent(4 * kShortWait);
        peer.Close();
    }
    int32_t Connect(ScriptedPeer &peer, bool raw) {
        zemIntegerParam(0, ZEM_DELAY_TIME, 0);
        zemIntegerParam(0, ZEM_RESPONSE_WAIT, kShortWait);
        zemIntegerParam(0, ZEM_CONNECT_WAIT, kShortWait);
        zemIntegerParam(0, ZEM_SLEEP_TIME, 2);
        zemIntegerParam(0, ZEM_POP3_PORT, peer.port());
        zemIntegerParam(0, ZEM_DECODER_STATE, raw ? 1 : 0);
        return zemPop3Connect(0, "127.0.0.1", "u", "p");
    }
};

// Replies cut off in an attachment or in a long text part, by a close or by silence: the
// files hold every byte of what came, and are closed.
TEST_F(BufferedWritesFaultTest, CutOffDownloadLeavesWhatCame) {
    const std::string data = TestBytes(3 * kBuffer + 100, 3);
    const std::string text = TextOfLength(2 * kBuffer + 9, "\r\n");
    const std::string whole = MultipartMessage(text, data, "\r\n");
    // Cut in the attachment: after the base64 lines of `data`, before the closing boundary.
    const std::string inAttachment = "+OK\r\n" + whole.substr(0, whole.find("--b--"));
    // Cut in the text part: after `text`, before the second boundary.
    const std::string inText = "+OK\r\n" + whole.substr(0, whole.find(text) + text.size());
    const std::string head = "Subject: buffered\r\nMIME-Version: 1.0\r\n\r\n";
    struct Row {
        const char *what;
        const std::string &reply;
        bool raw;
        bool silent;
        int32_t code;
    } rows[] = {
        {"attachment, closed", inAttachment, false, false, ZEM_LINK_CLOSED},
        {"attachment, silent", inAttachment, false, true, ZEM_TIMED_OUT},
        {"text, closed", inText, false, false, ZEM_LINK_CLOSED},
        {"text, silent", inText, false, true, ZEM_TIMED_OUT},
        {"raw, closed", inAttachment, true, false, ZEM_LINK_CLOSED},
        {"raw, silent", inText, true, true, ZEM_TIMED_OUT},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::remove(scratch_ + "/data.bin");
        ScriptedPeer peer;
        Script(peer, row.reply, row.silent, false);
        peer.Start();
        ASSERT_EQ(Connect(peer, row.raw), 0);
        EXPECT_EQ(zemGetEmailFile(0, 1, "cut.eml", scratch_.c_str(), scratch_.c_str()), row.code);
        EXPECT_EQ(zem::ChannelAt(0)->download.downloadHandle, 0);
        EXPECT_EQ(zem::ChannelAt(0)->send->fileHandle, 0);
        EXPECT_EQ(zem::ChannelAt(0)->download.attachHandle, 0);
        const std::string saved = ReadFile(scratch_ + "/cut.eml");
        if (row.raw) {
            EXPECT_TRUE(SameBytes(saved, row.reply));
        } else if (&row.reply == &inAttachment) {
            EXPECT_TRUE(SameBytes(ReadFile(scratch_ + "/data.bin"), data));
            EXPECT_TRUE(SameBytes(saved, head + text));
        } else {
            EXPECT_FALSE(std::filesystem::exists(scratch_ + "/data.bin"));
            EXPECT_TRUE(SameBytes(saved, head + text));
        }
        EXPECT_TRUE(peer.Finish()) << peer.failures();
    }
}

// With auto-call off the application may close the connection or release the library in
// the middle of a download: every line the driver has handled is in the files.
TEST_F(BufferedWritesFaultTest, CloseAndReleaseMidDownloadKeepEverything) {
    const std::string data = TestBytes(2 * kBuffer + 11, 5);
    const std::string text = TextOfLength(kBuffer + 3, "\r\n");
    const std::string head = "Subject: buffered\r\nMIME-Version: 1.0\r\n\r\n";
    const std::string whole = MultipartMessage(text, data, "\r\n");
    const std::string reply = "+OK\r\n" + whole.substr(0, whole.find("--b--"));
    const int32_t encoded = static_cast<int32_t>(Base64Lines(data, "\r\n").size());
    for (bool release : {false, true}) {
        SCOPED_TRACE(release ? "zemRelease" : "zemClose");
        zemIntegerParam(0, ZEM_AUTO_CALL, 1);
        std::filesystem::remove(scratch_ + "/data.bin");
        ScriptedPeer peer;
        Script(peer, reply, false, true);
        peer.Start();
        ASSERT_EQ(Connect(peer, false), 0);
        zemIntegerParam(0, ZEM_RESPONSE_WAIT, 5000);  // the test steps the driver itself
        zemIntegerParam(0, ZEM_AUTO_CALL, 0);
        ASSERT_EQ(zemGetEmailFile(0, 1, "mid.eml", scratch_.c_str(), scratch_.c_str()), 0);
        for (int step = 0; step < 100000; ++step) {
            if (zemStatistics(0, ZEM_STAT_ATTACH_BYTES_READ) == encoded) break;
            ASSERT_GT(zemDriver(0), 0);
        }
        ASSERT_EQ(zemStatistics(0, ZEM_STAT_ATTACH_BYTES_READ), encoded);
        if (release) {
            EXPECT_EQ(zemRelease(), 1);
            // The note line is written when a file is finished; a release only closes it.
            EXPECT_TRUE(SameBytes(ReadFile(scratch_ + "/mid.eml"), head + text));
        } else {
            EXPECT_EQ(zemClose(0), 0);
            EXPECT_EQ(zem::ChannelAt(0)->download.downloadHandle, 0);
            EXPECT_EQ(zem::ChannelAt(0)->send->fileHandle, 0);
            EXPECT_EQ(zem::ChannelAt(0)->download.attachHandle, 0);
            EXPECT_TRUE(
                SameBytes(ReadFile(scratch_ + "/mid.eml"), MultipartMessageFile(text, scratch_)));
        }
        EXPECT_TRUE(SameBytes(ReadFile(scratch_ + "/data.bin"), data));
        zemAbort(0);
        EXPECT_TRUE(peer.Finish()) << peer.failures();
    }
}

}  // namespace
}  // namespace zemtest
