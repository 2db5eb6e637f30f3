// zemAttach and zemRelease: the life of the channel table, the socket layer and the
// string slot store, run under the library lock.
#include "api/channel_gates.h"
#include <new>

#include "codec/md5.h"
#include "engine/channel.h"
#include "log/log.h"
#include "mime/decode/attachments.h"
#include "imap/records.h"
#include "pop3/records.h"
#include "smtp/files.h"
#include "smtp/send_job.h"
#include "engine/slots.h"
#include "net/socket.h"
#include "platform/platform.h"
#include "mime/decode/file_writes.h"
#include "zem.h"

namespace zem {

namespace {

// The socket layer is asked for its full table; it keeps at most kSocketSlots of them.
constexpr int32_t kRequestedSockets = 128;
// Where the IMAP parts begin in a channel's block: behind the POP3 session, aligned.
constexpr size_t kPop3PartsEnd = sizeof(Channel) + sizeof(SendJob) + sizeof(Request) + sizeof(Pop3Session);
constexpr size_t kImapPartsOffset = (kPop3PartsEnd + alignof(ImapSession) - 1) / alignof(ImapSession) * alignof(ImapSession);

// The library lock is created on first use and lives for the process: destroying it
// while another thread may be waiting on it would be unsafe. (Function-local statics are
// initialised once, even when two threads attach at the same time.)
Lock *LibraryLock() {
    static Lock *lock = CreateLock();
    return lock;
}

// Holds the library lock for the lifetime of the object.
class LibraryLockGuard {
public:
    LibraryLockGuard() { EnterLock(LibraryLock()); }
    ~LibraryLockGuard() { LeaveLock(LibraryLock()); }
    LibraryLockGuard(const LibraryLockGuard &) = delete;
    LibraryLockGuard &operator=(const LibraryLockGuard &) = delete;
};

void SetChannelDefaults(Channel &channel, int32_t index) {
    InitChannel(channel, index);
    channel.options.autoCall = 1;
    channel.options.smtpPort = 25;
    channel.options.pop3Port = 110;
    channel.options.inlineImages = 1;
}

// Frees the records of channels [0, count) that a failed attach had created.
void FreeRecords(int32_t count) {
    for (int32_t c = count - 1; c >= 0; --c) {
        FreeSlot(static_cast<uint32_t>(c * 10 + kSlotRecord));
        gChannelTable[c] = nullptr;
    }
}

void CloseChannelLog(Channel &channel, int32_t index) {
    if (channel.log.handle == 0) return;
    LogFormat(channel.log, "*** Releasing channel %d ***\r\n", index);
    LogClose(channel.log);
    if (channel.conn.socketIndex != kNoSocket) wlSetOption(channel.conn.socketIndex, WL_OPT_LOG_HANDLE, 0);
}

// What a channel may still hold at release: its connection and its two files.
void CloseChannelResources(Channel &channel) {
    DropSocket(channel.conn);
    ReleaseSendBlock(channel);
    if (channel.send->fileHandle != 0) {
        FileClose(channel.send->fileHandle);
        channel.send->fileHandle = 0;
    }
    // A download cut short here keeps what it wrote (held bytes included) and leaves no
    // file of its own making behind under a temporary name.
    CloseMessageFiles(channel.download, channel.log);
}

void WipeSecrets(Channel &channel) {
    WipeMemory(channel.options.smtpPassword, sizeof channel.options.smtpPassword);
    WipeMemory(channel.options.pop3Password, sizeof channel.options.pop3Password);
    WipeMemory(channel.options.oauthToken, sizeof channel.options.oauthToken);
    WipeMemory(&channel.options.proxy, sizeof channel.options.proxy);
    WipeMemory(channel.send->authWork, sizeof channel.send->authWork);
    WipeMemory(channel.pop3->apopStamp, sizeof channel.pop3->apopStamp);
    WipeMemory(channel.imap, sizeof *channel.imap);
}

}  // namespace

}  // namespace zem

using namespace zem;

int32_t zemAttach(int32_t channelCount) {
    LibraryLockGuard guard;
    if (gChannelCount != 0) return ZEM_ALREADY_ATTACHED;
    // No channels is no use, and would start the socket layer with nothing to release it.
    if (channelCount < 1 || channelCount > kMaxChannels) return ZEM_BAD_CHANNEL;

    int32_t rc = wlInit(kRequestedSockets, gSettings.sleepTime);
    if (rc < 0) return rc;

    EmptyStore();
    for (int32_t c = 0; c < channelCount; ++c) {
        // The send job and the POP3 parts live behind the record, in the same block.
        static_assert(sizeof(Channel) % alignof(SendJob) == 0 && sizeof(SendJob) % alignof(Request) == 0 &&
                      sizeof(Request) % alignof(Pop3Session) == 0);
        char *block = AllocateMemory(c, kSlotRecord,
                                     static_cast<int32_t>(kImapPartsOffset + sizeof(ImapSession) + sizeof(ImapRequest)));
        if (block == nullptr) {
            FreeRecords(c);
            wlRelease();
            return ZEM_NO_MEMORY;
        }
        gChannelTable[c] = reinterpret_cast<Channel *>(block);
        gChannelTable[c]->send = reinterpret_cast<SendJob *>(block + sizeof(Channel));
        gChannelTable[c]->request = reinterpret_cast<Request *>(block + sizeof(Channel) + sizeof(SendJob));
        gChannelTable[c]->pop3 =
            reinterpret_cast<Pop3Session *>(block + sizeof(Channel) + sizeof(SendJob) + sizeof(Request));
        // The IMAP parts follow the POP3 session in the same block.
        static_assert(sizeof(ImapSession) % alignof(ImapRequest) == 0);
        char *imapParts = block + kImapPartsOffset;
        gChannelTable[c]->imap = new (imapParts) ImapSession{};
        gChannelTable[c]->imapRequest = reinterpret_cast<ImapRequest *>(imapParts + sizeof(ImapSession));
        SetChannelDefaults(*gChannelTable[c], c);
    }
    gChannelCount = static_cast<uint16_t>(channelCount);

    FormatLine(gMimeBoundary, sizeof gMimeBoundary, "=====_ZEM%1ld_=====",
               static_cast<long>(static_cast<int32_t>(TickCount())));
    return 1;
}

int32_t zemRelease() {
    LibraryLockGuard guard;
    if (gChannelCount == 0) return 1;
    // Never while another thread runs an operation: its next step would use a freed record.
    if (int32_t busy = BeginRelease(gChannelCount); busy != 0) return busy;

    int32_t count = gChannelCount;
    for (int32_t c = count - 1; c >= 0; --c) {
        Channel *channel = gChannelTable[c];
        if (channel == nullptr) continue;
        CloseChannelLog(*channel, c);
        CloseChannelResources(*channel);
        FreeMemory(c, 1, 9);
    }
    for (int32_t c = count - 1; c >= 0; --c) {
        if (gChannelTable[c] == nullptr) continue;
        WipeSecrets(*gChannelTable[c]);
        FreeSlot(static_cast<uint32_t>(c * 10 + kSlotRecord));
        gChannelTable[c] = nullptr;
    }
    gChannelCount = 0;
    wlRelease();
    EndRelease();
    return 1;
}
