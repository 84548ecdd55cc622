#include "fs/file_records.h"

namespace mm {

File adoptInput(InputRecords& records, platform::Platform& system, platform::Input input,
                const platform::InputStatus& status, std::string_view name) {
    try {
        InputRecord& record = records.take();
        File file = FileRecords::holding(record);
        record.name.assign(name);
        record.system = &system;
        record.input = input;
        record.status = status;
        record.identity = status.id;
        return file;
    } catch (...) {
        // Only memory can fail here; the record, if any, goes with its File.
        (void)system.closeInput(input);
        throw Exception("Out of memory");
    }
}

}  // namespace mm
