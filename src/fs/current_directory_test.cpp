// Tests of the current-directory query, through a double of the platform.
#include "fs/current_directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "failure/failure.h"
#include "fs/file_failure.h"
#include "listing_fake.h"
#include "path/path.h"
#include "platform_double.h"

namespace mm {
namespace {

using platform::SystemText;
using platform::SystemUnit;

// A platform whose current directory is the given text, answering as the
// seam's contract says: the length written when the buffer holds the text
// and its terminator, the size needed otherwise.
class CurrentDirectoryQuery : public ::testing::Test {
protected:
    // The hook reads text_ through `this` when it is called, so the text has to be in the fixture
    // before the query runs. Each call replaces both text and hook, which lets one test go through
    // several directories.
    void answerWith(SystemText text) {
        text_ = std::move(text);
        double_.onCurrentDirectory = [this](std::span<SystemUnit> buffer,
                                            std::uint32_t& answer) -> SystemCode {
            // The buffer sizes offered, in order, tell how many queries were made and whether the
            // retry asked for exactly the size reported.
            sizesAsked_.push_back(static_cast<std::uint32_t>(buffer.size()));
            const auto length = static_cast<std::uint32_t>(text_.size());
            // Set first as the size needed, one unit above the length for the terminator, and
            // lowered to the length once the text has been written. A text of 4096 units answers
            // 4097 to a buffer of 4096 and writes nothing.
            answer = length + 1;
            if (buffer.size() <= length) return {};
            std::copy(text_.begin(), text_.end(), buffer.begin());
            buffer[length] = 0;
            answer = length;
            return {};
        };
    }

    testing::PlatformDouble double_;
    SystemText text_;
    std::vector<std::uint32_t> sizesAsked_;
};

// Expects the exception to carry the code the double returned, and the message to name the call
// ahead of the system's text. An exception of another type is not caught here and fails the test
// by itself.
void expectGetcwdFailure(SystemCode code) {
    try {
        currentDirectory();
        ADD_FAILURE() << "no failure raised";
    } catch (const FileException& failure) {
        EXPECT_EQ(failure.code(), code);
        EXPECT_EQ(failure.message(), "getcwd: " + systemMessage(code));
    }
}

TEST_F(CurrentDirectoryQuery, ShortTextNeedsOneQuery) {
    // Holds a two-byte and a four-byte UTF-8 sequence. Where the system's text is UTF-16 the
    // second takes two units, so unit count and byte count differ.
    answerWith(testing::systemText("C:\\w\xC3\xB6rk\\\xF0\x90\x90\x80"));
    EXPECT_EQ(currentDirectory(), "C:\\w\xC3\xB6rk\\\xF0\x90\x90\x80");
    EXPECT_EQ(sizesAsked_, std::vector<std::uint32_t>{4096});
}

TEST_F(CurrentDirectoryQuery, LongTextIsAskedForAgainWithTheSizeReported) {
    // 4095 is the longest text the first buffer holds with its terminator, 4096 the shortest that
    // it does not. For 4096 the first answer is 4097, and the second buffer must have that very
    // size.
    for (const std::size_t length : {std::size_t{4095}, std::size_t{4096}, std::size_t{9000}}) {
        SCOPED_TRACE(::testing::Message() << "length " << length);
        // The prefix takes three characters, so the whole text has the length of the round.
        const std::string expected = "C:\\" + std::string(length - 3, 'x');
        sizesAsked_.clear();
        answerWith(testing::systemText(expected));

        EXPECT_EQ(currentDirectory(), expected);
        if (length < 4096) {
            EXPECT_EQ(sizesAsked_, std::vector<std::uint32_t>{4096});
        } else {
            EXPECT_EQ(sizesAsked_,
                      (std::vector<std::uint32_t>{4096, static_cast<std::uint32_t>(length + 1)}));
        }
    }
}

#ifdef _WIN32
TEST_F(CurrentDirectoryQuery, IllFormedUtf16RaisesUtfException) {
    struct Case {
        std::u16string text;
        std::string_view message;
    };
    // A high surrogate at the end, one followed by an ordinary unit, and a lone low one. The last
    // text is longer than the stack buffer, so the conversion after the second query is tested as
    // well.
    const Case cases[] = {
        {u"C:\\x\xD800", "surrogate UTF-16 high value past end of string"},
        {u"C:\\\xD800x", "surrogate UTF-16 low value out of range"},
        {u"C:\\\xDC00", "unpaired surrogate UTF-16 value"},
        {u"C:\\" + std::u16string(5000, u'x') + u"\xDFFF", "unpaired surrogate UTF-16 value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.message);
        answerWith(c.text);
        try {
            currentDirectory();
            ADD_FAILURE() << "no failure raised";
        } catch (const UTFException& failure) {
            EXPECT_EQ(failure.message(), c.message);
        }
    }
}
#else
TEST_F(CurrentDirectoryQuery, BytesArePassedOnUnchanged) {
    // Neither marked byte begins a valid UTF-8 sequence here. The query hands such text on;
    // refusing it is left to code that needs UTF-8.
    answerWith("/w\xFF\xC3rk\\x");
    EXPECT_EQ(currentDirectory(), "/w\xFF\xC3rk\\x");
}
#endif

TEST_F(CurrentDirectoryQuery, FailedFirstQueryRaisesFileException) {
    // The answer is left untouched at the caller's 0. Were the code not looked at first, 0 would
    // pass for the length of an empty path.
    double_.onCurrentDirectory = [this](std::span<SystemUnit> buffer, std::uint32_t&) -> SystemCode {
        sizesAsked_.push_back(static_cast<std::uint32_t>(buffer.size()));
        return SystemCode{5};
    };
    expectGetcwdFailure(SystemCode{5});
    EXPECT_EQ(sizesAsked_.size(), 1u);
}

// The second answer fails, or tells of a directory grown since the first.
TEST_F(CurrentDirectoryQuery, SecondQueryThatFailsOrDoesNotFitRaisesFileException) {
    // 4096 is the smallest answer that leads to a second query, since an answer below the first
    // buffer's size is taken as a length.
    for (const std::uint32_t needed : {4096u, 5000u}) {
        for (const std::uint32_t second : {0u, needed, needed + 100}) {
            SCOPED_TRACE(::testing::Message() << "answers " << needed << ", " << second);
            sizesAsked_.clear();
            double_.onCurrentDirectory = [&](std::span<SystemUnit> buffer,
                                             std::uint32_t& answer) -> SystemCode {
                sizesAsked_.push_back(static_cast<std::uint32_t>(buffer.size()));
                // This call is already recorded, so a count of one means the first query.
                answer = sizesAsked_.size() == 1 ? needed : second;
                if (sizesAsked_.size() == 1) return {};
                // Filled to the end without a terminator: a failed answer leaves nothing that may
                // be read as a path.
                std::fill(buffer.begin(), buffer.end(), SystemUnit('x'));
                return SystemCode{8};
            };
            expectGetcwdFailure(SystemCode{8});
            EXPECT_EQ(sizesAsked_, (std::vector<std::uint32_t>{4096, needed}));
        }
    }
}

TEST(CurrentDirectory, IsTheProcesssDirectoryAndAnAbsoluteBase) {
    const std::u8string expected = std::filesystem::current_path().u8string();
    const std::string here = currentDirectory();
    EXPECT_EQ(here, std::string(expected.begin(), expected.end()));
    // The two checks below take the directory as their base, which makes sense for an absolute one
    // alone.
    ASSERT_TRUE(isAbsolutePath(here));
    EXPECT_EQ(makeAbsolute("mods", currentDirectory), appendPath(here, "mods"));
    EXPECT_EQ(makeRelative(joinPath({here, "a", "b"}), currentDirectory), joinPath({"a", "b"}));
}

#ifndef _WIN32
// Linux's getcwd answers for a directory deeper than the first buffer too.
TEST(CurrentDirectory, RealDirectoryLongerThanTheFirstBuffer) {
    const std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::path deep = std::filesystem::temp_directory_path() / "mm-deep-cwd";
    // A run that was broken off may have left the tree behind.
    std::filesystem::remove_all(deep);
    std::filesystem::create_directories(deep);
    std::filesystem::current_path(deep);
    while (std::filesystem::current_path().native().size() < 5000) {
        std::filesystem::create_directory(std::string(200, 'd'));
        // Entered one short relative step at a time, because the full path soon grows past what a
        // single system call accepts.
        std::filesystem::current_path(std::string(200, 'd'));
    }
    const std::string expected = std::filesystem::current_path().native();
    const std::string got = currentDirectory();
    // Left before the tree is removed and before the check, so that later tests do not start in a
    // deleted directory.
    std::filesystem::current_path(saved);
    std::filesystem::remove_all(deep);
    EXPECT_EQ(got, expected);
}
#endif

}  // namespace
}  // namespace mm
