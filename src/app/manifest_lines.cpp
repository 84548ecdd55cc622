/*
 * Holds a manifest's lines in little memory: each path is cut after its last '\', and a line keeps
 * three numbers, for its folder, its name and its size with digest, each an index into a table.
 * Folders are looked up in a growing hash set, names and contents in fixed tables that forget, so
 * a missed match costs a second copy, not a wrong line. finish() belongs after the last add().
 */
#include "app/manifest_lines.h"

#include <cstring>
#include <limits>

#include "failure/failure.h"

namespace mm {
namespace {

// FNV-1a, of a folder's path or a name.
std::uint64_t hashText(std::string_view text) noexcept {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        // Without the cast, a byte from 0x80 up could be sign-extended and flip the hash's upper
        // bits too.
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// A digest is as good as a hash already.
std::uint64_t hashContent(std::uint64_t size, const Sha256::Digest& digest) noexcept {
    std::uint64_t hash;
    std::memcpy(&hash, digest.data(), sizeof hash);
    return hash ^ (size * 0x9e3779b97f4a7c15ULL);
}

// A place of a set holds a number plus one in its low bits and the top bits
// of the number's hash above them; 0 is no number. Numbers beyond what a
// place holds are not shared.
constexpr unsigned numberBits = 26;
constexpr std::uint32_t numberMask = (1U << numberBits) - 1;

// The top six bits of the hash; the place comes from its low bits, so the tag still tells apart
// most entries that meet in one place.
std::uint32_t tagOf(std::uint64_t hash) noexcept {
    return static_cast<std::uint32_t>(hash >> (64 - (32 - numberBits))) << numberBits;
}

}  // namespace

// A start is relative to its block's first text, so its 32 bits need to span one block, not the
// whole arena.
void TextArena::add(std::string_view text) {
    if ((starts_.size() >> blockBits) == blockStarts_.size()) blockStarts_.push_back(text_.size());
    starts_.push_back(static_cast<std::uint32_t>(text_.size() - blockStarts_.back()));
    text_.append(text);
}

// Returns the number of an equal entry, or `fresh`, which the caller must then append at that
// index before the next call.
template <class IsIt, class HashOf>
std::uint32_t ManifestLines::NumberSet::findOrAdd(std::uint64_t hash, std::uint32_t fresh, IsIt isIt,
                                                  HashOf hashOf) {
    if (fresh >= numberMask) return fresh;
    // Kept at most half full, its size a power of two.
    if (2 * (held_ + 1) > slots_.size()) {
        // The first call makes 64 places; once 32 are held, the next call doubles them (2 * 33 >
        // 64).
        std::vector<std::uint32_t> grown(slots_.empty() ? 64 : 2 * slots_.size(), 0);
        for (const std::uint32_t slot : slots_) {
            if (slot == 0) continue;
            // A slot keeps only six bits of its hash, so the hash is computed again from the
            // stored entry.
            std::size_t at = hashOf((slot & numberMask) - 1) & (grown.size() - 1);
            while (grown[at] != 0) at = (at + 1) & (grown.size() - 1);
            grown[at] = slot;
        }
        slots_.swap(grown);
    }
    const std::uint32_t tag = tagOf(hash);
    // At half full, a place this far from its own is rare.
    constexpr int tries = 16;
    std::size_t at = hash & (slots_.size() - 1);
    for (int tried = 0; slots_[at] != 0; at = (at + 1) & (slots_.size() - 1)) {
        const std::uint32_t number = (slots_[at] & numberMask) - 1;
        if ((slots_[at] & ~numberMask) == tag && isIt(number)) return number;
        // Gives up without storing `fresh`: an equal folder met later may be added again under
        // another number.
        if (++tried == tries) return fresh;
    }
    slots_[at] = tag | (fresh + 1);
    ++held_;
    return fresh;
}

std::uint32_t ManifestLines::addFolder(std::string_view head) {
    if (folders_.size() == 0) folders_.add("");
    // A tree's walk lists a folder's files one after another.
    if (folders_[lastFolder_] == head) return lastFolder_;
    const auto fresh = static_cast<std::uint32_t>(folders_.size());
    lastFolder_ = folderSet_.findOrAdd(
        hashText(head), fresh,
        [&](std::uint32_t folder) {
            count();
            return folders_[folder] == head;
        },
        [&](std::uint32_t folder) { return hashText(folders_[folder]); });
    if (lastFolder_ == fresh) folders_.add(head);
    return lastFolder_;
}

// Returns the number of an equal entry, or `held` when none is found, and the caller then appends
// it.
template <class HashOf, class IsIt>
std::uint32_t ManifestLines::RecentEntries::find(std::uint32_t held, HashOf hashOf, IsIt isIt) {
    // Guesses that names repeat in order: if a, b, c are 5, 6, 7 and a second folder lists them
    // again, finding a at 5 yields b and c without hashing.
    if (last_ + std::size_t{1} < held && isIt(last_ + 1)) return ++last_;
    // A few pages, however many entries there are.
    constexpr std::size_t places = std::size_t{1} << 16;
    if (places_.empty()) places_.assign(places, 0);
    const std::uint64_t hash = hashOf();
    const std::uint32_t tag = tagOf(hash);
    std::uint32_t& place = places_[hash & (places - 1)];
    if (place != 0 && (place & ~numberMask) == tag) {
        const std::uint32_t number = (place & numberMask) - 1;
        if (isIt(number)) return last_ = number;
    }
    // There is no probing: the newer entry takes the place, and the older one can then be found
    // only by the guess above.
    if (held < numberMask) place = tag | (held + 1);
    return held;
}

std::uint32_t ManifestLines::addName(std::string_view name) {
    const auto held = static_cast<std::uint32_t>(names_.size());
    const std::uint32_t number = recentNames_.find(
        held, [&] { return hashText(name); },
        [&](std::uint32_t at) {
            count();
            return names_[at] == name;
        });
    if (number == held) names_.add(name);
    return number;
}

std::uint32_t ManifestLines::contentOf(std::uint64_t size, const Sha256::Digest& digest) {
    const auto held = static_cast<std::uint32_t>(contents_.size());
    const std::uint32_t number = recentContents_.find(
        held, [&] { return hashContent(size, digest); },
        [&](std::uint32_t at) {
            count();
            return contents_[at].size == size && contents_[at].digest == digest;
        });
    if (number == held) contents_.push_back({size, digest});
    return number;
}

void ManifestLines::add(std::string_view path, std::uint64_t size, const Sha256::Digest& digest) {
    // A line adds at most one entry to each table, so this bound also keeps the 32-bit entry
    // numbers from wrapping.
    if (lines_.size() >= std::numeric_limits<std::uint32_t>::max() - 1) {
        throw Exception("a manifest of more than 4294967294 lines is not supported");
    }
    const std::size_t separator = path.rfind('\\');
    // The separator stays with the head: "sub\a.txt" gives "sub\" and "a.txt", a file at the top
    // an empty head, so joining the two restores the path.
    const std::size_t nameStart = separator == std::string_view::npos ? 0 : separator + 1;
    const std::uint32_t folder = addFolder(path.substr(0, nameStart));
    const std::uint32_t name = addName(path.substr(nameStart));
    const std::uint32_t content = contentOf(size, digest);
    lines_.push_back({folder, name, content});
}

void ManifestLines::finish() {
    folderSet_.clear();
    recentNames_.clear();
    recentContents_.clear();
}

void ManifestLines::pathInto(std::size_t line, std::string& out) const {
    const SplitPath split = path(line);
    out.assign(split.head);
    out.append(split.tail);
}

ManifestLine ManifestLines::operator[](std::size_t line) const {
    ManifestLine copy;
    pathInto(line, copy.path);
    copy.size = fileSize(line);
    copy.digest = digest(line);
    return copy;
}

}  // namespace mm
