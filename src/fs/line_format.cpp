/*
 * Builds one output line in a stack buffer and moves it to a heap string when it outgrows that.
 * Every piece goes through append(), including those appendFormatted() cuts from a format.
 * translateNewlines() belongs last and once: text appended later keeps its bare LFs, and a second
 * pass would put another CR before each LF.
 */
#include "fs/line_format.h"

#include <charconv>

#include "failure/failure.h"

namespace mm {

void LineText::append(std::string_view bytes) {
    if (spill_.empty() && used_ + bytes.size() <= sizeof stack_) {
        // Pieces between conversions are mostly empty or one byte: no copy call for those.
        if (bytes.size() == 1) {
            stack_[used_++] = bytes[0];
        } else if (!bytes.empty()) {
            bytes.copy(stack_ + used_, bytes.size());
            used_ += bytes.size();
        }
        return;
    }
    // Once spill_ holds text it is the whole line, and later pieces go there too, which keeps
    // their order. With 510 bytes used, a piece of 5 moves everything over.
    if (spill_.empty()) spill_.assign(stack_, used_);
    spill_.append(bytes);
}

void LineText::appendFormatted(std::string_view format, std::span<const FormatValue> values) {
    std::size_t next = 0;
    std::size_t literal = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        append(format.substr(literal, i - literal));
        if (i + 1 == format.size()) throw Exception("format ends inside a conversion");
        const char conversion = format[++i];
        literal = i + 1;
        if (conversion == '%') {
            append("%");
            continue;
        }
        if (next == values.size()) throw Exception("format has more conversions than values");
        const FormatValue& value = values[next++];
        if (conversion == 's' && value.isText()) {
            append(value.text());
        } else if (conversion == 'u' && !value.isText()) {
            // 20 digits hold the largest 64-bit value, 18446744073709551615, so the conversion
            // cannot run out of room.
            char digits[20];
            const auto end = std::to_chars(digits, digits + sizeof digits, value.number()).ptr;
            append(std::string_view(digits, static_cast<std::size_t>(end - digits)));
        } else {
            throw Exception("format conversion does not match its value");
        }
    }
    append(format.substr(literal));
}

void LineText::translateNewlines() {
    const std::string_view composed = text();
    std::size_t lf = composed.find('\n');
    if (lf == std::string_view::npos) return;
    // The usual line: one LF, at its end.
    if (lf + 1 == composed.size() && spill_.empty() && used_ < sizeof stack_) {
        // A line "ab" with its LF has used_ 3: CR goes to index 2, LF to index 3, and used_
        // becomes 4.
        stack_[used_ - 1] = '\r';
        stack_[used_++] = '\n';
        return;
    }
    std::string translated;
    std::size_t from = 0;
    for (; lf != std::string_view::npos; lf = composed.find('\n', from)) {
        translated.append(composed.substr(from, lf - from)).append("\r\n");
        from = lf + 1;
    }
    translated.append(composed.substr(from));
    // Replaced only now, since `composed` may be a view of spill_ itself.
    spill_ = std::move(translated);
}

}  // namespace mm
