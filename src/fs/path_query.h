// What a path names, as the attribute query sees it (links followed), or as
// the entry itself is (a link not followed).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "failure/codes.h"

namespace mm {

class PinnedDirectory;

class PathStatus {
public:
    // Something is there: the query succeeded.
    bool exists() const noexcept { return found_; }
    // The query failed because nothing is there by that name, as the
    // platform's own codes say; any other failure is one to report.
    bool namesNothing() const noexcept { return !found_ && nothing_; }
    // Something is there and it is a directory (or a link to one).
    bool isDirectory() const noexcept;
    // The query's failure, as FileException naming the path. Only when !exists().
    [[noreturn]] void raise() const;

private:
    friend PathStatus queryPath(std::string_view path);
    friend PathStatus queryEntry(const PinnedDirectory& in, std::string_view path, std::string_view name);
    friend PathStatus queryExactly(const PinnedDirectory& in, std::string_view path, std::string_view name);
    template <class Query>
    static PathStatus ask(std::string_view path, const Query& query);
    std::string path_;
    bool found_ = false;
    bool nothing_ = false;
    std::uint32_t attributes_ = 0;
    SystemCode error_;
};

PathStatus queryPath(std::string_view path);
// The entry `name` of a pinned directory itself, which messages name by
// `path`: a link, even a broken one, is there.
PathStatus queryEntry(const PinnedDirectory& in, std::string_view path, std::string_view name);
// The size of the entry `name` of a pinned directory itself, which messages
// name by `path`; nothing when it cannot be had.
std::optional<std::uint64_t> entrySize(const PinnedDirectory& in, std::string_view path,
                                       std::string_view name);
// What lies at `name`, a path relative to a pinned directory, which messages
// name by `path` (links followed), only where each of its components is
// spelt exactly so, letter case included; namesNothing() for another spelling.
PathStatus queryExactly(const PinnedDirectory& in, std::string_view path, std::string_view name);

}  // namespace mm
