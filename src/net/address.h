// Address texts and socket addresses of the socket layer.
#pragma once

#include <cstdint>

#include "net/socket.h"

struct addrinfo;
struct sockaddr;
struct sockaddr_storage;

namespace zem {

// True when `text` is a dotted quad: four fields of decimal digits (an empty field counts
// as 0), each at most 255, the first three ended by '.', the fourth by '.' or the end (what
// follows a '.' after it is ignored). Its value, most significant field first, goes to
// `address`. Anything else is a host name or an IPv6 address.
bool ParseDottedQuad(const char *text, uint32_t *address);

// The host-order number of an IPv4 address.
uint32_t Ipv4Value(const NetAddress &address);
// The bytes of `address` that count: 16 for IPv6, 4 for IPv4.
int32_t AddressBytes(const NetAddress &address);

// What a text names before any look-up.
enum class LiteralKind {
    kName,      // a host name: only the resolver can tell its addresses
    kAddress,   // a dotted quad or an IPv6 address, bare or in brackets: in `address`
    kMalformed  // brackets or a colon around something that is no IPv6 address
};
LiteralKind ParseAddressLiteral(const char *text, NetAddress *address);

// Appends a look-up's stream addresses to `list` (emptied first) as wlResolve orders
// them; false when none is usable.
bool CollectAddresses(const addrinfo *found, AddressList *list);

// The platform's socket address for `address` and `port` in `storage`: its length in bytes.
uint32_t ToSocketAddress(const NetAddress &address, uint16_t port, sockaddr_storage *storage);
// The address of an IPv4 or IPv6 socket address; false for another family.
bool FromSocketAddress(const sockaddr *socketAddress, NetAddress *address);

// Abandons every look-up still held (the layer's release), as wlResolveDrop does.
void DropAllResolveJobs();

}  // namespace zem
