// File streams: opening, chunked reading, line writing and checked closing.
#include "fs/file.h"

#include <cerrno>
#include <memory>
#include <new>
#include <utility>

#include "fs/errno_text.h"
#include "fs/pinned_directory.h"
#include "platform/platform.h"
#include "text/escape.h"

namespace mm {

struct StreamRecord {
    platform::Platform* system = nullptr;  // the one in use when the stream opened, for all its calls
    std::string name;
    std::FILE* handle = nullptr;                // a stream to write; null once closed
    std::unique_ptr<char[]> buffer;             // the stream's, so it outlives the close
    platform::Input input = platform::noInput;  // or an input file
    platform::InputStatus status;
    bool translateNewlines = false;  // the stream layer writes LF as CR LF itself
    bool flushEachLine = false;      // standard error

    bool isOpen() const noexcept { return handle != nullptr || input != platform::noInput; }
};

namespace {

// The platform a stream was opened with serves all its calls; standard
// error, opened once for the whole process, asks for the one in use.
platform::Platform& systemOf(const StreamRecord& record) {
    return record.system != nullptr ? *record.system : platform::current();
}

// Holds the C runtime's lock of a stream for the length of one line.
class StreamLock {
public:
    StreamLock(platform::Platform& system, std::FILE* stream) : system_(system), stream_(stream) {
        system_.lockStream(stream_);
    }
    ~StreamLock() { system_.unlockStream(stream_); }
    StreamLock(const StreamLock&) = delete;
    StreamLock& operator=(const StreamLock&) = delete;

private:
    platform::Platform& system_;
    std::FILE* stream_;
};

// Files are read one after another: the record of the last input file, once
// nothing holds it any more, serves the next, its name's storage included,
// so a tree is read without an allocation per file.
std::shared_ptr<StreamRecord>& spareInputRecord() {
    static std::shared_ptr<StreamRecord> spare;  // files are read on one thread only
    return spare;
}

std::shared_ptr<StreamRecord> recycledInputRecord() {
    std::shared_ptr<StreamRecord>& spare = spareInputRecord();
    // Nothing holds it, so it is closed: what an open sets is all that
    // differs from a fresh record, and adoptInput sets it.
    if (spare && spare.use_count() == 1) return spare;
    spare = std::make_shared<StreamRecord>();
    return spare;
}

}  // namespace

File::File(std::string_view name, std::string_view mode) : File(Opening{}, platform::Place(name), mode) {}

File::File(const PinnedDirectory& in, std::string_view name, std::string_view entry, std::string_view mode)
    : File(Opening{}, in.place(name, entry), mode) {}

File::File(Opening, const platform::Place& place, std::string_view mode) {
    const std::string_view name = place.path;
    platform::Platform& system = platform::current();
    if (mode == "rb") {
        platform::InputStatus status;
        const platform::Input input = system.openInput(place, status);
        if (input == platform::noInput) throw openFailure(name, mode, errno);
        *this = adoptInput(system, input, status, name);
        return;
    }
    std::shared_ptr<StreamRecord> record;
    try {
        record = std::make_shared<StreamRecord>();
        record->name.assign(name);
        // A manifest is written line by line: a large buffer, few writes.
        record->buffer = std::make_unique_for_overwrite<char[]>(platform::writeBufferSize);
    } catch (const std::bad_alloc&) {
        throw Exception("Out of memory");
    }
    std::FILE* stream = system.openStream(place, mode);
    if (stream == nullptr) throw openFailure(name, mode, errno);
    system.bufferStream(stream, std::span(record->buffer.get(), platform::writeBufferSize));
    record->system = &system;
    record->handle = stream;
    // The stream takes the bytes as they are to be stored, CR LF made here:
    // the C runtime's text mode on Windows hands the system 2 KiB pieces.
    record->translateNewlines = mode.find('b') == std::string_view::npos;
    record_ = std::move(record);
}

File File::adoptInput(platform::Platform& system, std::intptr_t input, const platform::InputStatus& status,
                      std::string_view name) {
    File file;
    try {
        file.record_ = recycledInputRecord();
        file.record_->name.assign(name);
    } catch (const std::bad_alloc&) {
        file.record_.reset();
        system.closeInput(input);
        throw Exception("Out of memory");
    }
    file.record_->system = &system;
    file.record_->input = input;
    file.record_->status = status;
    return file;
}

ErrnoException openFailure(std::string_view name, std::string_view mode, int errorNumber) {
    return errnoFailure(
        "Cannot open file `" + escapeForMessage(name) + "' in mode `" + std::string(mode) + "'", errorNumber);
}

bool File::isOpen() const noexcept { return record_ && record_->isOpen(); }

const std::string& File::name() const noexcept {
    static const std::string detached;
    return record_ ? record_->name : detached;
}

const platform::InputStatus* File::inputStatus() const noexcept {
    return isOpen() && record_->input != platform::noInput ? &record_->status : nullptr;
}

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
    // The spare's hold is not a holder's.
    const long holders = record_.use_count() - (record_ == spareInputRecord() ? 1 : 0);
    if (holders == 1 && record_->isOpen()) {
        close();
        return;
    }
    record_.reset();
}

void File::close() {
    if (!record_) return;
    std::shared_ptr<StreamRecord> record = std::move(record_);
    if (!record->isOpen()) return;
    platform::Platform& system = systemOf(*record);
    const int result = record->input != platform::noInput
                           ? system.closeInput(std::exchange(record->input, platform::noInput))
                           : system.closeStream(std::exchange(record->handle, nullptr));
    if (result != 0) {
        const int error = errno;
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

namespace {

// A line as it goes to the stream: composed here, then LF turned into CR LF
// where the stream layer translates, then written in one block. Short lines
// stay on the stack.
class LineBuilder {
public:
    void append(std::string_view bytes) {
        if (spill_.empty() && used_ + bytes.size() <= sizeof stack_) {
            // Pieces between conversions are mostly empty or one byte: no copy call for those.
            if (bytes.size() == 1) {
                stack_[used_++] = bytes[0];
            } else if (!bytes.empty()) {
                bytes.copy(stack_ + used_, bytes.size());
                used_ += bytes.size();
            }
            return;
        }
        if (spill_.empty()) spill_.assign(stack_, used_);
        spill_.append(bytes);
    }
    void append(char c) { append(std::string_view(&c, 1)); }

    // Every LF, the line's own end included, becomes CR LF.
    void translateNewlines() {
        const std::string_view composed = text();
        std::size_t lf = composed.find('\n');
        if (lf == std::string_view::npos) return;
        // The usual line: one LF, at its end.
        if (lf + 1 == composed.size() && spill_.empty() && used_ < sizeof stack_) {
            stack_[used_ - 1] = '\r';
            stack_[used_++] = '\n';
            return;
        }
        std::string translated;
        std::size_t from = 0;
        for (; lf != std::string_view::npos; lf = composed.find('\n', from)) {
            translated.append(composed.substr(from, lf - from)).append("\r\n");
            from = lf + 1;
        }
        translated.append(composed.substr(from));
        spill_ = std::move(translated);
    }

    std::string_view text() const noexcept {
        return spill_.empty() ? std::string_view(stack_, used_) : std::string_view(spill_);
    }

private:
    char stack_[512];
    std::size_t used_ = 0;
    std::string spill_;
};

}  // namespace

void File::writeLine(std::string_view text) {
    const FormatValue value(text);
    writeFormatted("%s", std::span(&value, 1));
}

void File::writeFormatted(std::string_view format, std::span<const FormatValue> values) {
    writeFormatted(format, values, "\n");
}

void File::writeFormatted(std::string_view format, std::span<const FormatValue> values,
                          std::string_view ending) {
    if (!isOpen()) throw Exception("Attempting to write to closed File");
    LineBuilder line;
    std::size_t next = 0;
    std::size_t literal = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        line.append(format.substr(literal, i - literal));
        if (i + 1 == format.size()) throw Exception("format ends inside a conversion");
        const char conversion = format[++i];
        literal = i + 1;
        if (conversion == '%') {
            line.append('%');
            continue;
        }
        if (next == values.size()) throw Exception("format has more conversions than values");
        const FormatValue& value = values[next++];
        if (conversion == 's' && value.isText()) {
            line.append(value.text());
        } else if (conversion == 'u' && !value.isText()) {
            char digits[20];
            std::size_t start = sizeof digits;
            std::uint64_t n = value.number();
            do {
                digits[--start] = static_cast<char>('0' + n % 10);
                n /= 10;
            } while (n != 0);
            line.append(std::string_view(digits + start, sizeof digits - start));
        } else {
            throw Exception("format conversion does not match its value");
        }
    }
    line.append(format.substr(literal));
    line.append(ending);
    if (record_->translateNewlines) line.translateNewlines();

    // Keeps the stream's record for the line; nothing can drop this File's
    // own hold meanwhile, so the holder never closes the stream and needs
    // no copy of the name.
    const std::shared_ptr<StreamRecord> holder = record_;
    platform::Platform& system = systemOf(*record_);
    std::FILE* stream = record_->handle;
    if (stream == nullptr) throw errnoFailure("", EBADF);  // an input file
    const StreamLock lock(system, stream);
    const std::string_view bytes = line.text();
    if (system.writeBlock(stream, bytes.data(), bytes.size()) < bytes.size()) {
        const int error = errno;
        throw errnoFailure("", error);
    }
    if (record_->flushEachLine) system.flushStream(stream);
}

void File::flush() {
    if (!isOpen()) throw Exception("Attempting to flush closed File");
    std::FILE* stream = record_->handle;
    if (stream == nullptr) return;  // an input file holds nothing to hand over
    platform::Platform& system = systemOf(*record_);
    system.flushStream(stream);
    if (system.streamError(stream)) {
        const int error = errno;
        throw errnoFailure("Could not write to `" + record_->name + "'", error);
    }
}

// A moved vector keeps its storage, so `buffer` stays valid when it views `owned`.
ChunkReader::ChunkReader(const File& file, std::vector<std::uint8_t> owned, std::span<std::uint8_t> buffer)
    : file_(file), owned_(std::move(owned)), buffer_(buffer), request_(buffer.size()) {
    fill();
}

void ChunkReader::fill() {
    if (!file_.isOpen()) return;
    StreamRecord& record = *file_.record_;
    if (ended_) {
        chunk_ = 0;
        file_.release();
        return;
    }
    if (record.input == platform::noInput) throw errnoFailure("", EBADF);  // a stream to write
    std::uint64_t expected = platform::unknownSize;
    if (record.status.known) expected = record.status.size > delivered_ ? record.status.size - delivered_ : 0;
    const platform::InputRead got =
        systemOf(record).readInput(record.input, buffer_.data(), request_, expected);
    if (got.failed) throw errnoFailure("", errno);
    chunk_ = got.count;
    delivered_ += got.count;
    ended_ = got.end;
    // A file that grows after a short chunk is read no further than that chunk's length.
    request_ = got.count < request_ ? got.count : request_;
    if (chunk_ == 0) file_.release();
}

namespace {

std::shared_ptr<StreamRecord> standardStream(std::FILE* stream, std::string name, bool flushEachLine) {
    auto made = std::make_shared<StreamRecord>();
    made->name = std::move(name);
    made->handle = stream;
    made->translateNewlines = !platform::native().translatesText();
    made->flushEachLine = flushEachLine;
    return made;
}

}  // namespace

File& standardError() {
    // This holder outlives the File below, so the stream is never closed.
    static const std::shared_ptr<StreamRecord> record =
        standardStream(platform::native().standardErrorStream(), std::string(), true);
    static File file(record);
    return file;
}

PlatformLineEnds::PlatformLineEnds()
    : errorTranslated_(standardError().record_->translateNewlines),
      outputTranslated_(standardOutput().record_->translateNewlines) {
    standardError().record_->translateNewlines = false;
    standardOutput().record_->translateNewlines = false;
}

PlatformLineEnds::~PlatformLineEnds() {
    standardError().record_->translateNewlines = errorTranslated_;
    standardOutput().record_->translateNewlines = outputTranslated_;
}

File& standardOutput() {
    static const std::shared_ptr<StreamRecord> record =
        standardStream(platform::native().standardOutputStream(), "standard output", false);
    static File file(record);
    return file;
}

}  // namespace mm
