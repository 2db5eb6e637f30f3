// The fixture of the POP3 end-to-end tests: one Dovecot for the suite, a freshly attached
// library, fast pacing and short time-outs, and a scratch directory for the downloads.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/dovecot.h"
#include "zem.h"

namespace zemtest {

class Pop3Test : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Sets the test timings and the port, then zemPop3Connect on `channel`.
    int32_t Connect(int32_t channel, bool apop = false,
                    const char *password = DovecotServer::kPassword);
    // Opens the channel's log in the scratch directory; its path.
    std::string OpenLog(int32_t channel);
    // The text zemErrorText gives for `code` on `channel`.
    std::string ErrorText(int32_t channel, int32_t code);
    // The text the server serves for a stored fixture: LF line ends become CR LF.
    static std::string Served(const std::string &text);
    // Names of the files in `dir`, sorted.
    static std::vector<std::string> FilesIn(const std::string &dir);

    static DovecotServer *server_;
    std::string scratch_;
};

}  // namespace zemtest
