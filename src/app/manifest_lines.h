// The lines of a manifest held compactly: each folder's path, each name
// however many folders hold it, and each distinct size and digest (the
// digest as its 32 bytes) mostly once, and a line as three numbers that
// point into them. Sharing is a saving, never a rule: a manifest made to
// defeat it costs room, not time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/manifest_format.h"
#include "app/path_forms.h"
#include "digest/sha256.h"

namespace mm {

// Texts appended one after another into one, each found again by its
// number; an offset takes 32 bits, from the start of its block of texts.
class TextArena {
public:
    std::size_t size() const noexcept { return starts_.size(); }
    // Appends `text`, shorter than 2^20 bytes; its number is the size before.
    void add(std::string_view text);
    std::string_view operator[](std::size_t number) const noexcept {
        const std::size_t start = startOf(number);
        const std::size_t end = number + 1 < starts_.size() ? startOf(number + 1) : text_.size();
        return std::string_view(text_).substr(start, end - start);
    }

private:
    // 4096 texts of less than 2^20 bytes each fit in 32 bits.
    static constexpr unsigned blockBits = 12;

    std::size_t startOf(std::size_t number) const noexcept {
        return blockStarts_[number >> blockBits] + starts_[number];
    }

    std::string text_;
    std::vector<std::uint32_t> starts_;       // from the start of the block
    std::vector<std::uint64_t> blockStarts_;  // where each block of texts starts
};

class ManifestLines {
public:
    // With `comparisons`, every comparison made to share a folder, a name
    // or a content is counted there.
    explicit ManifestLines(std::uint64_t* comparisons = nullptr) : comparisons_(comparisons) {}
    ManifestLines(ManifestLines&&) noexcept = default;
    ManifestLines& operator=(ManifestLines&&) noexcept = default;

    std::size_t size() const noexcept { return lines_.size(); }
    bool empty() const noexcept { return lines_.empty(); }

    // Appends a line; `path` as a line holds it, shorter than 2^20 bytes.
    void add(std::string_view path, std::uint64_t size, const Sha256::Digest& digest);
    // The lines are all added: what served only to add them is given back.
    // The room kept for more is never written, so the system gives it no memory.
    void finish();

    SplitPath path(std::size_t line) const noexcept {
        const Line& at = lines_[line];
        return {folders_[at.folder], names_[at.name]};
    }
    // The folders: each one's path, with its '\' at the end, and a line's.
    std::size_t folderCount() const noexcept { return folders_.size(); }
    std::string_view folder(std::size_t number) const noexcept { return folders_[number]; }
    std::uint32_t folderOf(std::size_t line) const noexcept { return lines_[line].folder; }
    // The name of a line, the path after its last '\'.
    std::string_view name(std::size_t line) const noexcept { return names_[lines_[line].name]; }
    bool samePath(std::size_t a, std::size_t b) const noexcept {
        const Line& x = lines_[a];
        const Line& y = lines_[b];
        if (x.folder != y.folder) return sameBytes(path(a), path(b));
        return x.name == y.name || names_[x.name] == names_[y.name];
    }
    std::uint64_t fileSize(std::size_t line) const noexcept { return contents_[lines_[line].content].size; }
    const Sha256::Digest& digest(std::size_t line) const noexcept {
        return contents_[lines_[line].content].digest;
    }
    // The path in one piece into `out`, whose room is reused.
    void pathInto(std::size_t line, std::string& out) const;
    // The line as a copy of its own.
    ManifestLine operator[](std::size_t line) const;

private:
    struct Line {
        std::uint32_t folder;   // in folders_
        std::uint32_t name;     // in names_
        std::uint32_t content;  // in contents_
    };
    struct Content {
        std::uint64_t size;
        Sha256::Digest digest;
    };

    // A set of numbers found by hash, each standing for an entry held
    // elsewhere, which tells its hash and whether it is the one looked for.
    // A place holds a few bits of the hash beside the number, so a look-up
    // seldom reads an entry that is not the one; and it tries a few places
    // only, so no hashes make it slow.
    class NumberSet {
    public:
        // The number of the entry that `isIt` accepts, or else `fresh`,
        // added as such where there is room near its place. `hashOf` gives
        // the hash of a number held.
        template <class IsIt, class HashOf>
        std::uint32_t findOrAdd(std::uint64_t hash, std::uint32_t fresh, IsIt isIt, HashOf hashOf);
        void clear() { std::vector<std::uint32_t>().swap(slots_); }

    private:
        std::vector<std::uint32_t> slots_;  // places: a number plus one, bits of its hash above; 0 for none
        std::size_t held_ = 0;
    };

    // The entries met lately: where a run of lines is much like one before
    // (sizes of one picture, a folder reached through a link), the entry
    // after the one last met again is tried first, then the one last held
    // at the place of its hash. An entry the two miss is held once more.
    class RecentEntries {
    public:
        // The number of the entry that `isIt` accepts, of the `held` so
        // far, or `held` itself, to be held anew. `hashOf()` gives the hash
        // of the entry looked for.
        template <class HashOf, class IsIt>
        std::uint32_t find(std::uint32_t held, HashOf hashOf, IsIt isIt);
        void clear() { std::vector<std::uint32_t>().swap(places_); }

    private:
        std::vector<std::uint32_t> places_;  // as a NumberSet's
        std::uint32_t last_ = 0;
    };

    void count() const noexcept {
        if (comparisons_ != nullptr) ++*comparisons_;
    }
    std::uint32_t addFolder(std::string_view head);
    std::uint32_t addName(std::string_view name);
    std::uint32_t contentOf(std::uint64_t size, const Sha256::Digest& digest);

    std::vector<Line> lines_;
    TextArena names_;    // the names, each once
    TextArena folders_;  // each folder's path with its '\' at the end; the top's empty first
    std::vector<Content> contents_;
    // Only while lines are added.
    NumberSet folderSet_;
    std::uint32_t lastFolder_ = 0;
    RecentEntries recentNames_;
    RecentEntries recentContents_;
    std::uint64_t* comparisons_;
};

}  // namespace mm
