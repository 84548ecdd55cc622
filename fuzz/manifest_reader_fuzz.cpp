// Fuzzes the manifest reader. On arbitrary bytes nothing may crash; the
// outcome (the lines, or the message of the first bad line) is the same
// however the bytes are cut into pieces; what is taken writes back to exactly
// the input, since a good manifest has one spelling only; every path taken is
// found and matched again at its own line, which is among the lines at or
// below its path.
//
// Input: a first byte choosing the style (bit 0) and a piece size (the rest),
// then the manifest's bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "app/manifest_reader.h"
#include "digest/hex.h"
#include "support/check.h"

namespace {

struct Outcome {
    std::string text;  // the lines written back, or the failure's message
    bool taken = false;
};

Outcome parse(std::span<const std::uint8_t> bytes, mm::PathStyle style, std::size_t piece) {
    mm::Manifest manifest(style);
    Outcome outcome;
    try {
        mm::ManifestParser parser("fuzz", manifest);
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            parser.put(bytes.subspan(at, piece < bytes.size() - at ? piece : bytes.size() - at));
        }
        parser.finish();
    } catch (const mm::ManifestFormatException& failure) {
        outcome.text = failure.message();
        return outcome;
    }
    outcome.taken = true;
    mm::MatchMarks marks(manifest.lines().size());
    for (std::size_t i = 0; i < manifest.lines().size(); ++i) {
        const mm::ManifestLine& line = manifest.lines()[i];
        FUZZ_CHECK(manifest.find(line.path) == i);
        FUZZ_CHECK(manifest.match(line.path, marks) == i);
        const std::span<const std::uint32_t> within = manifest.within(line.path);
        FUZZ_CHECK(std::find(within.begin(), within.end(), i) != within.end());
        outcome.text +=
            line.path + "\t" + std::to_string(line.size) + "\t" + mm::hexText(line.digest) + "\r\n";
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const mm::PathStyle style = (data[0] & 1) != 0 ? mm::PathStyle::windows : mm::PathStyle::posix;
    const std::size_t piece = static_cast<std::size_t>(data[0] >> 1) + 1;
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    const Outcome whole = parse(bytes, style, bytes.size() + 1);
    const Outcome pieces = parse(bytes, style, piece);
    FUZZ_CHECK(whole.taken == pieces.taken && whole.text == pieces.text);
    if (whole.taken) {
        FUZZ_CHECK(whole.text == std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
    return 0;
}
