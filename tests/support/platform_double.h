// A double of the platform seam for unit tests: every call goes to the real
// platform unless its hook is set, so a test can make any call fail with any
// code. It counts the searches and the streams (input files included) it
// sees opened and closed, and the input reads.
#pragma once

#include <cerrno>
#include <functional>
#include <span>
#include <vector>

#include "platform/platform.h"
#include "platform/scoped_platform.h"

namespace mm::testing {

class PlatformDouble : public platform::Platform {
public:
    using ErrorCode = platform::ErrorCode;
    using FindRecord = platform::FindRecord;
    using FindNext = platform::FindNext;
    using Search = platform::Search;
    using FileId = platform::FileId;
    using SystemText = platform::SystemText;
    using SystemUnit = platform::SystemUnit;
    using Input = platform::Input;
    using InputStatus = platform::InputStatus;
    using InputRead = platform::InputRead;

    // Installs itself for its lifetime.
    PlatformDouble() : installed_(*this) {}

    std::function<bool(std::string_view, std::uint32_t&, ErrorCode&)> onFileAttributes;
    std::function<bool(std::string_view, std::uint32_t&, ErrorCode&)> onEntryAttributes;
    std::function<std::string(int)> onErrorNumberText;
    std::function<std::uint32_t(std::span<SystemUnit>, ErrorCode&)> onCurrentDirectory;
    std::function<bool(ErrorCode, SystemText&, ErrorCode&)> onSystemMessageText;
    std::function<Search(std::string_view, FindRecord&, ErrorCode&)> onFindFirst;
    std::function<FindNext(Search, FindRecord&, ErrorCode&)> onFindNext;
    std::function<FindNext(Search, FindRecord&, ErrorCode&)> onCompleteRecord;
    std::function<void(Search)> onFindClose;
    std::function<std::optional<FileId>(std::string_view)> onFileIdentity;
    std::function<bool(std::string_view, platform::Directory&, ErrorCode&)> onOpenDirectory;
    std::function<std::FILE*(std::string_view, std::string_view)> onOpenStream;
    std::function<Input(std::string_view, InputStatus&)> onOpenInput;
    std::function<InputRead(Input, void*, std::size_t, std::uint64_t)> onReadInput;
    std::function<int(Input)> onCloseInput;
    std::function<bool(std::FILE*)> onStreamError;
    std::function<std::size_t(std::FILE*, const void*, std::size_t)> onWriteBlock;
    std::function<int(std::FILE*)> onCloseStream;

    int directoriesOpened = 0;
    int directoriesClosed = 0;
    int searchesOpened = 0;
    int searchesClosed = 0;
    int streamsOpened = 0;
    int streamsClosed = 0;
    int reads = 0;
    std::vector<std::size_t> readRequests;

    bool translatesText() const override { return real().translatesText(); }

    bool fileAttributes(std::string_view path, std::uint32_t& attributes, ErrorCode& error) override {
        return onFileAttributes ? onFileAttributes(path, attributes, error)
                                : real().fileAttributes(path, attributes, error);
    }
    bool entryAttributes(const platform::Place& place, std::uint32_t& attributes, ErrorCode& error) override {
        return onEntryAttributes ? onEntryAttributes(place.path, attributes, error)
                                 : real().entryAttributes(place, attributes, error);
    }
    bool meansNothingThere(ErrorCode error) const override { return real().meansNothingThere(error); }
    std::string errorNumberText(int errorNumber) override {
        return onErrorNumberText ? onErrorNumberText(errorNumber) : real().errorNumberText(errorNumber);
    }
    std::uint32_t currentDirectory(std::span<SystemUnit> buffer, ErrorCode& error) override {
        return onCurrentDirectory ? onCurrentDirectory(buffer, error)
                                  : real().currentDirectory(buffer, error);
    }
    bool systemMessageText(ErrorCode code, SystemText& text, ErrorCode& error) override {
        return onSystemMessageText ? onSystemMessageText(code, text, error)
                                   : real().systemMessageText(code, text, error);
    }
    // The hooks see every place by its full path.
    Search findFirst(const platform::Place& directory, FindRecord& record, ErrorCode& error) override {
        Search search = onFindFirst ? onFindFirst(directory.path, record, error)
                                    : real().findFirst(directory, record, error);
        if (search != nullptr) ++searchesOpened;
        return search;
    }
    FindNext findNext(Search search, FindRecord& record, ErrorCode& error) override {
        return onFindNext ? onFindNext(search, record, error) : real().findNext(search, record, error);
    }
    FindNext completeRecord(Search search, FindRecord& record, ErrorCode& error) override {
        return onCompleteRecord ? onCompleteRecord(search, record, error)
                                : real().completeRecord(search, record, error);
    }
    void findClose(Search search) noexcept override {
        ++searchesClosed;
        if (onFindClose) {
            onFindClose(search);
        } else {
            real().findClose(search);
        }
    }
    bool openDirectory(std::string_view path, platform::Directory& directory, ErrorCode& error) override {
        const bool opened = onOpenDirectory ? onOpenDirectory(path, directory, error)
                                            : real().openDirectory(path, directory, error);
        if (opened) ++directoriesOpened;
        return opened;
    }
    void closeDirectory(platform::Directory directory) noexcept override {
        ++directoriesClosed;
        real().closeDirectory(directory);
    }
    std::optional<FileId> fileIdentity(std::string_view path) override {
        return onFileIdentity ? onFileIdentity(path) : real().fileIdentity(path);
    }

    std::FILE* openStream(const platform::Place& file, std::string_view mode) override {
        std::FILE* stream = onOpenStream ? onOpenStream(file.path, mode) : real().openStream(file, mode);
        if (stream != nullptr) ++streamsOpened;
        return stream;
    }
    Input openInput(const platform::Place& file, InputStatus& status) override {
        const Input input = onOpenInput ? onOpenInput(file.path, status) : real().openInput(file, status);
        if (input != platform::noInput) ++streamsOpened;
        return input;
    }
    // The hook sees a listed entry's open as any other, by its full name.
    Input openListedInput(Search search, const FindRecord& record, std::string_view name,
                          InputStatus& status) override {
        const Input input =
            onOpenInput ? onOpenInput(name, status) : real().openListedInput(search, record, name, status);
        if (input != platform::noInput) ++streamsOpened;
        return input;
    }
    InputRead readInput(Input input, void* buffer, std::size_t size, std::uint64_t expected) override {
        ++reads;
        readRequests.push_back(size);
        return onReadInput ? onReadInput(input, buffer, size, expected)
                           : real().readInput(input, buffer, size, expected);
    }
    int closeInput(Input input) override {
        return counted(onCloseInput, input, [](Input i) { return real().closeInput(i); });
    }
    void bufferStream(std::FILE* stream, std::span<char> buffer) override {
        real().bufferStream(stream, buffer);
    }
    bool streamError(std::FILE* stream) override {
        return onStreamError ? onStreamError(stream) : real().streamError(stream);
    }
    std::size_t writeBlock(std::FILE* stream, const void* bytes, std::size_t size) override {
        return onWriteBlock ? onWriteBlock(stream, bytes, size) : real().writeBlock(stream, bytes, size);
    }
    void writeChar(std::FILE* stream, char c) override { real().writeChar(stream, c); }
    void flushStream(std::FILE* stream) override { real().flushStream(stream); }
    int closeStream(std::FILE* stream) override {
        return counted(onCloseStream, stream, [](std::FILE* f) { return real().closeStream(f); });
    }
    void lockStream(std::FILE* stream) override { real().lockStream(stream); }
    void unlockStream(std::FILE* stream) noexcept override { real().unlockStream(stream); }
    std::FILE* standardErrorStream() override { return real().standardErrorStream(); }
    std::FILE* standardOutputStream() override { return real().standardOutputStream(); }
    std::vector<std::string> commandLine(int argc, char** argv) override {
        return real().commandLine(argc, argv);
    }
    void prepareProcess() override { real().prepareProcess(); }

    static platform::Platform& real() { return platform::native(); }

private:
    // A close, counted; the hook decides the answer, but the real close is
    // made either way, as a failed close releases the handle too.
    template <class Handle, class Close>
    int counted(const std::function<int(Handle)>& hook, Handle handle, Close close) {
        ++streamsClosed;
        if (!hook) return close(handle);
        const int result = hook(handle);
        const int saved = errno;
        close(handle);
        errno = saved;
        return result;
    }

    platform::ScopedPlatform installed_;
};

}  // namespace mm::testing
