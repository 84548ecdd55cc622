// A directory opened once by its path. What is reached through it lies in
// the directory the system found for that path then, whatever the path's
// text reads ("lnk/.." is the link's parent there, not the folder the text
// names) or comes to lead to, so a mod's marker, its manifest and its walk
// are all in one directory.
#pragma once

#include <cstdint>
#include <string_view>

namespace mm::platform {
class Platform;
struct Place;
}  // namespace mm::platform

namespace mm {

class PinnedDirectory {
public:
    // Raises FileException naming `path` when it cannot be opened.
    explicit PinnedDirectory(std::string_view path);
    ~PinnedDirectory();
    PinnedDirectory(const PinnedDirectory&) = delete;
    PinnedDirectory& operator=(const PinnedDirectory&) = delete;

    // Its entry `name`, which messages name by `path`.
    platform::Place place(std::string_view path, std::string_view name) const noexcept;

private:
    platform::Platform* system_;
    std::intptr_t directory_;
};

}  // namespace mm
