/*
 * Wraps the two standard streams in Files made on first use and shared from then on. How lines end
 * is kept in the stream's record, so a PlatformLineEnds changes it for every copy at once.
 */
#include "fs/standard_streams.h"

#include <memory>
#include <string>

#include "fs/stream_record.h"

namespace mm {
namespace {

std::shared_ptr<StreamRecord> standardStream(std::FILE* stream, std::string name, bool flushEachLine) {
    auto made = std::make_shared<StreamRecord>();
    made->name = std::move(name);
    made->handle = stream;
    // Where the stream layer already writes LF as CR LF, translating here as well would give CR CR
    // LF.
    made->translateNewlines = !platform::standardStreamsTranslate;
    made->flushEachLine = flushEachLine;
    made->holders = 1;  // the process's own, never given up: no release closes the stream
    return made;
}

}  // namespace

File& standardError() {
    static File file(standardStream(platform::nativeStreams().standardError(), std::string(), true));
    return file;
}

File& standardOutput() {
    static File file(standardStream(platform::nativeStreams().standardOutput(), "standard output", false));
    return file;
}

PlatformLineEnds::PlatformLineEnds()
    : errorTranslated_(standardError().record_->translateNewlines),
      outputTranslated_(standardOutput().record_->translateNewlines) {
    standardError().record_->translateNewlines = false;
    standardOutput().record_->translateNewlines = false;
}

// Puts back the values found at construction, so nested objects must end in reverse order.
PlatformLineEnds::~PlatformLineEnds() {
    standardError().record_->translateNewlines = errorTranslated_;
    standardOutput().record_->translateNewlines = outputTranslated_;
}

}  // namespace mm
