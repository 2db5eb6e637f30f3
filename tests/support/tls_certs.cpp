// The TLS test certificates, made with the openssl tool.
#include "support/tls_certs.h"

#include <string>
#include <vector>

#include "support/smtp_server.h"

namespace zemtest {

namespace {

// Builds a throwaway PKI for the TLS tests by running the openssl command line in a scratch
// directory. Make fills in the file paths first and then runs the steps as one && chain, so the
// first failure stops the rest and leaves `ok` false. The later steps read files that the earlier
// ones wrote: both CAs and one server request come first, then the certificates signed from them.
// A static Holder in TestCertificates keeps the result for the whole program and deletes the
// directory at exit.
constexpr const char *kOpenssl = "/usr/bin/openssl";
constexpr const char *kServerNames = "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\n";

// Puts the openssl path in front of the arguments. What the tool prints goes into a local string
// and is dropped, so a caller learns only whether RunProgram returned 0.
bool Run(std::vector<std::string> args) {
    args.insert(args.begin(), kOpenssl);
    std::string output;
    return RunProgram(args, &output) == 0;
}

// A self-signed CA certificate and its key.
bool MakeCa(const std::string &dir, const std::string &name) {
    // -nodes leaves the key unencrypted, so the signing steps can use it without being asked for a
    // passphrase.
    return Run({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                "-nodes", "-keyout", dir + "/" + name + ".key", "-out", dir + "/" + name + ".pem",
                "-days", "30", "-subj", "/CN=" + name, "-addext",
                "basicConstraints=critical,CA:TRUE", "-addext",
                "keyUsage=critical,keyCertSign,cRLSign"});
}

// A server certificate for the request `csr`, signed by CA `ca`, with the names in the
// extension file `names`.
bool SignServer(const std::string &dir, const std::string &ca, const std::string &names,
                const std::string &out) {
    // Each call signs the same server.csr, which is why one server key fits all the certificates
    // made here. The names must come from the extension file, because the request carries only a
    // subject.
    return Run({"x509", "-req", "-in", dir + "/server.csr", "-CA", dir + "/" + ca + ".pem",
                "-CAkey", dir + "/" + ca + ".key", "-CAcreateserial", "-days", "30",
                "-extfile", names, "-out", out});
}

// `openssl x509` can only date a certificate from now on; `openssl ca` takes any dates.
bool SignExpired(const std::string &dir, const std::string &out) {
    std::string db = dir + "/expired-db";
    RunProgram({"/bin/mkdir", "-p", db}, nullptr);
    // `openssl ca` works from a database: it needs an index file, empty at the start, and a serial
    // file holding the next number in hex.
    WriteFileBytes(db + "/index.txt", "");
    WriteFileBytes(db + "/serial", "01\n");
    WriteFileBytes(db + "/ca.cnf", "[ca]\ndefault_ca = test\n[test]\ndatabase = " + db +
                                       "/index.txt\nnew_certs_dir = " + db + "\nserial = " +
                                       db + "/serial\ndefault_md = sha256\npolicy = any\n"
                                       "[any]\ncommonName = supplied\n");
    // -batch answers the signing prompts, which would otherwise wait for input. The dates run from
    // 1 January to 1 February 2020.
    return Run({"ca", "-batch", "-config", db + "/ca.cnf", "-cert", dir + "/zem-test-ca.pem",
                "-keyfile", dir + "/zem-test-ca.key", "-startdate", "20200101000000Z",
                "-enddate", "20200201000000Z", "-extfile", dir + "/names.cnf", "-notext",
                "-in", dir + "/server.csr", "-out", out});
}

// A client certificate signed by the test CA, its key readable by its owner only.
bool MakeClient(const std::string &dir, TlsCertificates &certs) {
    certs.clientCert = dir + "/client.pem";
    certs.clientKey = dir + "/client.key";
    WriteFileBytes(dir + "/client.cnf", "extendedKeyUsage=clientAuth\n");
    return Run({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", certs.clientKey, "-out", dir + "/client.csr", "-subj", "/CN=zem client"}) &&
           Run({"x509", "-req", "-in", dir + "/client.csr", "-CA", certs.caFile, "-CAkey",
                dir + "/zem-test-ca.key", "-CAcreateserial", "-days", "30", "-extfile", dir + "/client.cnf",
                "-out", certs.clientCert}) &&
           RunProgram({"/bin/chmod", "600", certs.clientKey}, nullptr) == 0;
}

TlsCertificates Make() {
    TlsCertificates certs;
    std::string dir = MakeScratchDir("tls-certs");
    // `ok` is still false here and caFile is empty, which tells ~Holder that there is nothing to
    // remove.
    if (dir.empty()) return certs;
    certs.caFile = dir + "/zem-test-ca.pem";
    certs.caDir = dir + "/ca-dir";
    certs.serverCert = dir + "/server.pem";
    certs.serverKey = dir + "/server.key";
    certs.otherNameCert = dir + "/other-name.pem";
    certs.expiredCert = dir + "/expired.pem";
    certs.untrustedCert = dir + "/untrusted.pem";
    WriteFileBytes(dir + "/names.cnf", kServerNames);
    WriteFileBytes(dir + "/other.cnf", "subjectAltName=DNS:other.example\n");
    // The order matters: SignServer needs the CA files and the request, and rehash must run after
    // the copy, since it makes hash-named links for the certificates it finds in the directory.
    certs.ok = MakeCa(dir, "zem-test-ca") && MakeCa(dir, "stranger-ca") &&
               Run({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", certs.serverKey, "-out", dir + "/server.csr", "-subj",
                    "/CN=localhost"}) &&
               SignServer(dir, "zem-test-ca", dir + "/names.cnf", certs.serverCert) &&
               SignServer(dir, "zem-test-ca", dir + "/other.cnf", certs.otherNameCert) &&
               SignServer(dir, "stranger-ca", dir + "/names.cnf", certs.untrustedCert) &&
               SignExpired(dir, certs.expiredCert) &&
               RunProgram({"/bin/mkdir", "-p", certs.caDir}, nullptr) == 0 &&
               RunProgram({"/bin/cp", certs.caFile, certs.caDir + "/"}, nullptr) == 0 &&
               Run({"rehash", certs.caDir}) && MakeClient(dir, certs);
    return certs;
}

// Removes the scratch directory when the test program ends.
struct Holder {
    TlsCertificates certs = Make();
    ~Holder() {
        // Cuts the file name off caFile to get the scratch directory back. It tests the path and
        // not `ok`, so a half-made set is removed as well.
        if (!certs.caFile.empty()) RemoveTree(certs.caFile.substr(0, certs.caFile.rfind('/')));
    }
};

}  // namespace

const TlsCertificates &TestCertificates() {
    // A function-local static is built once, at the first call, and destroyed at normal program
    // exit.
    static Holder holder;
    return holder.certs;
}

}  // namespace zemtest
