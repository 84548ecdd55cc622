// What every copy of a File shares: the open stream or input file, and the
// one count of the copies that hold it; the last to let go closes it and
// gives the record back. Private to src/fs: the streams, the standard
// streams and the walk, which keeps records for its inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "failure/codes.h"
#include "platform/platform.h"
#include "platform/streams.h"

namespace mm {

class StreamRecord {
public:
    StreamRecord() = default;
    StreamRecord(const StreamRecord&) = delete;
    StreamRecord& operator=(const StreamRecord&) = delete;

    std::string name;                          // the path as it was opened, for messages
    std::optional<platform::FileId> identity;  // the file's, where its open learnt it

    virtual bool isOpen() const noexcept = 0;
    // Closes the stream for every holder: closed whatever the answer.
    virtual ErrorNumber close() noexcept = 0;
    // One block read: what an input file gives; a stream to write refuses it.
    virtual ErrorNumber read(std::span<std::uint8_t> buffer, std::size_t& count);
    // One line's pieces under the stream's lock, no LF translated: what a
    // stream to write takes; an input file refuses it.
    virtual ErrorNumber write(std::initializer_list<std::string_view> pieces);
    // Hands what the stream holds to the system; an input file holds nothing.
    virtual ErrorNumber flush() { return {}; }
    // Whether a line's LF is to be written as CR LF before it goes to the stream.
    virtual bool translatesNewlines() const noexcept { return false; }
    // What the open of an input file learnt of it; none for a stream to write.
    virtual const platform::InputStatus* inputStatus() const noexcept { return nullptr; }
    // Whether an input's file is marked as being written.
    virtual bool isBeingWritten() const noexcept { return false; }

    std::uint32_t holders() const noexcept { return holders_; }
    void hold() noexcept { ++holders_; }
    // Gives up one hold; the last closes the stream, its failure unreported
    // (close it first to see that), and gives the record back.
    void letGo() noexcept;

protected:
    virtual ~StreamRecord() = default;

private:
    // What becomes of a record nothing holds any more.
    virtual void giveBack() noexcept { delete this; }

    std::uint32_t holders_ = 0;
};

class InputRecords;

// An input file, read as blocks through the platform it was opened with.
class InputRecord final : public StreamRecord {
public:
    platform::Platform* system = nullptr;
    platform::Input input = platform::noInput;
    platform::InputStatus status;

    bool isOpen() const noexcept override { return input != platform::noInput; }
    ErrorNumber close() noexcept override;
    ErrorNumber read(std::span<std::uint8_t> buffer, std::size_t& count) override;
    const platform::InputStatus* inputStatus() const noexcept override { return &status; }
    bool isBeingWritten() const noexcept override { return isOpen() && system->isBeingWritten(input); }

private:
    friend class InputRecords;
    void giveBack() noexcept override;

    InputRecords* keeper_ = nullptr;  // the walk's records it goes back to, or none
};

// A walk keeps the records of its input files and gives one that nothing
// holds to the next file, its name's storage included, so a tree is read
// without an allocation per file.
class InputRecords {
public:
    InputRecords() = default;
    InputRecords(const InputRecords&) = delete;
    InputRecords& operator=(const InputRecords&) = delete;
    // A record still held then is freed by its last holder.
    ~InputRecords();

    // A kept record that nothing holds, else a new one (kept while fewer than `kept` are).
    InputRecord& take();

private:
    // More than are ever held at once: one file is read at a time.
    static constexpr std::size_t kept = 4;
    std::vector<InputRecord*> records_;
};

// A C runtime stream to write, through the buffer it is lent.
class OutputRecord final : public StreamRecord {
public:
    // The calls it was opened with; none for a standard stream, opened once
    // for the whole process, which takes the ones in use at each call.
    platform::Streams* openedWith = nullptr;
    std::FILE* handle = nullptr;
    std::unique_ptr<char[]> buffer;  // the stream's, so it outlives the close
    bool translateNewlines = false;  // the stream layer writes LF as CR LF itself
    bool flushEachLine = false;      // standard error

    platform::Streams& streams() const noexcept {
        return openedWith != nullptr ? *openedWith : platform::currentStreams();
    }

    bool isOpen() const noexcept override { return handle != nullptr; }
    ErrorNumber close() noexcept override;
    ErrorNumber write(std::initializer_list<std::string_view> pieces) override;
    ErrorNumber flush() override;
    bool translatesNewlines() const noexcept override { return translateNewlines; }
};

}  // namespace mm
