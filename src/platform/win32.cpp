// The platform seam on Windows.
#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/platform.h"
#include "text/utf.h"

namespace mm::platform {
namespace {

SystemCode lastError() { return SystemCode{::GetLastError()}; }
ErrorNumber errnoNow() { return ErrorNumber{errno}; }

// A path as the system takes it: UTF-16, ended by a NUL unit.
std::wstring wide(std::string_view text) {
    const std::u16string units = utf8ToUtf16(text);
    return std::wstring(units.begin(), units.end());
}

// A folder as the places within it reach it: its full path in the form the
// system takes as it is ("\\?\C:\..." or "\\?\UNC\server\share\..."), with
// a '\' at its end. A name the search found, put after it, opens that very
// entry: the plain form would drop its trailing dots and blanks, and make
// "aux", "com1" or "nul.txt" the device of that name.
struct Folder {
    std::wstring verbatim;
};

constexpr std::wstring_view verbatimPrefix = L"\\\\?\\";

// The verbatim form of a full path the system resolved, or empty when it is
// none of a drive's, a share's or a device path's. The device form "\\.\"
// drops trailing dots and blanks as the plain one does; once resolved, it
// differs from the verbatim form in its prefix alone.
std::wstring verbatimOf(const std::wstring& full) {
    const auto letter = [](wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); };
    if (full.starts_with(verbatimPrefix)) return full;
    if (full.starts_with(L"\\\\.\\") && full.size() > 4) return std::wstring(verbatimPrefix) + full.substr(4);
    if (full.size() >= 3 && letter(full[0]) && full[1] == L':' && full[2] == L'\\')
        return std::wstring(verbatimPrefix) + full;
    if (full.size() > 2 && full.starts_with(L"\\\\") && full[2] != L'.' && full[2] != L'?')
        return std::wstring(verbatimPrefix) + L"UNC" + full.substr(1);
    return {};
}

// The folder a path names, as the system resolves the path (the current
// directory, "..", its own rewriting of the text); empty as verbatimOf.
std::wstring verbatimFolder(const std::wstring& path) {
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) return {};
        const bool fits = length < full.size();
        full.resize(length);  // the length written, or the size needed with the terminator
        if (fits) break;
    }
    std::wstring verbatim = verbatimOf(full);
    if (!verbatim.empty() && verbatim.back() != L'\\') verbatim.push_back(L'\\');
    return verbatim;
}

const Folder* folderOf(Directory directory) noexcept {
    return directory == noDirectory ? nullptr : reinterpret_cast<const Folder*>(directory);
}

// What the system opens for a place: the entry by its exact name in its
// folder's verbatim form, or the path where the place has no folder; "." is
// the folder itself.
std::wstring systemPath(const Place& place) {
    const Folder* folder = folderOf(place.in);
    if (folder == nullptr) return wide(place.path);
    if (place.name == ".") return folder->verbatim;
    return folder->verbatim + wide(place.name);
}

// A FILETIME past the signed range is carried as the maximum, which the walk
// refuses as it refuses every value past its own range.
std::int64_t fileTime(const FILETIME& t) {
    const std::uint64_t ticks = (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    return ticks > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(ticks);
}

struct HandleCloser {
    void operator()(HANDLE h) const noexcept { ::CloseHandle(h); }
};
using Handle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

Handle openForQuery(const std::wstring& path, DWORD flags) {
    HANDLE h = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, flags, nullptr);
    return Handle(h == INVALID_HANDLE_VALUE ? nullptr : h);
}

std::optional<BY_HANDLE_FILE_INFORMATION> informationOf(const std::wstring& path, DWORD flags) {
    const Handle h = openForQuery(path, flags);
    if (!h) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h.get(), &info)) return std::nullopt;
    return info;
}

FileId idOf(const BY_HANDLE_FILE_INFORMATION& info) {
    return FileId{info.dwVolumeSerialNumber,
                  (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::optional<FileId> identityOf(const std::wstring& path) {
    const auto info = informationOf(path, FILE_FLAG_BACKUP_SEMANTICS);
    if (!info) return std::nullopt;  // GetLastError tells why
    return idOf(*info);
}

// The errno that refuses an existing manifest entry, or 0: a link or
// junction at the name (the entry itself is asked, not its target), or a
// file with another link, would send the writer's bytes elsewhere.
int writeRefusal(const std::wstring& path) {
    const auto info = informationOf(path, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    if (!info) return 0;  // nothing there yet (or nothing to ask): the open decides
    if ((info->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return ELOOP;
    if ((info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && info->nNumberOfLinks > 1) return EMLINK;
    return 0;
}

// The mark of a file being written: a lock of one byte far past any data, so
// no read or write of the file meets it (Windows's locks bind the ranges they
// cover), taken by the writer and tried by a check.
OVERLAPPED writingMark() {
    OVERLAPPED at{};
    at.OffsetHigh = 0x40000000;
    return at;
}

// As on POSIX: a check's try holds the mark for an instant, so a few tries.
void markBeingWritten(HANDLE handle) {
    for (int tries = 0; tries < 50; ++tries) {
        OVERLAPPED at = writingMark();
        if (::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return;
        if (::GetLastError() != ERROR_LOCK_VIOLATION) return;
        ::Sleep(1);
    }
}

// The separator before a path's last component; npos when it has none.
std::size_t lastSeparator(std::wstring_view path) { return path.find_last_of(L"\\/:"); }

// The path the system resolved a handle to: links followed, names long and
// in their stored letter case; empty when it has none.
std::wstring finalPathOf(HANDLE handle) {
    // A volume without a drive letter still has its GUID name.
    for (const DWORD volume : {DWORD{VOLUME_NAME_DOS}, DWORD{VOLUME_NAME_GUID}}) {
        std::wstring path(MAX_PATH, L'\0');
        for (;;) {
            const DWORD length = ::GetFinalPathNameByHandleW(
                handle, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED | volume);
            if (length == 0) break;
            const bool fits = length < path.size();
            path.resize(length);  // the length written, or the size needed with the terminator
            if (fits) return path;
        }
    }
    return {};
}

// Whether the file open as `handle` is the entry `path` names and not what a
// link there leads to: Wine shows a Unix link as its target, attributes and
// all, so only where the handle ended up tells. Its final name must be the
// one asked for (letter case aside) and its directory the one asked for by
// identity, since short names, letter case and links above spell it otherwise.
bool isNamedEntry(HANDLE handle, const std::wstring& path) {
    const std::wstring resolved = finalPathOf(handle);
    const std::size_t resolvedCut = resolved.find_last_of(L'\\');
    if (resolvedCut == std::wstring::npos) return false;
    const std::size_t cut = lastSeparator(path);
    const std::wstring_view name =
        cut == std::wstring::npos ? std::wstring_view(path) : std::wstring_view(path).substr(cut + 1);
    const std::wstring_view resolvedName = std::wstring_view(resolved).substr(resolvedCut + 1);
    if (::CompareStringOrdinal(name.data(), static_cast<int>(name.size()), resolvedName.data(),
                               static_cast<int>(resolvedName.size()), TRUE) != CSTR_EQUAL) {
        return false;
    }
    // With their separators, so a drive's root stays a root.
    const auto asked = identityOf(cut == std::wstring::npos ? L"." : path.substr(0, cut + 1));
    const auto found = identityOf(resolved.substr(0, resolvedCut + 1));
    return asked && found && *asked == *found;
}

// The errno that refuses the file just opened to write, or 0: it must be the
// plain file the name holds, of its own. A folder or a hidden or system file
// is refused as the creating open refuses it (CREATE_ALWAYS).
int openedRefusal(HANDLE handle, const std::wstring& path, std::uint64_t& size, std::optional<FileId>& id) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return EIO;
    constexpr DWORD notRewritten = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    if ((info.dwFileAttributes & notRewritten) != 0) return EACCES;
    if (info.nNumberOfLinks > 1) return EMLINK;
    if (!isNamedEntry(handle, path)) return ELOOP;
    size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    id = idOf(info);
    return 0;
}

// A tree comes from anywhere: its own "mod.manifest" entry must not send the
// writer's bytes elsewhere. Nothing is created through a link, nothing is
// emptied until the open file is known to be the entry itself, and the
// stream is binary: the stream layer writes CR LF, in whole buffers.
std::FILE* openForWriting(const std::wstring& path, std::optional<FileId>& id) {
    // The entry can still be replaced between this check and the open.
    if (const int refusal = writeRefusal(path)) {
        errno = refusal;
        return nullptr;
    }
    constexpr int flags = _O_WRONLY | _O_BINARY;
    int fd = -1;
    int error = ::_wsopen_s(&fd, path.c_str(), flags, _SH_DENYNO, _S_IREAD | _S_IWRITE);
    if (error == ENOENT) {
        // Only where nothing is at the name: the target of a link that leads
        // nowhere must not be made. Something there that the open did not
        // find is such a link.
        error = ::_wsopen_s(&fd, path.c_str(), flags | _O_CREAT | _O_EXCL, _SH_DENYNO, _S_IREAD | _S_IWRITE);
        if (error == EEXIST) error = ELOOP;
    }
    if (error != 0) {
        errno = error;
        return nullptr;
    }
    std::uint64_t size = 0;
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    int refusal = openedRefusal(handle, path, size, id);
    if (refusal == 0) markBeingWritten(handle);
    if (refusal == 0 && size != 0) refusal = ::_chsize_s(fd, 0);
    std::FILE* stream = refusal == 0 ? ::_fdopen(fd, "wb") : nullptr;
    if (stream == nullptr) {
        if (refusal == 0) refusal = errno;
        ::_close(fd);
        errno = refusal;
    }
    return stream;
}

// The units of WIN32_FIND_DATAW's name buffer.
constexpr std::size_t foundNameUnits = MAX_PATH;

struct OpenSearch {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::wstring directory;  // with a separator at its end, for the names below it
    // The directory as a folder of places, where it is reached in its verbatim form.
    std::optional<Folder> folder;
    // The system's search gives its first entry as it opens: kept for the
    // first findNext, so that every entry comes from there.
    WIN32_FIND_DATAW first{};
    bool firstTaken = false;
    ~OpenSearch() {
        if (handle != INVALID_HANDLE_VALUE) ::FindClose(handle);
    }
};

// Copies the search's answer into the record. Only a link costs more calls:
// a link to a directory is asked for its target's identity (for cycles), a
// link to a file for its target's size (so the size matches the digest).
void describe(const OpenSearch& search, const WIN32_FIND_DATAW& data, FindRecord& record) {
    record.attributes = data.dwFileAttributes;
    record.creationTime = fileTime(data.ftCreationTime);
    record.lastAccessTime = fileTime(data.ftLastAccessTime);
    record.lastWriteTime = fileTime(data.ftLastWriteTime);
    record.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    static_assert(sizeof data.cFileName / sizeof data.cFileName[0] == foundNameUnits);
    // Up to the first zero unit; a name that fills the buffer loses its last unit.
    std::size_t length = 0;
    while (length + 1 < foundNameUnits && data.cFileName[length] != 0) ++length;
    record.name.assign(reinterpret_cast<const char16_t*>(data.cFileName), length);
    record.id.reset();
    record.awaitingStatus = false;    // the search gives every status
    record.kind = FileKind::regular;  // what a folder lists besides folders is opened as a file
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return;
    const std::wstring path = search.directory + data.cFileName;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        record.id = identityOf(path);
        return;
    }
    if (const Handle h = openForQuery(path, 0)) {
        LARGE_INTEGER size{};
        if (::GetFileSizeEx(h.get(), &size)) record.size = static_cast<std::uint64_t>(size.QuadPart);
    }
}

SystemCode attributesOf(const std::wstring& path, std::uint32_t& attributes) {
    const DWORD result = ::GetFileAttributesW(path.c_str());
    if (result == INVALID_FILE_ATTRIBUTES) return lastError();
    attributes = result;
    return SystemCode{};
}

class Win32Platform final : public Platform {
public:
    SystemCode fileAttributes(std::string_view path, std::uint32_t& attributes) override {
        return attributesOf(wide(path), attributes);
    }

    // The attribute query does not follow links here.
    SystemCode entryAttributes(const Place& place, std::uint32_t& attributes) override {
        return attributesOf(systemPath(place), attributes);
    }

    SystemCode entrySize(const Place& place, std::uint64_t& size) override {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (!::GetFileAttributesExW(systemPath(place).c_str(), GetFileExInfoStandard, &data))
            return lastError();
        size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        return SystemCode{};
    }

    // The system finds a name in any letter case: each component of the
    // relative name is searched for and must be found as it is spelt (a
    // folder of a case-sensitive file system may hold both spellings).
    SystemCode exactAttributes(const Place& place, std::uint32_t& attributes) override {
        const std::wstring path = systemPath(place);
        const std::wstring relative = wide(place.name);
        if (relative.size() > path.size()) return SystemCode{ERROR_INVALID_NAME};
        std::size_t end = path.size() - relative.size();
        DWORD found = 0;
        while (end < path.size()) {
            const std::size_t start = end;
            end = path.find_first_of(L"\\/", start);
            if (end == std::wstring::npos) end = path.size();
            if (end == start) {
                ++end;  // a separator
                continue;
            }
            const std::wstring_view name = std::wstring_view(path).substr(start, end - start);
            WIN32_FIND_DATAW data{};
            const HANDLE search = ::FindFirstFileW(path.substr(0, end).c_str(), &data);
            if (search == INVALID_HANDLE_VALUE) return lastError();
            bool spelt = false;
            do {
                spelt = name == std::wstring_view(data.cFileName);
            } while (!spelt && ::FindNextFileW(search, &data));
            ::FindClose(search);
            if (!spelt) return SystemCode{ERROR_FILE_NOT_FOUND};
            found = data.dwFileAttributes;
        }
        attributes = found;
        return SystemCode{};
    }

    // ERROR_DIRECTORY is the name-form counterpart of ENOTDIR. ERROR_NOT_READY
    // is not here: a drive that cannot answer is a failure to report.
    bool meansNothingThere(SystemCode error) const override {
        switch (error.value) {
            case ERROR_FILE_NOT_FOUND:
            case ERROR_PATH_NOT_FOUND:
            case ERROR_INVALID_NAME:
            case ERROR_INVALID_DRIVE:
            case ERROR_BAD_NETPATH:
            case ERROR_BAD_NET_NAME:
            case ERROR_BAD_PATHNAME:
            case ERROR_DIRECTORY:
                return true;
            default:
                return false;
        }
    }

    ErrorKind kindOf(SystemCode error) const override {
        switch (error.value) {
            case ERROR_SUCCESS:
                return ErrorKind::none;
            case ERROR_FILE_NOT_FOUND:
            case ERROR_PATH_NOT_FOUND:
            case ERROR_INVALID_DRIVE:
            case ERROR_BAD_NETPATH:
            case ERROR_BAD_NET_NAME:
                return ErrorKind::notFound;
            case ERROR_ACCESS_DENIED:
            case ERROR_SHARING_VIOLATION:
            case ERROR_LOCK_VIOLATION:
            case ERROR_WRITE_PROTECT:
                return ErrorKind::accessDenied;
            case ERROR_DISK_FULL:
            case ERROR_HANDLE_DISK_FULL:
                return ErrorKind::diskFull;
            case ERROR_INVALID_NAME:
            case ERROR_BAD_PATHNAME:
            case ERROR_FILENAME_EXCED_RANGE:
                return ErrorKind::nameRefused;
            case ERROR_TOO_MANY_OPEN_FILES:
                return ErrorKind::tooManyOpenFiles;
            case ERROR_DIRECTORY:
                return ErrorKind::notADirectory;
            case ERROR_CRC:
            case ERROR_READ_FAULT:
            case ERROR_WRITE_FAULT:
            case ERROR_GEN_FAILURE:
            case ERROR_IO_DEVICE:
            case ERROR_NOT_READY:
                return ErrorKind::io;
            default:
                return ErrorKind::other;
        }
    }

    SystemCode currentDirectory(std::span<char16_t> buffer, std::uint32_t& length) override {
        length = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()),
                                        reinterpret_cast<wchar_t*>(buffer.data()));
        return length == 0 ? lastError() : SystemCode{};
    }

    SystemCode systemMessageText(SystemCode code, SystemText& text) override {
        wchar_t* buffer = nullptr;
        const DWORD length = ::FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
            nullptr, code.value, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
            reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        if (buffer == nullptr) return lastError();
        text.assign(buffer, buffer + length);
        ::LocalFree(buffer);
        return SystemCode{};
    }

    SystemCode openSearch(const Place& directory, Search& search) override {
        auto opened = std::make_unique<OpenSearch>();
        // "*.*" matches every name, with or without a dot.
        std::wstring pattern = systemPath(directory);
        if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern.push_back(L'\\');
        opened->directory = pattern;
        if (folderOf(directory.in) != nullptr) opened->folder = Folder{pattern};
        pattern += L"*.*";
        opened->handle = ::FindFirstFileW(pattern.c_str(), &opened->first);
        if (opened->handle == INVALID_HANDLE_VALUE) return lastError();
        search = opened.release();
        return SystemCode{};
    }

    SystemCode findNext(Search handle, FindRecord& record) override {
        auto& search = *static_cast<OpenSearch*>(handle);
        if (!std::exchange(search.firstTaken, true)) {
            describe(search, search.first, record);
            return SystemCode{};
        }
        WIN32_FIND_DATAW data{};
        if (!::FindNextFileW(search.handle, &data)) {
            const SystemCode error = lastError();
            record.name.clear();
            return error.value == ERROR_NO_MORE_FILES ? SystemCode{} : error;
        }
        describe(search, data, record);
        return SystemCode{};
    }

    // Every record of a search is complete already.
    SystemCode describeEntry(Search, FindRecord&) override { return {}; }

    // The names a search found are reached in its folder, where it has one.
    Directory listedDirectory(Search search) noexcept override {
        const auto& folder = static_cast<OpenSearch*>(search)->folder;
        return folder ? reinterpret_cast<Directory>(&*folder) : noDirectory;
    }

    void closeSearch(Search search) noexcept override {
        std::unique_ptr<OpenSearch> owned(static_cast<OpenSearch*>(search));
    }

    // The system resolves ".." in the text itself: a path reaches the same
    // directory every time it is used, so nothing is held open. What is kept
    // is its verbatim form, so the names below it are opened as they were found.
    SystemCode openDirectory(std::string_view path, Directory& directory) override {
        std::wstring verbatim = verbatimFolder(wide(path));
        directory =
            verbatim.empty() ? noDirectory : reinterpret_cast<Directory>(new Folder{std::move(verbatim)});
        return SystemCode{};
    }
    void closeDirectory(Directory directory) noexcept override { delete folderOf(directory); }

    SystemCode listedIdentity(Search search, FileId& id) override {
        const auto found = identityOf(static_cast<OpenSearch*>(search)->directory);
        if (!found) return lastError();
        id = *found;
        return SystemCode{};
    }

    ErrorNumber openOutput(const Place& file, std::FILE*& stream, std::optional<FileId>& id) override {
        stream = openForWriting(systemPath(file), id);
        return stream == nullptr ? errnoNow() : ErrorNumber{};
    }

    // The C runtime's stream, opened as every stream is, and described by
    // its handle: the file's identity tells a link to the manifest being
    // written. Without that information the status stays unknown.
    ErrorNumber openInput(const Place& file, Input& input, InputStatus& status) override {
        std::FILE* stream = ::_wfsopen(systemPath(file).c_str(), L"rb", _SH_DENYNO);
        if (stream == nullptr) return errnoNow();
        input = reinterpret_cast<Input>(stream);
        BY_HANDLE_FILE_INFORMATION info{};
        if (::GetFileInformationByHandle(reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream))),
                                         &info)) {
            status.known = true;
            status.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
            status.creationTime = fileTime(info.ftCreationTime);
            status.lastAccessTime = fileTime(info.ftLastAccessTime);
            status.lastWriteTime = fileTime(info.ftLastWriteTime);
            status.id = idOf(info);
        }
        return ErrorNumber{};
    }

    bool isBeingWritten(Input input) noexcept override {
        const HANDLE handle =
            reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(reinterpret_cast<std::FILE*>(input))));
        OVERLAPPED at = writingMark();
        if (!::LockFileEx(handle, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
            return ::GetLastError() == ERROR_LOCK_VIOLATION;
        at = writingMark();
        ::UnlockFileEx(handle, 0, 1, 0, &at);
        return false;
    }

    ErrorNumber readInput(Input input, std::span<std::uint8_t> buffer, std::size_t& count) override {
        std::FILE* stream = reinterpret_cast<std::FILE*>(input);
        // Bytes come untranslated whatever mode the descriptor is in.
        const int mode = ::_setmode(::_fileno(stream), _O_BINARY);
        count = std::fread(buffer.data(), 1, buffer.size(), stream);
        const int error = errno;
        const bool failed = count < buffer.size() && std::ferror(stream) != 0;
        if (mode != -1) ::_setmode(::_fileno(stream), mode);
        return failed ? ErrorNumber{error} : ErrorNumber{};
    }

    ErrorNumber closeInput(Input input) override {
        return std::fclose(reinterpret_cast<std::FILE*>(input)) == 0 ? ErrorNumber{} : errnoNow();
    }

    SystemCode commandLine(int, char**, std::vector<SystemText>& arguments) override {
        int count = 0;
        wchar_t** list = ::CommandLineToArgvW(::GetCommandLineW(), &count);
        if (list == nullptr) return lastError();
        arguments.clear();
        arguments.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            const std::wstring_view argument(list[i]);
            arguments.emplace_back(reinterpret_cast<const char16_t*>(argument.data()), argument.size());
        }
        ::LocalFree(list);
        return SystemCode{};
    }

    void prepareProcess() override {}
};

}  // namespace

Platform& native() {
    static Win32Platform platform;
    return platform;
}

}  // namespace mm::platform
