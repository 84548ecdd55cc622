/*
 * Asks the platform for the attributes of a path or of a directory's entry and keeps the outcome
 * as a value, so a failed query throws only when the caller asks it to. The three query functions
 * differ in the platform call they hand to ask, which runs it and fills the status. entrySize goes
 * around that and folds a failure into an empty optional.
 */
#include "fs/path_query.h"

#include "fs/pinned_directory.h"
#include "fs/file_failure.h"
#include "platform/platform.h"

namespace mm {

bool PathStatus::isDirectory() const noexcept {
    // found_ is tested first, so whatever a failed query left in the attributes is not taken for a
    // directory.
    return found_ && (attributes_ & platform::attributeDirectory) != 0;
}

// Only the failure branch of ask stores the path, so raising from a status that exists would name
// no path.
void PathStatus::raise() const { throw fileFailure(path_, error_); }

template <class Query>
PathStatus PathStatus::ask(std::string_view path, const Query& query) {
    PathStatus status;
    platform::Platform& os = platform::current();
    status.error_ = query(os, status.attributes_);
    status.found_ = !status.error_;
    if (!status.found_) {
        status.path_ = path;
        status.nothing_ = os.meansNothingThere(status.error_);
    }
    return status;
}

PathStatus queryPath(std::string_view path) {
    return PathStatus::ask(path, [path](platform::Platform& os, std::uint32_t& attributes) {
        return os.fileAttributes(path, attributes);
    });
}

PathStatus queryEntry(const PinnedDirectory& in, std::string_view path, std::string_view name) {
    const platform::Place place = in.place(path, name);
    return PathStatus::ask(path, [&place](platform::Platform& os, std::uint32_t& attributes) {
        return os.entryAttributes(place, attributes);
    });
}

std::optional<std::uint64_t> entrySize(const PinnedDirectory& in, std::string_view path,
                                       std::string_view name) {
    std::uint64_t size = 0;
    if (platform::current().entrySize(in.place(path, name), size)) return std::nullopt;
    return size;
}

PathStatus queryExactly(const PinnedDirectory& in, std::string_view path, std::string_view name) {
    const platform::Place place = in.place(path, name);
    return PathStatus::ask(path, [&place](platform::Platform& os, std::uint32_t& attributes) {
        return os.exactAttributes(place, attributes);
    });
}

}  // namespace mm
