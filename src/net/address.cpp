// IPv4 addresses of the socket layer: dotted quads, name resolution that needs no slot,
// and the dotted text of an address.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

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

}  // namespace

int32_t wlResolve(const char *name, uint32_t *address) {
    if (name == nullptr || address == nullptr) return WL_HOST_UNKNOWN;
    if (StringLength(name) > kHostNameChars) return WL_NAME_TOO_LONG;
    // Numeric addresses are settled here and never reach the resolver.
    if (ParseDottedQuad(name, address)) return WL_OK;
    if (name[0] == '\0' || IsReservedInvalidName(name)) return WL_HOST_UNKNOWN;

    addrinfo hints{};
    // Asking for IPv4 only is what makes the sockaddr_in cast below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return WL_HOST_UNKNOWN;
    // Taken out before the list is freed, and turned to host order to match ParseDottedQuad. Only
    // the first result counts.
    uint32_t first = ntohl(reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(found);
    if (first == 0) return WL_HOST_UNKNOWN;
    *address = first;
    return WL_OK;
}

int32_t wlFormatAddress(uint32_t address, char *buffer, int32_t size) {
    if (buffer == nullptr || size < kFormattedAddressRoom) return 0;
    // Most significant byte first: 0x7F000001 gives 127.0.0.1.
    return FormatLine(buffer, size, "%1d.%1d.%1d.%1d", static_cast<int>(address >> 24),
                      static_cast<int>((address >> 16) & 0xFF),
                      static_cast<int>((address >> 8) & 0xFF), static_cast<int>(address & 0xFF));
}

}  // namespace zem
