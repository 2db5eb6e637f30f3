// The fuzz target bodies: the codec and text exports fed into buffers of exactly the
// promised size, the incoming decoder and the SMTP and POP3 conversations driven through
// zemDriver over a socket pair whose far end plays a scripted peer, and the outgoing line
// assembler over every body format, and the TLS transport as the client of a server whose
// records the input writes or corrupts.
#include "support/fuzz_targets.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "smtp/message.h"
#include "engine/driver.h"
#include "engine/states.h"
#include "engine/channel.h"
#include "smtp/send_job.h"
#include "net/socket.h"
#include "net/socket_table.h"
#include "net/tls.h"
#include "platform/platform.h"
#include "pop3/capabilities.h"
#include "pop3/state_numbers.h"
#include "pop3/records.h"
#include "imap/exchange.h"
#include "imap/mailbox_names.h"
#include "imap/response_reader.h"
#include "imap/responses.h"
#include "wire/connection.h"
#include "codec/strings.h"
#include "mime/decode/attachments.h"
#include "mime/decode/file_sink.h"
#include "mime/decode/file_writes.h"
#include "mime/decode/mime_decoder.h"
#include "mime/compose/address.h"
#include "config/settings.h"
#include "wire/sasl_scram.h"
#include "zem.h"

namespace zem::fuzz {

namespace {

namespace fs = std::filesystem;

#define FUZZ_CHECK(condition)                                                            \
    do {                                                                                 \
        if (!(condition)) {                                                              \
            std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__,     \
                         #condition);                                                    \
            std::abort();                                                                \
        }                                                                                \
    } while (0)

// A copy of the input in a heap block of exactly its size, so that a read past it is seen.
std::unique_ptr<char[]> ExactCopy(const uint8_t *data, size_t size) {
    auto copy = std::make_unique<char[]>(size == 0 ? 1 : size);
    if (size > 0) std::memcpy(copy.get(), data, size);
    return copy;
}

// The input as a NUL-terminated text (cut at its first NUL), in an exactly sized block.
std::unique_ptr<char[]> ExactText(const uint8_t *data, size_t size) {
    size_t length = strnlen(reinterpret_cast<const char *>(data), size);
    auto text = std::make_unique<char[]>(length + 1);
    std::memcpy(text.get(), data, length);
    text[length] = '\0';
    return text;
}

// The byte at `index`, or 0 past the end.
uint8_t ByteAt(const uint8_t *data, size_t size, size_t index) {
    return index < size ? data[index] : 0;
}

// ---- Scratch area and the library -------------------------------------------------------

// The channel every stateful target uses.
constexpr int32_t kChannel = 0;

// A conversation or download with the small times below ends within this long.
constexpr uint32_t kMaxRunMs = 3000;

// Small times, so a silent peer costs milliseconds (integer parameters 1, 2, 3, 13).
constexpr int32_t kFuzzResponseWaitMs = 5;

struct Scratch {
    std::string base;     // the private temporary directory of this process
    std::string cwd;      // the working directory during the run: stays empty
    std::string mailDir;  // downloaded messages
    std::string attDir;   // saved attachments
    std::string deepDir;  // saved attachments too, its path exactly as long as the library keeps
    std::string sendFile; // a small attachment for the SMTP send
};

Scratch &TheScratch() {
    static Scratch scratch;
    static bool made = false;
    if (made) return scratch;
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                          "/zem-fuzz-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    FUZZ_CHECK(mkdtemp(buffer.data()) != nullptr);
    scratch.base = buffer.data();
    scratch.cwd = scratch.base + "/cwd";
    scratch.mailDir = scratch.base + "/run/mail";
    scratch.attDir = scratch.base + "/run/att";
    scratch.sendFile = scratch.base + "/send.bin";
    // An attachment directory of the longest length a download takes (in names within
    // NAME_MAX) puts every path the library joins to it right at its bounds.
    const size_t deepRoom = static_cast<size_t>(kAttachDirChars);
    std::string deep = scratch.base + "/run/deep";
    while (deep.size() + 2 <= deepRoom) deep += "/" + std::string(std::min<size_t>(200, deepRoom - deep.size() - 1), 'd');
    scratch.deepDir = deep;
    fs::create_directories(scratch.cwd);
    fs::create_directories(scratch.mailDir);
    fs::create_directories(scratch.attDir);
    fs::create_directories(scratch.deepDir);
    FILE *file = std::fopen(scratch.sendFile.c_str(), "wb");
    FUZZ_CHECK(file != nullptr);
    for (int i = 0; i < 100; ++i) std::fputc(i * 7, file);
    std::fclose(file);
    // Relative names must land in the (checked) empty working directory, not the tree.
    FUZZ_CHECK(chdir(scratch.cwd.c_str()) == 0);
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(TheScratch().base, ignored);
    });
    made = true;
    return scratch;
}

int32_t OpenDescriptors() {
    int32_t count = 0;
    DIR *dir = opendir("/proc/self/fd");
    if (dir == nullptr) return -1;
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
    return count;
}

// Attaches the library once for the whole process and sets the small times.
Channel &AttachedChannel() {
    static bool attached = false;
    if (!attached) {
        TheScratch();
        FUZZ_CHECK(zemAttach(1) == 1);
        attached = true;
    }
    zemIntegerParam(kChannel, ZEM_DELAY_TIME, 0);
    zemIntegerParam(kChannel, ZEM_RESPONSE_WAIT, kFuzzResponseWaitMs);
    zemIntegerParam(kChannel, ZEM_CONNECT_WAIT, kFuzzResponseWaitMs);
    zemIntegerParam(kChannel, ZEM_SLEEP_TIME, 0);
    zemIntegerParam(kChannel, ZEM_AUTO_CALL, 0);
    return *ChannelAt(kChannel);
}

// Options of a stateful target from one input byte; every byte is a valid choice.
void ApplyOptions(uint8_t options) {
    zemIntegerParam(kChannel, ZEM_NUMBERED_NAMES, options & 1);
    zemIntegerParam(kChannel, ZEM_SAVE_UNNAMED, (options >> 1) & 1);
    zemIntegerParam(kChannel, ZEM_ATTACH_SERIAL, (options >> 2) & 1);
    zemIntegerParam(kChannel, ZEM_OMIT_ATTACH_NOTE, (options >> 3) & 1);
    zemIntegerParam(kChannel, ZEM_USE_EHLO, (options >> 4) & 1 ? 0 : 1);
    zemIntegerParam(kChannel, ZEM_USE_APOP, (options >> 5) & 1);
    zemIntegerParam(kChannel, ZEM_TEXT_ATTACHMENTS, (options >> 6) & 1);
    zemIntegerParam(kChannel, ZEM_INLINE_IMAGES, (options >> 7) & 1);
}

// Everything the last input left in the scratch area must lie inside the download
// directories, and the working directory must stay empty.
void CheckAndEmptyScratch() {
    const Scratch &scratch = TheScratch();
    for (const auto &entry : fs::directory_iterator(scratch.base)) {
        const std::string name = entry.path().filename().string();
        FUZZ_CHECK(name == "cwd" || name == "run" || name == "send.bin");
    }
    FUZZ_CHECK(fs::is_empty(scratch.cwd));
    for (const auto &entry : fs::directory_iterator(scratch.base + "/run")) {
        const std::string path = entry.path().string();
        FUZZ_CHECK(path == scratch.mailDir || path == scratch.attDir || path == scratch.base + "/run/deep");
    }
    for (const std::string &dir : {scratch.mailDir, scratch.attDir, scratch.deepDir}) {
        for (const auto &entry : fs::directory_iterator(dir)) {
            FUZZ_CHECK(entry.is_regular_file());
            fs::remove(entry.path());
        }
    }
}

// ---- The scripted peer -------------------------------------------------------------

// The far end of a socket pair: sends the next scripted reply whenever a whole command
// line has arrived (an SMTP message body counts as one command), and shuts its sending
// side once the script is spent, so the library then reads the end of the connection.
struct Peer {
    int fd = -1;
    std::vector<std::string> replies;
    size_t next = 0;
    std::string received;  // the bytes of the command being received
    bool inData = false;   // between an SMTP "DATA" line and the ending "." line
    bool shut = false;
    // The script ran out inside a message body: the peer drops the connection at the first
    // full base64 line, while the library streams the attachment from its file.
    bool dropInBody = false;
    static constexpr size_t kBase64LineChars = 76;

    void SendNext() {
        if (next < replies.size()) {
            const std::string &reply = replies[next++];
            // Never blocks: what does not fit the pair's buffer is simply not sent.
            if (!reply.empty()) send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        if (next >= replies.size() && !shut) {
            shutdown(fd, SHUT_WR);
            shut = true;
            dropInBody = inData;
        }
    }

    // Reads what the library sent, answering each command; true when anything came.
    bool Service() {
        char chunk[4096];
        bool any = false;
        for (;;) {
            ssize_t got = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (got <= 0) return any;
            any = true;
            received.append(chunk, static_cast<size_t>(got));
            size_t end;
            while ((end = received.find("\r\n")) != std::string::npos) {
                std::string line = received.substr(0, end);
                received.erase(0, end + 2);
                if (inData) {
                    if (dropInBody && line.size() == kBase64LineChars) {
                        shutdown(fd, SHUT_RDWR);  // the sends that follow fail
                        return true;
                    }
                    if (line != ".") continue;
                    inData = false;
                } else if (line == "DATA") {
                    inData = true;  // the go-ahead comes now, the verdict after the "."
                }
                SendNext();
            }
        }
    }
};

// The replies of an input: the bytes after the option byte, split at each 0x01 byte,
// at most a dozen.
constexpr size_t kMaxReplies = 12;
constexpr char kReplySeparator = '\x01';

std::vector<std::string> SplitReplies(const uint8_t *data, size_t size) {
    std::vector<std::string> replies(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == static_cast<uint8_t>(kReplySeparator)) {
            if (replies.size() == kMaxReplies) break;
            replies.emplace_back();
        } else {
            replies.back().push_back(static_cast<char>(data[i]));
        }
    }
    return replies;
}

// A socket pair with the near end adopted into a socket slot of the channel.
struct Connection {
    Peer peer;
    int32_t slot = -1;
};

void Connect(Channel &channel, Connection &connection) {
    int ends[2];
    FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0);
    connection.peer.fd = ends[1];
    connection.slot = wlAdoptSocket(ends[0]);
    FUZZ_CHECK(connection.slot >= 0);
    // The slot took the pause of its polling waits at attach (100 ms): the small times
    // of the run would otherwise pass inside one wait.
    gSocketTable[connection.slot].sleepTime = 0;
    channel.conn.socketIndex = connection.slot;
}

// Connects the armed channel and lets the conversation begin where the connect states
// end, in `greetingState`, with the peer's greeting (the first reply) on its way.
void StartConversation(Channel &channel, Connection &connection, int32_t greetingState,
                       const uint8_t *data, size_t size) {
    Connect(channel, connection);
    channel.driver.nextState = greetingState;
    channel.driver.afterConnectState = greetingState;
    channel.driver.waitWritable = 1;
    CommandPacing(channel, TickCount());  // as the connect states leave it: a greeting deadline
    connection.peer.replies = SplitReplies(data, size);
    connection.peer.SendNext();
}

// The library has read everything the peer sent: nothing waits in the socket or in the
// slot's input ring.
bool InputConsumed(const Channel &channel, const Peer &peer) {
    if (channel.conn.socketIndex == kNoSocket) return false;
    int queued = 0;
    if (ioctl(peer.fd, SIOCOUTQ, &queued) != 0 || queued != 0) return false;
    const SocketSlot &slot = gSocketTable[channel.conn.socketIndex];
    return slot.ringHead == slot.ringTail;
}

// Runs the armed driver to its end (0 or negative), serving the peer between steps.
// A library that stays in its state with all input read, while the peer waits for a
// command, gets the next reply at once: a reply the script split in two then arrives
// whole, instead of ending every such input in a time-out.
int32_t Drive(Channel &channel, Peer &peer) {
    const uint32_t start = TickCount();
    int32_t rc;
    int32_t previous = 0;
    while ((rc = zemDriver(kChannel)) > 0) {
        const bool commandCame = peer.Service();
        if (rc == previous && !commandCame && !peer.shut && InputConsumed(channel, peer)) {
            peer.SendNext();
        }
        previous = rc;
        // The pacing pauses between commands are not under test: the peer has answered
        // already, so the next step may come at once.
        if (channel.driver.wakeTime != 0 && TickBefore(TickCount(), channel.driver.wakeTime)) {
            channel.driver.wakeTime = TickCount();
        }
        if (!TickBefore(TickCount(), start + kMaxRunMs)) {
            std::fprintf(stderr, "driver still in state %d after %u ms\n", channel.driver.nextState,
                         kMaxRunMs);
            FUZZ_CHECK(!"the operation ends in time");
        }
    }
    // A finished or failed operation holds no file open.
    FUZZ_CHECK(channel.send->fileHandle == 0);
    FUZZ_CHECK(channel.download.downloadHandle == 0);
    return rc;
}

// Closes both ends; a slot the channel still holds is freed without the lingering close,
// whose pause would only slow the run down.
void Disconnect(Channel &channel, Connection &connection) {
    close(connection.peer.fd);
    if (channel.conn.socketIndex != kNoSocket) {
        gSocketTable[channel.conn.socketIndex].isOpen = 0;
        wlClose(channel.conn.socketIndex);
        channel.conn.socketIndex = kNoSocket;
    }
    // The error exit must have released the slot the channel no longer names.
    FUZZ_CHECK(gSocketTable[connection.slot].socketHandle == kSlotFree);
}

// Runs one stateful input, whose first byte holds the options, on the attached channel,
// and checks that it leaves no descriptor and no stray file. `run` gets the channel and
// the input's bytes after the option byte.
template <typename Run>
int Stateful(const uint8_t *data, size_t size, Run run) {
    Channel &channel = AttachedChannel();
    ApplyOptions(ByteAt(data, size, 0));
    const size_t skip = size < 1 ? size : 1;
    const int32_t before = OpenDescriptors();
    run(channel, data + skip, size - skip);
    FUZZ_CHECK(OpenDescriptors() == before);
    CheckAndEmptyScratch();
    return 0;
}

}  // namespace

// ---- Codecs and text exports --------------------------------------------------------

int DecodeBuffer(const uint8_t *data, size_t size) {
    auto source = ExactCopy(data, size);
    const size_t room = 3 * (size / 4) + 4;
    auto out = std::make_unique<char[]>(room);
    const int32_t decoded = zemDecodeBuffer(source.get(), out.get(), static_cast<int32_t>(size));
    FUZZ_CHECK(decoded >= 0 && static_cast<size_t>(decoded) <= room - 4);
    return 0;
}

int EncodeBuffer(const uint8_t *data, size_t size) {
    constexpr size_t kBlock = 57;
    auto source = ExactCopy(data, size);
    const size_t blocks = (size + kBlock - 1) / kBlock;
    const size_t room = 4 * ((size + 2) / 3) + 2 * blocks;
    auto encoded = std::make_unique<char[]>(room == 0 ? 1 : room);
    const int32_t length = zemEncodeBuffer(source.get(), encoded.get(), static_cast<int32_t>(size));
    FUZZ_CHECK(length >= 0 && static_cast<size_t>(length) == room);
    // Lines of at most 76 characters, each ended by CR LF (RFC 2045 section 6.8).
    size_t lineStart = 0;
    for (size_t i = 0; i < room; ++i) {
        if (encoded[i] == '\r') {
            FUZZ_CHECK(i + 1 < room && encoded[i + 1] == '\n');
            FUZZ_CHECK(i - lineStart <= 76);
            lineStart = i + 2;
            ++i;
        } else {
            FUZZ_CHECK(encoded[i] != '\n');
        }
    }
    FUZZ_CHECK(lineStart == room);
    auto decoded = std::make_unique<char[]>(3 * (room / 4) + 4);
    const int32_t back = zemDecodeBuffer(encoded.get(), decoded.get(), length);
    FUZZ_CHECK(static_cast<size_t>(back) == size);
    FUZZ_CHECK(size == 0 || std::memcmp(decoded.get(), data, size) == 0);
    return 0;
}

int QuoteBuffer(const uint8_t *data, size_t size) {
    // Two bytes choose the destination size (1 .. 1024); the rest is the source text.
    const int32_t room = ((ByteAt(data, size, 0) << 8 | ByteAt(data, size, 1)) % 1024) + 1;
    const size_t skip = size < 2 ? size : 2;
    auto source = ExactText(data + skip, size - skip);
    auto out = std::make_unique<char[]>(static_cast<size_t>(room));
    const int32_t written = zemQuoteBuffer(source.get(), out.get(), room);
    FUZZ_CHECK(written >= 0 && written < room);
    FUZZ_CHECK(out[written] == '\0');
    FUZZ_CHECK(static_cast<int32_t>(std::strlen(out.get())) == written);
    // Every character that is not printable went out as "=XX" (RFC 2045 section 6.7).
    for (int32_t i = 0; i < written; ++i) {
        const char ch = out[i];
        FUZZ_CHECK(ch >= 32 && ch <= 126);
        if (ch == '=') {
            FUZZ_CHECK(i + 2 < written && std::strchr("0123456789ABCDEF", out[i + 1]) != nullptr &&
                       std::strchr("0123456789ABCDEF", out[i + 2]) != nullptr);
        }
    }
    return 0;
}

// The first '<' outside a quoted string or a comment, with their quoted pairs. A quote or
// comment that never closes counts as text, and so does every later one of its kind (the
// rest of the text holds no end for it either). Null when there is none.
static const char *FirstBracketOutsideQuotes(const char *text) {
    bool quotesClose = true;
    bool commentsClose = true;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p == '<') return p;
        const bool quote = *p == '"';
        if (!(quote ? quotesClose : *p == '(' && commentsClose)) continue;
        const char *q = p + 1;
        int depth = 1;
        for (; *q != '\0' && depth > 0; ++q) {
            if (*q == '\\' && q[1] != '\0') {
                ++q;
            } else if (quote) {
                depth -= *q == '"';
            } else {
                depth += (*q == '(') - (*q == ')');
            }
        }
        if (depth == 0) {
            p = q - 1;
        } else {
            (quote ? quotesClose : commentsClose) = false;
        }
    }
    return nullptr;
}

int VerifyFormat(const uint8_t *data, size_t size) {
    auto text = ExactText(data, size);
    const int32_t rc = zemVerifyFormat(text.get());
    FUZZ_CHECK(rc == 1 || rc == ZEM_NULL_POINTER || rc == ZEM_EMPTY_ADDRESS ||
               rc == ZEM_MISSING_LT || rc == ZEM_MISSING_GT || rc == ZEM_TOO_MANY_AT ||
               rc == ZEM_BAD_ADDRESS_CHAR || rc == ZEM_MISSING_AT);
    if (rc == 1) {
        // A mailbox accepted as well-formed holds exactly one '@', inside the brackets that
        // stand outside quoted strings and comments (RFC 5322 sections 3.2.2 and 3.2.4).
        const char *open = FirstBracketOutsideQuotes(text.get());
        FUZZ_CHECK(open != nullptr);
        const char *close = std::strchr(open, '>');
        FUZZ_CHECK(close != nullptr);
        int ats = 0;
        for (const char *p = open + 1; p < close; ++p) ats += *p == '@';
        FUZZ_CHECK(ats == 1);
    }
    return 0;
}

namespace {

// The checks both extractions share: a result below the size, and a copy that is the
// text from `expectedStart` (when known) up to and including its line feed.
void CheckExtracted(const char *text, const char *buffer, int32_t result, int32_t room) {
    FUZZ_CHECK(result >= 0 && result < room);
    if (result == 0) return;
    FUZZ_CHECK(buffer[result] == '\0');
    FUZZ_CHECK(static_cast<int32_t>(std::strlen(buffer)) == result);
    FUZZ_CHECK(std::strstr(text, buffer) != nullptr);
    const char *feed = std::strchr(buffer, '\n');
    FUZZ_CHECK(feed == nullptr || feed == buffer + result - 1);
}

}  // namespace

int ExtractText(const uint8_t *data, size_t size) {
    // Byte 0: the buffer size (1 .. 256); then the needle up to a NUL; then the text.
    const int32_t room = ByteAt(data, size, 0) + 1;
    const size_t skip = size < 1 ? size : 1;
    auto needle = ExactText(data + skip, size - skip);
    const size_t used = skip + std::strlen(needle.get()) + 1;
    auto text = used < size ? ExactText(data + used, size - used) : ExactText(data, 0);
    auto buffer = std::make_unique<char[]>(static_cast<size_t>(room));
    const int32_t result = zemExtractText(text.get(), needle.get(), buffer.get(), room);
    CheckExtracted(text.get(), buffer.get(), result, room);
    return 0;
}

int ExtractLine(const uint8_t *data, size_t size) {
    // Byte 0: the buffer size (1 .. 256); byte 1: the line number (-8 .. 247); the text.
    const int32_t room = ByteAt(data, size, 0) + 1;
    const int32_t lineNumber = static_cast<int32_t>(ByteAt(data, size, 1)) - 8;
    const size_t skip = size < 2 ? size : 2;
    auto text = ExactText(data + skip, size - skip);
    auto buffer = std::make_unique<char[]>(static_cast<size_t>(room));
    const int32_t result = zemExtractLine(text.get(), lineNumber, buffer.get(), room);
    CheckExtracted(text.get(), buffer.get(), result, room);
    if (result > 0) {
        // The copy starts where line `lineNumber` (1 for anything below) starts.
        const char *start = text.get();
        for (int32_t line = 1; line < lineNumber; ++line) start = std::strchr(start, '\n') + 1;
        FUZZ_CHECK(std::strncmp(start, buffer.get(), static_cast<size_t>(result)) == 0);
    }
    return 0;
}

// ---- Incoming decoder ---------------------------------------------------------------

namespace {

// The files an attachment directory holds after a download: each name as the safe-name
// rules make it (no '/', '\\' or control character, not "." or "..", at most 255 bytes).
// Returns their count.
size_t CheckAttachmentNames(const std::string &dir) {
    size_t files = 0;
    for (const auto &entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        FUZZ_CHECK(!name.empty() && name.size() <= 255 && name != "." && name != "..");
        for (unsigned char ch : name) FUZZ_CHECK(ch >= 32 && ch != 127 && ch != '/' && ch != '\\');
        ++files;
    }
    return files;
}

}  // namespace

int IncomingDecoder(const uint8_t *data, size_t size) {
    // Byte 0: options; byte 1 bit 0: the message ends as a complete download (else as one
    // cut short), bit 1: the attachments go into the directory of the longest name, bits
    // 2-7: 0 hands every line whole as a download reads it (up to a line feed, at most a
    // reply reader's room), N > 0 splits every line into pieces of at most N bytes. The
    // rest is the message.
    return Stateful(data, size, [](Channel &channel, const uint8_t *rest, size_t restSize) {
        const bool complete = (ByteAt(rest, restSize, 0) & 1) != 0;
        const bool deep = (ByteAt(rest, restSize, 0) & 2) != 0;
        const size_t split = ByteAt(rest, restSize, 0) >> 2;
        const size_t pieceBytes = split == 0 ? static_cast<size_t>(kReplyRoom - 1) : split;
        const size_t skip = restSize < 1 ? restSize : 1;
        std::string text = "+OK message follows\r\n";
        text.append(reinterpret_cast<const char *>(rest + skip), restSize - skip);
        const Scratch &scratch = TheScratch();
        const std::string &attachDir = deep ? scratch.deepDir : scratch.attDir;
        Download &download = channel.download;
        download.savedNames[0] = '\0';
        FUZZ_CHECK(BeginDownload(download, DS_HEADER) == 0);
        CopyString(download.work->attachDir, attachDir.c_str(), kFileNameChars);
        download.downloadHandle = FileCreate((scratch.mailDir + "/message.txt").c_str());
        FUZZ_CHECK(download.downloadHandle > 0);
        HoldFileWrites(download);
        const MimeDecoder &decoder = download.work->decoder;
        FileSink sink(download, channel.log, channel.options);
        DecodeContext context{download.work->decoder, sink, channel.log, channel.options, {}};
        int32_t rc = 0;
        for (size_t at = 0; at < text.size() && rc == 0;) {
            const size_t feed = text.find('\n', at);
            size_t length = feed == std::string::npos ? text.size() - at : feed + 1 - at;
            if (length > pieceBytes) length = pieceBytes;
            const std::string piece = text.substr(at, length);
            rc = DecodeLine(context, piece.c_str(), static_cast<int32_t>(length));
            FUZZ_CHECK(rc <= 0);
            at += length;
        }
        const int32_t finished = FinishDecoding(context);
        FUZZ_CHECK(finished <= 0);
        FUZZ_CHECK(decoder.holding == 0);
        FUZZ_CHECK(context.counts.textBytes >= 0 && context.counts.attachBytes >= 0);
        FUZZ_CHECK(StringLength(decoder.line) <= kDecodeLineChars);
        FUZZ_CHECK(decoder.depth >= 0 && decoder.depth <= kMaxMimeDepth);
        if (complete) FinishAttachment(download, channel.log);
        const bool failed = rc < 0 || finished < 0 || FileWriteFailure(download) < 0;
        const FileSinkWork &work = download.work->files;
        const std::string unnamedForward = work.forwardHeader != 0 ? work.forwardPath : "";
        // As a download ends: the files closed, a forwarded file without its name removed.
        CloseMessageFiles(download, channel.log);
        FUZZ_CHECK(download.downloadHandle == 0 && download.attachHandle == 0 && download.work == nullptr);
        FUZZ_CHECK(unnamedForward.empty() || !fs::exists(unnamedForward));
        // A complete download that did not fail reported every file it left.
        const size_t files = CheckAttachmentNames(attachDir);
        if (complete && !failed) FUZZ_CHECK(files == static_cast<size_t>(download.attachmentsSaved));
    });
}

// ---- Conversations ------------------------------------------------------------------

int SmtpConversation(const uint8_t *data, size_t size) {
    // Byte 0: options; then up to a dozen replies separated by 0x01, the greeting first.
    return Stateful(data, size, [&](Channel &channel, const uint8_t *replies, size_t length) {
        zemStringParam(kChannel, ZEM_USER_NAME, "fuzzer");
        zemStringParam(kChannel, ZEM_SMTP_PASSWORD, "secret");
        // Bits that mean nothing to sending: bit 5 (APOP) pipelines the envelope, bit 3 (no
        // attachment note) logs in with an OAuth 2.0 token.
        zemIntegerParam(kChannel, ZEM_PIPELINING, (ByteAt(data, size, 0) >> 5) & 1);
        zemStringParam(kChannel, ZEM_OAUTH_TOKEN, (ByteAt(data, size, 0) >> 3) & 1 ? "fuzz-token" : "");
        FUZZ_CHECK(zemSmtpConnect(kChannel, "127.0.0.1", "<from@example.org>", nullptr) == 0);
        Connection connection;
        StartConversation(channel, connection, ST_SMTP_GREETING, replies, length);
        int32_t rc = Drive(channel, connection.peer);
        if (rc == 0) {
            const std::string attachment = TheScratch().sendFile;
            rc = zemSendEmail(kChannel, "<to@example.org>", "Carbon <cc@example.org>", nullptr,
                              "Fuzzed", "Line one\r\n.dot line\r\nLine three", attachment.c_str());
            if (rc == 0) Drive(channel, connection.peer);
        }
        Disconnect(channel, connection);
    });
}

int Pop3Conversation(const uint8_t *data, size_t size) {
    // Byte 0: options; then up to a dozen replies separated by 0x01, the greeting first.
    return Stateful(data, size, [&](Channel &channel, const uint8_t *replies, size_t length) {
        // Bit 6 (text attachments when sending) saves the download raw.
        zemIntegerParam(kChannel, ZEM_DECODER_STATE, (ByteAt(data, size, 0) >> 6) & 1);
        // Bit 7 (inline images) logs in with an OAuth 2.0 token, bit 4 (HELO) lets APOP fall
        // back to USER/PASS.
        zemStringParam(kChannel, ZEM_OAUTH_TOKEN, (ByteAt(data, size, 0) >> 7) & 1 ? "fuzz-token" : "");
        zemIntegerParam(kChannel, ZEM_APOP_FALLBACK, (ByteAt(data, size, 0) >> 4) & 1);
        FUZZ_CHECK(zemPop3Connect(kChannel, "127.0.0.1", "fuzzer", "secret") == 0);
        Connection connection;
        StartConversation(channel, connection, ST_POP3_GREETING, replies, length);
        // The application's buffers, exactly as large as the library is told.
        constexpr int32_t kBufferSize = 128;
        auto uids = std::make_unique<char[]>(kBufferSize);
        auto lines = std::make_unique<char[]>(kBufferSize);
        const Scratch &scratch = TheScratch();
        if (Drive(channel, connection.peer) == 0 && zemGetEmailCount(kChannel) == 0 &&
            Drive(channel, connection.peer) == 0 &&
            zemGetEmailUID(kChannel, -1, uids.get(), kBufferSize) == 0 &&
            Drive(channel, connection.peer) == 0 &&
            zemGetEmailLines(kChannel, 1, 3, lines.get(), kBufferSize) == 0 &&
            Drive(channel, connection.peer) == 0 &&
            zemGetEmailFile(kChannel, 1, "message.txt", scratch.mailDir.c_str(),
                            scratch.attDir.c_str()) == 0) {
            Drive(channel, connection.peer);
        }
        FUZZ_CHECK(channel.request->userBufferLength <= kBufferSize);
        Disconnect(channel, connection);
    });
}

// ---- Outgoing line assembler --------------------------------------------------------

int LineAssembler(const uint8_t *data, size_t size) {
    // Byte 0: body format (low 3 bits) and 8-bit pass-through (bit 3); byte 1: the line
    // length, signed; the rest is the message text.
    static const uint32_t kFormats[] = {0, 1, 2, 3, 4, 9, 0, 2};
    const uint8_t options = ByteAt(data, size, 0);
    const int32_t maxLength = static_cast<int8_t>(ByteAt(data, size, 1));
    const size_t skip = size < 2 ? size : 2;
    auto text = ExactText(data + skip, size - skip);
    Channel &channel = AttachedChannel();
    channel.options.bodyFormat = static_cast<BodyFormat>(kFormats[options & 7]);
    zemIntegerParam(kChannel, ZEM_PASS_8BIT, (options >> 3) & 1);
    zemIntegerParam(kChannel, ZEM_MAX_LINE_LENGTH, maxLength);
    channel.send->textCursor = text.get();
    channel.send->textFromMemory = 1;
    channel.send->fileHandle = 0;
    GetMsgChar(channel, 1);
    channel.send->pendingChar = 0;

    const bool quoted = UsesQuotedPrintable(channel);
    const bool plainChecked = !quoted && gSettings.pass8Bit == 0;
    auto line = std::make_unique<char[]>(kLineChars + 2);
    const size_t textLength = std::strlen(text.get());
    size_t lines = 0;
    for (int32_t length; (length = AssembleLine(channel, line.get())) >= 0;) {
        FUZZ_CHECK(++lines <= textLength + 1);  // every line takes at least one character
        FUZZ_CHECK(channel.send->readPos <= channel.send->readLimit);  // never reads past the text
        FUZZ_CHECK(length <= kAssembledChars + 1);
        FUZZ_CHECK(line[length] == '\0');
        FUZZ_CHECK(static_cast<int32_t>(std::strlen(line.get())) == length);
        FUZZ_CHECK(std::memchr(line.get(), '\r', length) == nullptr);
        FUZZ_CHECK(std::memchr(line.get(), '\n', length) == nullptr);
        // A line starting with '.' is dot-stuffed (RFC 5321 section 4.5.2).
        FUZZ_CHECK(line[0] != '.' || line[1] == '.');
        const int32_t dot = line[0] == '.' ? 1 : 0;
        // Mended: a quoted line holds at most 76 characters with its '=' (ZEM_MAX_LINE_LENGTH
        // when smaller, but always one escape and the '='); a plain line is no longer cut
        // at the line length inside a word, so only the buffer bounds it.
        if (quoted) {
            const int32_t limit = maxLength < 76 ? maxLength : 76;
            FUZZ_CHECK(length - dot <= (limit > 4 ? limit : 4));
        }
        for (int32_t i = 0; i < length; ++i) {
            const char ch = line[i];
            if (quoted) FUZZ_CHECK(ch >= 32 && ch <= 126);
            // A tab stays a tab in plain text.
            if (plainChecked) FUZZ_CHECK((ch >= 32 && ch <= 126) || ch == '\t');
            if (quoted && ch == '=' && i + 1 < length) {
                FUZZ_CHECK(i + 2 < length && std::strchr("0123456789ABCDEF", line[i + 1]) != nullptr &&
                           std::strchr("0123456789ABCDEF", line[i + 2]) != nullptr);
                i += 2;
            }
        }
    }
    zemIntegerParam(kChannel, ZEM_MAX_LINE_LENGTH, 78);
    channel.send->textCursor = "";
    return 0;
}


// ---- TLS transport ------------------------------------------------------------------

namespace {

// A TLS server for the transport target: a P-256 key and a self-signed certificate made in
// memory once, and a session whose records pass through memory BIOs, so the target can
// corrupt or cut them on their way to the client's socket.
SSL_CTX *ServerContext(bool tls12Only) {
    static SSL_CTX *contexts[2] = {nullptr, nullptr};
    SSL_CTX *&context = contexts[tls12Only ? 1 : 0];
    if (context != nullptr) return context;
    EVP_PKEY *key = EVP_EC_gen("P-256");
    X509 *cert = X509_new();
    FUZZ_CHECK(key != nullptr && cert != nullptr);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char *>("fuzz.test"), -1, -1, 0);
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    FUZZ_CHECK(X509_sign(cert, key, EVP_sha256()) > 0);
    context = SSL_CTX_new(TLS_server_method());
    FUZZ_CHECK(context != nullptr && SSL_CTX_use_certificate(context, cert) == 1 &&
               SSL_CTX_use_PrivateKey(context, key) == 1);
    if (tls12Only) SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
    X509_free(cert);
    EVP_PKEY_free(key);
    return context;
}

struct TlsPeer {
    int fd = -1;
    SSL *ssl = nullptr;
    BIO *fromClient = nullptr;  // owned by ssl
    BIO *toClient = nullptr;    // owned by ssl
    int flipAt = -1;            // offset in the next records of a bit to flip
    uint8_t flipMask = 0;
    int cutTo = -1;             // the next batch of records is cut to this many bytes
    bool closed = false;

    // Socket to the server's input, the server's output (corrupted or cut as asked) to the
    // socket; never waits.
    void Pump() {
        if (closed) return;
        char chunk[16384];
        ssize_t got;
        while ((got = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT)) > 0) BIO_write(fromClient, chunk, static_cast<int>(got));
        int n;
        while ((n = BIO_read(toClient, chunk, sizeof chunk)) > 0) {
            if (flipAt >= 0 && flipAt < n) {
                chunk[flipAt] ^= static_cast<char>(flipMask);
                flipAt = -1;
            } else if (flipAt >= 0) {
                flipAt -= n;
            }
            if (cutTo >= 0 && cutTo < n) {
                n = cutTo;
                cutTo = -1;
            }
            send(fd, chunk, static_cast<size_t>(n), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
    }

    // Reads (and drops) what the client sent through the session.
    void Drain() {
        char chunk[4096];
        Pump();
        ERR_clear_error();
        while (SSL_read(ssl, chunk, sizeof chunk) > 0) {
        }
        ERR_clear_error();
        Pump();
    }
};

// A result of a slot operation that reads: a count within its bound, or a code it documents.
void CheckRead(int32_t rc, int32_t bound) {
    FUZZ_CHECK(rc == -1 || rc == ZEM_LINK_CLOSED || (rc >= 0 && rc <= bound));
}

// One client operation on the slot, chosen by three bits of a script byte.
void ClientStep(int32_t slot, uint8_t action, TlsPeer &peer) {
    char buffer[257];
    std::memset(buffer, 'z', sizeof buffer);
    switch (action & 7) {
    case 0: {
        const int32_t rc = wlReadLine(slot, buffer, 256, 2, 2);
        CheckRead(rc, 255);
        if (rc >= 0) FUZZ_CHECK(buffer[rc] == '\0');
        break;
    }
    case 1: CheckRead(wlRead(slot, buffer, 64), 64); break;
    case 2: CheckRead(wlPeek(slot, buffer, 64), 64); break;
    case 3: FUZZ_CHECK(wlWaitReadable(slot, 2) >= 0); break;
    case 4:
        FUZZ_CHECK(wlReady(slot, WL_READABLE) >= 0);
        FUZZ_CHECK(wlReady(slot, WL_WRITABLE) >= 0);
        break;
    case 5: {
        const int32_t rc = wlSendLine(slot, "NOOP");
        FUZZ_CHECK(rc == 6 || rc < 0);
        peer.Drain();
        break;
    }
    case 6: {
        const int32_t rc = wlReadChunk(slot, buffer, 32);
        CheckRead(rc, 31);
        if (rc > 0) FUZZ_CHECK(buffer[rc] == '\0');  // nothing is written when nothing waits
        break;
    }
    default:
        FUZZ_CHECK(wlInputPending(slot) >= 0);
        FUZZ_CHECK(wlTlsDescription(slot, buffer, 64) < 64);
        break;
    }
}

// The server's part of one script byte (its low four bits), with the bytes it takes.
void ServerStep(TlsPeer &peer, uint8_t op, const uint8_t *data, size_t size, size_t *at) {
    const auto take = [&](size_t count) {
        const size_t n = std::min(count, size - *at);
        const uint8_t *bytes = data + *at;
        *at += n;
        return std::string(reinterpret_cast<const char *>(bytes), n);
    };
    if (peer.closed) return;
    ERR_clear_error();
    switch (op & 15) {
    case 0: {  // a record of plaintext
        const std::string bytes = take(ByteAt(data, size, (*at)++));
        if (!bytes.empty()) SSL_write(peer.ssl, bytes.data(), static_cast<int>(bytes.size()));
        break;
    }
    case 1: {  // raw bytes into the stream: a forged or broken record
        const std::string bytes = take(ByteAt(data, size, (*at)++));
        send(peer.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        break;
    }
    case 2:
        peer.flipAt = ByteAt(data, size, (*at)++);
        peer.flipMask = static_cast<uint8_t>(1u << (ByteAt(data, size, (*at)++) & 7));
        break;
    case 3: peer.cutTo = ByteAt(data, size, (*at)++); break;
    case 4: SSL_shutdown(peer.ssl); break;  // close_notify
    case 5: SSL_key_update(peer.ssl, SSL_KEY_UPDATE_REQUESTED); break;
    case 6: SSL_new_session_ticket(peer.ssl); break;
    case 7: SSL_renegotiate(peer.ssl); SSL_do_handshake(peer.ssl); break;
    case 8: shutdown(peer.fd, SHUT_WR); break;
    case 9:
        peer.Pump();
        shutdown(peer.fd, SHUT_RDWR);
        peer.closed = true;
        break;
    default: break;
    }
    ERR_clear_error();
    peer.Pump();
}

}  // namespace

namespace {

// The reply time-out of the listing runs: a listing trickled a byte at a time must end
// the same way as one sent whole, never in a time-out of the slower run.
constexpr int32_t kListingWaitMs = 2000;
// A buffer that holds every listing of an input (a bare LF becomes CR LF).
constexpr int32_t kWholeListingRoom = 1 << 16;

// What one listing run gave: the code, ZEM_STAT_LISTING_LENGTH and the stored bytes.
struct ListingRun {
    int32_t rc;
    int32_t length;
    std::string stored;
};

// Runs the armed listing to its end, the reply's next piece sent whenever the library has
// taken every byte sent so far: a partial line waits in the slot's input ring, so the
// conversations' Drive, which waits for that ring to empty, would never send the rest.
int32_t DriveListing(Peer &peer) {
    const uint32_t start = TickCount();
    int32_t rc;
    while ((rc = zemDriver(kChannel)) > 0) {
        peer.Service();
        int queued = 0;
        if (!peer.shut && ioctl(peer.fd, SIOCOUTQ, &queued) == 0 && queued == 0) peer.SendNext();
        FUZZ_CHECK(TickBefore(TickCount(), start + 2 * kListingWaitMs));
    }
    return rc;
}

// Logs in (greeting, CAPA refused, USER, PASS) and runs one zemListEmails of `kind` into
// a buffer of exactly `room` bytes, the server's reply sent in pieces of `piece` bytes.
ListingRun RunListing(Channel &channel, int32_t kind, const std::string &reply, size_t piece, int32_t room) {
    zemIntegerParam(kChannel, ZEM_USE_APOP, 0);
    zemStringParam(kChannel, ZEM_OAUTH_TOKEN, "");
    zemIntegerParam(kChannel, ZEM_RESPONSE_WAIT, kListingWaitMs);
    FUZZ_CHECK(zemPop3Connect(kChannel, "127.0.0.1", "fuzzer", "secret") == 0);
    static const char kLogIn[] = "+OK\r\n\x01-ERR\r\n\x01+OK\r\n\x01+OK\r\n";
    Connection connection;
    StartConversation(channel, connection, ST_POP3_GREETING, reinterpret_cast<const uint8_t *>(kLogIn),
                      sizeof kLogIn - 1);
    for (size_t at = 0; at < reply.size(); at += piece) connection.peer.replies.push_back(reply.substr(at, piece));
    ListingRun run{Drive(channel, connection.peer), 0, {}};
    auto buffer = std::make_unique<char[]>(room > 0 ? static_cast<size_t>(room) : 1);
    if (run.rc == 0) {
        FUZZ_CHECK(zemListEmails(kChannel, kind, room > 0 ? buffer.get() : nullptr, room) == 0);
        run.rc = DriveListing(connection.peer);
        run.length = zemStatistics(kChannel, ZEM_STAT_LISTING_LENGTH);
        const int32_t stored = channel.request->userBufferLength;
        FUZZ_CHECK(stored >= 0 && (room == 0 ? stored == 0 : stored < room));
        if (room > 0) FUZZ_CHECK(buffer[static_cast<size_t>(stored)] == '\0');
        run.stored.assign(buffer.get(), static_cast<size_t>(stored));
    }
    Disconnect(channel, connection);
    return run;
}

}  // namespace

// The POP3 listing reader behind zemListEmails over any LIST or UIDL reply: byte 0 picks
// the kind (bit 0), the size of the pieces the reply arrives in (bits 1 and 2) and the
// room of a small buffer (bits 3 to 7). Sent whole or in pieces, the reply gives the same
// code and the same listing; a listing that ends has every line ended by CR LF and its
// length counted; a small buffer holds the listing's beginning, NUL-terminated, and
// counts the same length.
int Pop3Listing(const uint8_t *data, size_t size) {
    return Stateful(data, size, [&](Channel &channel, const uint8_t *bytes, size_t length) {
        const uint8_t options = ByteAt(data, size, 0);
        const int32_t kind = options & 1 ? ZEM_LIST_UIDS : ZEM_LIST_SIZES;
        static const size_t kPieces[] = {1, 3, 16, 256};
        const size_t piece = kPieces[(options >> 1) & 3];
        const int32_t smallRoom = options >> 3;
        const std::string reply(reinterpret_cast<const char *>(bytes), length);
        const ListingRun whole = RunListing(channel, kind, reply, reply.size() + 1, kWholeListingRoom);
        const ListingRun pieces = RunListing(channel, kind, reply, piece, kWholeListingRoom);

        FUZZ_CHECK(pieces.rc == whole.rc && pieces.stored == whole.stored);
        if (whole.rc == 0) {
            FUZZ_CHECK(pieces.length == whole.length);
            FUZZ_CHECK(whole.length == static_cast<int32_t>(whole.stored.size()));
            for (size_t at = whole.stored.find('\n'); at != std::string::npos; at = whole.stored.find('\n', at + 1))
                FUZZ_CHECK(at > 0 && whole.stored[at - 1] == '\r');
            FUZZ_CHECK(whole.stored.empty() || whole.stored.back() == '\n');
        }
        const ListingRun small = RunListing(channel, kind, reply, piece, smallRoom);
        FUZZ_CHECK(small.rc == whole.rc);
        if (whole.rc == 0) {
            FUZZ_CHECK(small.length == whole.length);
            const size_t kept = smallRoom > 0 ? static_cast<size_t>(smallRoom - 1) : 0;
            FUZZ_CHECK(small.stored == whole.stored.substr(0, kept));
        }
    });
}

namespace {

// Each input line noted as an EHLO reply line and taken in as a CAPA listing line, in
// pieces of at most what the reply reader hands on at once.
void ReadListings(const std::string &text, zem::Capabilities &ehlo, Pop3Capabilities &capa) {
    ehlo = zem::Capabilities{};
    capa = Pop3Capabilities{};
    const size_t room = kReplyRoom - 1;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        std::string reply = ("250-" + line).substr(0, room);
        NoteCapability(ehlo, reply.c_str());
        line += "\r\n";
        for (size_t piece = 0; piece < line.size(); piece += room) {
            const size_t length = std::min(room, line.size() - piece);
            ReadCapabilityPiece(capa, line.c_str() + piece, static_cast<int32_t>(length), piece == 0,
                                piece + length == line.size());
        }
    }
}

bool SameRecords(const zem::Capabilities &a, const zem::Capabilities &b) {
    return a.eightBitMime == b.eightBitMime && a.size == b.size && a.sizeLimit == b.sizeLimit &&
           a.pipelining == b.pipelining && a.startTls == b.startTls &&
           a.enhancedStatusCodes == b.enhancedStatusCodes && a.smtpUtf8 == b.smtpUtf8 && a.dsn == b.dsn &&
           a.auth == b.auth && a.authMechanisms == b.authMechanisms;
}

bool SameRecords(const Pop3Capabilities &a, const Pop3Capabilities &b) {
    return a.stls == b.stls && a.uidl == b.uidl && a.top == b.top && a.pipelining == b.pipelining &&
           a.respCodes == b.respCodes && a.saslPlain == b.saslPlain && a.saslOauthBearer == b.saslOauthBearer &&
           a.saslXoauth2 == b.saslXoauth2;
}

}  // namespace

// The EHLO and CAPA readers over any listing: keywords and mechanism names are read in any
// case (RFC 5321 section 2.4, RFC 2449 section 5), so the upper- and the lower-case forms
// of an input give the same records; a SIZE limit comes only with SIZE, mechanisms only
// with an AUTH line.
int CapabilityListings(const uint8_t *data, size_t size) {
    std::string upper(reinterpret_cast<const char *>(data), size), lower = upper;
    for (char &ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (char &ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    zem::Capabilities ehloUpper, ehloLower;
    Pop3Capabilities capaUpper, capaLower;
    ReadListings(upper, ehloUpper, capaUpper);
    ReadListings(lower, ehloLower, capaLower);
    if (!SameRecords(ehloUpper, ehloLower) || !SameRecords(capaUpper, capaLower)) {
        fprintf(stderr, "capabilities: the records depend on the case of the listing\n");
        abort();
    }
    if ((ehloUpper.sizeLimit != 0 && !ehloUpper.size) || (ehloUpper.authMechanisms != 0 && !ehloUpper.auth)) {
        fprintf(stderr, "capabilities: a parameter noted without its keyword\n");
        abort();
    }
    return 0;
}

int TlsTransport(const uint8_t *data, size_t size) {
    // Byte 0: bit 0 a real server handshake first (else the input is the server's whole
    // side from the ClientHello on), bit 1 TLS 1.2 at most, bit 2 bytes in clear before the
    // session starts. Then, with a handshake, a script: per byte a server step (low four
    // bits, with its operands) and a client step (bits 4 to 6); without one, pieces of
    // raw bytes, each a length byte and the bytes, one per handshake step.
    AttachedChannel();
    const uint8_t options = ByteAt(data, size, 0);
    const int32_t before = OpenDescriptors();
    int ends[2];
    FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0);
    const int32_t slot = wlAdoptSocket(ends[0]);
    FUZZ_CHECK(slot >= 0);
    gSocketTable[slot].sleepTime = 0;
    TlsPeer peer;
    peer.fd = ends[1];
    if (options & 4) send(peer.fd, "+OK\r\n", 5, MSG_NOSIGNAL);
    const TlsOptions tlsOptions{"", "", "127.0.0.1", 0, kFuzzResponseWaitMs};
    const uint32_t start = TickCount();
    int32_t rc = wlTlsStart(slot, tlsOptions);
    FUZZ_CHECK(rc == WL_OK || (rc == WL_TLS_INPUT_PENDING && (options & 4)));
    if (rc == WL_OK) {
        size_t at = 1;
        if (options & 1) {
            peer.ssl = SSL_new(ServerContext((options & 2) != 0));
            peer.fromClient = BIO_new(BIO_s_mem());
            peer.toClient = BIO_new(BIO_s_mem());
            SSL_set_bio(peer.ssl, peer.fromClient, peer.toClient);
            SSL_set_accept_state(peer.ssl);
            for (int step = 0; step < 20 && (rc = wlTlsHandshake(slot)) == WL_TLS_WOULD_BLOCK; ++step) {
                peer.Pump();
                ERR_clear_error();
                SSL_do_handshake(peer.ssl);
                peer.Pump();
            }
            // The client's last flight (its Finished) reaches the server.
            peer.Drain();
            FUZZ_CHECK(rc == WL_OK);  // an honest server's handshake succeeds
        } else {
            while ((rc = wlTlsHandshake(slot)) == WL_TLS_WOULD_BLOCK && at < size) {
                char hello[16384];
                while (recv(peer.fd, hello, sizeof hello, MSG_DONTWAIT) > 0) {
                }
                const size_t wanted = ByteAt(data, size, at++);
                const size_t length = std::min(wanted, size - std::min(at, size));
                send(peer.fd, data + at, length, MSG_NOSIGNAL | MSG_DONTWAIT);
                at += length;
            }
        }
        FUZZ_CHECK(rc == WL_OK || rc == WL_TLS_WOULD_BLOCK || rc == WL_TLS_FAILED ||
                   rc == WL_TLS_UNTRUSTED || rc == WL_TLS_NAME_MISMATCH);
        if (rc == WL_OK && peer.ssl != nullptr) {
            constexpr int kMaxSteps = 64;
            for (int steps = 0; at < size && steps < kMaxSteps; ++steps) {
                const uint8_t op = data[at++];
                ServerStep(peer, op, data, size, &at);
                ClientStep(slot, static_cast<uint8_t>(op >> 4), peer);
            }
            // Whatever is left is read to the end of the stream or until nothing comes.
            char line[256];
            for (int i = 0; i < 16 && wlReadLine(slot, line, sizeof line, 2, 2) > 0; ++i) {
            }
        }
        char reason[kTlsReasonChars + 2];
        FUZZ_CHECK(wlTlsReason(slot, reason, sizeof reason) <= kTlsReasonChars);
    }
    FUZZ_CHECK(TickBefore(TickCount(), start + kMaxRunMs));
    wlClose(slot);  // the session's close_notify, then the socket
    FUZZ_CHECK(gSocketTable[slot].socketHandle == kSlotFree);
    if (peer.ssl != nullptr) SSL_free(peer.ssl);
    close(peer.fd);
    ERR_clear_error();
    FUZZ_CHECK(OpenDescriptors() == before);
    return 0;
}

namespace {

// The items of `input` fed in pieces of `step` bytes (all at once for 0), as text, with
// the bounds of every item checked on the way; the UIDs of searches go to a small buffer.
std::string ImapItems(const std::string &input, size_t step) {
    ImapReader reader;
    StartImapReader(reader);
    char uidText[32];
    UidList uids;
    StartUidList(uids, uidText, sizeof uidText);
    ImapInterpreter interpreter;
    interpreter.uids = &uids;
    StartImapInterpreter(interpreter);
    std::string out;
    uint64_t literalLeft = 0;
    const size_t piece = step == 0 ? input.size() : step;
    for (size_t from = 0; from < input.size(); from += piece) {
        const char *bytes = input.data() + from;
        const int32_t length = static_cast<int32_t>(std::min(piece, input.size() - from));
        int32_t at = 0;
        int32_t rc = 0;
        ImapItem item;
        while ((rc = ReadImapItem(reader, bytes + at, length - at, &at, item)) == 1) {
            FUZZ_CHECK(at <= length);
            if (item.kind == ImapItemKind::kLiteralBytes) {
                FUZZ_CHECK(item.text >= bytes && item.text + item.length <= bytes + length);
                FUZZ_CHECK(static_cast<uint64_t>(item.length) <= literalLeft && item.length > 0);
                literalLeft -= static_cast<uint64_t>(item.length);
            } else {
                FUZZ_CHECK(item.length <= kImapWordChars);
                FUZZ_CHECK(item.text == nullptr || item.text[item.length] == '\0');
                FUZZ_CHECK(item.argsLength <= kImapCodeChars && item.depth <= kImapMaxDepth);
                out += std::to_string(static_cast<int>(item.kind)) + ":";
                if (item.text != nullptr) out.append(item.text, item.length);
                out += "|";
            }
            if (item.kind == ImapItemKind::kLiteralStart) literalLeft = item.literalSize;
            if (item.kind == ImapItemKind::kLiteralEnd) FUZZ_CHECK(literalLeft == 0);
            InterpretImapItem(interpreter, reader, item);
            FUZZ_CHECK(interpreter.list.name.length <= kImapMailboxChars);
            FUZZ_CHECK(std::strlen(interpreter.mailbox.flags) <= static_cast<size_t>(kImapFlagsChars));
            FUZZ_CHECK(std::strlen(uidText) < sizeof uidText && uids.length >= static_cast<int64_t>(std::strlen(uidText)));
        }
        if (rc < 0) return out + "!" + std::to_string(rc);
    }
    return out;
}

// The input as a server's side of a conversation: after the greeting each awaited
// response begins the next command (one that takes a continuation request too). Every
// step takes no more than it was given, and the bytes of body sections add up.
void ImapConversation(const std::string &input) {
    ImapConnection connection;
    uint64_t bodyBytes = 0;
    connection.sink = [](void *context, const ImapInterpreter &, const char *, int32_t length) {
        *static_cast<uint64_t *>(context) += static_cast<uint64_t>(length);
        return 0;
    };
    connection.sinkContext = &bodyBytes;
    StartImapConnection(connection);
    int32_t at = 0;
    const int32_t length = static_cast<int32_t>(input.size());
    for (int32_t steps = 0; at < length && steps < length + 1; ++steps) {
        int32_t used = 0;
        const int32_t rc = TakeImapInput(connection, input.data() + at, length - at, &used);
        FUZZ_CHECK(used >= 0 && used <= length - at);
        at += used;
        if (rc < 0 || rc == kImapWaiting) break;
        BeginImapCommand(connection, true, false);
    }
    FUZZ_CHECK(bodyBytes <= input.size());
}

}  // namespace

// The IMAP response reader over any input: fed whole, in pieces of a size the first byte
// chooses and a byte at a time, it hands out the same items, each within its bounds,
// literal pieces within the input and adding up to the literal's size; as a conversation,
// no step takes more than it was given; a mailbox name that decodes from modified UTF-7
// encodes back to itself.
int ImapResponses(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const size_t step = data[0] % 16 + 2;
    const std::string input(reinterpret_cast<const char *>(data) + 1, size - 1);
    const std::string whole = ImapItems(input, 0);
    FUZZ_CHECK(ImapItems(input, step) == whole);
    FUZZ_CHECK(ImapItems(input, 1) == whole);
    ImapConversation(input);
    char utf8[1024];
    char utf7[1024];
    const int32_t length = static_cast<int32_t>(std::min<size_t>(input.size(), 256));
    const int32_t decoded = DecodeMailboxName(input.data(), length, utf8, sizeof utf8);
    if (decoded >= 0) {
        const int32_t encoded = EncodeMailboxName(utf8, decoded, utf7, sizeof utf7);
        FUZZ_CHECK(encoded == length && std::memcmp(utf7, input.data(), static_cast<size_t>(length)) == 0);
    }
    return 0;
}

namespace {

// The client side of the known exchange of RFC 5802 section 5: its user, password and
// client nonce, so that the seeds can hold the server's true answers.
constexpr char kScramUser[] = "user";
constexpr char kScramPassword[] = "pencil";
constexpr char kScramNonce[] = "fyko+d2lbbFgONRv9qkxdawL";
// The most rounds of Hi() an input may ask for: larger counts up to the library's limit
// only cost time (they run the same code), larger ones are refused before any round.
constexpr int64_t kScramFuzzIterations = 16384;

// False when an "i=" of the text asks for more rounds than the run affords, yet not so
// many that the library refuses them at once.
bool AffordableRounds(const std::string &text) {
    for (size_t at = text.find("i="); at != std::string::npos; at = text.find("i=", at + 1)) {
        int64_t rounds = 0;
        for (size_t i = at + 2; i < text.size() && i < at + 12 && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
            rounds = rounds * 10 + (text[i] - '0');
        if (rounds > kScramFuzzIterations && rounds <= kScramMaxIterations) return false;
    }
    return true;
}

bool IsScramResult(int32_t rc, std::initializer_list<int32_t> codes) {
    return rc >= 0 || std::find(codes.begin(), codes.end(), rc) != codes.end();
}

}  // namespace

// SCRAM's server messages: byte 0 picks the mechanism (bits 0 and 1) and whether the
// client could bind (bit 2); then the server-first and the server-final message, split at
// 0x01. Whatever the server says, the client-final message is NUL-terminated within its
// room, the password is wiped after the answer, a server-final message is taken only
// after a client-final one, and the e= text kept is printable and within its room.
int ScramMessages(const uint8_t *data, size_t size) {
    const uint8_t options = ByteAt(data, size, 0);
    const std::vector<std::string> messages = SplitReplies(data + (size > 0 ? 1 : 0), size > 0 ? size - 1 : 0);
    const std::string first = messages[0];
    const std::string final = messages.size() > 1 ? messages[1] : std::string();
    if (!AffordableRounds(first)) return 0;
    const ScramMechanism mechanism = static_cast<ScramMechanism>(options & 3);
    const bool plus = mechanism == ScramMechanism::kSha1Plus || mechanism == ScramMechanism::kSha256Plus;
    const ScramBinding binding = plus ? ScramBinding::kTlsExporter
                                      : (options & 4) ? ScramBinding::kNotOffered : ScramBinding::kNone;
    ScramExchange exchange{};
    char out[kScramClientMessageChars];
    int32_t rc = ScramStart(exchange, mechanism, binding, "", kScramUser, kScramPassword, kScramNonce, out, sizeof out);
    FUZZ_CHECK(rc > 0 && std::strlen(out) == static_cast<size_t>(rc));
    unsigned char bindingData[kTlsExporterBytes];
    for (int32_t i = 0; i < kTlsExporterBytes; ++i) bindingData[i] = static_cast<unsigned char>(i * 11);
    // Exactly sized copies, so a read past a message is seen.
    auto serverFirst = ExactCopy(reinterpret_cast<const uint8_t *>(first.data()), first.size());
    auto serverFinal = ExactCopy(reinterpret_cast<const uint8_t *>(final.data()), final.size());
    // The server-final message before any answer is out of step.
    char errorText[16];
    FUZZ_CHECK(ScramVerify(exchange, serverFinal.get(), static_cast<int32_t>(final.size()), errorText,
                           sizeof errorText) == kScramOutOfStep);
    const int32_t room = static_cast<int32_t>(sizeof out);
    rc = ScramAnswer(exchange, serverFirst.get(), static_cast<int32_t>(first.size()), bindingData,
                     kTlsExporterBytes, out, room);
    FUZZ_CHECK(IsScramResult(rc, {kScramMalformed, kScramNonceWrong, kScramIterationsRefused,
                                  kScramExtensionRefused, kScramTooLong, kScramOutOfStep, kScramCryptoFailed}));
    for (char byte : exchange.password) FUZZ_CHECK(byte == '\0');
    if (rc >= 0) FUZZ_CHECK(rc < room && std::strlen(out) == static_cast<size_t>(rc));
    std::memset(errorText, 'x', sizeof errorText);
    const int32_t verified = ScramVerify(exchange, serverFinal.get(), static_cast<int32_t>(final.size()),
                                         errorText, sizeof errorText);
    if (rc < 0) {
        FUZZ_CHECK(verified == kScramOutOfStep);
    } else {
        FUZZ_CHECK(verified == 0 || verified == kScramServerError || verified == kScramSignatureWrong);
        if (verified == 0) FUZZ_CHECK(final.find("v=") != std::string::npos);
    }
    if (verified == kScramServerError) {
        const size_t kept = strnlen(errorText, sizeof errorText);
        FUZZ_CHECK(kept < sizeof errorText);
        for (size_t i = 0; i < kept; ++i) FUZZ_CHECK(errorText[i] >= 0x20 && errorText[i] < 0x7f);
    }
    ScramClear(exchange);
    return 0;
}

// The address-list walk over any text, with byte 0 choosing the separator: the walk
// moves on at every character and stops at the text's end; the entries the list splits
// into lie one after the other, each with its '<' before its '>' (both outside quotes and
// comments) and ended by a separator or the end; the first entry's '<' is the one that
// FindInFirstEntry finds.
int AddressLists(const uint8_t *data, size_t size) {
    const char separator = ByteAt(data, size, 0) & 1 ? ';' : ',';
    auto text = ExactText(data + (size > 0 ? 1 : 0), size > 0 ? size - 1 : 0);
    const char *begin = text.get();
    const char *end = begin + std::strlen(begin);
    AddressListWalk walk(begin, separator);
    for (const char *at = walk.position(); at < end; at = walk.position()) {
        const char ch = *at;
        const ListChar kind = walk.Next();
        FUZZ_CHECK(walk.position() > at && walk.position() <= end);
        if (kind == ListChar::kSeparator) FUZZ_CHECK(ch == separator);
    }
    walk.Next();
    FUZZ_CHECK(walk.position() == end);
    size_t entries = 0;
    for (const char *entry = begin;; ++entries) {
        FUZZ_CHECK(entries <= static_cast<size_t>(end - begin));  // every entry but the last takes a separator
        const AddressEntry found = NextAddressEntry(entry, separator);
        FUZZ_CHECK(found.end >= entry && found.end <= end);
        FUZZ_CHECK(*found.end == separator || found.end == end);
        if (found.open != nullptr) {
            FUZZ_CHECK(found.open >= entry && found.open < found.end && *found.open == '<');
        }
        if (found.close != nullptr) {
            FUZZ_CHECK(found.open != nullptr && found.close > found.open && found.close < found.end &&
                       *found.close == '>');
        }
        if (entry == begin && separator == gSettings.recipientSeparator) {
            FUZZ_CHECK(FindInFirstEntry(begin, '<') == found.open);
        }
        if (found.end == end) break;
        entry = found.end + 1;
    }
    const int32_t checked = CheckAddressBrackets(begin, BracketScope::kFirstEntry);
    FUZZ_CHECK(checked == 0 || checked == ZEM_EMPTY_ADDRESS || checked == ZEM_MISSING_GT || checked == ZEM_MISSING_LT);
    return 0;
}

const Target kTargets[] = {
    {"decode_buffer", DecodeBuffer},       {"encode_buffer", EncodeBuffer},
    {"quote_buffer", QuoteBuffer},         {"verify_format", VerifyFormat},
    {"extract_text", ExtractText},         {"extract_line", ExtractLine},
    {"incoming_decoder", IncomingDecoder}, {"smtp_conversation", SmtpConversation},
    {"pop3_conversation", Pop3Conversation}, {"line_assembler", LineAssembler},
    {"tls_transport", TlsTransport},       {"capabilities", CapabilityListings},
    {"imap_responses", ImapResponses},
    {"scram_messages", ScramMessages},     {"pop3_listing", Pop3Listing},
    {"address_lists", AddressLists},
};
const int kTargetCount = sizeof kTargets / sizeof kTargets[0];

}  // namespace zem::fuzz
