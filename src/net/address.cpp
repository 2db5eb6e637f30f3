// Addresses of the socket layer: dotted quads and IPv6 address texts, name resolution
// that needs no slot (at once, or beside the caller through getaddrinfo_a), the order a
// connect tries a name's addresses in, socket addresses and the text of an address.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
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
constexpr int32_t kIpv4Bytes = 4;
constexpr int32_t kIpv6Groups = 8;
// The groups of an IPv4-mapped address (RFC 4291 section 2.5.5.2) before its IPv4 part.
constexpr int32_t kMappedGroups = 6;
constexpr uint16_t kMappedMarker = 0xFFFF;

bool SameAddress(const NetAddress &a, const NetAddress &b) {
    return a.family == b.family && a.zone == b.zone &&
           std::memcmp(a.bytes, b.bytes, static_cast<size_t>(AddressBytes(a))) == 0;
}

// 0.0.0.0 and :: name no host to connect to (RFC 1122 section 3.2.1.3, RFC 4291
// section 2.5.2).
bool IsUnspecified(const NetAddress &address) {
    for (int32_t i = 0; i < AddressBytes(address); ++i)
        if (address.bytes[i] != 0) return false;
    return true;
}

}  // namespace

int32_t AddressBytes(const NetAddress &address) {
    return address.family == WL_FAMILY_IPV6 ? kAddressBytes : kIpv4Bytes;
}

uint32_t Ipv4Value(const NetAddress &address) {
    return static_cast<uint32_t>(address.bytes[0]) << 24 | static_cast<uint32_t>(address.bytes[1]) << 16 |
           static_cast<uint32_t>(address.bytes[2]) << 8 | address.bytes[3];
}

NetAddress Ipv4Address(uint32_t address) {
    NetAddress result{};
    result.family = WL_FAMILY_IPV4;
    for (int32_t i = 0; i < kIpv4Bytes; ++i)
        result.bytes[i] = static_cast<uint8_t>(address >> (8 * (kIpv4Bytes - 1 - i)));
    return result;
}

bool ParseDottedQuad(const char *text, uint32_t *address) {
    uint32_t value = 0;
    for (int32_t field = 0; field < kQuadFields; ++field) {
        int32_t number = 0;
        while (*text >= '0' && *text <= '9') {
            number = number * 10 + (*text - '0');
            // Checked after each digit, so `number` never exceeds 2559 (255 * 10 + 9) and a long
            // run of digits cannot overflow it.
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

uint32_t ToSocketAddress(const NetAddress &address, uint16_t port, sockaddr_storage *storage) {
    *storage = sockaddr_storage{};
    if (address.family == WL_FAMILY_IPV6) {
        sockaddr_in6 target{};
        target.sin6_family = AF_INET6;
        target.sin6_port = htons(port);
        std::memcpy(&target.sin6_addr, address.bytes, kAddressBytes);
        target.sin6_scope_id = address.zone;
        std::memcpy(storage, &target, sizeof target);
        return sizeof target;
    }
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    std::memcpy(&target.sin_addr, address.bytes, kIpv4Bytes);
    std::memcpy(storage, &target, sizeof target);
    return sizeof target;
}

bool FromSocketAddress(const sockaddr *socketAddress, NetAddress *address) {
    *address = NetAddress{};
    if (socketAddress->sa_family == AF_INET) {
        sockaddr_in source;
        std::memcpy(&source, socketAddress, sizeof source);
        address->family = WL_FAMILY_IPV4;
        std::memcpy(address->bytes, &source.sin_addr, kIpv4Bytes);
        return true;
    }
    if (socketAddress->sa_family == AF_INET6) {
        sockaddr_in6 source;
        std::memcpy(&source, socketAddress, sizeof source);
        address->family = WL_FAMILY_IPV6;
        std::memcpy(address->bytes, &source.sin6_addr, kAddressBytes);
        address->zone = source.sin6_scope_id;
        return true;
    }
    return false;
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
    // The byte before the tail is read only when the name is longer than the suffix.
    // "host.invalid" matches at the label boundary; "notinvalid" does not.
    return length == kInvalidChars || tail[-1] == '.';
}

// Stream sockets of either family, in the resolver's order.
addrinfo StreamHints(int family, int flags) {
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    return hints;
}

// An IPv6 address text (RFC 4291 section 2.2), with a zone behind '%' (RFC 4007 section
// 11): read by the C library without a look-up (AI_NUMERICHOST).
bool ParseIpv6(const char *text, NetAddress *address) {
    addrinfo hints = StreamHints(AF_INET6, AI_NUMERICHOST);
    addrinfo *found = nullptr;
    if (getaddrinfo(text, nullptr, &hints, &found) != 0) return false;
    bool ok = found != nullptr && found->ai_addr != nullptr && FromSocketAddress(found->ai_addr, address);
    if (found != nullptr) freeaddrinfo(found);
    return ok;
}

}  // namespace

LiteralKind ParseAddressLiteral(const char *text, NetAddress *address) {
    uint32_t quad = 0;
    if (ParseDottedQuad(text, &quad)) {
        *address = Ipv4Address(quad);
        return LiteralKind::kAddress;
    }
    if (text[0] == '[') {
        // Brackets hold an IPv6 address and nothing else (RFC 3986 section 3.2.2).
        int32_t inner = StringLength(text) - 2;
        if (inner < 1 || inner >= kAddressTextRoom || text[inner + 1] != ']') return LiteralKind::kMalformed;
        char bare[kAddressTextRoom];
        CopyString(bare, text + 1, inner);
        if (FindChar(bare, ':') == nullptr) return LiteralKind::kMalformed;
        return ParseIpv6(bare, address) ? LiteralKind::kAddress : LiteralKind::kMalformed;
    }
    // No host name holds a colon: the text is an IPv6 address or nothing at all.
    if (FindChar(text, ':') == nullptr) return LiteralKind::kName;
    return ParseIpv6(text, address) ? LiteralKind::kAddress : LiteralKind::kMalformed;
}

bool CollectAddresses(const addrinfo *found, AddressList *list) {
    list->count = 0;
    // The resolver's first address names the family that goes first; each family keeps
    // its own order, and they take turns (RFC 8305 section 4), so that one family that
    // cannot be reached costs one attempt before the other is tried.
    NetAddress first[kMaxServerAddresses];
    NetAddress other[kMaxServerAddresses];
    int32_t firstCount = 0;
    int32_t otherCount = 0;
    int32_t firstFamily = 0;
    for (const addrinfo *entry = found; entry != nullptr; entry = entry->ai_next) {
        NetAddress address;
        if (entry->ai_addr == nullptr || !FromSocketAddress(entry->ai_addr, &address)) continue;
        if (IsUnspecified(address)) continue;
        if (firstFamily == 0) firstFamily = address.family;
        bool isFirst = address.family == firstFamily;
        NetAddress *group = isFirst ? first : other;
        int32_t &count = isFirst ? firstCount : otherCount;
        bool known = false;
        for (int32_t i = 0; i < count && !known; ++i) known = SameAddress(group[i], address);
        if (!known && count < kMaxServerAddresses) group[count++] = address;
    }
    for (int32_t i = 0; list->count < kMaxServerAddresses && (i < firstCount || i < otherCount); ++i) {
        if (i < firstCount) list->entries[list->count++] = first[i];
        if (i < otherCount && list->count < kMaxServerAddresses) list->entries[list->count++] = other[i];
    }
    return list->count > 0;
}

namespace {

// A name the resolver need not be asked about: true with `*rc` set (WL_OK with the one
// address, or a failure); false for a host name the resolver must look up.
bool AnsweredWithoutLookUp(const char *name, AddressList *addresses, int32_t *rc) {
    addresses->count = 0;
    if (StringLength(name) > kHostNameChars) {
        *rc = WL_NAME_TOO_LONG;
        return true;
    }
    switch (ParseAddressLiteral(name, &addresses->entries[0])) {
        case LiteralKind::kAddress:
            addresses->count = 1;
            *rc = WL_OK;
            return true;
        case LiteralKind::kMalformed:
            *rc = WL_HOST_UNKNOWN;
            return true;
        case LiteralKind::kName:
            break;
    }
    if (name[0] != '\0' && !IsReservedInvalidName(name)) return false;
    *rc = WL_HOST_UNKNOWN;
    return true;
}

}  // namespace

int32_t wlResolve(const char *name, AddressList *addresses) {
    if (name == nullptr || addresses == nullptr) return WL_HOST_UNKNOWN;
    int32_t rc = WL_HOST_UNKNOWN;
    if (AnsweredWithoutLookUp(name, addresses, &rc)) return rc;
    addrinfo hints = StreamHints(AF_UNSPEC, 0);
    addrinfo *found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0) return WL_HOST_UNKNOWN;
    bool ok = CollectAddresses(found, addresses);
    if (found != nullptr) freeaddrinfo(found);
    return ok ? WL_OK : WL_HOST_UNKNOWN;
}

struct ResolveJob {
    gaicb lookUp;                        // what getaddrinfo_a works on
    addrinfo hints;                      // stream addresses of either family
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

int32_t wlResolveStart(const char *name, AddressList *addresses, ResolveJob **job) {
    *job = nullptr;
    if (name == nullptr || addresses == nullptr) return WL_HOST_UNKNOWN;
    int32_t rc = WL_HOST_UNKNOWN;
    if (AnsweredWithoutLookUp(name, addresses, &rc)) return rc;
    ResolveJob *claimed = ClaimJob();
    if (claimed == nullptr) return wlResolve(name, addresses);
    CopyString(claimed->name, name, kHostNameChars);
    claimed->hints = StreamHints(AF_UNSPEC, 0);
    claimed->lookUp = gaicb{};
    claimed->lookUp.ar_name = claimed->name;
    claimed->lookUp.ar_request = &claimed->hints;
    gaicb *list[] = {&claimed->lookUp};
    if (getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) {
        FreeJob(*claimed);
        return wlResolve(name, addresses);
    }
    *job = claimed;
    return WL_PENDING;
}

int32_t wlResolveTake(ResolveJob *job, AddressList *addresses) {
    int status = gai_error(&job->lookUp);
    if (status == EAI_INPROGRESS) return WL_PENDING;
    bool ok = status == 0 && CollectAddresses(job->lookUp.ar_result, addresses);
    FreeJob(*job);
    return ok ? WL_OK : WL_HOST_UNKNOWN;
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
    if (buffer == nullptr || size < kMinAddressRoom) return 0;
    return FormatLine(buffer, size, "%1d.%1d.%1d.%1d", static_cast<int>(address >> 24),
                      static_cast<int>((address >> 16) & 0xFF),
                      static_cast<int>((address >> 8) & 0xFF), static_cast<int>(address & 0xFF));
}

namespace {

// The text of an IPv6 address (RFC 5952 section 4): groups in lower-case hexadecimal
// without leading zeros, the first of the longest runs of two or more zero groups as
// "::"; an IPv4-mapped address ends in its dotted quad (section 5); a zone index follows
// a '%' (RFC 4007 section 11.2). `text` has kAddressTextRoom bytes: the length.
int32_t FormatIpv6(const NetAddress &address, char *text) {
    uint32_t groups[kIpv6Groups];
    for (int32_t i = 0; i < kIpv6Groups; ++i)
        groups[i] = static_cast<uint32_t>(address.bytes[2 * i]) << 8 | address.bytes[2 * i + 1];
    bool mapped = groups[kMappedGroups - 1] == kMappedMarker;
    for (int32_t i = 0; i < kMappedGroups - 1; ++i) mapped = mapped && groups[i] == 0;
    int32_t hexGroups = mapped ? kMappedGroups : kIpv6Groups;
    int32_t runStart = -1;
    int32_t runLength = 1;
    for (int32_t i = 0; i < hexGroups; ++i) {
        int32_t end = i;
        while (end < hexGroups && groups[end] == 0) ++end;
        if (end - i > runLength) {
            runStart = i;
            runLength = end - i;
        }
        if (end > i) i = end - 1;
    }
    int32_t length = 0;
    for (int32_t i = 0; i < hexGroups; ++i) {
        if (i == runStart) {
            length += CopyString(text + length, "::", kAddressTextRoom - 1 - length);
            i += runLength - 1;
            continue;
        }
        const char *separator = length > 0 && text[length - 1] != ':' ? ":" : "";
        length += FormatLine(text + length, kAddressTextRoom - length, "%s%x", separator, groups[i]);
    }
    if (mapped) {
        const char *separator = text[length - 1] != ':' ? ":" : "";
        length += FormatLine(text + length, kAddressTextRoom - length, "%s%d.%d.%d.%d", separator,
                             address.bytes[12], address.bytes[13], address.bytes[14], address.bytes[15]);
    }
    if (address.zone != 0) length += FormatLine(text + length, kAddressTextRoom - length, "%%%u", address.zone);
    return length;
}

}  // namespace

int32_t wlFormatAddress(const NetAddress &address, char *buffer, int32_t size) {
    if (buffer == nullptr || size < kMinAddressRoom) return 0;
    if (address.family == WL_FAMILY_IPV4) return wlFormatAddress(Ipv4Value(address), buffer, size);
    if (address.family != WL_FAMILY_IPV6) return 0;
    char text[kAddressTextRoom];
    int32_t length = FormatIpv6(address, text);
    if (length >= size) return 0;
    return CopyString(buffer, text, length);
}

}  // namespace zem
