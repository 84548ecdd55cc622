// Fuzzes the streaming SHA-256, with every block compression this processor
// runs: the digest of the input equals OpenSSL's, however the bytes are split
// into pieces (empty pieces and pieces that straddle block boundaries
// included); finish leaves the initial value, so a second finish gives the
// empty message's digest; start discards what was put; hexText is the
// lowercase hex of the bytes.
//
// Input: the first 8 bytes seed the split, the rest is the message.
#include <openssl/sha.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "digest/hex.h"
#include "digest/sha256.h"
#include "digest/sha256_compress.h"
#include "support/check.h"

namespace {

mm::Sha256::Digest reference(std::span<const std::uint8_t> message) {
    mm::Sha256::Digest digest;
    SHA256(message.data(), message.size(), digest.data());
    return digest;
}

std::string plainHex(std::span<const std::uint8_t> bytes) {
    std::string out;
    char two[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

void checkDigests(std::uint64_t seed, std::span<const std::uint8_t> message) {
    const mm::Sha256::Digest expected = reference(message);

    mm::Sha256 whole;
    whole.start();
    whole.put(message);
    FUZZ_CHECK(whole.finish() == expected);
    FUZZ_CHECK(whole.finish() == reference({}));

    // Pieces of pseudo-random lengths, biased towards the block size.
    mm::Sha256 split;
    split.put(message.first(message.size() / 3));
    split.start();
    std::size_t at = 0;
    while (at < message.size()) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        const std::uint64_t r = seed >> 33;
        std::size_t length = (r & 3) == 0   ? 0
                             : (r & 3) == 1 ? 64 - at % 64
                                            : static_cast<std::size_t>(r % 200);
        if (length > message.size() - at) length = message.size() - at;
        split.put(message.data() + at, length);
        at += length;
    }
    const mm::Sha256::Digest digest = split.finish();
    FUZZ_CHECK(digest == expected);
    FUZZ_CHECK(mm::hexText(digest) == plainHex(expected));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint64_t seed = 0x9E3779B97F4A7C15u;
    const std::size_t skip = size < 8 ? size : 8;
    for (std::size_t i = 0; i < skip; ++i) seed = seed * 31 + data[i];
    const std::span<const std::uint8_t> message(data + skip, size - skip);
    for (const mm::Sha256Implementation which :
         {mm::Sha256Implementation::portable, mm::Sha256Implementation::avx2,
          mm::Sha256Implementation::shaNi}) {
        if (mm::forceSha256Implementation(which)) checkDigests(seed, message);
    }
    mm::forceSha256Implementation(mm::Sha256Implementation::automatic);
    const std::span<const std::uint8_t> head = message.first(message.size() < 64 ? message.size() : 64);
    FUZZ_CHECK(mm::hexText(head) == plainHex(head));
    return 0;
}
