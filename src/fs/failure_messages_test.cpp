/*
 * Checks the wording of failures built from C runtime error numbers and from system error codes.
 * The first group compares the table's texts and the parenthesised message directly. The system
 * message tests replace the platform's lookup with a lambda, so that trimming, empty texts and
 * failing lookups can be provoked at will. Both groups compare exact strings, so a change of
 * wording in the code has to be matched here.
 */
#include "fs/errno_failure.h"
#include "fs/file_failure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "listing_fake.h"
#include "platform_double.h"

namespace mm {
namespace {

TEST(ErrnoText, FixedTextsBySymbolicName) {
    struct Case {
        int number;
        const char* text;
    };
    // The last two numbers lie outside the table on either side and take the fallback text.
    const Case cases[] = {
        {0, "No error"},
        {ENOENT, "No such file or directory"},
        {EIO, "Input/output error"},
        {ENOMEM, "Not enough space"},
        {EACCES, "Permission denied"},
        {EBUSY, "Resource device"},
        {ENOSPC, "No space left on device"},
        {EDEADLK, "Resource deadlock avoided"},
        {ENAMETOOLONG, "Filename too long"},
        {EILSEQ, "Illegal byte sequence"},
        {-1, "Unknown error"},
        {100000, "Unknown error"},
    };
    for (const Case& c : cases) EXPECT_EQ(errnoText(ErrorNumber{c.number}), c.text) << c.number;
}

#ifdef _WIN32
// Literal numbers are used here, so the test holds only for the Windows runtime's numbering. 36
// and 42 sit beside gaps and must still find their rows, EDEADLK and EILSEQ.
TEST(ErrnoText, GapsOfTheWindowsNumbering) {
    for (int gap : {15, 26, 35, 37, 43}) EXPECT_EQ(errnoText(ErrorNumber{gap}), "Unknown error") << gap;
    EXPECT_EQ(errnoText(ErrorNumber{36}), "Resource deadlock avoided");
    EXPECT_EQ(errnoText(ErrorNumber{42}), "Illegal byte sequence");
}
#endif

TEST(ErrnoException, MessageEndsWithTheErrorText) {
    EXPECT_STREQ(errnoFailure("Could not close file `x'", ErrorNumber{ENOSPC}).what(),
                 "Could not close file `x' (No space left on device)");
    // The separator is added even to empty text, hence the leading space.
    EXPECT_STREQ(errnoFailure("", ErrorNumber{0}).what(), " (No error)");
    const ErrnoException failure = errnoFailure("read", ErrorNumber{EACCES});
    EXPECT_EQ(failure.errorNumber(), ErrorNumber{EACCES});
    EXPECT_STREQ(failure.what(), "read (Permission denied)");
}

TEST(ErrnoException, NumberWithoutARowIsUnknownErrorOnEverySystem) {
    // The C library has a text of its own for these; the table has none.
    for (const int number : {ETXTBSY, EOVERFLOW, ECONNRESET}) {
        EXPECT_EQ(errnoFailure("open", ErrorNumber{number}).message(), "open (Unknown error)") << number;
    }
    // The one number the table lacks that a refusal of the writer's own gives.
    EXPECT_EQ(errnoFailure("open", ErrorNumber{ELOOP}).message(), "open (Too many levels of symbolic links)");
}

TEST(Messages, NamesThatAreNotUtf8AreEscaped) {
    // Twelve characters cover the name alone: 3 for "/m/", 4 for each escaped byte and 1 for the
    // colon. The system's text after it varies by platform and is cut off.
    EXPECT_EQ(fileFailure("/m/\xff\x01", SystemCode{2}).message().substr(0, 12), "/m/\\xff\\x01:");
}

TEST(FileException, NameColonSystemMessage) {
    const FileException failure = fileFailure("C:\\mods\\x", SystemCode{2});
    EXPECT_EQ(failure.message(), "C:\\mods\\x: " + systemMessage(SystemCode{2}));
    EXPECT_EQ(failure.code(), SystemCode{2});
    EXPECT_FALSE(systemMessage(SystemCode{2}).empty());
}

TEST(SystemMessage, WhiteSpaceIsTrimmedAtBothEndsOnly) {
    testing::PlatformDouble os;
    os.onSystemMessageText = [](SystemCode, platform::SystemText& text) -> SystemCode {
        // UTF-16 text is trimmed of every White_Space character, bytes of ASCII ones only.
        text = testing::systemText(sizeof(platform::SystemUnit) == 2
                                       ? "\u3000 \tAccess %1\r\nis denied.\u00A0\r\n"
                                       : " \tAccess %1\r\nis denied.\v\r\n");
        return {};
    };
    // Trimming stops at the first other character from each end, so the inner CR LF stays, and
    // "%1" is passed through unexpanded.
    EXPECT_EQ(systemMessage(SystemCode{5}), "Access %1\r\nis denied.");
}

// The text trims to nothing, and fileFailure then leaves out the ": " as well.
TEST(SystemMessage, EmptyTextGivesTheNameAlone) {
    testing::PlatformDouble os;
    os.onSystemMessageText = [](SystemCode, platform::SystemText& text) -> SystemCode {
        text = testing::systemText(" \r\n");
        return {};
    };
    EXPECT_STREQ(fileFailure("getcwd", SystemCode{7}).what(), "getcwd");
}

// Looking up 12345 fails with 317, so 317 is looked up in turn and its trimmed text ends the
// message. The message text is fetched before the FileException is built, so a plain Exception
// leaves fileFailure instead.
TEST(SystemMessage, FailedLookupRaisesWithTheTextOfItsOwnCode) {
    testing::PlatformDouble os;
    os.onSystemMessageText = [](SystemCode code, platform::SystemText& text) -> SystemCode {
        if (code == SystemCode{317}) {
            text = testing::systemText("The message was not found.\r\n");
            return {};
        }
        return SystemCode{317};
    };
    try {
        const FileException failure = fileFailure("C:\\x", SystemCode{12345});
        ADD_FAILURE() << "raised no failure";
    } catch (const FileException&) {
        ADD_FAILURE() << "raised FileException";
    } catch (const Exception& failure) {
        EXPECT_STREQ(failure.what(),
                     "failed getting error string for WinAPI error code: The message was not found.");
    }
}

// With nestedLookups at 2, lookups run at depths 0, 1 and 2; the last one writes "error code 317"
// instead of asking again. Each level adds the prefix, so it appears three times.
TEST(SystemMessage, LookupsThatKeepFailingComeToAnEnd) {
    testing::PlatformDouble os;
    os.onSystemMessageText = [](SystemCode, platform::SystemText&) -> SystemCode { return SystemCode{317}; };
    try {
        (void)systemMessage(SystemCode{1});
        ADD_FAILURE() << "raised no failure";
    } catch (const Exception& failure) {
        // rfind with position 0 matches only at the start, so this tests the prefix and leaves the
        // rest open.
        EXPECT_EQ(std::string(failure.what()).rfind("failed getting error string for WinAPI error code: ", 0),
                  0u);
    }
}

}  // namespace
}  // namespace mm
