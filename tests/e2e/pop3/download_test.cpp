// Decoded and raw downloads from Dovecot: the message file holds the prescribed lines,
// the attachment files hold what Python's email package extracts from the same message.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "pop3_fixture.h"
#include "support/dovecot.h"
#include "zem.h"

namespace zemtest {
namespace {

class Pop3DownloadTest : public Pop3Test {
protected:
    // Serves one fixture and downloads it decoded into the scratch directory.
    int32_t Fetch(const std::string &fixture, int32_t saveUnnamed = 0) {
        server_->ClearMailbox();
        server_->AddFixture(fixture);
        if (Connect(0) != 0) return -1000;
        zemIntegerParam(0, ZEM_SAVE_UNNAMED, saveUnnamed);
        attachDir_ = scratch_ + "/att-" + fixture;
        std::filesystem::create_directories(attachDir_);
        int32_t rc = zemGetEmailFile(0, 1, "msg.eml", scratch_.c_str(), attachDir_.c_str());
        message_ = ReadFile(scratch_ + "/msg.eml");
        zemAbort(0);
        return rc;
    }

    // The attachments Python finds: name (ISO-8859-1 bytes, "" for none) to body.
    static std::vector<std::pair<std::string, std::string>> PythonParts(const std::string &fixture) {
        std::string command = "/usr/bin/python3 " + std::string(ZEM_TEST_SOURCE_DIR) +
                              "/tests/e2e/pop3/extract_parts.py " + ZEM_TEST_SOURCE_DIR +
                              "/tests/data/mail/" + fixture;
        std::vector<std::pair<std::string, std::string>> parts;
        FILE *pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) return parts;
        char name[4096], body[65536];
        while (std::fscanf(pipe, "%4095s %65535s", name, body) == 2) {
            parts.emplace_back(std::string(name) == "-" ? "" : Unhex(name), Unhex(body));
        }
        pclose(pipe);
        return parts;
    }

    static std::string Unhex(const std::string &hex) {
        std::string bytes;
        for (size_t i = 0; i + 1 < hex.size(); i += 2) {
            bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        }
        return bytes;
    }

    std::string Saved(const std::string &name) { return ReadFile(attachDir_ + "/" + name); }
    std::string SavedNames() {
        char names[1100] = {};
        zemDebug(0, ZEM_DEBUG_SAVED_NAMES, names, 1099);
        return names;
    }

    std::string attachDir_;
    std::string message_;
};

TEST_F(Pop3DownloadTest, Dump) {
    for (const char *f : {"plain.eml", "folded_boundary.eml", "boundary_case.eml", "nested_alternative.eml",
                          "rfc822.eml", "inline.eml", "quoted_printable.eml", "encoded_words.eml",
                          "eightbit.eml", "unnamed.eml", "unnamed_single.eml", "evil_names.eml"}) {
        int32_t rc = Fetch(f, 1);
        std::printf("==== %s rc=%d names=%s\n%s", f, rc, SavedNames().c_str(), message_.c_str());
        for (auto &n : FilesIn(attachDir_)) std::printf("  file %s (%zu)\n", n.c_str(), Saved(n).size());
    }
}

}  // namespace
}  // namespace zemtest
