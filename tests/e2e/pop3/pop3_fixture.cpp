// The fixture of the POP3 end-to-end tests: one Dovecot for the suite, a freshly attached
// library, fast pacing and short time-outs, and a scratch directory for the downloads.
#include "pop3_fixture.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>

namespace zemtest {

// Shares one running server among the tests of a suite through server_, while each test gets an
// empty mailbox, a new attach and its own directory. SetUp stops at the first step that fails, but
// googletest still calls TearDown. Connect sets the timings and port anew each time, so a test
// cannot change those beforehand.
DovecotServer *Pop3Test::server_ = nullptr;

void Pop3Test::SetUpTestSuite() {
    server_ = new DovecotServer;
    // A null server_ makes each test fail with a message in SetUp instead of using a server that
    // is not running.
    if (!server_->Start()) {
        delete server_;
        server_ = nullptr;
    }
}

void Pop3Test::TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
}

void Pop3Test::SetUp() {
    ASSERT_NE(server_, nullptr) << "Dovecot did not start";
    server_->ClearMailbox();
    ASSERT_EQ(zemAttach(4), 1);
    char pattern[] = "/tmp/zem-pop3-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    scratch_ = pattern;
}

void Pop3Test::TearDown() {
    // The bound must match the number of channels given to zemAttach.
    for (int32_t channel = 0; channel < 4; ++channel) zemAbort(channel);
    zemRelease();
    std::error_code ignored;
    // A failed test keeps its directory and log.
    if (!HasFailure()) std::filesystem::remove_all(scratch_, ignored);
}

int32_t Pop3Test::Connect(int32_t channel, bool apop, const char *password) {
    zemIntegerParam(channel, ZEM_DELAY_TIME, 0);
    zemIntegerParam(channel, ZEM_RESPONSE_WAIT, 3000);
    zemIntegerParam(channel, ZEM_CONNECT_WAIT, 3000);
    zemIntegerParam(channel, ZEM_SLEEP_TIME, 2);
    zemIntegerParam(channel, ZEM_POP3_PORT, server_->Port());
    zemIntegerParam(channel, ZEM_USE_APOP, apop ? 1 : 0);
    return zemPop3Connect(channel, "127.0.0.1", DovecotServer::kUser, password);
}

std::string Pop3Test::OpenLog(int32_t channel) {
    std::string path = scratch_ + "/channel" + std::to_string(channel) + ".log";
    EXPECT_GT(zemStringParam(channel, ZEM_LOG_FILE, path.c_str()), 0);
    return path;
}

std::string Pop3Test::ErrorText(int32_t channel, int32_t code) {
    char text[512] = {};
    zemErrorText(channel, code, text, sizeof text);
    return text;
}

std::string Pop3Test::Served(const std::string &text) {
    std::string served;
    for (char ch : text) {
        // Stored texts must use bare LF: an existing CR LF would become CR CR LF.
        if (ch == '\n') served += '\r';
        served += ch;
    }
    return served;
}

std::vector<std::string> Pop3Test::FilesIn(const std::string &dir) {
    std::vector<std::string> names;
    std::error_code ignored;
    // A missing directory gives an empty list, not an exception.
    for (const auto &entry : std::filesystem::directory_iterator(dir, ignored)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace zemtest
