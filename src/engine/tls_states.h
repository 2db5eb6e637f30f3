// The TLS hooks of the SMTP and POP3 conversations (the states themselves are in
// tls_states.cpp, in kTlsStateGroup).
#pragma once

#include <cstdint>

namespace zem {

struct Channel;

// The state that follows the first EHLO reply of a STARTTLS connection: ST_STARTTLS when
// the reply in `response` offers the extension (RFC 3207 section 4), else the error
// exit's ZEM_TLS_NOT_OFFERED (negative).
int32_t AfterPlainEhlo(Channel &channel);

}  // namespace zem
