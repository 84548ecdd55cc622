#include "fs/pinned_directory.h"

#include "fs/system_message.h"
#include "platform/platform.h"

namespace mm {

PinnedDirectory::PinnedDirectory(std::string_view path) : system_(&platform::current()), directory_(0) {
    platform::ErrorCode error = 0;
    if (!system_->openDirectory(path, directory_, error)) throw fileFailure(path, error);
}

PinnedDirectory::~PinnedDirectory() { system_->closeDirectory(directory_); }

platform::Place PinnedDirectory::place(std::string_view path, std::string_view name) const noexcept {
    return platform::Place(path, directory_, name);
}

}  // namespace mm
