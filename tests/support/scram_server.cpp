// The scripted peers' SCRAM-SHA-256 server side, computed with OpenSSL.
#include "support/scram_server.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include "codec/base64.h"

namespace zemtest {

namespace {

// Answers the two client messages of one SCRAM log-in with ready-to-send protocol lines. First has
// to run before Final: it keeps the client's bare message, the combined nonce and its own reply,
// and Final joins them into the text that both sides sign. A failed check leaves through Refuse,
// whose refusal line takes the place of the reply. Salt and iteration count are fixed, so the
// salted password is the same in every run.
const std::string kSalt = "salt of sixteen!";
constexpr int kIterations = 4096;

std::string Hmac(const std::string &key, const std::string &data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char *>(data.data()),
         data.size(), out, &length);
    return std::string(reinterpret_cast<char *>(out), length);
}

}  // namespace

std::string Encode(const std::string &bytes) {
    // Room for the whole groups of three plus a padded one: 16 bytes give 5 * 4 + 8 = 28, and
    // resize then cuts to the 24 written.
    std::string out(bytes.size() / 3 * 4 + 8, '\0');
    out.resize(static_cast<size_t>(zem::Base64EncodeLine(bytes.data(), static_cast<int32_t>(bytes.size()), out.data(),
                                                         static_cast<int32_t>(out.size()))));
    return out;
}

std::string Decode(const std::string &text) {
    std::string out(text.size() / 4 * 3 + 4, '\0');
    out.resize(static_cast<size_t>(zem::Base64DecodeLine(text.data(), out.data(), static_cast<int32_t>(text.size()))));
    return out;
}

std::string ScramServer::First(const std::string &line) {
    const std::string prefix = "AUTH " + mechanism_ + " ";
    if (line.compare(0, prefix.size(), prefix) != 0) return Refuse("mechanism: " + line);
    // The last 2 characters left off are the line's CRLF, which is not base64.
    const std::string clientFirst = Decode(line.substr(prefix.size(), line.size() - prefix.size() - 2));
    if (clientFirst.compare(0, gs2Header_.size(), gs2Header_) != 0) return Refuse("gs2 header: " + clientFirst);
    bare_ = clientFirst.substr(gs2Header_.size());
    const size_t nonce = bare_.find(",r=");
    if (nonce == std::string::npos) return Refuse("no nonce");
    // With a bare message of "n=,r=abc" the nonce becomes "abcserver-part"; Final accepts only
    // this combined form.
    nonce_ = bare_.substr(nonce + 3) + "server-part";
    serverFirst_ = "r=" + nonce_ + ",s=" + Encode(kSalt) + ",i=" + std::to_string(kIterations);
    return continuation_ + Encode(serverFirst_) + "\r\n";
}

std::string ScramServer::Final(const std::string &line) {
    const std::string clientFinal = Decode(line.substr(0, line.size() - 2));
    const size_t proof = clientFinal.find(",p=");
    if (proof == std::string::npos) return Refuse("no proof");
    const std::string withoutProof = clientFinal.substr(0, proof);
    std::string binding = gs2Header_;
    // Only a "p=" header carries channel binding data, so the TLS session must still be open here.
    // For "n,," the binding is the header alone, sent as "c=biws".
    if (gs2Header_.rfind("p=", 0) == 0) binding += peer_.ExportKeyingMaterial("EXPORTER-Channel-Binding", 32);
    if (withoutProof != "c=" + Encode(binding) + ",r=" + nonce_) return Refuse("binding: " + withoutProof);
    const std::string authMessage = bare_ + "," + serverFirst_ + "," + withoutProof;
    unsigned char salted[32];
    PKCS5_PBKDF2_HMAC("p", 1, reinterpret_cast<const unsigned char *>(kSalt.data()), static_cast<int>(kSalt.size()),
                      kIterations, EVP_sha256(), sizeof salted, salted);
    const std::string saltedText(reinterpret_cast<char *>(salted), sizeof salted);
    const std::string clientKey = Hmac(saltedText, "Client Key");
    unsigned char storedKey[32];
    SHA256(reinterpret_cast<const unsigned char *>(clientKey.data()), clientKey.size(), storedKey);
    const std::string signature = Hmac(std::string(reinterpret_cast<char *>(storedKey), 32), authMessage);
    const std::string sentProof = Decode(clientFinal.substr(proof + 3));
    std::string expected(32, '\0');
    // The proof is the client key XORed with the signature, so a wrong password, nonce or message
    // changes it.
    for (size_t i = 0; i < 32; ++i) expected[i] = static_cast<char>(clientKey[i] ^ signature[i]);
    if (sentProof != expected) return Refuse("proof");
    // Encoded twice: the signature inside "v=", then the whole message for the line.
    serverFinal_ = Encode("v=" + Encode(Hmac(Hmac(saltedText, "Server Key"), authMessage)));
    return continuation_ + serverFinal_ + "\r\n";
}

// Returning the line lets a check record its reason and leave in one statement.
std::string ScramServer::Refuse(const std::string &why) {
    refusal_ = why;
    return refusalPrefix_ + why + "\r\n";
}

}  // namespace zemtest
