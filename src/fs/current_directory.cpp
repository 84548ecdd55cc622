// The current-directory query: a buffer on the stack first, one exact retry
// for a longer directory.
#include "fs/current_directory.h"

#include <array>
#include <cstdint>
#include <memory>

#include "fs/file_failure.h"
#include "fs/system_text.h"
#include "platform/platform.h"

namespace mm {
namespace {

// Big enough for every directory but the rare long one, so the common case
// needs no heap buffer.
constexpr std::uint32_t stackUnits = 4096;

using platform::SystemTextView;
using platform::SystemUnit;

}  // namespace

std::string currentDirectory() {
    platform::Platform& system = platform::current();
    std::array<SystemUnit, stackUnits> buffer;
    std::uint32_t answer = 0;
    if (const SystemCode error = system.currentDirectory(buffer, answer)) {
        throw callFailure("getcwd", error);
    }
    if (answer < stackUnits) return fromSystemText(SystemTextView(buffer.data(), answer));

    // The answer is the size needed, terminator included. Asked once more only:
    // a directory that grew in between is a failure, not a reason to loop.
    const std::uint32_t size = answer;
    const auto large = std::make_unique_for_overwrite<SystemUnit[]>(size);
    std::uint32_t second = 0;
    const SystemCode error = system.currentDirectory(std::span(large.get(), size), second);
    if (error || second >= size) throw callFailure("getcwd", error);
    return fromSystemText(SystemTextView(large.get(), second));
}

}  // namespace mm
