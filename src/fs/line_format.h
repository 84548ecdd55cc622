// A line as it goes to a stream: composed from pieces and the conversions
// of a format, LF turned into CR LF where the stream layer translates.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace mm {

// One value of a format: a text for %s, a number for %u.
class FormatValue {
public:
    FormatValue(std::string_view text) : text_(text), isText_(true) {}      // NOLINT: a value of a list
    FormatValue(const std::string& text) : text_(text), isText_(true) {}    // NOLINT
    FormatValue(const char* text) : text_(text), isText_(true) {}           // NOLINT
    FormatValue(std::uint64_t number) : number_(number), isText_(false) {}  // NOLINT
    FormatValue(std::uint32_t number) : number_(number), isText_(false) {}  // NOLINT

    bool isText() const noexcept { return isText_; }
    std::string_view text() const noexcept { return text_; }
    std::uint64_t number() const noexcept { return number_; }

private:
    std::string_view text_;
    std::uint64_t number_ = 0;
    bool isText_;
};

// Short lines stay on the stack.
class LineText {
public:
    void append(std::string_view bytes);
    // Conversions: %s (text), %u (unsigned number, decimal), %% (a percent
    // sign). Raises Exception when the values do not fit the format.
    void appendFormatted(std::string_view format, std::span<const FormatValue> values);
    // Every LF, the line's own end included, becomes CR LF.
    void translateNewlines();

    std::string_view text() const noexcept {
        return spill_.empty() ? std::string_view(stack_, used_) : std::string_view(spill_);
    }

private:
    char stack_[512];
    std::size_t used_ = 0;
    std::string spill_;
};

}  // namespace mm
