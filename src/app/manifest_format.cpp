#include "app/manifest_format.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "digest/hex.h"
#include "failure/failure.h"
#include "fs/file.h"
#include "text/escape.h"
#include "text/utf.h"

namespace mm {
namespace {

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// What is wrong with a manifest path, or null when nothing is.
const char* pathProblem(std::string_view path) noexcept {
    if (path.empty()) return "the path is empty";
    if (path.find('/') != std::string_view::npos) return "the path holds '/' (its separator is '\\')";
    if (path.front() == '\\') return "the path is not relative (it starts with a separator)";
    const bool letter = (path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z');
    if (path.size() >= 2 && letter && path[1] == ':') return "the path is not relative (it names a drive)";
    std::size_t start = 0;
    while (true) {
        const std::size_t end = std::min(path.find('\\', start), path.size());
        const std::string_view name = path.substr(start, end - start);
        if (name.empty() || name == "." || name == "..") {
            return "the path has an empty, \".\" or \"..\" component";
        }
        if (end == path.size()) return nullptr;
        start = end + 1;
    }
}

// The size field as a number: decimal digits, no leading zero, within 64 bits.
std::optional<std::uint64_t> parseSize(std::string_view text) noexcept {
    if (text.empty() || !std::all_of(text.begin(), text.end(), isDigit)) return std::nullopt;
    if (text.size() > 1 && text[0] == '0') return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

bool isReservedPath(std::string_view relative) noexcept {
    return relative == manifestFileName || relative == versionFileName;
}

std::string manifestPath(std::string_view relative, std::string_view fullName, PathStyle style) {
    std::string line;
    assignManifestPath(line, relative, fullName, style);
    return line;
}

void assignManifestPath(std::string& line, std::string_view relative, std::string_view fullName,
                        PathStyle style) {
    line.assign(relative);
    const bool posix = style == PathStyle::posix;
    for (char& c : line) {
        // One test for the common case: every byte to look at is below '0'
        // or is the backslash.
        if (static_cast<unsigned char>(c) >= '0' && c != '\\') continue;
        if (c == '\t' || c == '\r' || c == '\n' || (posix && c == '\\')) {
            throw Exception(escapeForMessage(fullName) +
                            ": the name cannot be written into a manifest line"
                            " (it holds a tab, a line break or a backslash)");
        }
        if (posix && c == '/') c = '\\';
    }
}

void writeManifestLine(File& manifest, std::string_view path, std::uint64_t size,
                       const Sha256::Digest& digest) {
    char hex[2 * sizeof digest];
    writeHex(digest, hex);
    manifest.writeFormattedLine("%s\t%u\t%s", path, size, std::string_view(hex, sizeof hex));
}

const char* parseManifestLine(std::string_view line, ManifestLine& out) {
    if (line.empty()) return "the line is empty";
    if (line.find('\r') != std::string_view::npos) return "the line holds a CR before its end";
    if (!isValidUtf8(line)) return "the line is not valid UTF-8";
    const std::size_t firstTab = line.find('\t');
    const std::size_t secondTab =
        firstTab == std::string_view::npos ? firstTab : line.find('\t', firstTab + 1);
    if (secondTab == std::string_view::npos || line.find('\t', secondTab + 1) != std::string_view::npos) {
        return "the line does not hold a path, a size and a digest separated by two tabs";
    }
    const std::string_view path = line.substr(0, firstTab);
    if (const char* problem = pathProblem(path)) return problem;
    const std::optional<std::uint64_t> size = parseSize(line.substr(firstTab + 1, secondTab - firstTab - 1));
    if (!size) return "the size is not a decimal number of 64 bits without leading zeros";
    if (!parseHex(line.substr(secondTab + 1), out.digest))
        return "the digest is not 64 lowercase hexadecimal digits";
    out.path = path;
    out.size = *size;
    return nullptr;
}

}  // namespace mm
