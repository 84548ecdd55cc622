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

#include "fs/failures.h"
#include "platform_double.h"

namespace mm {
namespace {

// A platform whose UTF-16 current directory is the given text, answering as
// the Win32 call does: the length written when the buffer holds the text and
// its terminator, the size needed otherwise.
class WideDirectory : public ::testing::Test {
protected:
    void answerWith(std::u16string text) {
        text_ = std::move(text);
        double_.wideText = true;
        double_.onCurrentDirectoryWide = [this](std::uint32_t size, char16_t* buffer,
                                                platform::ErrorCode&) -> std::uint32_t {
            sizesAsked_.push_back(size);
            const auto length = static_cast<std::uint32_t>(text_.size());
            if (size <= length) {
                return length + 1;
            }
            std::copy(text_.begin(), text_.end(), buffer);
            buffer[length] = u'\0';
            return length;
        };
    }

    testing::PlatformDouble double_;
    std::u16string text_;
    std::vector<std::uint32_t> sizesAsked_;
};

void expectGetcwdFailure(std::uint32_t code) {
    try {
        currentDirectory();
        ADD_FAILURE() << "no failure raised";
    } catch (const FileException& failure) {
        EXPECT_EQ(failure.code(), code);
        EXPECT_EQ(failure.message(), "getcwd: " + systemMessage(code));
    }
}

TEST_F(WideDirectory, ShortTextNeedsOneQuery) {
    answerWith(u"C:\\w\u00F6rk\\\U00010400");
    EXPECT_EQ(currentDirectory(), "C:\\w\xC3\xB6rk\\\xF0\x90\x90\x80");
    EXPECT_EQ(sizesAsked_, std::vector<std::uint32_t>{4096});
}

TEST_F(WideDirectory, LongTextIsAskedForAgainWithTheSizeReported) {
    for (const std::size_t length : {std::size_t{4095}, std::size_t{4096}, std::size_t{9000}}) {
        SCOPED_TRACE(::testing::Message() << "length " << length);
        std::u16string text = u"C:\\";
        std::string expected = "C:\\";
        while (text.size() < length) {
            if (text.size() + 2 <= length) {
                text += u"\u00E9\\";
                expected += "\xC3\xA9\\";
            } else {
                text += u'x';
                expected += 'x';
            }
        }
        sizesAsked_.clear();
        answerWith(text);

        EXPECT_EQ(currentDirectory(), expected);
        if (length < 4096) {
            EXPECT_EQ(sizesAsked_, std::vector<std::uint32_t>{4096});
        } else {
            EXPECT_EQ(sizesAsked_,
                      (std::vector<std::uint32_t>{4096, static_cast<std::uint32_t>(length + 1)}));
        }
    }
}

TEST_F(WideDirectory, IllFormedTextRaisesUtfException) {
    struct Case {
        std::u16string text;
        std::string_view message;
    };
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

TEST_F(WideDirectory, FailedFirstQueryRaisesFileException) {
    double_.wideText = true;
    double_.onCurrentDirectoryWide = [this](std::uint32_t size, char16_t*,
                                            platform::ErrorCode& error) -> std::uint32_t {
        sizesAsked_.push_back(size);
        error = 5;
        return 0;
    };
    expectGetcwdFailure(5);
    EXPECT_EQ(sizesAsked_.size(), 1u);
}

// The second answer fails, or tells of a directory grown since the first.
TEST_F(WideDirectory, SecondQueryThatFailsOrDoesNotFitRaisesFileException) {
    for (const std::uint32_t needed : {4096u, 5000u}) {
        for (const std::uint32_t second : {0u, needed, needed + 100}) {
            SCOPED_TRACE(::testing::Message() << "answers " << needed << ", " << second);
            sizesAsked_.clear();
            double_.wideText = true;
            double_.onCurrentDirectoryWide = [&](std::uint32_t size, char16_t* buffer,
                                                 platform::ErrorCode& error) -> std::uint32_t {
                sizesAsked_.push_back(size);
                if (sizesAsked_.size() == 1) {
                    return needed;
                }
                std::fill(buffer, buffer + size, u'x');
                error = 8;
                return second;
            };
            expectGetcwdFailure(8);
            EXPECT_EQ(sizesAsked_, (std::vector<std::uint32_t>{4096, needed}));
        }
    }
}

TEST(ByteDirectory, IsPassedOnUnchanged) {
    testing::PlatformDouble fake;
    fake.wideText = false;
    fake.onCurrentDirectoryBytes = [](std::string& directory, platform::ErrorCode&) {
        directory = "/w\xFF\xC3rk\\x";
        return true;
    };
    EXPECT_EQ(currentDirectory(), "/w\xFF\xC3rk\\x");
}

TEST(ByteDirectory, FailedQueryRaisesFileException) {
    testing::PlatformDouble fake;
    fake.wideText = false;
    fake.onCurrentDirectoryBytes = [](std::string&, platform::ErrorCode& error) {
        error = 13;
        return false;
    };
    expectGetcwdFailure(13);
}

TEST(CurrentDirectory, IsTheProcesssDirectory) {
    const std::u8string expected = std::filesystem::current_path().u8string();
    EXPECT_EQ(currentDirectory(), std::string(expected.begin(), expected.end()));
}

}  // namespace
}  // namespace mm
