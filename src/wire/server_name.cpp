// The server-name test shared by the SMTP and POP3 connect operations.
#include "wire/server_name.h"

namespace zem {

bool ServerNameIsValid(const char *name) {
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name); *p; ++p) {
        if (*p == '<' || *p == '>' || *p == '@') return false;
        if (*p < 32 || *p == 127 || (*p >= 128 && *p <= 191)) return false;
    }
    return true;
}

}  // namespace zem
