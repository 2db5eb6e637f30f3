// Certificates for the TLS tests, made once per test program with the openssl tool in a
// scratch directory: a private CA, server certificates signed by it (for 127.0.0.1, ::1 and
// localhost, for another name, one long expired) and one from a CA nobody trusts.
#pragma once

#include <string>

namespace zemtest {

struct TlsCertificates {
    bool ok = false;             // every file was made
    std::string caFile;          // the private CA (PEM), to trust with ZEM_TLS_CA_FILE
    std::string caDir;           // a hashed directory holding the same CA
    std::string serverCert;      // 127.0.0.1, ::1 and localhost, signed by the CA
    std::string serverKey;       // the key of every server certificate below
    std::string otherNameCert;   // only "other.example", signed by the CA
    std::string expiredCert;     // as serverCert, valid in January 2020 only
    std::string untrustedCert;   // as serverCert, signed by a stranger CA
    std::string clientCert;      // a client's certificate ("zem client"), signed by the CA
    std::string clientKey;       // its key, mode 0600
};

// The certificates (made at the first call); `ok` is false when openssl failed.
const TlsCertificates &TestCertificates();

}  // namespace zemtest
