// The current-directory query over the platform seam: UTF-16 text converted
// strictly, or the byte string of a POSIX system as it stands.
#include "fs/current_directory.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>

#include "fs/failures.h"
#include "fs/platform.h"
#include "fs/utf.h"

namespace mm {
namespace {

// Big enough for every directory but the rare long one, so the common case
// needs no heap buffer.
constexpr std::uint32_t stackUnits = 4096;

std::string currentDirectoryWide(platform::Platform& system) {
    platform::ErrorCode error = 0;
    std::array<char16_t, stackUnits> buffer;
    const std::uint32_t answer = system.currentDirectoryWide(stackUnits, buffer.data(), error);
    if (answer == 0) {
        throw FileException("getcwd", error);
    }
    if (answer < stackUnits) {
        return utf16ToUtf8Strict(std::u16string_view(buffer.data(), answer));
    }

    // The answer is the size needed, terminator included. Asked once more only:
    // a directory that grew in between is a failure, not a reason to loop.
    const std::uint32_t size = answer;
    const auto large = std::make_unique_for_overwrite<char16_t[]>(size);
    const std::uint32_t second = system.currentDirectoryWide(size, large.get(), error);
    if (second == 0 || second >= size) {
        throw FileException("getcwd", error);
    }
    return utf16ToUtf8Strict(std::u16string_view(large.get(), second));
}

}  // namespace

std::string currentDirectory() {
    platform::Platform& system = platform::current();
    if (system.usesWideText()) {
        return currentDirectoryWide(system);
    }
    std::string directory;
    platform::ErrorCode error = 0;
    if (!system.currentDirectoryBytes(directory, error)) {
        throw FileException("getcwd", error);
    }
    return directory;
}

}  // namespace mm
