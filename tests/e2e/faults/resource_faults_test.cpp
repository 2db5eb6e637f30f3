// Resources that fail: every socket slot taken, a refused connect, a name that cannot be
// resolved, an attachment directory that cannot be written, a message file on a full
// disk and an attachment file that does not exist.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fault_fixture.h"
#include "net/socket.h"

namespace zemtest {
namespace {

// A message whose base64 attachment "part.bin" holds `bytes` bytes of 'A'..'Z'.
std::string MessageWithAttachment(int bytes, std::string *content) {
    // The bytes are returned through `content`, so a test can compare a saved attachment with what
    // was encoded.
    content->clear();
    for (int i = 0; i < bytes; ++i) *content += static_cast<char>('A' + i % 26);
    std::string encoded;
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; i < content->size(); i += 3) {
        // Three bytes form one 24-bit word, read back as four 6-bit indexes into the alphabet:
        // "ABC" is 0x414243, which splits into 16, 20, 9, 3 and gives "QUJD".
        uint32_t word = static_cast<uint8_t>((*content)[i]) << 16;
        // `left` counts the bytes from `i` to the end, so only the last group can be short. 300
        // bytes need no padding; 65536 bytes leave a single 'P' over, which becomes "UA==".
        size_t left = content->size() - i;
        if (left > 1) word |= static_cast<uint8_t>((*content)[i + 1]) << 8;
        if (left > 2) word |= static_cast<uint8_t>((*content)[i + 2]);
        encoded += kAlphabet[(word >> 18) & 63];
        encoded += kAlphabet[(word >> 12) & 63];
        encoded += left > 1 ? kAlphabet[(word >> 6) & 63] : '=';
        encoded += left > 2 ? kAlphabet[word & 63] : '=';
    }
    std::string lines;
    // A full line of 76 characters carries 57 bytes. `substr` stops at the end of the text, so the
    // last line may be shorter: 400 characters make five full lines and one of 20.
    for (size_t i = 0; i < encoded.size(); i += 76) lines += encoded.substr(i, 76) + "\r\n";
    return "Subject: att\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
           "--b\r\nContent-Type: text/plain\r\n\r\nthe text\r\n--b\r\n"
           "Content-Type: application/octet-stream; name=\"part.bin\"\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" +
           lines + "--b--\r\n";
}

// Runs the fault tests against a complete SMTP server instead of a scripted peer. The server
// outlives the descriptor check at both ends: it starts before the count is taken and stops after
// the count is compared.
class ServerFaultTest : public FaultTest {
protected:
    void SetUp() override {
        FaultTest::SetUp();
        server_ = std::make_unique<SmtpServer>();
        ASSERT_TRUE(server_->Start());
        zemIntegerParam(0, ZEM_SMTP_PORT, server_->port());
        // Has to follow the base SetUp, which sets the much shorter kFaultWait.
        QuickSettings(3000);
        // Counted again, because the base class took its count before the server opened its own
        // descriptors.
        descriptors_ = OpenDescriptors();
    }
    void TearDown() override {
        // The base check goes first: with the server already stopped, fewer descriptors would be
        // open than were counted in SetUp.
        FaultTest::TearDown();
        server_.reset();
    }
    std::unique_ptr<SmtpServer> server_;
};

TEST_F(ServerFaultTest, EverySocketSlotTakenThenOneFreed) {
    std::vector<int32_t> taken;
    // A negative slot number means that the table is full and ends the loop.
    for (int32_t slot = zem::wlCreate(); slot >= 0; slot = zem::wlCreate()) taken.push_back(slot);
    ASSERT_EQ(taken.size(), static_cast<size_t>(zem::kSocketSlots));
    EXPECT_EQ(zemSmtpConnect(0, "127.0.0.1", "<s@example.com>", nullptr), ZEM_INVALID_SOCKET);
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_SOCKET_INDEX), zem::kNoSocket);
    // The connect state stays where it is and tries again at every call.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(zemDriver(0), ZEM_INVALID_SOCKET);
    zem::wlClose(taken.back());
    // The freed slot leaves the list, since the connection may take it next and the clean-up at
    // the end must not close it.
    taken.pop_back();
    int32_t rc;
    // A positive result means the connect is still under way; zero ends the loop as connected, a
    // negative code as failed.
    do {
        rc = zemDriver(0);
    } while (rc > 0);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, "after the wait", "text", nullptr), 0);
    EXPECT_EQ(zemClose(0), 0);
    EXPECT_EQ(server_->CountMessages(), 1);
    // The slots still taken are given back before TearDown compares the descriptors.
    for (int32_t slot : taken) zem::wlClose(slot);
}

TEST_F(ServerFaultTest, MissingAttachmentFileSendsNothing) {
    const std::string present = scratch_ + "/present.bin";
    WriteFileBytes(present, "present");
    // The second list puts a readable file before the missing one, so a good first entry must not
    // let the message out either.
    for (const std::string &list : {scratch_ + "/missing.bin", present + "," + scratch_ + "/missing.bin"}) {
        SCOPED_TRACE(list);
        ASSERT_EQ(zemSmtpConnect(0, "127.0.0.1", "<s@example.com>", nullptr), 0);
        EXPECT_EQ(zemSendEmail(0, "<a@x.test>", nullptr, nullptr, "s", "text", list.c_str()),
                  ZEM_CANNOT_OPEN_FILE);
        // The failed send has given up the connection too, which is why each pass connects anew.
        ExpectNothingHeld();
        EXPECT_EQ(zemClose(0), 0);
    }
    EXPECT_EQ(server_->CountMessages(), 0);
}

struct ConnectFault {
    const char *name;
    const char *server;
    // True picks a port on which nothing listens. False uses port 25, which is of no account when
    // the name lookup fails first.
    bool unusedPort;
    int32_t code;
    int32_t sockCode;
};

// The top-level domain "invalid" is reserved and never resolves in the public DNS.
const ConnectFault kConnectFaults[] = {
    {"Refused", "127.0.0.1", true, ZEM_CONNECT_ERROR, ZEM_ECONNREFUSED},
    {"Unresolvable", "nowhere.invalid", false, ZEM_SERVER_NOT_FOUND, zem::WL_HOST_UNKNOWN},
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const ConnectFault &row, std::ostream *out) { *out << row.name; }

class ConnectFaults : public FaultTest, public ::testing::WithParamInterface<ConnectFault> {};

TEST_P(ConnectFaults, FailWithTheSocketReason) {
    const ConnectFault &row = GetParam();
    // Both protocols run on the same channel, so the second pass also shows that a failed connect
    // leaves it usable.
    for (bool pop3 : {false, true}) {
        SCOPED_TRACE(pop3 ? "POP3" : "SMTP");
        int32_t port = row.unusedPort ? ScriptedPeer::UnusedPort() : 25;
        zemIntegerParam(0, pop3 ? ZEM_POP3_PORT : ZEM_SMTP_PORT, port);
        int32_t rc = pop3 ? zemPop3Connect(0, row.server, "u", "p")
                          : zemSmtpConnect(0, row.server, "<s@example.com>", nullptr);
        EXPECT_EQ(rc, row.code);
        EXPECT_EQ(zemStatistics(0, ZEM_STAT_SOCK_CODE), row.sockCode);
        ExpectNothingHeld();
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ConnectFaults, ::testing::ValuesIn(kConnectFaults),
                         [](const auto &info) { return std::string(info.param.name); });

class AttachmentFaultTest : public FaultTest {
protected:
    // Downloads `message` into `attachDir`, where its attachment part.bin cannot be saved:
    // the call fails with `code` (ZEM_ATTACHMENT_NOT_SAVED unless the disk is full),
    // zemErrorText gives `text` and names the file, and no file or socket is left open.
    void ExpectAttachmentNotSaved(const std::string &message, const std::string &attachDir,
                                  int32_t code = ZEM_ATTACHMENT_NOT_SAVED,
                                  const std::string &text = "Attachment file not saved:") {
        ScriptedPeer peer;
        Pop3LogIn(peer).Expect("RETR 1\r\n").Send("+OK\r\n" + message + ".\r\n").WaitClose();
        ASSERT_EQ(Pop3Connect(peer), 0);
        EXPECT_EQ(zemGetEmailFile(0, 1, "m.eml", scratch_.c_str(), attachDir.c_str()), code);
        char said[512];
        zemErrorText(0, code, said, sizeof said);
        EXPECT_EQ(std::string(said), text + " " + attachDir + "/part.bin");
        zemAbort(0);
        peer.Finish();
        ExpectNothingHeld();
    }
};

// The attachment cannot be created in a read-only directory: never a silent loss, the
// download fails with ZEM_ATTACHMENT_NOT_SAVED and the path in zemErrorText, and the
// part is not dumped into the message file (this mend replaced the old fallback).
TEST_F(AttachmentFaultTest, AttachmentDirectoryThatCannotBeWritten) {
    const std::string attachDir = scratch_ + "/readonly";
    std::string content;
    const std::string message = MessageWithAttachment(300, &content);
    {
        TmpfsMount readOnly(attachDir, "ro,size=1m");
        if (!readOnly.mounted()) GTEST_SKIP() << readOnly.reason();
        ExpectAttachmentNotSaved(message, attachDir);
        EXPECT_EQ(zemStatistics(0, ZEM_STAT_ATTACHMENTS_SAVED), 0);
    }
    const std::string saved = ReadFile(scratch_ + "/m.eml");
    EXPECT_NE(saved.find("the text\r\n"), std::string::npos) << saved;
    EXPECT_EQ(saved.find(message.substr(message.find("QUJD"), 76)), std::string::npos) << saved;
}

// A missing attachment directory fails the download the same way.
TEST_F(AttachmentFaultTest, MissingAttachmentDirectory) {
    const std::string attachDir = scratch_ + "/missing";
    std::string content;
    const std::string message = MessageWithAttachment(300, &content);
    ExpectAttachmentNotSaved(message, attachDir);
}

// The message file's disk fills up in the middle of a download: the call fails, the file
// is closed, and what it holds is exactly the start of what was to be written.
TEST_F(FaultTest, MessageFileOnAFullDisk) {
    const std::string fullDir = scratch_ + "/full";
    std::string body;
    for (int i = 0; i < 2000; ++i) body += "line " + std::to_string(i) + " of a message too big for its disk\r\n";
    for (bool raw : {false, true}) {
        SCOPED_TRACE(raw ? "raw" : "decoded");
        {
            TmpfsMount small(fullDir, "size=16k");
            if (!small.mounted()) GTEST_SKIP() << small.reason();
            ScriptedPeer peer;
            Pop3LogIn(peer).Expect("RETR 1\r\n").Send("+OK\r\nSubject: big\r\n\r\n" + body + ".\r\n").WaitClose();
            zemIntegerParam(0, ZEM_DECODER_STATE, raw ? 1 : 0);
            ASSERT_EQ(Pop3Connect(peer), 0);
            // A full disk has a code and text of its own, with the file's path (it was the
            // system's number, -28, which no text explained).
            EXPECT_EQ(zemGetEmailFile(0, 1, "big.eml", fullDir.c_str(), scratch_.c_str()), ZEM_DISK_FULL);
            char text[512];
            zemErrorText(0, ZEM_DISK_FULL, text, sizeof text);
            EXPECT_EQ(std::string(text), "No space left on the device. " + fullDir + "/big.eml");
            ExpectNothingHeld();
            const std::string saved = ReadFile(fullDir + "/big.eml");
            const std::string expected = (raw ? "+OK\r\n" : "") + std::string("Subject: big\r\n\r\n") + body;
            EXPECT_GT(saved.size(), 0u);
            EXPECT_LT(saved.size(), expected.size());
            EXPECT_EQ(expected.compare(0, saved.size(), saved), 0);
            zemAbort(0);
            peer.Finish();
        }
    }
}

// The attachment directory's disk fills up while an attachment is saved: the call fails
// with ZEM_ATTACHMENT_NOT_SAVED (this mend: the attachment's own code; ENOSPC is in the
// log), keeps no file open, and leaves the start of the attachment.
TEST_F(AttachmentFaultTest, AttachmentOnAFullDisk) {
    const std::string fullDir = scratch_ + "/full";
    std::string content;
    const std::string message = MessageWithAttachment(64 * 1024, &content);
    {
        TmpfsMount small(fullDir, "size=16k");
        if (!small.mounted()) GTEST_SKIP() << small.reason();
        // A full disk is said as such, with the attachment's path.
        ExpectAttachmentNotSaved(message, fullDir, ZEM_DISK_FULL, "No space left on the device.");
        const std::string saved = ReadFile(fullDir + "/part.bin");
        EXPECT_GT(saved.size(), 0u);
        EXPECT_LT(saved.size(), content.size());
        EXPECT_EQ(content.compare(0, saved.size(), saved), 0);
    }
}

}  // namespace
}  // namespace zemtest
