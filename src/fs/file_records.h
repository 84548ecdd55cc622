// The one door into a File's record, private to src/fs: the files that make
// records (the standard streams, the walk's inputs) hand them to Files here.
#pragma once

#include <string_view>

#include "fs/file.h"
#include "fs/stream_record.h"
#include "platform/platform.h"

namespace mm {

struct FileRecords {
    // A File that holds `record`.
    static File holding(StreamRecord& record) noexcept { return File(&record); }
    static StreamRecord* of(const File& file) noexcept { return file.record_; }
};

// Takes over an input file opened relative to a listed directory, in one of
// `records`; `name` names it in messages. Without memory for it, the input is
// closed again and Exception "Out of memory" raised.
File adoptInput(InputRecords& records, platform::Platform& system, platform::Input input,
                const platform::InputStatus& status, std::string_view name);

}  // namespace mm
