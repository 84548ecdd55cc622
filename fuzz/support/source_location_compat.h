// std::source_location for clang releases whose libstdc++ <source_location>
// comes out empty (it needs __builtin_source_location, new in clang 15).
#pragma once

#if defined(__clang__) && !__has_builtin(__builtin_source_location)
#include <cstdint>

namespace std {

// Stands in for the standard type, with the same member names, so callers need no second spelling.
struct source_location {
    // The builtins are default arguments because those are evaluated where the call is written;
    // inside the body they would give this header's own position.
    static constexpr source_location current(const char* file = __builtin_FILE(),
                                             const char* function = __builtin_FUNCTION(),
                                             uint_least32_t line = __builtin_LINE(),
                                             uint_least32_t column = __builtin_COLUMN()) noexcept {
        source_location here;
        here.file_ = file;
        here.function_ = function;
        here.line_ = line;
        here.column_ = column;
        return here;
    }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr const char* function_name() const noexcept { return function_; }
    constexpr uint_least32_t line() const noexcept { return line_; }
    constexpr uint_least32_t column() const noexcept { return column_; }

private:
    // The initialisers let current() declare its object first and assign afterwards in a constexpr
    // function. The pointers refer to static texts, so copies stay valid.
    const char* file_ = "";
    const char* function_ = "";
    uint_least32_t line_ = 0;
    uint_least32_t column_ = 0;
};

}  // namespace std
#endif
