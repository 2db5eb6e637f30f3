// zemListEmails against Dovecot: the whole LIST and UIDL listings of an empty mailbox, of
// one message and of a thousand, judged by what Python's poplib lists from the same
// server, and a buffer too small for them.
#include <gtest/gtest.h>

#include <stdio.h>

#include <cstring>
#include <string>

#include "pop3_fixture.h"
#include "support/dovecot.h"
#include "zem.h"

namespace zemtest {
namespace {

class ListingTest : public Pop3Test {
protected:
    // The listing Python's poplib reads with the same command, each line ended by CR LF.
    std::string PoplibListing(int32_t kind) {
        const std::string script =
            "import poplib,sys\n"
            "p=poplib.POP3('127.0.0.1'," + std::to_string(server_->Port()) + ")\n"
            "p.user('" + DovecotServer::kUser + "');p.pass_('" + DovecotServer::kPassword + "')\n"
            "r=p." + (kind == ZEM_LIST_UIDS ? "uidl" : "list") + "()\n"
            "sys.stdout.buffer.write(b''.join(l+b'\\r\\n' for l in r[1]))\n"
            "p.quit()\n";
        const std::string path = scratch_ + "/list.py";
        FILE *file = fopen(path.c_str(), "w");
        if (file == nullptr) return "(no script)";
        fputs(script.c_str(), file);
        fclose(file);
        FILE *pipe = popen(("/usr/bin/python3 " + path).c_str(), "r");
        if (pipe == nullptr) return "(no python)";
        std::string out;
        char chunk[4096];
        size_t n;
        while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
        pclose(pipe);
        return out;
    }

    // The listing through zemListEmails, with a buffer of exactly the length returned.
    std::string Listing(int32_t kind) {
        int32_t needed = zemListEmails(0, kind, nullptr, 0);
        EXPECT_GE(needed, 0);
        if (needed < 0) return "(failed)";
        std::string buffer(static_cast<size_t>(needed) + 1, '#');
        EXPECT_EQ(zemListEmails(0, kind, buffer.data(), needed + 1), needed);
        EXPECT_EQ(buffer[needed], '\0');
        return buffer.substr(0, static_cast<size_t>(needed));
    }
};

TEST_F(ListingTest, ListsWhatPoplibLists) {
    const std::string message = "From: a@example.org\nSubject: list\n\nbody\n";
    for (int count : {0, 1, 1000}) {
        SCOPED_TRACE(count);
        server_->ClearMailbox();
        for (int i = 0; i < count; ++i) {
            // Sizes differ from message to message, a line beginning with '.' among them.
            server_->AddMessage(message + std::string(static_cast<size_t>(i % 7), 'x') + "\n.dot\n");
        }
        ASSERT_EQ(Connect(0), 0) << server_->Log();
        for (int32_t kind : {ZEM_LIST_SIZES, ZEM_LIST_UIDS}) {
            SCOPED_TRACE(kind);
            const std::string listing = Listing(kind);
            EXPECT_EQ(listing, PoplibListing(kind));
            EXPECT_EQ(zemStatistics(0, ZEM_STAT_LISTING_LENGTH), static_cast<int32_t>(listing.size()));
            if (count == 1) {
                EXPECT_EQ(listing.rfind("1 ", 0), 0u) << listing;
            }
        }
        // The connection is in step for the next request.
        EXPECT_EQ(zemGetEmailCount(0), count);
        EXPECT_EQ(zemClose(0), 0);
    }
}

TEST_F(ListingTest, BufferTooSmallIsCutAndTheListingStillRead) {
    for (int i = 0; i < 40; ++i) server_->AddMessage("Subject: s\n\nbody\n");
    ASSERT_EQ(Connect(0), 0) << server_->Log();
    const std::string whole = Listing(ZEM_LIST_UIDS);
    ASSERT_GT(whole.size(), 64u);
    char area[64 + 16];
    std::memset(area, '#', sizeof area);
    EXPECT_EQ(zemListEmails(0, ZEM_LIST_UIDS, area, 64), static_cast<int32_t>(whole.size()));
    EXPECT_EQ(std::string(area, 63), whole.substr(0, 63));
    EXPECT_EQ(area[63], '\0');
    EXPECT_EQ(std::string(area + 64, 16), std::string(16, '#')) << "nothing is written past the buffer";
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_BUFFER_LENGTH), 63);
    EXPECT_EQ(zemGetEmailCount(0), 40);
    // A buffer of one byte holds the NUL alone.
    char one = '#';
    EXPECT_EQ(zemListEmails(0, ZEM_LIST_SIZES, &one, 1), static_cast<int32_t>(Listing(ZEM_LIST_SIZES).size()));
    EXPECT_EQ(one, '\0');
    zemAbort(0);
}

// With auto-call off the export arms the driver; the application steps it and reads the
// whole length as statistics item 32.
TEST_F(ListingTest, AutoCallOffLeavesTheStepsToTheApplication) {
    for (int i = 0; i < 3; ++i) server_->AddMessage("Subject: s\n\nbody\n");
    ASSERT_EQ(Connect(0), 0) << server_->Log();
    const std::string whole = Listing(ZEM_LIST_SIZES);
    zemIntegerParam(0, ZEM_AUTO_CALL, 0);
    char buffer[256] = {};
    EXPECT_EQ(zemListEmails(0, ZEM_LIST_SIZES, buffer, sizeof buffer), 0);
    int32_t rc;
    int steps = 0;
    while ((rc = zemDriver(0)) > 0 && steps < 100000) {
        ++steps;
        zemPoll(100);
    }
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(zemStatistics(0, ZEM_STAT_LISTING_LENGTH), static_cast<int32_t>(whole.size()));
    EXPECT_EQ(std::string(buffer), whole);
    zemAbort(0);
}

TEST_F(ListingTest, ArgumentErrors) {
    char buffer[16];
    EXPECT_EQ(zemListEmails(0, 0, buffer, sizeof buffer), ZEM_POP3_ONLY);
    ASSERT_EQ(Connect(0), 0) << server_->Log();
    EXPECT_EQ(zemListEmails(0, 2, buffer, sizeof buffer), ZEM_LINK_CLOSED);
    EXPECT_EQ(zemListEmails(0, ZEM_LIST_SIZES, nullptr, 8), ZEM_NULL_BUFFER);
    EXPECT_EQ(zemListEmails(0, ZEM_LIST_SIZES, buffer, -1), ZEM_BUFFER_TOO_SMALL);
    EXPECT_EQ(zemListEmails(99, ZEM_LIST_SIZES, buffer, sizeof buffer), ZEM_BAD_CHANNEL);
    zemAbort(0);
    EXPECT_EQ(zemListEmails(0, ZEM_LIST_SIZES, buffer, sizeof buffer), ZEM_NOT_CONNECTED);
}

}  // namespace
}  // namespace zemtest
