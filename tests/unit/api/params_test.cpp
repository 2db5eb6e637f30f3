// zemIntegerParam and zemStringParam: what each code stores, what it answers, and the
// lines it writes into the channel's log.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>

#include "engine/channel.h"
#include "engine/slots.h"
#include "frame_fixture.h"
#include "zem.h"

namespace zem::test {
namespace {

using Parameters = AttachedTest;

// Checks the parameter calls from three sides: the value stored, the number returned and the line
// written to the log. Tables drive the plain cases, with a small predicate or a field pointer in
// each row to find where the value should land. Some codes change one channel's record and others
// the process-wide settings, which the fixture restores after each test. The later tests cover the
// string codes with rules of their own: header lines, alternate text, log files, secrets and held
// lines.
struct IntegerRow {
    int32_t code;
    int32_t value;
    std::function<bool(const Channel &)> stored;
    const char *what;
};

// Several values are wider than the field they go to and show what is cut: 0x12525 leaves port
// 0x2525, 0x13B leaves 0x3B, which is ';', and 0x100 leaves 0. A line length of 100 also moves the
// wrap column to 82. The spare code is checked for its answer only.
const IntegerRow kIntegerRows[] = {
    {ZEM_DELAY_TIME, 40, [](const Channel &) { return gSettings.commandDelay == 40 && gSettings.lineDelay == 40; }, "delays"},
    {ZEM_CONNECT_WAIT, 7000, [](const Channel &) { return gSettings.connectTimeout == 7000; }, "connect"},
    {ZEM_BODY_FORMAT, 0x12, [](const Channel &c) { return c.options.bodyFormat == BodyFormat::kHtml; }, "low 4 bits"},
    {ZEM_NUMBERED_NAMES, 5, [](const Channel &c) { return c.options.numberedNames == 5; }, "numbered"},
    {ZEM_SLEEP_TIME, 3, [](const Channel &) { return gSettings.sleepTime == 3; }, "sleep"},
    {ZEM_SAVE_UNNAMED, 1, [](const Channel &c) { return c.options.saveUnnamed == 1; }, "unnamed"},
    {ZEM_SMTP_PORT, 0x12525, [](const Channel &c) { return c.options.smtpPort == 0x2525; }, "low 16 bits"},
    {ZEM_POP3_PORT, 1110, [](const Channel &c) { return c.options.pop3Port == 1110; }, "pop3 port"},
    {ZEM_MAX_LINE_LENGTH, 100, [](const Channel &) { return gSettings.maxLineLength == 100 && gSettings.wrapColumn == 82; }, "wrap"},
    {ZEM_BLOCKING_MODE, 0, [](const Channel &c) { return c.options.nonBlockingConnect == 1; }, "0: non-blocking"},
    {ZEM_BLOCKING_MODE, 7, [](const Channel &c) { return c.options.nonBlockingConnect == 0; }, "else blocking"},
    {ZEM_PASS_8BIT, 0x101, [](const Channel &) { return gSettings.pass8Bit == 1; }, "8 bit"},
    {ZEM_OMIT_ATTACH_NOTE, 1, [](const Channel &) { return gSettings.omitAttachNote == 1; }, "note"},
    {ZEM_OMIT_TO_HEADER, 1, [](const Channel &) { return gSettings.omitToHeader == 1; }, "to"},
    {ZEM_RECIPIENT_SEPARATOR, 0x13B, [](const Channel &) { return gSettings.recipientSeparator == ';'; }, "low byte"},
    {ZEM_SPARE_FLAG, 9, [](const Channel &) { return true; }, "spare"},
    {ZEM_ATTACH_SEPARATOR, ';', [](const Channel &) { return gSettings.attachSeparator == ';'; }, "attach sep"},
    {ZEM_ALIAS_SEPARATOR, '#', [](const Channel &) { return gSettings.aliasSeparator == '#'; }, "alias sep"},
    {ZEM_INLINE_IMAGES, 0x100, [](const Channel &c) { return c.options.inlineImages == 0; }, "inline"},
    {ZEM_DECODER_STATE, 0x10001, [](const Channel &c) { return c.options.decoderMode == 1; }, "decoder 1"},
    {ZEM_DECODER_STATE, 0xFFFF, [](const Channel &c) { return c.options.decoderMode == -1; }, "sign-extended"},
    {ZEM_USE_EHLO, 1, [](const Channel &c) { return c.options.useEhlo == 1; }, "ehlo"},
    {ZEM_USE_APOP, 1, [](const Channel &c) { return c.options.useApop == 1; }, "apop"},
    {ZEM_ATTACH_SERIAL, 12, [](const Channel &c) { return c.download.attachmentSerial == 12; }, "serial"},
    {ZEM_SKIP_REJECTED, 1, [](const Channel &c) { return c.options.skipRejected == 1; }, "skip"},
    {ZEM_TEXT_ATTACHMENTS, 1, [](const Channel &c) { return c.options.textAttachments == 1; }, "text att"},
    {ZEM_UTF8, 1, [](const Channel &c) { return c.options.utf8Words == 1; }, "utf-8 words"},
    {ZEM_RAW_MESSAGE, 1, [](const Channel &c) { return c.options.rawMessage == 1; }, "raw message"},
};

TEST_F(Parameters, IntegerCodesStoreTheirValues) {
    for (const IntegerRow &row : kIntegerRows) {
        SCOPED_TRACE(std::string(row.what) + " code " + std::to_string(row.code));
        // The rows share channel 0 and are not reset in between, so when a code appears twice the
        // second row must overwrite the first.
        EXPECT_EQ(zemIntegerParam(0, row.code, row.value), 1);
        EXPECT_TRUE(row.stored(Record(0)));
    }
}

TEST_F(Parameters, AutoCallTakesTheLowBitAndClearsTheTimers) {
    // Values other than 0, so that the clearing can be seen.
    Record(0).driver.wakeTime = 5;
    Record(0).driver.deadline = 6;
    // The low bit of 2 is 0, which turns the option off although the value is not zero. The value
    // 3 below has the bit set and turns it on.
    EXPECT_EQ(zemIntegerParam(0, ZEM_AUTO_CALL, 2), 1);
    EXPECT_EQ(Record(0).options.autoCall, 0u);
    EXPECT_EQ(Record(0).driver.wakeTime, 0u);
    EXPECT_EQ(Record(0).driver.deadline, 0u);
    EXPECT_EQ(zemIntegerParam(0, ZEM_AUTO_CALL, 3), 1);
    EXPECT_EQ(Record(0).options.autoCall, 1u);
}

TEST_F(Parameters, TimeOutsAreSharedByEveryChannel) {
    // One code sets three process-wide timeouts at once, although the call names a single channel.
    EXPECT_EQ(zemIntegerParam(0, ZEM_RESPONSE_WAIT, 5000), 1);
    EXPECT_EQ(gSettings.replyTimeout, 5000);
    EXPECT_EQ(gSettings.lineTimeout, 5000);
    EXPECT_EQ(gSettings.readTimeout, 5000);
    // A channel option, by contrast, stays with its channel.
    EXPECT_EQ(zemIntegerParam(2, ZEM_SMTP_PORT, 2525), 1);
    // Channel 1 still has the default port after channel 2 was changed.
    EXPECT_EQ(Record(1).options.smtpPort, 25);
}

TEST_F(Parameters, UnknownIntegerCodesChangeNothingButAreLogged) {
    const std::string log = OpenLog(0);
    const int32_t delay = gSettings.commandDelay;
    const BodyFormat format = Record(0).options.bodyFormat;
    std::string expected;
    for (int32_t code : {0, 4, 7, 11, 12, 20, 33, 59, 61, -1, 1000}) {
        EXPECT_EQ(zemIntegerParam(0, code, 1), -1) << code;
        // The log line is written even though the code is refused with -1, so the expected text
        // grows with each code in the order of the calls.
        expected += "*** zemIntegerParam(0," + std::to_string(code) + ",1)\r\n";
    }
    EXPECT_EQ(gSettings.commandDelay, delay);
    EXPECT_EQ(Record(0).options.bodyFormat, format);
    // A known code is logged in the same form, and a negative value appears as it was given.
    EXPECT_EQ(zemIntegerParam(0, ZEM_DELAY_TIME, -5), 1);
    expected += "*** zemIntegerParam(0,1,-5)\r\n";
    EXPECT_EQ(ReadWholeFile(log), expected);
}

TEST_F(Parameters, StringCopiesAreBounded) {
    // Must be longer than the largest bound in the table, or the copy would not be cut and the
    // result would not equal the bound.
    const std::string longText(200, 'a');
    struct Row {
        int32_t code;
        const char *field;
        int32_t bound;
    };
    // Four rows point into channel 0's record and three into the process-wide custom texts. The
    // pointers hold as long as the channels stay attached.
    const Row rows[] = {
        {ZEM_REPLY_TO, Record(0).options.replyTo, kAddressChars},
        {ZEM_FROM_ADDRESS, Record(0).options.fromAddress, kAddressChars},
        {ZEM_SMTP_PASSWORD, Record(0).options.smtpPassword, kUserChars},
        {ZEM_USER_NAME, Record(0).options.user, kUserChars},
        {ZEM_TEXT_CONTENT_TYPE, gCustomTextType.text, kCustomChars},
        {ZEM_TEXT_ENCODING_LINE, gCustomTextEncoding.text, kCustomChars},
        {ZEM_ATTACH_CONTENT_TYPE, gCustomAttachType.text, kCustomChars},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.code);
        // The result is the number of characters stored, not the length of the text given.
        EXPECT_EQ(zemStringParam(0, row.code, longText.c_str()), row.bound);
        EXPECT_EQ(std::string(row.field), longText.substr(0, row.bound));
        // A short text over a long one shows that the copy ends with a terminator: without it the
        // rest of the old text would follow.
        EXPECT_EQ(zemStringParam(0, row.code, "short"), 5);
        EXPECT_STREQ(row.field, "short");
    }
    // `set` holds the length of the stored text, 5 for "short", and so doubles as the flag that a
    // custom text exists. An empty text brings it back to 0.
    EXPECT_EQ(gCustomTextType.set, 5);
    EXPECT_EQ(zemStringParam(0, ZEM_TEXT_CONTENT_TYPE, ""), 0);
    EXPECT_EQ(gCustomTextType.set, 0);
}

TEST_F(Parameters, NullTextAndUnknownCodes) {
    const std::string log = OpenLog(1);
    EXPECT_EQ(zemStringParam(1, ZEM_REPLY_TO, nullptr), ZEM_NULL_POINTER);
    EXPECT_EQ(zemStringParam(1, 42, "x"), -1);
    EXPECT_EQ(zemStringParam(1, 0, "y"), -1);
    // The null text is refused before anything is logged; unknown codes are logged.
    EXPECT_EQ(ReadWholeFile(log), "*** zemStringParam(1,42,x)\r\n*** zemStringParam(1,0,y)\r\n");
}

// The result is the place, counted from 1, of the first line break among the last three
// characters, or one more than the number looked at when there is none. For "X-A: 1\r\n" those
// three are "1\r\n" and the break is second, so 2. "X-A: 1" has no break and gives 4, while "ab"
// has only two characters to look at and gives 3.
struct TrimRow {
    const char *text;
    const char *stored;  // null: nothing is held afterwards
    int32_t result;
};

// The trim looks at the last three characters and cuts at the first line break there.
const TrimRow kTrimRows[] = {
    {"X-A: 1\r\n", "X-A: 1", 2},
    {"X-A: 1", "X-A: 1", 4},
    {"X-A: 1\n", "X-A: 1", 3},
    {"X-A: 1\r", "X-A: 1", 3},
    {"X-A: 1\r\n\r\n", "X-A: 1\r", 1},  // the first break among the last three
    {"ab", "ab", 3},
    {"a", "a", 2},
    {"a\n", "a", 2},
    {"\r\n", nullptr, 1},  // an empty line would end the message header
};

TEST_F(Parameters, HeaderLinesAreStoredAndTrimmed) {
    for (const TrimRow &row : kTrimRows) {
        SCOPED_TRACE(testing::PrintToString(row.text));
        // Each call replaces the lines held before, so the rows do not build on each other.
        EXPECT_EQ(zemStringParam(0, ZEM_HEADER_LINES, row.text), row.result);
        if (row.stored == nullptr) {
            EXPECT_EQ(Record(0).options.extraHeaders, nullptr);
            // The block itself must be freed, not just the pointer cleared, when nothing remains
            // after the trim.
            EXPECT_EQ(SlotInUse(kSlotHeaders), 0);
        } else {
            ASSERT_NE(Record(0).options.extraHeaders, nullptr);
            EXPECT_STREQ(Record(0).options.extraHeaders, row.stored);
        }
    }
    EXPECT_EQ(zemStringParam(0, ZEM_HEADER_LINES, "X-A: 1"), 4);
    // An empty text is the way to drop the header lines held so far.
    EXPECT_EQ(zemStringParam(0, ZEM_HEADER_LINES, ""), 0);
    EXPECT_EQ(Record(0).options.extraHeaders, nullptr);
    EXPECT_EQ(SlotInUse(kSlotHeaders), 0);
}

TEST_F(Parameters, AddedHeaderLinesAccumulate) {
    EXPECT_EQ(zemStringParam(1, ZEM_ADD_HEADER_LINE, "X-A: 1"), 4);
    // The new line is joined to the held one with CR LF. Its own line end is then trimmed, which
    // gives the result 2.
    EXPECT_EQ(zemStringParam(1, ZEM_ADD_HEADER_LINE, "X-B: 2\r\n"), 2);
    ASSERT_NE(Record(1).options.extraHeaders, nullptr);
    EXPECT_STREQ(Record(1).options.extraHeaders, "X-A: 1\r\nX-B: 2");
    // Each attached channel takes one slot for its record, so the extra one is the header block.
    EXPECT_EQ(SlotsInUse(), kChannels + 1);  // one block holds them all
}

TEST_F(Parameters, AddedHeaderLinesNeverOutgrowTheScratchLine) {
    const std::string big(kLineChars + 100, 'h');
    // The text is 100 characters too long for the scratch line. It has no line break, so the trim
    // answers 4.
    EXPECT_EQ(zemStringParam(0, ZEM_HEADER_LINES, big.c_str()), 4);
    // The held lines take the whole scratch line but for the CR LF, which the trim cuts.
    EXPECT_EQ(zemStringParam(0, ZEM_ADD_HEADER_LINE, big.c_str()), 2);
    // The held lines kept two characters fewer than the scratch line, and CR LF filled those two.
    // No character of the added text fitted, and the trim took the CR LF off again.
    EXPECT_EQ(std::string(Record(0).options.extraHeaders), std::string(kLineChars - 2, 'h'));
    // Room left for only part of the new line.
    const std::string lines = std::string(kLineChars - 10, 'a');
    EXPECT_EQ(zemStringParam(0, ZEM_HEADER_LINES, lines.c_str()), 4);
    // The held lines leave 10 characters. CR LF takes two of them, so the first 8 of the new line
    // fit, which is "X-Long: ".
    EXPECT_EQ(zemStringParam(0, ZEM_ADD_HEADER_LINE, "X-Long: 0123456789"), 4);
    EXPECT_EQ(std::string(Record(0).options.extraHeaders), lines + "\r\nX-Long: ");
}

TEST_F(Parameters, AlternateTextIsKeptOnceSet) {
    // An empty text does not count as set, so the next call can still store one.
    EXPECT_EQ(zemStringParam(0, ZEM_ALT_TEXT, ""), 0);
    EXPECT_EQ(Record(0).options.altText, nullptr);
    EXPECT_EQ(zemStringParam(0, ZEM_ALT_TEXT, "first text"), 10);
    // The second text is refused with 0 and the first stays in place.
    EXPECT_EQ(zemStringParam(0, ZEM_ALT_TEXT, "second"), 0);
    ASSERT_NE(Record(0).options.altText, nullptr);
    EXPECT_STREQ(Record(0).options.altText, "first text");
}

TEST_F(Parameters, LogTextAndTheLogFile) {
    EXPECT_EQ(zemStringParam(0, ZEM_LOG_TEXT, "nobody reads this"), 0);  // no log: nothing
    const std::string path = Path("text.log");
    const int32_t handle = zemStringParam(0, ZEM_LOG_FILE, path.c_str());
    // Descriptors 0 to 2 are the standard streams, so a newly opened log is expected above them.
    ASSERT_GT(handle, 2);
    EXPECT_EQ(Record(0).log.handle, handle);
    EXPECT_EQ(zemStringParam(0, ZEM_LOG_TEXT, "my own line"), handle);
    // The call is logged first and the text itself follows on a line of its own, without a prefix.
    EXPECT_EQ(ReadWholeFile(path), "*** zemStringParam(0,52,my own line)\r\nmy own line\r\n");

    // A second log: the first is closed, the new one starts empty.
    const std::string second = Path("second.log");
    ASSERT_GT(zemStringParam(0, ZEM_LOG_FILE, second.c_str()), 2);
    // The call that switches logs is still written to the old file, so logging comes before the
    // switch. The new file is empty for that reason.
    EXPECT_EQ(ReadWholeFile(path),
              "*** zemStringParam(0,52,my own line)\r\nmy own line\r\n*** zemStringParam(0,20," +
                  second + ")\r\n");
    EXPECT_EQ(ReadWholeFile(second), "");
}

TEST_F(Parameters, LogFileThatCannotBeCreated) {
    OpenLog(0);
    EXPECT_EQ(zemStringParam(0, ZEM_LOG_FILE, Path("missing/dir/x.log").c_str()), -1);
    // The channel is left without a log and does not go back to the earlier one, so the log text
    // below is dropped with result 0.
    EXPECT_EQ(Record(0).log.handle, 0);
    EXPECT_EQ(zemStringParam(0, ZEM_LOG_TEXT, "lost"), 0);
}

TEST_F(Parameters, SecretsAreMaskedInTheLogAndLeaveNothingBehind) {
    struct Row {
        int32_t code;
        char *field;
        size_t size;
        int32_t bound;
    };
    const Row rows[] = {
        {ZEM_SMTP_PASSWORD, Record(0).options.smtpPassword, sizeof Record(0).options.smtpPassword, kUserChars},
        {ZEM_OAUTH_TOKEN, Record(0).options.oauthToken, sizeof Record(0).options.oauthToken, kOauthTokenChars},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.code);
        // Each row opens a log of its own. The call that opens it goes to the log before, so the
        // new file holds nothing but this row's calls.
        const std::string log = OpenLog(0, row.code == ZEM_OAUTH_TOKEN ? "token.log" : "password.log");
        EXPECT_EQ(zemStringParam(0, row.code, "s3cret!"), 7);
        EXPECT_EQ(zemStringParam(0, row.code, "a much longer secret"), 20);
        EXPECT_STREQ(row.field, "a much longer secret");
        const std::string line = "*** zemStringParam(0," + std::to_string(row.code) + ",********)\r\n";
        // The mask has the same eight characters for a secret of 7 and one of 20, so the log does
        // not give the length away and the two lines are equal.
        EXPECT_EQ(ReadWholeFile(log), line + line);
        EXPECT_EQ(zemStringParam(0, row.code, "xy"), 2);
        // The old secret leaves nothing behind the new one.
        EXPECT_EQ(std::memchr(row.field, 'm', row.size), nullptr);
        const std::string longest(static_cast<size_t>(row.bound) + 10, 'k');
        // Ten characters too many are cut at the field's bound, and the result is the length kept.
        EXPECT_EQ(zemStringParam(0, row.code, longest.c_str()), row.bound);
    }
}

TEST_F(Parameters, HeldLinesWrittenToAFile) {
    // There is no held block yet, which is reported as a null pointer.
    EXPECT_EQ(zemStringParam(0, ZEM_SAVE_LINES, Path("held.txt").c_str()), ZEM_NULL_POINTER);
    char *held = AllocateMemory(0, kSlotHeldLines, 16);
    ASSERT_NE(held, nullptr);
    std::strcpy(held, "Subject: x\r\n\r\n");
    // The text has 14 characters in a block of 16, so the write stops at the terminator and not at
    // the block's size.
    EXPECT_EQ(zemStringParam(0, ZEM_SAVE_LINES, Path("held.txt").c_str()), 14);
    EXPECT_EQ(ReadWholeFile(Path("held.txt")), "Subject: x\r\n\r\n");
    EXPECT_EQ(zemStringParam(0, ZEM_SAVE_LINES, Path("no/such/dir").c_str()),
              ZEM_CANNOT_CREATE_FILE);
    // A text that fills its block is written up to the block's end, never beyond.
    std::memset(held, 'y', 16);
    EXPECT_EQ(zemStringParam(0, ZEM_SAVE_LINES, Path("full.txt").c_str()), 16);
    EXPECT_EQ(ReadWholeFile(Path("full.txt")), std::string(16, 'y'));
}

}  // namespace
}  // namespace zem::test
