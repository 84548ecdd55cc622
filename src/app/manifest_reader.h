// The strict reader of a manifest: every line "path TAB size TAB digest CR LF",
// read in chunks, into a table that finds a path as the platform compares names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/manifest_format.h"
#include "failure/failure.h"
#include "path/path.h"

namespace mm {

// The lines of one manifest. Paths compare as names of the style do: bytes
// (POSIX) or code points by their simple lowercase forms (Windows).
class Manifest {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    explicit Manifest(PathStyle style = nativePathStyle) : style_(style) {}

    PathStyle style() const noexcept { return style_; }
    const std::vector<ManifestLine>& lines() const noexcept { return lines_; }
    // The position of the line whose path equals `path`, or npos.
    std::size_t find(std::string_view path) const noexcept;
    // Adds the line unless one with an equal path is there; gives that one's
    // position then, else npos.
    std::size_t add(ManifestLine line);

private:
    std::size_t slotOf(std::string_view path) const noexcept;
    void grow();

    PathStyle style_;
    std::vector<ManifestLine> lines_;
    // Open addressing: positions in lines_ plus one, 0 for a free slot.
    std::vector<std::uint32_t> slots_;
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
    // The end of the input: a line left open is malformed.
    void finish();

private:
    void takeLine(std::string_view line);
    [[noreturn]] void fail(std::string_view what) const;

    std::string name_;
    Manifest* into_;
    std::string pending_;  // the start of a line that a later piece ends
    std::uint64_t lineNumber_ = 0;
};

// Reads the manifest file `path` (opened "rb", in chunks). Raises the
// streams' failures and ManifestFormatException.
Manifest readManifest(std::string_view path, PathStyle style = nativePathStyle);

}  // namespace mm
