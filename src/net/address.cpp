// IPv4 addresses of the socket layer: dotted quads, name resolution that needs no slot
// (at once, or beside the caller through getaddrinfo_a), and the dotted text of an address.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <mutex>

#include "net/address.h"

#include "codec/strings.h"
#include "net/socket.h"
#include "net/socket_table.h"
#include "platform/platform.h"

namespace zem {

namespace {

constexpr int32_t kQuadFields = 4;
constexpr int32_t kFieldMax = 255;
constexpr int32_t kFormattedAddressRoom = 17;

}  // namespace

bool ParseDottedQuad(const char *text, uint32_t *address) {
    uint32_t value = 0;
    for (int32_t field = 0; field < kQuadFields; ++field) {
        int32_t number = 0;
        while (*text >= '0' && *text <= '9') {
            number = number * 10 + (*text - '0');
            if (number > kFieldMax) return false;
            ++text;
        }
        bool last = field == kQuadFields - 1;
        if (*text == '.') {
            ++text;
        } else if (!(last && *text == '\0')) {
            return false;
        }
        value = (value << 8) | static_cast<uint32_t>(number);
    }
    *address = value;
    return true;
}

namespace {

// RFC 6761 section 6.4: names under "invalid" never resolve, and the resolver is not to
// be asked about them.
bool IsReservedInvalidName(const char *name) {
    constexpr char kInvalid[] = "invalid";
    constexpr int32_t kInvalidChars = sizeof kInvalid - 1;
    int32_t length = StringLength(name);
    if (length > 0 && name[length - 1] == '.') --length;  // a rooted name
    if (length < kInvalidChars) return false;
    const char *tail = name + length - kInvalidChars;
    if (!CompareNoCase(tail, kInvalid, kInvalidChars)) return false;
    return length == kInvalidChars || tail[-1] == '.';
}

// The first IPv4 address of a finished look-up: WL_OK or WL_HOST_UNKNOWN.
int32_t FirstAddress(const addrinfo *found, uint32_t *address) {
    if (found == nullptr) return WL_HOST_UNKNOWN;
    uint32_t first = ntohl(reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_addr.s_addr);
    if (first == 0) return WL_HOST_UNKNOWN;
    *address = first;
    return WL_OK;
}

}  // namespace

int32_t wlResolve(const char *name, uint32_t *address) {
    if (name == nullptr || address == nullptr) return WL_HOST_UNKNOWN;
    if (StringLength(name) > kHostNameChars) return WL_NAME_TOO_LONG;
    if (ParseDottedQuad(name, address)) return WL_OK;
    if (name[0] == '\0' || IsReservedInvalidName(name)) return WL_HOST_UNKNOWN;

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0) return WL_HOST_UNKNOWN;
    int32_t rc = FirstAddress(found, address);
    if (found != nullptr) freeaddrinfo(found);
    return rc;
}

struct ResolveJob {
    gaicb lookUp;                        // what getaddrinfo_a works on
    addrinfo hints;                      // IPv4 stream addresses only
    char name[kHostNameChars + 1];       // the name looked up
    bool inUse;                          // claimed by a channel's connect
};

namespace {

// One job per socket slot: every channel can be resolving at once.
ResolveJob gResolveJobs[kSocketSlots];
Lock *gResolveLock;
std::once_flag gResolveLockMade;

Lock &ResolveLock() {
    std::call_once(gResolveLockMade, [] { gResolveLock = CreateLock(); });
    return *gResolveLock;
}

ResolveJob *ClaimJob() {
    ResolveJob *claimed = nullptr;
    EnterLock(&ResolveLock());
    for (ResolveJob &job : gResolveJobs) {
        if (!job.inUse) {
            job.inUse = true;
            claimed = &job;
            break;
        }
    }
    LeaveLock(&ResolveLock());
    return claimed;
}

void FreeJob(ResolveJob &job) {
    if (job.lookUp.ar_result != nullptr) freeaddrinfo(job.lookUp.ar_result);
    job.lookUp.ar_result = nullptr;
    EnterLock(&ResolveLock());
    job.inUse = false;
    LeaveLock(&ResolveLock());
}

}  // namespace

int32_t wlResolveStart(const char *name, uint32_t *address, ResolveJob **job) {
    *job = nullptr;
    if (name == nullptr || address == nullptr) return WL_HOST_UNKNOWN;
    if (StringLength(name) > kHostNameChars) return WL_NAME_TOO_LONG;
    if (ParseDottedQuad(name, address)) return WL_OK;
    if (name[0] == '\0' || IsReservedInvalidName(name)) return WL_HOST_UNKNOWN;
    ResolveJob *claimed = ClaimJob();
    if (claimed == nullptr) return wlResolve(name, address);
    CopyString(claimed->name, name, kHostNameChars);
    claimed->hints = addrinfo{};
    claimed->hints.ai_family = AF_INET;
    claimed->hints.ai_socktype = SOCK_STREAM;
    claimed->lookUp = gaicb{};
    claimed->lookUp.ar_name = claimed->name;
    claimed->lookUp.ar_request = &claimed->hints;
    gaicb *list[] = {&claimed->lookUp};
    if (getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) {
        FreeJob(*claimed);
        return wlResolve(name, address);
    }
    *job = claimed;
    return WL_PENDING;
}

int32_t wlResolveTake(ResolveJob *job, uint32_t *address) {
    int status = gai_error(&job->lookUp);
    if (status == EAI_INPROGRESS) return WL_PENDING;
    int32_t rc = status == 0 ? FirstAddress(job->lookUp.ar_result, address) : WL_HOST_UNKNOWN;
    FreeJob(*job);
    return rc;
}

void wlResolveDrop(ResolveJob *job) {
    if (job == nullptr || !job->inUse) return;
    if (gai_error(&job->lookUp) == EAI_INPROGRESS && gai_cancel(&job->lookUp) != EAI_CANCELED) {
        // A look-up already under way cannot be stopped; its job is free only once it ends.
        const gaicb *list[] = {&job->lookUp};
        while (gai_error(&job->lookUp) == EAI_INPROGRESS) gai_suspend(list, 1, nullptr);
    }
    FreeJob(*job);
}

void DropAllResolveJobs() {
    for (ResolveJob &job : gResolveJobs) {
        if (job.inUse) wlResolveDrop(&job);
    }
}

int32_t wlFormatAddress(uint32_t address, char *buffer, int32_t size) {
    if (buffer == nullptr || size < kFormattedAddressRoom) return 0;
    return FormatLine(buffer, size, "%1d.%1d.%1d.%1d", static_cast<int>(address >> 24),
                      static_cast<int>((address >> 16) & 0xFF),
                      static_cast<int>((address >> 8) & 0xFF), static_cast<int>(address & 0xFF));
}

}  // namespace zem
