/*
 * Implements the shared records behind Files: counted holds, block reads through a platform and
 * line writes through C streams. When the last hold goes, letGo closes what is still open and
 * calls giveBack, which deletes the record or leaves a kept input record for InputRecords::take to
 * hand out again. The base read and write refuse with EBADF, and the derived records override the
 * one they support.
 */
#include "fs/stream_record.h"

#include <cerrno>
#include <new>
#include <utility>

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

}  // namespace

ErrorNumber StreamRecord::read(std::span<std::uint8_t>, std::size_t& count) {
    count = 0;
    return ErrorNumber{EBADF};
}

ErrorNumber StreamRecord::write(std::initializer_list<std::string_view>) { return ErrorNumber{EBADF}; }

void StreamRecord::letGo() noexcept {
    if (--holders_ != 0) return;
    if (isOpen()) (void)close();
    giveBack();
}

ErrorNumber InputRecord::close() noexcept {
    // The member is reset before the call runs, so the record counts as closed even if closing
    // fails, and letGo does not close it a second time.
    return system->closeInput(std::exchange(input, platform::noInput));
}

ErrorNumber InputRecord::read(std::span<std::uint8_t> buffer, std::size_t& count) {
    if (!isOpen()) return StreamRecord::read(buffer, count);
    return system->readInput(input, buffer, count);
}

void InputRecord::giveBack() noexcept {
    // Kept for the next file, unless its walk is gone.
    if (keeper_ == nullptr) delete this;
}

InputRecords::~InputRecords() {
    for (InputRecord* record : records_) {
        if (record->holders() == 0) {
            delete record;
        } else {
            // Without a keeper, the last holder's letGo deletes the record instead of leaving it
            // to a list that is gone.
            record->keeper_ = nullptr;
        }
    }
}

// The record comes back with no hold on it, so the caller must hold it before the next take, which
// could otherwise return the same one.
InputRecord& InputRecords::take() {
    for (InputRecord* record : records_) {
        if (record->holders() == 0) return *record;
    }
    auto* record = new InputRecord;
    if (records_.size() < kept) {
        try {
            records_.push_back(record);
            // Set only once push_back has succeeded, so a record outside the list keeps a null
            // keeper and is deleted when let go.
            record->keeper_ = this;
        } catch (...) {
            // Not kept: it goes with its last holder.
        }
    }
    return *record;
}

ErrorNumber OutputRecord::close() noexcept { return streams().close(std::exchange(handle, nullptr)); }

ErrorNumber OutputRecord::write(std::initializer_list<std::string_view> pieces) {
    platform::Streams& calls = streams();
    const StreamLock lock(calls, handle);
    for (const std::string_view piece : pieces) {
        // If the second of three pieces fails, the first has already gone to the stream and the
        // third is not tried; the lock is released on this return too.
        if (const ErrorNumber error = calls.write(handle, piece)) return error;
    }
    if (flushEachLine) (void)calls.flush(handle);
    return {};
}

ErrorNumber OutputRecord::flush() { return streams().flush(handle); }

}  // namespace mm
