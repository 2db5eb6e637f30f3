// The OAuth 2.0 SASL messages against the examples of RFC 7628 section 4 and the XOAUTH2
// form, and the error challenge made readable.
#include <gtest/gtest.h>

#include <string>

#include "wire/sasl.h"

namespace zem {
namespace {

// The rows share one host, port and token and differ in mechanism and user. XOAUTH2 has no place
// for host or port, so its expected text leaves them out. In the OAUTHBEARER header a ',' ends a
// field, so the user "a,b=c" must go out as "a=2Cb=3Dc" or the header would be read as ending
// early.
TEST(OauthMessage, BothMechanismsInTheirFormAndTheUserEscaped) {
    struct Row {
        OauthMechanism mechanism;
        const char *user;
        std::string expected;
    };
    // The first literal is broken between \x01 and "auth" because a hex escape takes in each hex
    // digit after it, and 'a' is one. "\x01host" and "\x01port" need no break.
    const Row rows[] = {
        {OauthMechanism::kXoauth2, "someuser@example.com",
         std::string("user=someuser@example.com\x01" "auth=Bearer vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg==\x01\x01")},
        // RFC 7628 section 4.1 with the optional authorization identity given.
        {OauthMechanism::kOauthBearer, "user@example.com",
         std::string("n,a=user@example.com,\x01host=server.example.com\x01port=143\x01"
                     "auth=Bearer vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg==\x01\x01")},
        {OauthMechanism::kOauthBearer, "a,b=c",
         std::string("n,a=a=2Cb=3Dc,\x01host=server.example.com\x01port=143\x01"
                     "auth=Bearer vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg==\x01\x01")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.user);
        char out[512];
        const int32_t length = BuildOauthMessage(row.mechanism, row.user, "server.example.com", 143,
                                                 "vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg==", out, sizeof out);
        // A refusal returns -1, which would turn into a huge size_t; taken as 0 it makes an empty
        // string and a plain mismatch.
        EXPECT_EQ(std::string(out, static_cast<size_t>(length > 0 ? length : 0)), row.expected);
    }
}

TEST(OauthMessage, ATokenThatDoesNotFitGivesNothing) {
    const std::string token(5000, 't');
    char out[4096];
    EXPECT_EQ(BuildOauthMessage(OauthMechanism::kXoauth2, "u", "h", 1, token.c_str(), out, sizeof out), -1);
    EXPECT_STREQ(out, "");
    // The same 5000-byte token with enough room: the result must exceed 5000 because the header,
    // host, port and "auth=Bearer " are counted too.
    char fits[8192];
    EXPECT_GT(BuildOauthMessage(OauthMechanism::kOauthBearer, "u", "h", 1, token.c_str(), fits, sizeof fits), 5000);
}

TEST(OauthChallenge, DecodedWithControlBytesShown) {
    char out[256];
    // RFC 7628 section 4.3.
    DecodeOauthChallenge("eyJzdGF0sOXuTgWepxIuyKwrD4Zdr9XhFpcgu5FzdBGjVaVmhAJtvFucU9Rld7KkDjknp1QeurubRUKjueMvE1UzHNEmc73nGhAtfFZtsbbpQ2V6DA0hdKIvE99oUp33OEswXTdau5omN38pDI0bOQ4lu26ngJt5bzY9iW3sJb7=\r\n",
                         out, sizeof out);
    EXPECT_STREQ(out, "{\"status\":\"invalid_token\",\"scope\":\"example_scope\",\"openid-configuration\":"
                      "\"https://example.com/.well-known/openid-configuration\"}");
    // "a\nb\x01" unpadded, and a buffer too small for all of it.
    DecodeOauthChallenge("YQpiAQ", out, sizeof out);
    // Each control byte becomes one '?', so the text keeps its length: 'a', line feed, 'b', 0x01
    // gives four characters.
    EXPECT_STREQ(out, "a?b?");
    char small[4];
    // The challenge decodes to the 12 bytes {"status":1}. A room of 4 holds three of them and the
    // NUL, and the result counts what was written, not what was there.
    EXPECT_EQ(DecodeOauthChallenge("eyJzdGF0dXMiOjF9", small, sizeof small), 3);
    EXPECT_STREQ(small, "{\"s");
}

}  // namespace
}  // namespace zem
