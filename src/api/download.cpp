// The POP3 download exports: zemGetEmailLines (TOP into a buffer) and zemGetEmailFile
// (RETR into a message file, decoded with its attachments, or raw).
#include "api/channel_gates.h"
#include <cstdint>

#include "codec/strings.h"
#include "engine/driver.h"
#include "api/exports.h"
#include "pop3/pop3.h"
#include "pop3/records.h"
#include "engine/channel.h"
#include "engine/slots.h"
#include "mime/decode/attachments.h"
#include "mime/decode/file_sink.h"
#include "zem.h"

namespace zem {
namespace {

// The largest buffer the library provides for zemGetEmailLines.
constexpr int64_t kMaxHeldLines = 0x7fffffff - 2;

// The library's own buffer: the channel's slot 8, released and allocated anew, zero-filled
// with two spare bytes so that its text always ends in a NUL.
char *ProvideLineBuffer(int32_t channel, int32_t bufferSize) {
    int64_t size = static_cast<int64_t>(bufferSize) + 2;
    if (size < 1 || size > kMaxHeldLines) return nullptr;
    FreeMemory(channel, kSlotHeldLines, kSlotHeldLines);
    return AllocateMemory(channel, kSlotHeldLines, static_cast<int32_t>(size));
}

}  // namespace
}  // namespace zem

using namespace zem;

int32_t zemGetEmailLines(int32_t channel, int32_t message, int32_t lines, char *buffer,
                         int32_t bufferSize) {
    CallScope call;
    int32_t rc;
    Channel *c = EnterPop3Export(channel, "*** zemGetEmailLines\r\n", &rc);
    if (c == nullptr) return rc;
    if (message < 1) return ZEM_NO_SUCH_MESSAGE;
    if (buffer != nullptr && buffer[0] == '*' && buffer[1] == '\0') buffer = nullptr;
    if (buffer == nullptr) {
        buffer = ProvideLineBuffer(channel, bufferSize);
        if (buffer == nullptr) return ZEM_NO_MEMORY;
    } else if (bufferSize < 128) {
        return ZEM_BUFFER_TOO_SMALL;
    }
    c->request->topLines = lines < 0 ? 0 : lines;
    c->request->messageNumber = message;
    c->request->userBuffer = buffer;
    c->request->userBufferSize = bufferSize;
    c->request->userBufferLength = 0;
    ResetReadCounters(*c);
    return RunPop3Query(*c, ST_TOP, c->request->userBufferLength);
}

int32_t zemGetEmailFile(int32_t channel, int32_t message, const char *fileName,
                        const char *emailDir, const char *attachDir) {
    CallScope call;
    int32_t rc;
    Channel *c = EnterPop3Export(channel, "*** zemGetEmailFile\r\n", &rc);
    if (c == nullptr) return rc;
    if (message < 1) return ZEM_NO_SUCH_MESSAGE;
    if (fileName == nullptr) return ZEM_NO_FILENAME;
    if (emailDir == nullptr) return ZEM_NO_EMAIL_PATH;
    if (attachDir == nullptr) return ZEM_NO_ATTACH_PATH;
    if (int32_t paths = CheckDownloadPaths(fileName, emailDir, attachDir, c->log); paths < 0) return paths;
    // Files an earlier download left open (its deadline passed between steps) go first.
    CloseDownloadFiles(*c);
    c->request->messageNumber = message;
    c->request->userBuffer = nullptr;
    c->request->userBufferSize = 0;
    c->request->userBufferLength = 0;
    ResetReadCounters(*c);
    if (BeginFileDownload(c->download, c->options.decoderMode, fileName, emailDir, attachDir) < 0) return ZEM_NO_MEMORY;
    rc = StartPop3Request(*c, ST_RETR);
    // A download that did not start (or has failed) holds no record.
    if (rc < 0) CloseMessageFiles(c->download, c->log);
    return rc;
}
