// The strict reader of a manifest: every line "path TAB size TAB digest CR LF",
// read in chunks, and an index of its paths sorted once, so that no manifest
// and no tree makes a look-up cost more than a binary search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/manifest_format.h"
#include "app/manifest_lines.h"
#include "app/path_forms.h"
#include "failure/failure.h"
#include "path/path.h"

namespace mm {

class File;

// The lines that the files of one check have matched: a mark a line, set by
// the check and never cleared. The check owns it, and with it where
// Manifest::match goes on looking, which each match moves on, so that however
// often it is asked it passes each marked line once.
class MatchMarks {
public:
    explicit MatchMarks(std::size_t lines) : taken_(lines, false) {}

    std::vector<bool>::reference operator[](std::size_t line) { return taken_[line]; }
    bool operator[](std::size_t line) const { return taken_[line]; }

private:
    friend class Manifest;

    std::vector<bool> taken_;
    // Tried first: a tree's walk mostly meets its files in the order their
    // manifest lists them.
    std::size_t afterLastMatch_ = 0;
    // By the index position of the first of some lines equal under folding:
    // where one of them not found marked yet is looked for. Filled on first need.
    std::vector<std::uint32_t> unmarkedFrom_;
};

// The lines of one manifest, and an index of them: their positions sorted by
// the style's form of the path (see path_forms.h), then by its bytes.
class Manifest {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // With `comparisons`, every comparison of two paths (by the sort and the
    // look-ups) or of what lines share is counted there.
    explicit Manifest(PathStyle style = nativePathStyle, std::uint64_t* comparisons = nullptr)
        : style_(style), lines_(comparisons), comparisons_(comparisons) {}

    PathStyle style() const noexcept { return style_; }
    const ManifestLines& lines() const noexcept { return lines_; }

    // Appends a line; it is looked up only once index() has sorted it in.
    void add(std::string_view path, std::uint64_t size, const Sha256::Digest& digest) {
        lines_.add(path, size, digest);
    }

    // A line whose path is the same bytes as an earlier one's: positions in lines().
    struct Repeat {
        std::size_t line;
        std::size_t first;
    };
    // Sorts the index of every line added; gives the first line whose path
    // repeats an earlier one's byte for byte, if there is one.
    std::optional<Repeat> index();

    // The line whose path is exactly `path`, or npos.
    std::size_t find(std::string_view path) const noexcept;
    // The line that a file met on disk at `path` (in manifest form) matches:
    // the one of exactly its bytes, marked or not; failing that, in Windows
    // style, one equal under folding that `marks` does not hold; else npos.
    // Moves on where `marks` goes on looking.
    std::size_t match(std::string_view path, MatchMarks& marks) const;
    // The positions in lines() of the lines at or below `folder`, as the style
    // compares names; the empty folder holds them all.
    std::span<const std::uint32_t> within(std::string_view folder) const noexcept;

private:
    SplitPath pathAt(std::size_t position) const noexcept { return lines_.path(sorted_[position]); }
    void countComparison() const noexcept {
        if (comparisons_ != nullptr) ++*comparisons_;
    }
    // The first index position whose path's form is not below that of `path`.
    std::size_t firstOfForm(std::string_view path) const noexcept;

    PathStyle style_;
    ManifestLines lines_;
    std::vector<std::uint32_t> sorted_;  // the index: positions in lines_
    std::uint64_t* comparisons_;         // where comparisons are counted, or null
};

// A line that breaks the format: the message is "<name>:<line>: <what>".
class ManifestFormatException : public Exception {
public:
    ManifestFormatException(std::string_view name, std::uint64_t line, std::string_view what,
                            std::source_location where = std::source_location::current());

    std::uint64_t line() const noexcept { return line_; }
    std::string_view kindName() const noexcept override { return "ManifestFormatException"; }

private:
    std::uint64_t line_;
};

// Takes a manifest's bytes in pieces of any size. Raises
// ManifestFormatException at the first line that breaks the format.
class ManifestParser {
public:
    // The longest line taken; longer ones are refused rather than buffered.
    static constexpr std::size_t maxLineLength = 1 << 20;

    // `name` is the manifest's name as messages show it.
    ManifestParser(std::string_view name, Manifest& into) : name_(name), into_(&into) {}

    void put(std::span<const std::uint8_t> bytes);
    // The end of the input: a line left open is malformed. Indexes the lines.
    void finish();

private:
    void takeLine(std::string_view line);
    // A path listed twice shows only once the lines are sorted; one listed
    // twice before the line that fails is reported instead.
    [[noreturn]] void fail(std::string_view what) const;
    [[noreturn]] void failRepeat(const Manifest::Repeat& repeat) const;

    std::string name_;
    Manifest* into_;
    std::string partialLine_;  // its start, which a later piece ends
    ManifestLine parsed_;      // the line being taken, its room reused
    std::uint64_t lineNumber_ = 0;
};

// Reads the manifest file `path` (opened "rb", in chunks). Raises the
// streams' failures and ManifestFormatException.
Manifest readManifest(std::string_view path, PathStyle style = nativePathStyle);
// The same from a manifest opened already with mode "rb", named `name` in messages.
Manifest readManifest(File input, std::string_view name, PathStyle style = nativePathStyle);
// The same from a manifest's bytes in memory, named `name` in messages.
Manifest readManifest(std::span<const std::uint8_t> bytes, std::string_view name,
                      PathStyle style = nativePathStyle);

}  // namespace mm
