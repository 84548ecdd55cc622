/*
 * Builds the Files for standard error and standard output on first use, each over a static record,
 * and lets a PlatformLineEnds switch off the CR LF translation in both records for a scope.
 */
#include "fs/standard_streams.h"

#include <string>

#include "fs/file_records.h"

namespace mm {
namespace {

// The process holds the record for its whole life, so no release closes the stream.
File standardStream(OutputRecord& record, std::FILE* stream, std::string name, bool flushEachLine) {
    record.name = std::move(name);
    record.handle = stream;
    // Where the platform's streams already turn LF into CR LF, translating here as well would give
    // CR CR LF.
    record.translateNewlines = !platform::standardStreamsTranslate;
    record.flushEachLine = flushEachLine;
    record.hold();
    return FileRecords::holding(record);
}

OutputRecord& recordOf(File& file) { return static_cast<OutputRecord&>(*FileRecords::of(file)); }

}  // namespace

File& standardError() {
    // Declared before the File so that it is destroyed after it: the File still lets go of a live
    // record at exit.
    static OutputRecord record;
    static File file(standardStream(record, platform::nativeStreams().standardError(), std::string(), true));
    return file;
}

File& standardOutput() {
    static OutputRecord record;
    static File file(
        standardStream(record, platform::nativeStreams().standardOutput(), "standard output", false));
    return file;
}

PlatformLineEnds::PlatformLineEnds()
    : errorTranslated_(recordOf(standardError()).translateNewlines),
      outputTranslated_(recordOf(standardOutput()).translateNewlines) {
    // The initialisers have saved the flags by now. A nested scope therefore saves and restores
    // false, and the outermost one brings back the original values.
    recordOf(standardError()).translateNewlines = false;
    recordOf(standardOutput()).translateNewlines = false;
}

PlatformLineEnds::~PlatformLineEnds() {
    recordOf(standardError()).translateNewlines = errorTranslated_;
    recordOf(standardOutput()).translateNewlines = outputTranslated_;
}

}  // namespace mm
