#include "fs/path_query.h"

#include "fs/system_message.h"
#include "platform/platform.h"

namespace mm {

bool PathStatus::isDirectory() const noexcept {
    return found_ && (attributes_ & platform::attributeDirectory) != 0;
}

void PathStatus::raise() const { throw fileFailure(path_, error_); }

PathStatus queryPath(std::string_view path) {
    PathStatus status;
    status.found_ = platform::current().fileAttributes(path, status.attributes_, status.error_);
    if (!status.found_) status.path_ = path;
    return status;
}

}  // namespace mm
