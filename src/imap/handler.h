// The IMAP handler record (engine/handler.h). IMAP's states read their responses through
// the connection's exchange (imap/exchange.h), which a reply form cannot reach: the record
// names no reply form, and no IMAP state has a reply rule.
#pragma once

#include "engine/handler.h"

namespace zem {

extern const ProtocolHandler kImapHandler;

}  // namespace zem
