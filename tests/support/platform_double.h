// A double of the platform seam and its streams for unit tests: every call
// goes to the real platform unless its hook is set, so a test can make any
// call fail with any code. It counts the searches and the streams (input
// files included) it sees opened and closed, and the input reads.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/scoped_platform.h"
#include "platform/streams.h"

namespace mm::testing {

// One object implements both platform interfaces and hands itself to `installed_` as each of them.
// A hookable call picks between its hook and `real()` or `streams()`, which lead to the native
// objects and not back here. A set hook replaces the native call, except for the two closes that
// go through `counted()`, where both run. Opens count only when they report no error, closes count
// on each call, so a test can compare the pairs after a run. Hooks and counters are plain members
// without a lock, so one thread at a time uses them.
class PlatformDouble : public platform::Platform, public platform::Streams {
public:
    using FindRecord = platform::FindRecord;
    using Search = platform::Search;
    using FileId = platform::FileId;
    using SystemText = platform::SystemText;
    using SystemUnit = platform::SystemUnit;
    using Input = platform::Input;
    using InputStatus = platform::InputStatus;

    // Installs itself for its lifetime.
    PlatformDouble() : installed_(*this, *this) {}

    // The hooks see every place by its full path.
    std::function<SystemCode(std::string_view, std::uint32_t&)> onFileAttributes;
    std::function<SystemCode(std::string_view, std::uint32_t&)> onEntryAttributes;
    std::function<SystemCode(std::string_view, std::uint32_t&)> onExactAttributes;
    std::function<SystemCode(std::span<SystemUnit>, std::uint32_t&)> onCurrentDirectory;
    std::function<SystemCode(SystemCode, SystemText&)> onSystemMessageText;
    // A hook here makes up its own search values, and the other search calls still go to the
    // native platform unless hooked. Set the hooks for each later call the code under test makes
    // with that value, `onCloseSearch` included.
    std::function<SystemCode(std::string_view, Search&)> onOpenSearch;
    std::function<SystemCode(Search, FindRecord&)> onFindNext;
    std::function<SystemCode(Search, FindRecord&)> onDescribeEntry;
    // Called from a `noexcept` method, so a hook that throws ends the process.
    std::function<void(Search)> onCloseSearch;
    std::function<SystemCode(Search, FileId&)> onListedIdentity;
    // Directories have no close hook: what this one gives out reaches the native `closeDirectory`
    // when it is closed.
    std::function<SystemCode(std::string_view, platform::Directory&)> onOpenDirectory;
    // The stream given must be one the native close accepts, since `close` passes it on even with
    // `onCloseStream` set.
    std::function<ErrorNumber(std::string_view, std::FILE*&, std::optional<FileId>&)> onOpenOutput;
    std::function<ErrorNumber(std::string_view, Input&, InputStatus&)> onOpenInput;
    std::function<ErrorNumber(Input, std::span<std::uint8_t>, std::size_t&)> onReadInput;
    std::function<ErrorNumber(Input)> onCloseInput;
    // `captureStandardError` uses this same slot, so whichever of the two is set last replaces the
    // other.
    std::function<ErrorNumber(std::FILE*, std::string_view)> onWrite;
    std::function<ErrorNumber(std::FILE*)> onFlush;
    std::function<ErrorNumber(std::FILE*)> onCloseStream;

    // Counts `openDirectory` alone; a directory obtained through `listedDirectory` is not added.
    int directoriesOpened = 0;
    int directoriesClosed = 0;
    int searchesOpened = 0;
    int searchesClosed = 0;
    // Shared by `openInput` and `openOutput`, as `streamsClosed` is by their closes: one input and
    // one output, both opened and closed, give 2 and 2.
    int streamsOpened = 0;
    int streamsClosed = 0;
    int reads = 0;
    // The buffer size of each read, not the bytes delivered: a read into 4096 bytes that yields 10
    // adds 4096.
    std::vector<std::size_t> readRequests;

    SystemCode fileAttributes(std::string_view path, std::uint32_t& attributes) override {
        return onFileAttributes ? onFileAttributes(path, attributes)
                                : real().fileAttributes(path, attributes);
    }
    SystemCode entryAttributes(const platform::Place& place, std::uint32_t& attributes) override {
        return onEntryAttributes ? onEntryAttributes(place.path, attributes)
                                 : real().entryAttributes(place, attributes);
    }
    SystemCode exactAttributes(const platform::Place& place, std::uint32_t& attributes) override {
        return onExactAttributes ? onExactAttributes(place.path, attributes)
                                 : real().exactAttributes(place, attributes);
    }
    SystemCode entrySize(const platform::Place& place, std::uint64_t& size) override {
        return real().entrySize(place, size);
    }
    // Codes are judged by the native platform even when a hook made them up, so a hook has to
    // return codes of the system the test runs on, such as those in system_codes.h.
    bool meansNothingThere(SystemCode error) const override { return real().meansNothingThere(error); }
    ErrorKind kindOf(SystemCode error) const override { return real().kindOf(error); }
    SystemCode currentDirectory(std::span<SystemUnit> buffer, std::uint32_t& length) override {
        return onCurrentDirectory ? onCurrentDirectory(buffer, length)
                                  : real().currentDirectory(buffer, length);
    }
    SystemCode systemMessageText(SystemCode code, SystemText& text) override {
        return onSystemMessageText ? onSystemMessageText(code, text) : real().systemMessageText(code, text);
    }
    SystemCode openSearch(const platform::Place& directory, Search& search) override {
        const SystemCode error =
            onOpenSearch ? onOpenSearch(directory.path, search) : real().openSearch(directory, search);
        if (!error) ++searchesOpened;
        return error;
    }
    SystemCode findNext(Search search, FindRecord& record) override {
        return onFindNext ? onFindNext(search, record) : real().findNext(search, record);
    }
    SystemCode describeEntry(Search search, FindRecord& record) override {
        return onDescribeEntry ? onDescribeEntry(search, record) : real().describeEntry(search, record);
    }
    // A search the hooks made is no real one: its places are their paths.
    platform::Directory listedDirectory(Search search) noexcept override {
        // The choice depends on whether the hook is set at this moment, not on how this search was
        // opened.
        return onOpenSearch ? platform::noDirectory : real().listedDirectory(search);
    }
    void closeSearch(Search search) noexcept override {
        // Counted before the hook runs, so a hook that looks at the counter finds its own close
        // included.
        ++searchesClosed;
        if (onCloseSearch) {
            onCloseSearch(search);
        } else {
            real().closeSearch(search);
        }
    }
    SystemCode openDirectory(std::string_view path, platform::Directory& directory) override {
        const SystemCode error =
            onOpenDirectory ? onOpenDirectory(path, directory) : real().openDirectory(path, directory);
        if (!error) ++directoriesOpened;
        return error;
    }
    void closeDirectory(platform::Directory directory) noexcept override {
        ++directoriesClosed;
        real().closeDirectory(directory);
    }
    SystemCode listedIdentity(Search search, FileId& id) override {
        return onListedIdentity ? onListedIdentity(search, id) : real().listedIdentity(search, id);
    }
    ErrorNumber openInput(const platform::Place& file, Input& input, InputStatus& status) override {
        const ErrorNumber error =
            onOpenInput ? onOpenInput(file.path, input, status) : real().openInput(file, input, status);
        if (!error) ++streamsOpened;
        return error;
    }
    ErrorNumber readInput(Input input, std::span<std::uint8_t> buffer, std::size_t& count) override {
        // Counted before the read, so failed reads count too and a hook can choose by number:
        // during the first read `reads` is already 1.
        ++reads;
        readRequests.push_back(buffer.size());
        return onReadInput ? onReadInput(input, buffer, count) : real().readInput(input, buffer, count);
    }
    bool isBeingWritten(Input input) noexcept override { return real().isBeingWritten(input); }
    ErrorNumber closeInput(Input input) override {
        // The lambda captures nothing, which works because `real()` is static.
        return counted(onCloseInput, input, [](Input i) { return real().closeInput(i); });
    }
    ErrorNumber openOutput(const platform::Place& file, std::FILE*& stream,
                           std::optional<FileId>& id) override {
        const ErrorNumber error =
            onOpenOutput ? onOpenOutput(file.path, stream, id) : real().openOutput(file, stream, id);
        if (!error) ++streamsOpened;
        return error;
    }
    SystemCode commandLine(int argc, char** argv, std::vector<SystemText>& arguments) override {
        return real().commandLine(argc, argv, arguments);
    }
    void prepareProcess() override { real().prepareProcess(); }

    void lendBuffer(std::FILE* stream, std::span<char> buffer) override {
        streams().lendBuffer(stream, buffer);
    }
    ErrorNumber write(std::FILE* stream, std::string_view bytes) override {
        return onWrite ? onWrite(stream, bytes) : streams().write(stream, bytes);
    }
    ErrorNumber flush(std::FILE* stream) override {
        return onFlush ? onFlush(stream) : streams().flush(stream);
    }
    ErrorNumber close(std::FILE* stream) override {
        return counted(onCloseStream, stream, [](std::FILE* f) { return streams().close(f); });
    }
    void lock(std::FILE* stream) override { streams().lock(stream); }
    void unlock(std::FILE* stream) noexcept override { streams().unlock(stream); }
    std::FILE* standardError() override { return streams().standardError(); }
    std::FILE* standardOutput() override { return streams().standardOutput(); }

    // What is written to standard error goes to `sink` in place of the
    // stream, one piece a write; every other stream is written as it is.
    void captureStandardError(std::function<void(std::string_view)> sink) {
        // The native stream is looked up once, here, and kept for the comparison on each write.
        onWrite = [sink = std::move(sink), standardError = streams().standardError()](
                      std::FILE* stream, std::string_view bytes) {
            if (stream != standardError) return streams().write(stream, bytes);
            // The view belongs to the caller of the write, so a sink that keeps the text has to
            // copy it.
            sink(bytes);
            return ErrorNumber{};
        };
    }

    static platform::Platform& real() { return platform::native(); }
    static platform::Streams& streams() { return platform::nativeStreams(); }

private:
    // A close, counted; the hook decides the answer, but the real close is
    // made either way, as a failed close releases the handle too.
    template <class Handle, class Close>
    ErrorNumber counted(const std::function<ErrorNumber(Handle)>& hook, Handle handle, Close close) {
        ++streamsClosed;
        if (!hook) return close(handle);
        const ErrorNumber result = hook(handle);
        // This result is dropped: if the hook returns ENOSPC and the native close succeeds, the
        // caller gets ENOSPC, and if the hook reports success a native failure stays unseen.
        close(handle);
        return result;
    }

    // Declared last so that it is built after the hooks and counters and destroyed before them;
    // moved higher, it would outlive the hooks that calls through the double rely on.
    platform::ScopedPlatform installed_;
};

}  // namespace mm::testing
