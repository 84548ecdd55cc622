/*
 * Checks a streaming SHA-256 and its block compressions against known digests, against the
 * portable compression and, where OpenSSL is built in, against its SHA256. The parameterized
 * suites force one compression in SetUp and go back to the automatic choice in TearDown, so the
 * helpers, which build a plain Sha256, run through the one under test. Streaming tests meet in
 * piecewiseHex, which feeds a message in given pieces; its hex text is then compared with a known
 * digest or with that of a single put. The Sha256Choice tests force nothing and rely on the
 * automatic choice being in force when they start.
 */
#include "digest/sha256.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "digest/hex.h"
#include "digest/sha256_compress.h"

#if MM_SHA256_ARMV8
#include <sys/auxv.h>
#endif
#ifdef MM_HAVE_OPENSSL_ORACLE
#include <openssl/sha.h>
#endif

namespace mm {
namespace {

constexpr std::string_view emptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr std::string_view abcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// 112 bytes: one whole block and 48 bytes over. With the 0x80 byte and the 8-byte length those
// make 57, so the pad still fits the second block.
constexpr std::string_view message896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnop"
    "qrsmnopqrstnopqrstu";
constexpr std::string_view message896Digest =
    "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1";

// A view without a copy, so the text must outlive every use of the span.
std::span<const std::uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// finish also returns the hash to its initial value, so the same object can take a new message
// afterwards; the lifecycle tests hold it to that.
std::string finishHex(Sha256& hash) { return hexText(hash.finish()); }

std::string digestHex(std::span<const std::uint8_t> message) {
    Sha256 hash;
    hash.put(message);
    return finishHex(hash);
}

// Raw engine output only, so the bytes are the same with every standard library.
std::vector<std::uint8_t> randomBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::vector<std::uint8_t> bytes(size);
    for (std::uint8_t& byte : bytes) {
        // The recorded digests of random messages depend on taking the top byte of each 32-bit
        // output; another shift would make them all wrong.
        byte = static_cast<std::uint8_t>(generator() >> 24);
    }
    return bytes;
}

// Puts `message` in pieces of the given lengths (the last piece takes what is
// left), each through one reused scratch buffer that is scribbled over after
// every put, as a chunked reader would.
std::string piecewiseHex(std::span<const std::uint8_t> message, std::span<const std::size_t> pieceLengths) {
    Sha256 hash;
    // As long as the whole message, so a piece, once clipped to what is left, always fits.
    std::vector<std::uint8_t> scratch(message.size());
    std::size_t at = 0;
    for (std::size_t length : pieceLengths) {
        // Lengths may add up to more than the message: a piece too long is cut, and once the
        // message is used up the rest become empty puts.
        length = std::min(length, message.size() - at);
        std::copy_n(message.begin() + static_cast<std::ptrdiff_t>(at), length, scratch.begin());
        hash.put(scratch.data(), length);
        // A hash that kept a pointer to the piece instead of its bytes would now read 0xA5 and
        // give another digest.
        std::fill_n(scratch.begin(), length, std::uint8_t{0xA5});
        at += length;
    }
    // Whatever the lengths did not cover, perhaps nothing, comes straight from the message.
    hash.put(message.subspan(at));
    return finishHex(hash);
}

// Lengths that add up to at least `total`; the last may overshoot, which piecewiseHex clips, and a
// total of 0 gives none. The distributions may map the engine's output differently in another
// standard library, so the splits, unlike randomBytes, repeat only with the same one.
std::vector<std::size_t> randomPieceLengths(std::size_t total, std::mt19937& generator) {
    // From an empty piece to just over two blocks (128 bytes), so that many pieces start or end
    // inside a block; about one in eight is drawn from the full range instead.
    std::uniform_int_distribution<std::size_t> small(0, 130);
    std::uniform_int_distribution<std::size_t> any(0, total);
    std::vector<std::size_t> lengths;
    for (std::size_t sum = 0; sum < total;) {
        const std::size_t length = generator() % 8 == 0 ? any(generator) : small(generator);
        lengths.push_back(length);
        sum += length;
    }
    return lengths;
}

// Each test below runs once for every compression: the portable one always,
// the processor-specific ones where this processor has the instructions.
class EachImplementation : public ::testing::TestWithParam<Sha256Implementation> {
protected:
    void SetUp() override {
        // A skip or a failed assertion here keeps the test body from running, but TearDown still
        // follows.
        if (sha256CompressFor(GetParam()) == nullptr) {
            GTEST_SKIP() << "this processor lacks the instructions of the "
                         << sha256ImplementationName(GetParam()) << " compression, so it is not run here";
        }
        ASSERT_TRUE(forceSha256Implementation(GetParam()));
        ASSERT_EQ(sha256Implementation(), GetParam());
    }
    // The choice outlasts the fixture, so without this the Sha256Choice tests would see the last
    // one forced.
    void TearDown() override { forceSha256Implementation(Sha256Implementation::automatic); }
};

// Holds what this build contains; SetUp then skips what the processor cannot run. `automatic` is
// not listed because it only stands for one of the others.
const Sha256Implementation everyImplementation[] = {
    Sha256Implementation::portable,
#if MM_SHA256_X86
    Sha256Implementation::avx2,
    Sha256Implementation::shaNi,
#endif
#if MM_SHA256_ARMV8
    Sha256Implementation::armv8,
#endif
};

// GoogleTest takes only letters, digits and underscores in a parameter's name, so other characters
// are dropped. Two implementations whose names differ only in those would clash.
std::string implementationTestName(const ::testing::TestParamInfo<Sha256Implementation>& info) {
    std::string name;
    for (const char c : sha256ImplementationName(info.param)) {
        // The cast matters: isalnum is undefined for a negative char.
        if (std::isalnum(static_cast<unsigned char>(c)) != 0) name.push_back(c);
    }
    return name;
}

// Gives a group of tests its own suite name on the shared fixture and runs it over
// everyImplementation. The class must exist before its first TEST_P, and a suite never
// instantiated does not run.
#define MM_FOR_EACH_IMPLEMENTATION(suite)       \
    class suite : public EachImplementation {}; \
    INSTANTIATE_TEST_SUITE_P(, suite, ::testing::ValuesIn(everyImplementation), implementationTestName)

MM_FOR_EACH_IMPLEMENTATION(Sha256Known);
MM_FOR_EACH_IMPLEMENTATION(Sha256Pieces);
MM_FOR_EACH_IMPLEMENTATION(Sha256Lifecycle);
MM_FOR_EACH_IMPLEMENTATION(Sha256Compress);

struct KnownCase {
    const char* name;
    std::string message;
    std::string_view digest;
};

TEST_P(Sha256Known, OnePieceGivesKnownDigest) {
    // The lengths sit where the padding changes. It needs 9 bytes, 0x80 and the length: 55 + 9 =
    // 64 fills one block, 56 + 9 = 65 takes a second; likewise 119 + 9 = 128 makes two blocks and
    // 120 + 9 = 129 three.
    const KnownCase cases[] = {
        {"empty", "", emptyDigest},
        {"abc", "abc", abcDigest},
        {"448 bits, needs a second block", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"896 bits", std::string(message896), message896Digest},
        {"55 bytes, pad fits", std::string(55, 'a'),
         "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {"56 bytes, pad spills", std::string(56, 'a'),
         "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {"63 bytes", std::string(63, 'a'),
         "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {"64 bytes, pad block alone", std::string(64, 'a'),
         "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {"119 bytes", std::string(119, 'a'),
         "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        {"120 bytes", std::string(120, 'a'),
         "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
    };
    for (const KnownCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(digestHex(bytesOf(c.message)), c.digest);
    }
}

// Bytes above 0x7F, which the text messages never contain.
TEST_P(Sha256Known, RandomBytesGiveKnownDigest) {
    // The digests belong to these exact size and seed pairs. The sizes leave 1, 40 and 32 bytes
    // after the last whole block.
    const struct {
        std::size_t size;
        std::uint32_t seed;
        std::string_view digest;
    } cases[] = {
        {65, 3, "85fe8b16b79f005e16ae88fd47232e4ce6d1d191677ad2751ccc868cfacb12e9"},
        {1000, 1, "6030831a0db97637d1b5f1cbfc2955fe137ae01ec9d7ee4e50e0bc676e63f843"},
        {100000, 2, "f01a7eeb8e1a4bdc6fe3a1f4a13d3488a4057a62c17f14cc8086eb2a0ad507a1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        EXPECT_EQ(digestHex(randomBytes(c.size, c.seed)), c.digest);
    }
}

TEST_P(Sha256Known, MillionAsInReaderSizedChunks) {
    const std::string message(1'000'000, 'a');
    const std::size_t chunk = 32768;
    // 1,000,000 / 32768 gives 30 whole chunks; the 16960 bytes left go in piecewiseHex's last put.
    // The message is exactly 15625 blocks, so the pad stands in a block of its own.
    std::vector<std::size_t> lengths(message.size() / chunk, chunk);
    EXPECT_EQ(piecewiseHex(bytesOf(message), lengths),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST_P(Sha256Pieces, EmptyPiecesChangeNothing) {
    Sha256 hash;
    // No bytes may come with a null pointer, and the default span has one too; neither may be read
    // from or counted.
    hash.put(nullptr, 0);
    hash.put(std::span<const std::uint8_t>());
    EXPECT_EQ(finishHex(hash), emptyDigest);

    hash.put("a", 1);
    // Here a byte is already waiting, and the empty piece must leave it in place.
    hash.put(nullptr, 0);
    hash.put("bc", 2);
    EXPECT_EQ(finishHex(hash), abcDigest);
}

TEST_P(Sha256Pieces, PiecesMeetingBlockBoundariesGiveKnownDigest) {
    const std::vector<std::size_t> splits[] = {
        {64},        // one whole block, straight from the piece
        {10, 54},    // the second piece completes the waiting block exactly
        {63, 1, 0},  // one byte short, then the last one
        {1, 64},     // whole block straddling the buffer
        {100, 12},   // a block and a tail, then the tail completed
        {0, 112},
    };
    // piecewiseHex puts what a list leaves over: 48 bytes after {64}, 47 after {1, 64}, none after
    // {100, 12}.
    for (const auto& lengths : splits) {
        SCOPED_TRACE(::testing::PrintToString(lengths));
        EXPECT_EQ(piecewiseHex(bytesOf(message896), lengths), message896Digest);
    }
}

TEST_P(Sha256Pieces, EveryTwoPieceSplitGivesOnePieceDigest) {
    const std::vector<std::uint8_t> message = randomBytes(300, 7);
    const std::string expected = digestHex(message);
    // Both ends are included: cut 0 starts with an empty piece and cut 300 ends with one. In
    // between, the cut passes every position within a block.
    for (std::size_t cut = 0; cut <= message.size(); ++cut) {
        SCOPED_TRACE(cut);
        const std::size_t lengths[] = {cut};
        ASSERT_EQ(piecewiseHex(message, lengths), expected);
    }
}

TEST_P(Sha256Pieces, RandomSplitsGiveOnePieceDigest) {
    // One generator serves all trials, so each gets its own split; the fixed seed and the traced
    // lengths let a failing one be repeated.
    std::mt19937 generator(20240611);
    const std::vector<std::uint8_t> message = randomBytes(5000, 11);
    const std::string expected = digestHex(message);
    for (int trial = 0; trial < 300; ++trial) {
        const std::vector<std::size_t> lengths = randomPieceLengths(message.size(), generator);
        SCOPED_TRACE(::testing::PrintToString(lengths));
        ASSERT_EQ(piecewiseHex(message, lengths), expected);
    }
}

TEST_P(Sha256Lifecycle, FinishAndStartReturnToInitialValue) {
    Sha256 hash;
    hash.put("abc", 3);
    EXPECT_EQ(finishHex(hash), abcDigest);
    // Nothing was put since the last finish, so the empty digest shows that state, waiting bytes
    // and length were all reset.
    EXPECT_EQ(finishHex(hash), emptyDigest);

    hash.put("abc", 3);
    EXPECT_EQ(finishHex(hash), abcDigest);

    // 77 bytes are a block and 13 more, so start has to discard a message that is past its first
    // block and has a part block open.
    hash.put(randomBytes(77, 5));
    hash.start();
    hash.put("abc", 3);
    EXPECT_EQ(finishHex(hash), abcDigest);
}

// Every implementation agrees with the portable one for any block count (odd
// and even counts take different paths in some), from any state, and
// compressing n blocks at once equals n single calls.
TEST_P(Sha256Compress, MatchesPortableForEveryBlockCount) {
    const std::vector<std::uint8_t> blocks = randomBytes(9 * 64, 13);
    // Not the standard's initial value: words with the top bit set or all bits set make the
    // additions wrap, and a compression that assumed a fixed start would differ.
    const std::uint32_t start[8] = {1, 2, 3, 4, 0x80000000, 0xFFFFFFFF, 0x12345678, 0};
    for (std::size_t count = 0; count <= 9; ++count) {
        SCOPED_TRACE(count);
        std::uint32_t chosen[8];
        std::uint32_t single[8];
        std::memcpy(chosen, start, sizeof start);
        std::memcpy(single, start, sizeof start);
        // sha256Compress() gives the compression SetUp forced, while the loop below calls the
        // portable one by name, whatever is forced.
        sha256Compress()(chosen, blocks.data(), count);
        for (std::size_t i = 0; i < count; ++i) {
            sha256CompressPortable(single, blocks.data() + 64 * i, 1);
        }
        EXPECT_TRUE(std::equal(chosen, chosen + 8, single));
        if (count == 0) {
            EXPECT_TRUE(std::equal(chosen, chosen + 8, start));
        }
    }
}

// Blocks are read where they lie, at any alignment.
TEST_P(Sha256Compress, ReadsBlocksAtAnyAlignment) {
    const std::vector<std::uint8_t> bytes = randomBytes(3 * 64 + 31, 17);
    // The zero start is arbitrary; it only has to be the same on both sides.
    std::uint32_t expected[8] = {};
    sha256CompressPortable(expected, bytes.data(), 3);
    // Offsets 1, 6, 11, 16, 21, 26 and 31, odd and even, all within one 32-byte step.
    for (std::size_t offset = 1; offset < 32; offset += 5) {
        SCOPED_TRACE(offset);
        std::vector<std::uint8_t> shifted(bytes.size() + offset);
        std::copy(bytes.begin(), bytes.end(), shifted.begin() + static_cast<std::ptrdiff_t>(offset));
        std::uint32_t state[8] = {};
        sha256Compress()(state, shifted.data() + offset, 3);
        EXPECT_TRUE(std::equal(state, state + 8, expected));
    }
}

// Random lengths in random pieces give the portable compression's digest,
// with or without the test library's independent one.
TEST_P(Sha256Compress, RandomMessagesInRandomPiecesMatchPortable) {
    std::mt19937 generator(777);
    std::uniform_int_distribution<std::size_t> length(0, 2000);
    for (std::uint32_t trial = 0; trial < 150; ++trial) {
        const std::vector<std::uint8_t> message = randomBytes(length(generator), 2000 + trial);
        const std::vector<std::size_t> lengths = randomPieceLengths(message.size(), generator);
        const std::string chosen = piecewiseHex(message, lengths);
        // The reference needs the portable compression for a moment. The parameter's own is forced
        // again before the comparison, or later trials would test portable against itself.
        ASSERT_TRUE(forceSha256Implementation(Sha256Implementation::portable));
        const std::string portable = digestHex(message);
        ASSERT_TRUE(forceSha256Implementation(GetParam()));
        ASSERT_EQ(chosen, portable) << "size " << message.size() << " in "
                                    << ::testing::PrintToString(lengths);
    }
}

// The fastest compression by what the processor says of itself, asked apart
// from the choice's own detection: the compiler's runtime reads cpuid on
// x86-64, the kernel's hardware capabilities name the SHA-2 instructions on
// ARM.
Sha256Implementation fastestByTheProcessorsFlags() {
#if MM_SHA256_X86
    __builtin_cpu_init();
    // Asked before AVX2, so a processor with both is expected to use the SHA extensions.
    if (__builtin_cpu_supports("sha") && __builtin_cpu_supports("ssse3") &&
        __builtin_cpu_supports("sse4.1")) {
        return Sha256Implementation::shaNi;
    }
    // AVX2 alone is not enough: the expectation falls back to portable where either BMI set is
    // absent.
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2")) {
        return Sha256Implementation::avx2;
    }
#elif MM_SHA256_ARMV8
    if ((getauxval(AT_HWCAP) & HWCAP_SHA2) != 0) return Sha256Implementation::armv8;
#endif
    return Sha256Implementation::portable;
}

TEST(Sha256Choice, AutomaticIsTheFastestThisProcessorRuns) {
    const Sha256Implementation fastest = fastestByTheProcessorsFlags();
    const Sha256Implementation chosen = sha256Implementation();
    EXPECT_EQ(chosen, fastest) << sha256ImplementationName(chosen) << " chosen where the processor runs "
                               << sha256ImplementationName(fastest);
    // Asking for `automatic` must resolve to the very same function, not just to one that gives
    // equal digests.
    EXPECT_EQ(sha256CompressFor(Sha256Implementation::automatic), sha256CompressFor(fastest));
    // A lone block, a pair and an odd run of many, through the chosen one.
    EXPECT_EQ(digestHex(bytesOf("abc")), abcDigest);
    EXPECT_EQ(digestHex(bytesOf(message896)), message896Digest);
    EXPECT_EQ(digestHex(randomBytes(100000, 2)),
              "f01a7eeb8e1a4bdc6fe3a1f4a13d3488a4057a62c17f14cc8086eb2a0ad507a1");
}

#if MM_SHA256_ARMV8
// Whether this core has the SHA-2 instructions, asked apart from getauxval:
// the core itself (a child runs them, and is killed by SIGILL without them)
// and, where it describes an ARM core, /proc/cpuinfo (qemu-user before 8.0
// shows the host's there).
TEST(Sha256Choice, Armv8AvailableExactlyWhenTheCoreRunsIt) {
    const bool available = sha256CompressFor(Sha256Implementation::armv8) != nullptr;
    // Runs in the death test's child process, so an illegal instruction ends the child and not the
    // test program.
    const auto runOneBlock = [] {
        std::uint32_t state[8] = {};
        const std::uint8_t block[64] = {};
        sha256CompressArmv8(state, block, 1);
        // Exit code 0 needs a first word that is no longer zero, so a compression that left the
        // state alone would fail the test.
        std::exit(state[0] == 0 ? 1 : 0);
    };
    if (available) {
        EXPECT_EXIT(runOneBlock(), ::testing::ExitedWithCode(0), "");
    } else {
        EXPECT_EXIT(runOneBlock(), ::testing::KilledBySignal(SIGILL), "");
    }

    // Without the file or a Features line nothing is compared here, and the child's result stands
    // alone.
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        if (!line.starts_with("Features")) continue;
        std::istringstream words(line.substr(line.find(':') + 1));
        const bool listed =
            std::find(std::istream_iterator<std::string>(words), std::istream_iterator<std::string>(),
                      "sha2") != std::istream_iterator<std::string>();
        EXPECT_EQ(available, listed) << line;
        // The first core's line is enough.
        break;
    }
}
#endif

#ifdef MM_HAVE_OPENSSL_ORACLE
MM_FOR_EACH_IMPLEMENTATION(Sha256Oracle);

std::string oracleHex(std::span<const std::uint8_t> message) {
    // SHA256 writes 32 bytes here, so the digest type must hold that many.
    Sha256::Digest digest;
    SHA256(message.data(), message.size(), digest.data());
    return hexText(digest);
}

TEST_P(Sha256Oracle, RandomMessagesInRandomPiecesMatch) {
    std::mt19937 generator(4242);
    std::uniform_int_distribution<std::size_t> length(0, 3000);
    for (std::uint32_t trial = 0; trial < 400; ++trial) {
        // The first 200 trials take each size from 0 to 199, which meets every remainder modulo 64
        // at least three times; the others are random up to 3000.
        const std::size_t size = trial < 200 ? trial : length(generator);
        const std::vector<std::uint8_t> message = randomBytes(size, 1000 + trial);
        const std::vector<std::size_t> lengths = randomPieceLengths(size, generator);
        SCOPED_TRACE(::testing::PrintToString(lengths));
        ASSERT_EQ(piecewiseHex(message, lengths), oracleHex(message)) << "size " << size;
    }
}

TEST_P(Sha256Oracle, LargeMessageInReaderSizedChunksMatches) {
    // The last 12345 bytes are 192 blocks and 57 bytes; 57 + 9 = 66, so the pad spills into one
    // more block.
    const std::vector<std::uint8_t> message = randomBytes(3 * 32768 + 12345, 99);
    const std::size_t lengths[] = {32768, 32768, 32768};
    EXPECT_EQ(piecewiseHex(message, lengths), oracleHex(message));
}
#endif

}  // namespace
}  // namespace mm
