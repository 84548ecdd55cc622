#include "app/manifest_reader.h"

#include <algorithm>
#include <limits>

#include "app/manifest_format.h"
#include "fs/file.h"
#include "text/escape.h"
#include "text/lowercase.h"
#include "text/utf.h"

namespace mm {
namespace {

constexpr std::uint64_t fnvOffset = 14695981039346656037ULL;
constexpr std::uint64_t fnvPrime = 1099511628211ULL;

// Equal for paths that componentsEqual finds equal: in Windows style each
// code point goes in by its simple lowercase form.
std::uint64_t pathHash(std::string_view path, PathStyle style) noexcept {
    std::uint64_t hash = fnvOffset;
    const auto mix = [&hash](std::uint64_t value) {
        hash ^= value;
        hash *= fnvPrime;
    };
    if (style == PathStyle::posix) {
        for (const char c : path) mix(static_cast<unsigned char>(c));
        return hash;
    }
    for (std::size_t i = 0; i < path.size();) {
        const Utf8Step step = decodeUtf8(path, i);
        if (step.length == 0) {
            // Only valid UTF-8 reaches the table; stay total all the same.
            mix(static_cast<unsigned char>(path[i]) | 0x100000000ULL);
            i += step.illFormed;
            continue;
        }
        mix(simpleLowercase(step.codePoint));
        i += step.length;
    }
    return hash;
}

}  // namespace

std::size_t Manifest::slotOf(std::string_view path) const noexcept {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t slot = static_cast<std::size_t>(pathHash(path, style_)) & mask;;
         slot = (slot + 1) & mask) {
        const std::uint32_t held = slots_[slot];
        if (held == 0 || componentsEqual(lines_[held - 1].path, path, style_)) return slot;
    }
}

std::size_t Manifest::find(std::string_view path) const noexcept {
    if (slots_.empty()) return npos;
    const std::uint32_t held = slots_[slotOf(path)];
    return held == 0 ? npos : held - 1;
}

void Manifest::grow() {
    std::vector<std::uint32_t> old(std::max<std::size_t>(16, slots_.size() * 2), 0);
    old.swap(slots_);
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        slots_[slotOf(lines_[i].path)] = static_cast<std::uint32_t>(i + 1);
    }
}

std::size_t Manifest::add(ManifestLine line) {
    if (lines_.size() >= std::numeric_limits<std::uint32_t>::max() - 1) {
        throw Exception("a manifest of more than 4294967294 lines is not supported");
    }
    // At most half full, so a probe ends soon.
    if (2 * (lines_.size() + 1) > slots_.size()) grow();
    const std::size_t slot = slotOf(line.path);
    if (slots_[slot] != 0) return slots_[slot] - 1;
    lines_.push_back(std::move(line));
    slots_[slot] = static_cast<std::uint32_t>(lines_.size());
    return npos;
}

ManifestFormatException::ManifestFormatException(std::string_view name, std::uint64_t line,
                                                 std::string_view what, std::source_location where)
    : Exception(escapeForMessage(name) + ":" + std::to_string(line) + ": " + std::string(what), where),
      line_(line) {}

void ManifestParser::fail(std::string_view what) const {
    throw ManifestFormatException(name_, lineNumber_, what);
}

void ManifestParser::put(std::span<const std::uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t lf = text.find('\n', start);
        const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
        if (pending_.size() + (end - start) > maxLineLength) {
            ++lineNumber_;
            fail("the line is longer than " + std::to_string(maxLineLength) + " bytes");
        }
        if (lf == std::string_view::npos) {
            pending_.append(text.substr(start));
            return;
        }
        if (pending_.empty()) {
            takeLine(text.substr(start, lf - start));
        } else {
            pending_.append(text.substr(start, lf - start));
            takeLine(pending_);
            pending_.clear();
        }
        start = lf + 1;
    }
}

void ManifestParser::finish() {
    if (pending_.empty()) return;
    ++lineNumber_;
    fail("the last line does not end in CR LF");
}

void ManifestParser::takeLine(std::string_view line) {
    ++lineNumber_;
    if (line.empty() || line.back() != '\r') fail("the line does not end in CR LF");
    line.remove_suffix(1);
    ManifestLine parsed;
    if (const char* problem = parseManifestLine(line, parsed)) fail(problem);
    const std::size_t earlier = into_->add(std::move(parsed));
    if (earlier != Manifest::npos) {
        fail("the path is listed twice (first on line " + std::to_string(earlier + 1) + ")");
    }
}

Manifest readManifest(std::string_view path, PathStyle style) {
    Manifest manifest(style);
    ManifestParser parser(path, manifest);
    File input(path, "rb");
    {
        for (ChunkReader reader = input.byChunk(readChunkSize); !reader.atEnd(); reader.advance()) {
            parser.put(reader.current());
        }
    }
    input.close();
    parser.finish();
    return manifest;
}

}  // namespace mm
