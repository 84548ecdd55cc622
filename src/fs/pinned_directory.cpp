/*
 * Holds an open directory for an object's lifetime, opening and closing it through the same
 * platform even if the current one changes in between.
 */
#include "fs/pinned_directory.h"

#include "fs/file_failure.h"
#include "platform/platform.h"

namespace mm {

PinnedDirectory::PinnedDirectory(std::string_view path)
    : system_(&platform::current()), directory_(platform::noDirectory) {
    // A throw here skips the destructor, so nothing is closed.
    if (const SystemCode error = system_->openDirectory(path, directory_)) throw fileFailure(path, error);
}

PinnedDirectory::~PinnedDirectory() { system_->closeDirectory(directory_); }

platform::Place PinnedDirectory::place(std::string_view path, std::string_view name) const noexcept {
    return platform::Place(path, directory_, name);
}

}  // namespace mm
