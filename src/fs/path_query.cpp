#include "fs/path_query.h"

#include "fs/system_message.h"
#include "platform/platform.h"

namespace mm {

bool PathStatus::isDirectory() const noexcept {
    return found_ && (attributes_ & platform::attributeDirectory) != 0;
}

void PathStatus::raise() const { throw fileFailure(path_, error_); }

PathStatus PathStatus::ask(std::string_view path, bool followLinks) {
    PathStatus status;
    platform::Platform& os = platform::current();
    status.found_ = followLinks ? os.fileAttributes(path, status.attributes_, status.error_)
                                : os.entryAttributes(path, status.attributes_, status.error_);
    if (!status.found_) {
        status.path_ = path;
        status.nothing_ = os.meansNothingThere(status.error_);
    }
    return status;
}

PathStatus queryPath(std::string_view path) { return PathStatus::ask(path, true); }

PathStatus queryEntry(std::string_view path) { return PathStatus::ask(path, false); }

}  // namespace mm
