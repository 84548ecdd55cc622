/*
 * Turns the bytes of a manifest into lines, sorts an index over them and answers look-ups by
 * binary search in that index. The parser cuts pieces into lines, adds each to the Manifest and at
 * the end calls index(), which find(), match() and within() need to have run, since they search
 * `sorted_` alone. Sort and look-ups must use one order, form first and then bytes, or the
 * searches miss. A failure indexes too, so that an earlier repeated path is reported in its place.
 * The readManifest functions drive the parser from a path, an open file or memory.
 */
#include "app/manifest_reader.h"

#include <algorithm>
#include <utility>

#include "app/manifest_format.h"
#include "fs/chunk_reader.h"
#include "text/escape.h"

namespace mm {
namespace {

// The folders in the order of their forms: where each stands, and where
// those whose form begins with its own end. Of two folders neither of which
// begins the other, the first by form holds the lines that sort first.
class FolderOrder {
public:
    // Sorting by form puts every folder right before those whose form begins with its own, so one
    // binary search per folder finds where they end.
    template <class Count>
    FolderOrder(const ManifestLines& lines, PathStyle style, Count count)
        : rank_(lines.folderCount()), end_(lines.folderCount()) {
        std::vector<std::uint32_t> byForm(lines.folderCount());
        for (std::size_t i = 0; i < byForm.size(); ++i) byForm[i] = static_cast<std::uint32_t>(i);
        std::sort(byForm.begin(), byForm.end(), [&](std::uint32_t a, std::uint32_t b) {
            count();
            return compareForms(lines.folder(a), lines.folder(b), style) < 0;
        });
        // For the folders "", "a\", "a\b\" and "c\" the ranks are 0, 1, 2, 3 and the ends 4, 3, 3,
        // 4.
        for (std::size_t at = 0; at < byForm.size(); ++at) {
            const std::string_view start = lines.folder(byForm[at]);
            const auto end =
                std::partition_point(byForm.begin() + static_cast<std::ptrdiff_t>(at) + 1, byForm.end(),
                                     [&](std::uint32_t folder) {
                                         count();
                                         return startsWithForm(lines.folder(folder), start, style);
                                     });
            rank_[byForm[at]] = static_cast<std::uint32_t>(at);
            end_[byForm[at]] = static_cast<std::uint32_t>(end - byForm.begin());
        }
    }

    // Whether the form of one folder begins with the other's.
    bool related(std::uint32_t a, std::uint32_t b) const noexcept {
        // With the ranks above, "a\" (1, end 3) and "a\b\" (2) are related, as 1 <= 2 < 3; "c\"
        // (3) is not related to "a\". A folder held twice under two numbers is related to itself
        // this way.
        return (rank_[a] <= rank_[b] && rank_[b] < end_[a]) || (rank_[b] <= rank_[a] && rank_[a] < end_[b]);
    }
    // Decides the order of two folders' lines only where the folders are not related.
    bool before(std::uint32_t a, std::uint32_t b) const noexcept { return rank_[a] < rank_[b]; }

private:
    // By folder number: its position in the sorted order.
    std::vector<std::uint32_t> rank_;
    // By folder number: one past the last position whose form begins with its own.
    std::vector<std::uint32_t> end_;
};

}  // namespace

// Sorts line numbers, not lines, so a position in lines() stays the line's place in the manifest.
std::optional<Manifest::Repeat> Manifest::index() {
    lines_.finish();
    sorted_.resize(lines_.size());
    for (std::size_t i = 0; i < sorted_.size(); ++i) sorted_[i] = static_cast<std::uint32_t>(i);
    {
        // Needed by the sort alone, so its two tables are freed before the scan for repeats.
        const FolderOrder folders(lines_, style_, [this] { countComparison(); });
        // Lines of the same bytes end up side by side, the earliest first.
        std::sort(sorted_.begin(), sorted_.end(), [&](std::uint32_t a, std::uint32_t b) {
            countComparison();
            const std::uint32_t f = lines_.folderOf(a);
            const std::uint32_t g = lines_.folderOf(b);
            // Related folders need the whole path: "a\b\y" sorts between "a\a" and "a\c", which
            // the folders' ranks cannot tell.
            if (f != g && !folders.related(f, g)) return folders.before(f, g);
            // Two lines of one folder differ in their names alone.
            const SplitPath x = f == g ? SplitPath(lines_.name(a)) : lines_.path(a);
            const SplitPath y = f == g ? SplitPath(lines_.name(b)) : lines_.path(b);
            int order = compareForms(x, y, style_);
            // Lines equal under folding are parted by bytes; otherwise "K", "k", "K" could keep
            // two equal paths from being neighbours.
            if (order == 0 && style_ == PathStyle::windows) order = compareBytes(x, y);
            return order != 0 ? order < 0 : a < b;
        });
    }
    std::optional<Repeat> first;
    std::size_t start = 0;  // of the run of equal paths
    for (std::size_t i = 1; i < sorted_.size(); ++i) {
        countComparison();
        if (!lines_.samePath(sorted_[i], sorted_[i - 1])) {
            start = i;
        } else if (!first || sorted_[i] < first->line) {
            first = Repeat{sorted_[i], sorted_[start]};
        }
    }
    return first;
}

// Gives sorted_.size() when every form is below that of `path`, so callers check before they read
// there.
std::size_t Manifest::firstOfForm(std::string_view path) const noexcept {
    return static_cast<std::size_t>(std::partition_point(sorted_.begin(), sorted_.end(),
                                                         [&](std::uint32_t line) {
                                                             countComparison();
                                                             return compareForms(lines_.path(line), path,
                                                                                 style_) < 0;
                                                         }) -
                                    sorted_.begin());
}

std::size_t Manifest::find(std::string_view path) const noexcept {
    const auto at = std::partition_point(sorted_.begin(), sorted_.end(), [&](std::uint32_t line) {
        countComparison();
        const SplitPath x = lines_.path(line);
        const int order = compareForms(x, path, style_);
        // Mirrors the tie-break of the sort in index(); a change to one must be made to the other.
        if (order != 0 || style_ == PathStyle::posix) return order < 0;
        return compareBytes(x, path) < 0;
    });
    if (at == sorted_.end()) return npos;
    countComparison();
    // The search gives only the place where `path` would stand, so the bytes there still have to
    // be compared.
    return sameBytes(lines_.path(*at), path) ? *at : npos;
}

// Marks nothing itself: unless the caller marks the line it gets, a folded look-up of that form
// gives the same line again. `marks` must have been made for this manifest, as its tables are read
// by this one's positions.
std::size_t Manifest::match(std::string_view path, MatchMarks& marks) const {
    // Bytes are equal only for the one line of these bytes, so the guess
    // answers for a binary search when it hits.
    if (marks.afterLastMatch_ < lines_.size()) {
        countComparison();
        if (sameBytes(lines_.path(marks.afterLastMatch_), path)) return marks.afterLastMatch_++;
    }
    const std::size_t exact = find(path);
    if (exact != npos) {
        // May equal the number of lines after the last one matched; the test before the guess
        // covers that.
        marks.afterLastMatch_ = exact + 1;
        return exact;
    }
    if (style_ == PathStyle::posix) return npos;
    // The lines of this form stand together from `first` on; those before
    // `unmarkedFrom_[first]` were all found marked, and marks stay.
    const std::size_t first = firstOfForm(path);
    const auto sameForm = [&](std::size_t position) {
        countComparison();
        return compareForms(pathAt(position), path, style_) == 0;
    };
    if (first == sorted_.size() || !sameForm(first)) return npos;
    std::vector<std::uint32_t>& resume = marks.unmarkedFrom_;
    if (resume.empty()) resume.assign(sorted_.size(), 0);
    // A zero in `resume` means not looked for yet, so the search starts no earlier than `first`.
    std::size_t at = std::max<std::size_t>(resume[first], first);
    while (at < sorted_.size() && marks.taken_[sorted_[at]] && sameForm(at)) ++at;
    // With a form at positions 5 to 7 and the lines at 5 and 6 marked, resume[5] becomes 7 and the
    // next call starts there. Once all three are marked it is 8, where the form ends and npos
    // follows.
    resume[first] = static_cast<std::uint32_t>(at);
    if (at == sorted_.size() || !sameForm(at)) return npos;
    marks.afterLastMatch_ = sorted_[at] + std::size_t{1};
    return sorted_[at];
}

// The span looks into `sorted_`, so it holds only while the manifest lives and is not indexed
// again.
std::span<const std::uint32_t> Manifest::within(std::string_view folder) const noexcept {
    if (folder.empty()) return sorted_;
    const std::size_t first = firstOfForm(folder);
    // Works only because the order keeps the lines at or below the folder together from `first`
    // on: "a.txt" must not come between "a" and "a\b".
    const auto end = std::partition_point(sorted_.begin() + static_cast<std::ptrdiff_t>(first), sorted_.end(),
                                          [&](std::uint32_t line) {
                                              countComparison();
                                              return isAtOrBelow(lines_.path(line), folder, style_);
                                          });
    return std::span(sorted_).subspan(first, static_cast<std::size_t>(end - sorted_.begin()) - first);
}

ManifestFormatException::ManifestFormatException(std::string_view name, std::uint64_t line,
                                                 std::string_view what, std::source_location where)
    : Exception(escapeForMessage(name) + ":" + std::to_string(line) + ": " + std::string(what),
                ErrorKind::malformedManifest, name, where),
      line_(line) {}

// The failing line was not added, so a repeat that index() finds lies on an earlier line and is
// the first fault.
void ManifestParser::fail(std::string_view what) const {
    if (const std::optional<Manifest::Repeat> repeat = into_->index()) failRepeat(*repeat);
    throw ManifestFormatException(name_, lineNumber_, what);
}

void ManifestParser::failRepeat(const Manifest::Repeat& repeat) const {
    throw ManifestFormatException(
        name_, repeat.line + 1,
        "the path is listed twice (first on line " + std::to_string(repeat.first + 1) + ")");
}

void ManifestParser::put(std::span<const std::uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t lf = text.find('\n', start);
        const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
        // Tested before anything is appended, so `partialLine_` never outgrows the limit, however
        // the pieces are cut. The length counts the CR but not the LF.
        if (partialLine_.size() + (end - start) > maxLineLength) {
            // takeLine() has not seen this line, so it is counted here for the message.
            ++lineNumber_;
            fail("the line is longer than " + std::to_string(maxLineLength) + " bytes");
        }
        if (lf == std::string_view::npos) {
            partialLine_.append(text.substr(start));
            return;
        }
        // A line that lies whole in the piece is parsed in place, without a copy.
        if (partialLine_.empty()) {
            takeLine(text.substr(start, lf - start));
        } else {
            partialLine_.append(text.substr(start, lf - start));
            takeLine(partialLine_);
            partialLine_.clear();
        }
        start = lf + 1;
    }
}

void ManifestParser::finish() {
    if (!partialLine_.empty()) {
        ++lineNumber_;
        fail("the last line does not end in CR LF");
    }
    if (const std::optional<Manifest::Repeat> repeat = into_->index()) failRepeat(*repeat);
}

void ManifestParser::takeLine(std::string_view line) {
    ++lineNumber_;
    // Testing for empty first matters, as back() may not be called on an empty view; a lone LF
    // gets here as an empty line.
    if (line.empty() || line.back() != '\r') fail("the line does not end in CR LF");
    line.remove_suffix(1);
    if (const char* problem = parseManifestLine(line, parsed_, into_->style(), lineNumber_ == 1))
        fail(problem);
    // The length limit covers the tabs and the CR too, so the path is shorter than the 2^20 bytes
    // that ManifestLines::add() asks for.
    into_->add(parsed_.path, parsed_.size, parsed_.digest);
}

Manifest readManifest(std::string_view path, PathStyle style) {
    return readManifest(File(path, "rb"), path, style);
}

Manifest readManifest(File input, std::string_view name, PathStyle style) {
    Manifest manifest(style);
    // The parser keeps a pointer to `manifest`, which therefore must stay in place until finish()
    // is done.
    ManifestParser parser(name, manifest);
    {
        for (ChunkReader reader = byChunk(input, readChunkSize); !reader.atEnd(); reader.advance()) {
            parser.put(reader.current());
        }
    }
    // The reader is gone by now, and the file is not held open while the lines are sorted.
    input.close();
    parser.finish();
    return manifest;
}

// All the bytes go in as one piece, so only a last line without its LF is ever copied aside.
Manifest readManifest(std::span<const std::uint8_t> bytes, std::string_view name, PathStyle style) {
    Manifest manifest(style);
    ManifestParser parser(name, manifest);
    parser.put(bytes);
    parser.finish();
    return manifest;
}

}  // namespace mm
