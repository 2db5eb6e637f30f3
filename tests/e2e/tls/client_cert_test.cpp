// Client certificates (RFC 8446 section 4.4.2) against a Dovecot that asks every client for
// one signed by the test CA: a log-in with it over pop3s and STLS, a refused log-in
// without it, and the files that are refused before anything is sent (a key others may
// read, a key of another certificate, files that are no PEM, a FIFO, an encrypted key).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/dovecot.h"
#include "support/smtp_server.h"
#include "tls_fixture.h"
#include "zem.h"

namespace zemtest {
namespace {

class ClientCertificate : public TlsTest {
protected:
    void StartDovecot() {
        server_.EnableTls(certs_.serverCert, certs_.serverKey);
        server_.RequireClientCertificates(certs_.caFile);
        ASSERT_TRUE(server_.Start()) << server_.Log();
        server_.AddMessage("From: a@x.test\nTo: b@x.test\nSubject: cert\n\nbody\n");
    }
    void Prepare(int32_t mode) {
        zemIntegerParam(0, ZEM_POP3_PORT, mode == ZEM_TLS_IMPLICIT ? server_.TlsPort() : server_.Port());
        ASSERT_EQ(zemTlsMode(0, mode), 1);
        ASSERT_EQ(zemTlsParam(0, ZEM_TLS_CA_FILE, certs_.caFile.c_str()), 1);
    }
    int32_t Connect() { return zemPop3Connect(0, "127.0.0.1", DovecotServer::kUser, DovecotServer::kPassword); }
    // A copy of `from` in the scratch directory with `mode`.
    std::string CopyWithMode(const std::string &from, const std::string &name, mode_t mode) {
        std::string path = scratch_ + "/" + name;
        WriteFileBytes(path, ReadFile(from));
        chmod(path.c_str(), mode);
        return path;
    }
    std::string ErrorText(int32_t code) {
        char text[256];
        zemErrorText(0, code, text, sizeof text);
        return text;
    }

    DovecotServer server_;
};

TEST_F(ClientCertificate, LogsInWithTheCertificateOverPop3sAndStls) {
    StartDovecot();
    for (int32_t mode : {ZEM_TLS_IMPLICIT, ZEM_TLS_STARTTLS}) {
        SCOPED_TRACE(mode);
        Prepare(mode);
        const int32_t certLength = static_cast<int32_t>(certs_.clientCert.size());
        ASSERT_EQ(zemStringParam(0, ZEM_TLS_CERT_FILE, certs_.clientCert.c_str()), certLength);
        ASSERT_EQ(zemStringParam(0, ZEM_TLS_KEY_FILE, certs_.clientKey.c_str()),
                  static_cast<int32_t>(certs_.clientKey.size()));
        ASSERT_EQ(Connect(), 0) << Log() << server_.Log();
        EXPECT_EQ(zemGetEmailCount(0), 1) << Log();
        EXPECT_EQ(zemClose(0), 0);
    }
}

TEST_F(ClientCertificate, KeyInTheCertificatesFileServesAlone) {
    StartDovecot();
    Prepare(ZEM_TLS_IMPLICIT);
    std::string both = scratch_ + "/both.pem";
    WriteFileBytes(both, ReadFile(certs_.clientCert) + ReadFile(certs_.clientKey));
    chmod(both.c_str(), 0600);
    ASSERT_GT(zemStringParam(0, ZEM_TLS_CERT_FILE, both.c_str()), 0);
    ASSERT_EQ(Connect(), 0) << Log() << server_.Log();
    EXPECT_EQ(zemClose(0), 0);
}

// Dovecot asks for the certificate in the handshake but refuses only the log-in without
// one: its reason reaches the error text.
TEST_F(ClientCertificate, WithoutOneTheLogInIsRefusedWithTheServersReason) {
    StartDovecot();
    Prepare(ZEM_TLS_IMPLICIT);
    EXPECT_EQ(Connect(), ZEM_POP3_ERROR) << Log() << server_.Log();
    EXPECT_NE(ErrorText(ZEM_POP3_ERROR).find("Client didn't present valid SSL certificate"), std::string::npos)
        << ErrorText(ZEM_POP3_ERROR);
}

// A key that became readable by others after it was set is refused before the handshake:
// nothing goes to the server, not even the ClientHello.
TEST_F(ClientCertificate, KeyExposedAfterItWasSetFailsTheConnectBeforeTheHandshake) {
    StartDovecot();
    Prepare(ZEM_TLS_IMPLICIT);
    std::string key = CopyWithMode(certs_.clientKey, "late.key", 0600);
    ASSERT_GT(zemStringParam(0, ZEM_TLS_CERT_FILE, certs_.clientCert.c_str()), 0);
    ASSERT_GT(zemStringParam(0, ZEM_TLS_KEY_FILE, key.c_str()), 0);
    chmod(key.c_str(), 0644);
    EXPECT_EQ(Connect(), ZEM_TLS_KEY_EXPOSED) << Log();
    EXPECT_EQ(ErrorText(ZEM_TLS_KEY_EXPOSED), "The client key file is readable by other users.");
    EXPECT_NE(Log().find("TLS: the key file is readable by group or others"), std::string::npos) << Log();
}

struct FileCase {
    const char *name;
    int32_t code;           // ZEM_TLS_CERT_FILE or ZEM_TLS_KEY_FILE, set after the other
    int32_t expected;       // the parameter's result, and the connect's
};

class ClientFiles : public ClientCertificate, public ::testing::WithParamInterface<FileCase> {
protected:
    // The file each case sets, made in the scratch directory.
    std::string FileFor(const std::string &name) {
        if (name == "KeyReadableByOthers") return CopyWithMode(certs_.clientKey, "open.key", 0644);
        if (name == "KeyReadableByGroup") return CopyWithMode(certs_.clientKey, "group.key", 0640);
        if (name == "KeyOfAnotherCertificate") return CopyWithMode(certs_.serverKey, "other.key", 0600);
        if (name == "CertificateThatIsNoPem") return CopyWithMode(certs_.caFile + ".missing", "empty.pem", 0644);
        if (name == "CertificateThatIsAKey") return CopyWithMode(certs_.clientKey, "key-as-cert.pem", 0600);
        if (name == "KeyThatIsACertificate") return CopyWithMode(certs_.clientCert, "cert-as-key.key", 0600);
        if (name == "MissingKey") return scratch_ + "/no-such.key";
        if (name == "KeyIsAFifo") {
            std::string path = scratch_ + "/fifo.key";
            mkfifo(path.c_str(), 0600);
            return path;
        }
        if (name == "KeyIsADirectory") return scratch_;
        std::string path = scratch_ + "/encrypted.key";
        std::string output;
        RunProgram({"/usr/bin/openssl", "pkey", "-in", certs_.clientKey, "-aes256", "-passout", "pass:zem",
                    "-out", path},
                   &output);
        chmod(path.c_str(), 0600);
        return path;
    }
};

// The parameter refuses the file at once, and a connect with it anyway fails with the
// same code before anything is sent.
TEST_P(ClientFiles, AreRefusedWhenSetAndAtTheConnect) {
    const FileCase &c = GetParam();
    StartDovecot();
    Prepare(ZEM_TLS_IMPLICIT);
    const std::string file = FileFor(c.name);
    if (c.code == ZEM_TLS_CERT_FILE) {
        ASSERT_GT(zemStringParam(0, ZEM_TLS_KEY_FILE, certs_.clientKey.c_str()), 0);
    } else {
        ASSERT_GT(zemStringParam(0, ZEM_TLS_CERT_FILE, certs_.clientCert.c_str()), 0);
    }
    EXPECT_EQ(zemStringParam(0, c.code, file.c_str()), c.expected);
    EXPECT_EQ(Connect(), c.expected) << Log();
    EXPECT_EQ(Log().find("\nS: "), std::string::npos) << Log();
}

INSTANTIATE_TEST_SUITE_P(
    Refused, ClientFiles,
    ::testing::Values(FileCase{"KeyReadableByOthers", ZEM_TLS_KEY_FILE, ZEM_TLS_KEY_EXPOSED},
                      FileCase{"KeyReadableByGroup", ZEM_TLS_KEY_FILE, ZEM_TLS_KEY_EXPOSED},
                      FileCase{"KeyOfAnotherCertificate", ZEM_TLS_KEY_FILE, ZEM_TLS_KEY_MISMATCH},
                      FileCase{"CertificateThatIsNoPem", ZEM_TLS_CERT_FILE, ZEM_TLS_CLIENT_CERT},
                      FileCase{"CertificateThatIsAKey", ZEM_TLS_CERT_FILE, ZEM_TLS_CLIENT_CERT},
                      FileCase{"KeyThatIsACertificate", ZEM_TLS_KEY_FILE, ZEM_TLS_CLIENT_CERT},
                      FileCase{"MissingKey", ZEM_TLS_KEY_FILE, ZEM_TLS_CLIENT_CERT},
                      FileCase{"KeyIsAFifo", ZEM_TLS_KEY_FILE, ZEM_TLS_CLIENT_CERT},
                      FileCase{"KeyIsADirectory", ZEM_TLS_KEY_FILE, ZEM_TLS_CLIENT_CERT},
                      FileCase{"EncryptedKey", ZEM_TLS_KEY_FILE, ZEM_TLS_CLIENT_CERT}),
    [](const ::testing::TestParamInfo<FileCase> &info) { return info.param.name; });

TEST_F(ClientCertificate, AnEmptyPathClearsAndATooLongOneIsRefused) {
    ASSERT_GT(zemStringParam(0, ZEM_TLS_CERT_FILE, certs_.clientCert.c_str()), 0);
    EXPECT_EQ(zemStringParam(0, ZEM_TLS_CERT_FILE, ""), 0);
    EXPECT_EQ(zemStringParam(0, ZEM_TLS_KEY_FILE, ("/" + std::string(300, 'k')).c_str()), ZEM_TLS_CLIENT_CERT);
    EXPECT_EQ(zemStringParam(0, ZEM_TLS_KEY_FILE, ""), 0);
}

}  // namespace
}  // namespace zemtest
