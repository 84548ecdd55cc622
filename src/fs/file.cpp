// File streams: opening, copies that share one stream, reading, line writing
// and checked closing.
#include "fs/file.h"

#include <cerrno>
#include <new>
#include <utility>

#include "fs/errno_failure.h"
#include "fs/pinned_directory.h"
#include "fs/stream_record.h"
#include "text/escape.h"

namespace mm {
namespace {

// Gives up a hold of a record at the end of a scope, on every way out.
class LetGoAtEnd {
public:
    explicit LetGoAtEnd(StreamRecord& record) noexcept : record_(record) {}
    ~LetGoAtEnd() { record_.letGo(); }
    LetGoAtEnd(const LetGoAtEnd&) = delete;
    LetGoAtEnd& operator=(const LetGoAtEnd&) = delete;

private:
    StreamRecord& record_;
};

// An input file opened with mode "rb".
StreamRecord& openInput(const platform::Place& place) {
    platform::Platform& system = platform::current();
    platform::InputStatus status;
    platform::Input input = platform::noInput;
    if (const ErrorNumber error = system.openInput(place, input, status)) {
        throw openFailure(place.path, "rb", error);
    }
    InputRecord* record = nullptr;
    try {
        record = new InputRecord;
        record->name.assign(place.path);
    } catch (...) {
        delete record;
        (void)system.closeInput(input);
        throw Exception("Out of memory");
    }
    record->system = &system;
    record->input = input;
    record->status = status;
    record->identity = status.id;
    return *record;
}

// A stream to write, opened with mode "w".
StreamRecord& openOutput(const platform::Place& place) {
    std::unique_ptr<OutputRecord> record;
    try {
        record = std::make_unique<OutputRecord>();
        record->name.assign(place.path);
        // A manifest is written line by line: a large buffer, few writes.
        record->buffer = std::make_unique_for_overwrite<char[]>(platform::writeBufferSize);
    } catch (const std::bad_alloc&) {
        throw Exception("Out of memory");
    }
    platform::Streams& streams = platform::currentStreams();
    std::FILE* stream = nullptr;
    if (const ErrorNumber error = platform::current().openOutput(place, stream, record->identity)) {
        throw openFailure(place.path, "w", error);
    }
    streams.lendBuffer(stream, std::span(record->buffer.get(), platform::writeBufferSize));
    record->openedWith = &streams;
    record->handle = stream;
    // The stream takes the bytes as they are to be stored, CR LF made here:
    // the C runtime's text mode on Windows hands the system 2 KiB pieces.
    record->translateNewlines = true;
    return *record.release();
}

StreamRecord& open(const platform::Place& place, std::string_view mode) {
    if (mode == "rb") return openInput(place);
    if (mode == "w") return openOutput(place);
    throw openFailure(place.path, mode, ErrorNumber{EINVAL});
}

}  // namespace

File::File(StreamRecord* record) noexcept : record_(record) {
    if (record_ != nullptr) record_->hold();
}

File::File(std::string_view name, std::string_view mode) : File(&open(platform::Place(name), mode)) {}

File::File(const PinnedDirectory& in, std::string_view name, std::string_view entry, std::string_view mode)
    : File(&open(in.place(name, entry), mode)) {}

File::File(const File& other) noexcept : File(other.record_) {}

File::File(File&& other) noexcept : record_(std::exchange(other.record_, nullptr)) {}

File& File::operator=(const File& other) noexcept {
    File copy(other);
    return *this = std::move(copy);
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        try {
            release();
        } catch (...) {
            // A release cannot report; close() is the call whose failure counts.
        }
        record_ = std::exchange(other.record_, nullptr);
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

ErrnoException openFailure(std::string_view name, std::string_view mode, ErrorNumber errorNumber) {
    ErrnoException failure = errnoFailure(
        "Cannot open file `" + escapeForMessage(name) + "' in mode `" + std::string(mode) + "'", errorNumber);
    failure.setPath(name);
    return failure;
}

ErrnoException File::streamFailure(ErrorNumber error) const {
    ErrnoException failure = errnoFailure("", error);
    failure.setPath(name());
    return failure;
}

bool File::isOpen() const noexcept { return record_ != nullptr && record_->isOpen(); }

const std::string& File::name() const noexcept {
    static const std::string detached;
    return record_ != nullptr ? record_->name : detached;
}

bool File::isBeingWritten() const noexcept { return record_ != nullptr && record_->isBeingWritten(); }

OpenedFile File::opened() const noexcept {
    OpenedFile facts;
    if (record_ == nullptr) return facts;
    if (record_->identity) facts.identity = FileIdentity{record_->identity->volume, record_->identity->index};
    const platform::InputStatus* status = record_->inputStatus();
    if (status != nullptr && status->known) {
        facts.described = true;
        facts.size = status->size;
        facts.changed = status->creationTime;
        facts.lastWritten = status->lastWriteTime;
    }
    return facts;
}

void File::release() {
    if (record_ == nullptr) return;
    if (record_->holders() == 1 && record_->isOpen()) {
        close();
        return;
    }
    std::exchange(record_, nullptr)->letGo();
}

void File::close() {
    if (record_ == nullptr) return;
    StreamRecord& record = *std::exchange(record_, nullptr);
    // This value's hold, given up however the close ends.
    const LetGoAtEnd mine(record);
    if (!record.isOpen()) return;
    if (const ErrorNumber error = record.close()) {
        ErrnoException failure =
            errnoFailure("Could not close file `" + escapeForMessage(record.name) + "'", error);
        failure.setPath(record.name);
        throw failure;
    }
}

std::size_t File::read(std::span<std::uint8_t> buffer) {
    std::size_t count = 0;
    // A record refuses the read itself once closed: one call a chunk.
    const ErrorNumber error = record_ != nullptr ? record_->read(buffer, count) : ErrorNumber{EBADF};
    if (error) throw streamFailure(error);
    return count;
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
    if (record_->translatesNewlines()) line.translateNewlines();
    writePieces({line.text()});
}

void File::writeBytes(std::initializer_list<std::string_view> pieces) {
    if (!isOpen()) throw Exception("Attempting to write to closed File");
    writePieces(pieces);
}

void File::writePieces(std::initializer_list<std::string_view> pieces) {
    // A holder of its own for the line, as every stream user is.
    StreamRecord& record = *record_;
    record.hold();
    const LetGoAtEnd line(record);
    if (const ErrorNumber error = record.write(pieces)) throw streamFailure(error);
}

void File::flush() {
    if (!isOpen()) throw Exception("Attempting to flush closed File");
    if (const ErrorNumber error = record_->flush()) {
        ErrnoException failure = errnoFailure("Could not write to `" + record_->name + "'", error);
        failure.setPath(record_->name);
        throw failure;
    }
}

}  // namespace mm
