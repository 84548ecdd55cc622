// What a path names, as the attribute query sees it (links followed).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mm {

class PathStatus {
public:
    // Something is there: the query succeeded.
    bool exists() const noexcept { return found_; }
    // Something is there and it is a directory (or a link to one).
    bool isDirectory() const noexcept;
    // The query's failure, as FileException naming the path. Only when !exists().
    [[noreturn]] void raise() const;

private:
    friend PathStatus queryPath(std::string_view path);
    std::string path_;
    bool found_ = false;
    std::uint32_t attributes_ = 0;
    std::uint32_t error_ = 0;
};

PathStatus queryPath(std::string_view path);

}  // namespace mm
