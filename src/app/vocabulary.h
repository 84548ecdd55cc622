// The words the tool and its library speak in, each declared here once: the
// statuses of the library's calls, the kinds of finding and of failure, and
// the programs' exit statuses, each with its value, its name and its text.
// The C header, the manual pages and the Python binding spell the same words;
// tools/check_vocabulary.py holds them to these tables.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "failure/error_kind.h"

namespace mm {

struct Word {
    int value;
    std::string_view name;
    std::string_view text;
};

template <class Enumeration>
constexpr int of(Enumeration value) noexcept {
    return static_cast<int>(value);
}

// How a call of the library ends: outcomes below 64, errors from 64 on.
enum class Status : int {
    ok = 0,
    passedOver = 1,
    notAMod = 2,
    differs = 3,
    end = 4,
    failed = 64,
    unchecked = 65,
    cancelled = 66,
    badArgument = 67,
    noMemory = 68,
    unexpected = 69,
};
inline constexpr int firstErrorStatus = 64;

inline constexpr Word statusWords[] = {
    {of(Status::ok), "MM_OK", "done"},
    {of(Status::passedOver), "MM_PASSED_OVER", "passed over: the path names nothing, or a file"},
    {of(Status::notAMod), "MM_NOT_A_MOD", "not a mod directory: it holds no mod.ini"},
    {of(Status::differs), "MM_DIFFERS", "the tree differs from its manifest"},
    {of(Status::end), "MM_END", "no line is left"},
    {of(Status::failed), "MM_FAILED", "the call failed"},
    {of(Status::unchecked), "MM_UNCHECKED", "something could not be checked"},
    {of(Status::cancelled), "MM_CANCELLED", "cancelled by a callback"},
    {of(Status::badArgument), "MM_BAD_ARGUMENT", "a bad argument"},
    {of(Status::noMemory), "MM_NO_MEMORY", "out of memory"},
    {of(Status::unexpected), "MM_UNEXPECTED", "an unexpected failure"},
};

// What the verifier finds; the text is the word its output shows.
enum class Finding { changed, missing, extra, unreadable };

inline constexpr Word findingWords[] = {
    {of(Finding::changed), "MM_CHANGED", "changed"},
    {of(Finding::missing), "MM_MISSING", "missing"},
    {of(Finding::extra), "MM_EXTRA", "extra"},
    {of(Finding::unreadable), "MM_UNREADABLE", "unreadable"},
};

// The kinds of ErrorKind (failure/error_kind.h), in its order.
inline constexpr Word errorKindWords[] = {
    {of(ErrorKind::none), "MM_ERROR_NONE", "no failure"},
    {of(ErrorKind::notFound), "MM_ERROR_NOT_FOUND", "not found"},
    {of(ErrorKind::accessDenied), "MM_ERROR_ACCESS_DENIED", "access denied"},
    {of(ErrorKind::diskFull), "MM_ERROR_DISK_FULL", "the disk is full"},
    {of(ErrorKind::nameRefused), "MM_ERROR_NAME_REFUSED", "a name that cannot be used"},
    {of(ErrorKind::changedWhileRead), "MM_ERROR_CHANGED_WHILE_READ", "changed while it was read"},
    {of(ErrorKind::tooManyOpenFiles), "MM_ERROR_TOO_MANY_OPEN_FILES", "too many open files"},
    {of(ErrorKind::beingWritten), "MM_ERROR_BEING_WRITTEN", "the manifest is being written"},
    {of(ErrorKind::malformedManifest), "MM_ERROR_MALFORMED_MANIFEST", "a malformed manifest"},
    {of(ErrorKind::notADirectory), "MM_ERROR_NOT_A_DIRECTORY", "not a directory"},
    {of(ErrorKind::io), "MM_ERROR_IO", "an input or output failure"},
    {of(ErrorKind::other), "MM_ERROR_OTHER", "another failure"},
};

// The exit statuses of modmanifest and of modmanifest-verify.
namespace writerExit {
inline constexpr int done = 0;
inline constexpr int failed = 1;
}  // namespace writerExit
namespace verifierExit {
inline constexpr int matches = 0;
inline constexpr int differs = 1;
inline constexpr int trouble = 2;
}  // namespace verifierExit

inline constexpr Word writerExitWords[] = {
    {writerExit::done, "done", "every mod directory got its whole manifest"},
    {writerExit::failed, "failed", "a manifest could not be written whole, or an argument examined"},
};
inline constexpr Word verifierExitWords[] = {
    {verifierExit::matches, "matches", "every tree matches its manifest"},
    {verifierExit::differs, "differs", "a tree differs: a file changed, missing or extra"},
    {verifierExit::trouble, "trouble", "something could not be checked"},
};

// The word of `value` in `words`, or null.
constexpr const Word* wordOf(std::span<const Word> words, int value) noexcept {
    for (const Word& word : words)
        if (word.value == value) return &word;
    return nullptr;
}

// The tables follow their enumerations, value for value.
constexpr bool followsInOrder(std::span<const Word> words) noexcept {
    for (std::size_t i = 0; i < words.size(); ++i)
        if (words[i].value != static_cast<int>(i)) return false;
    return true;
}
static_assert(followsInOrder(findingWords) && std::size(findingWords) == 4);
static_assert(followsInOrder(errorKindWords) &&
              std::size(errorKindWords) == static_cast<std::size_t>(ErrorKind::other) + 1);
static_assert(std::size(statusWords) == 11);

constexpr std::string_view textOf(Finding finding) noexcept {
    return findingWords[static_cast<std::size_t>(finding)].text;
}

}  // namespace mm
