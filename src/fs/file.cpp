// File streams: opening, copies that share one stream, line writing and
// checked closing.
#include "fs/file.h"

#include <cerrno>
#include <new>
#include <utility>
#include <vector>

#include "fs/chunk_reader.h"
#include "fs/errno_failure.h"
#include "fs/pinned_directory.h"
#include "fs/stream_record.h"
#include "text/escape.h"

namespace mm {
namespace {

// Holds the C runtime's lock of a stream for the length of one line.
class StreamLock {
public:
    StreamLock(platform::Streams& streams, std::FILE* stream) : streams_(streams), stream_(stream) {
        streams_.lock(stream_);
    }
    ~StreamLock() { streams_.unlock(stream_); }
    StreamLock(const StreamLock&) = delete;
    StreamLock& operator=(const StreamLock&) = delete;

private:
    platform::Streams& streams_;
    std::FILE* stream_;
};

std::shared_ptr<StreamRecord> newRecord() {
    try {
        return std::make_shared<StreamRecord>();
    } catch (const std::bad_alloc&) {
        throw Exception("Out of memory");
    }
}

// The record of an input file just opened, from `make`; without the memory
// for it the input is closed again.
template <class Make>
std::shared_ptr<StreamRecord> inputRecord(const Make& make, platform::Platform& system, platform::Input input,
                                          const platform::InputStatus& status, std::string_view name) {
    std::shared_ptr<StreamRecord> record;
    try {
        record = make();
        record->name.assign(name);
    } catch (...) {
        (void)system.closeInput(input);
        throw Exception("Out of memory");
    }
    record->system = &system;
    record->input = input;
    record->status = status;
    return record;
}

}  // namespace

std::shared_ptr<StreamRecord> SpareInputRecord::take() {
    // Nothing holds it, so it is closed: what an open sets is all that
    // differs from a fresh record, and the adoption sets it.
    for (const std::shared_ptr<StreamRecord>& spare : spares_) {
        if (spare.use_count() == 1) return spare;
    }
    std::shared_ptr<StreamRecord> record = newRecord();
    if (spares_.size() < kept) spares_.push_back(record);
    return record;
}

File::File(std::shared_ptr<StreamRecord> record) noexcept : record_(std::move(record)) {
    if (record_) ++record_->holders;
}

File::File(std::string_view name, std::string_view mode) : File(Opening{}, platform::Place(name), mode) {}

File::File(const PinnedDirectory& in, std::string_view name, std::string_view entry, std::string_view mode)
    : File(Opening{}, in.place(name, entry), mode) {}

File::File(Opening, const platform::Place& place, std::string_view mode) {
    const std::string_view name = place.path;
    platform::Platform& system = platform::current();
    if (mode == "rb") {
        platform::InputStatus status;
        platform::Input input = platform::noInput;
        if (const ErrorNumber error = system.openInput(place, input, status)) {
            throw openFailure(name, mode, error);
        }
        *this = File(inputRecord(newRecord, system, input, status, name));
        return;
    }
    if (mode != "w") throw openFailure(name, mode, ErrorNumber{EINVAL});
    std::shared_ptr<StreamRecord> record = newRecord();
    try {
        record->name.assign(name);
        // A manifest is written line by line: a large buffer, few writes.
        record->buffer = std::make_unique_for_overwrite<char[]>(platform::writeBufferSize);
    } catch (const std::bad_alloc&) {
        throw Exception("Out of memory");
    }
    platform::Streams& streams = platform::currentStreams();
    std::FILE* stream = nullptr;
    if (const ErrorNumber error = system.openOutput(place, stream)) {
        throw openFailure(name, mode, error);
    }
    streams.lendBuffer(stream, std::span(record->buffer.get(), platform::writeBufferSize));
    record->streams = &streams;
    record->handle = stream;
    // The stream takes the bytes as they are to be stored, CR LF made here:
    // the C runtime's text mode on Windows hands the system 2 KiB pieces.
    record->translateNewlines = true;
    *this = File(std::move(record));
}

File File::adoptInput(SpareInputRecord& spare, platform::Platform& system, platform::Input input,
                      const platform::InputStatus& status, std::string_view name) {
    return File(inputRecord([&spare] { return spare.take(); }, system, input, status, name));
}

ErrnoException openFailure(std::string_view name, std::string_view mode, ErrorNumber errorNumber) {
    return errnoFailure(
        "Cannot open file `" + escapeForMessage(name) + "' in mode `" + std::string(mode) + "'", errorNumber);
}

bool File::isOpen() const noexcept { return record_ && record_->isOpen(); }

const std::string& File::name() const noexcept {
    static const std::string detached;
    return record_ ? record_->name : detached;
}

File::File(const File& other) noexcept : File(other.record_) {}

File& File::operator=(const File& other) {
    if (this != &other) {
        File copy(other);
        *this = std::move(copy);
    }
    return *this;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        try {
            release();
        } catch (...) {
            // A release cannot report; close() is the call whose failure counts.
        }
        record_ = std::move(other.record_);
    }
    return *this;
}

File::~File() {
    try {
        release();
    } catch (...) {
        // Destructors never throw (not even a bad_alloc while the message is
        // built); close() is the call whose failure counts.
    }
}

void File::release() {
    if (!record_) return;
    if (record_->holders == 1 && record_->isOpen()) {
        close();
        return;
    }
    --record_->holders;
    record_.reset();
}

void File::close() {
    if (!record_) return;
    std::shared_ptr<StreamRecord> record = std::move(record_);
    --record->holders;
    if (!record->isOpen()) return;
    const ErrorNumber error =
        record->input != platform::noInput
            ? record->platform().closeInput(std::exchange(record->input, platform::noInput))
            : record->streamCalls().close(std::exchange(record->handle, nullptr));
    if (error) {
        throw errnoFailure("Could not close file `" + escapeForMessage(record->name) + "'", error);
    }
}

ChunkReader File::byChunk(std::size_t size) {
    if (size == 0) throw Exception("size must be larger than 0");
    std::vector<std::uint8_t> owned(size);
    const std::span<std::uint8_t> buffer(owned);
    return ChunkReader(*this, std::move(owned), buffer);
}

ChunkReader File::byChunk(std::span<std::uint8_t> buffer) {
    if (buffer.empty()) throw Exception("size must be larger than 0");
    return ChunkReader(*this, {}, buffer);
}

void File::writeLine(std::string_view text) {
    const FormatValue value(text);
    writeFormatted("%s", std::span(&value, 1));
}

void File::writeFormatted(std::string_view format, std::span<const FormatValue> values,
                          std::string_view ending) {
    if (!isOpen()) throw Exception("Attempting to write to closed File");
    LineText line;
    line.appendFormatted(format, values);
    line.append(ending);
    if (record_->translateNewlines) line.translateNewlines();
    writePieces({line.text()});
}

void File::writeBytes(std::initializer_list<std::string_view> pieces) {
    if (!isOpen()) throw Exception("Attempting to write to closed File");
    writePieces(pieces);
}

void File::writePieces(std::initializer_list<std::string_view> pieces) {
    // Keeps the stream's record for the line; nothing can drop this File's
    // own hold meanwhile, so the holder never closes the stream and needs
    // no copy of the name.
    const std::shared_ptr<StreamRecord> holder = record_;
    std::FILE* stream = record_->handle;
    if (stream == nullptr) throw errnoFailure("", ErrorNumber{EBADF});  // an input file
    platform::Streams& streams = record_->streamCalls();
    const StreamLock lock(streams, stream);
    for (const std::string_view piece : pieces) {
        if (const ErrorNumber error = streams.write(stream, piece)) {
            throw errnoFailure("", error);
        }
    }
    if (record_->flushEachLine) (void)streams.flush(stream);
}

void File::flush() {
    if (!isOpen()) throw Exception("Attempting to flush closed File");
    std::FILE* stream = record_->handle;
    if (stream == nullptr) return;  // an input file holds nothing to hand over
    if (const ErrorNumber error = record_->streamCalls().flush(stream)) {
        throw errnoFailure("Could not write to `" + record_->name + "'", error);
    }
}

}  // namespace mm
