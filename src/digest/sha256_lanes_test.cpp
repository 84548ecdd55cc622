/*
 * Checks that hashing several SHA-256 messages in lanes gives the same results as hashing them one
 * by one. lanesHex feeds messages to the compression in use, and its digests are compared with
 * known ones, with singleHex's or, where it is built in, with OpenSSL's. Another test skips that
 * path and hands raw states and block counts straight to compress. Which compression runs is a
 * forced setting that outlives a call, so the fixture forces it before a test and returns it to
 * automatic afterwards, as singleHex does for the single stream.
 */
#include "digest/sha256_lanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "digest/hex.h"

#ifdef MM_HAVE_OPENSSL_ORACLE
#include <openssl/sha.h>
#endif

namespace mm {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes randomBytes(std::size_t size, std::mt19937& generator) {
    Bytes bytes(size);
    // The top 8 of the generator's 32 bits become the byte, so a fixed seed gives the same bytes
    // on each run.
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(generator() >> 24);
    return bytes;
}

// The reference: one message at a time, through the portable single stream.
std::string singleHex(const Bytes& message) {
    forceSha256Implementation(Sha256Implementation::portable);
    Sha256 hash;
    hash.put(message);
    const std::string hex = hexText(hash.finish());
    forceSha256Implementation(Sha256Implementation::automatic);
    return hex;
}

// Hashes every message in the lanes of the compression in use, `width` at a
// time: each lane takes its message in pieces of the given length through a
// buffer of its own, and each call gives every lane all the blocks it has
// waiting, so lanes end at different blocks and some have none.
std::vector<std::string> lanesHex(const std::vector<Bytes>& messages, std::size_t pieceLength,
                                  std::size_t width) {
    struct Lane {
        Sha256LaneMessage message;
        const Bytes* bytes = nullptr;
        std::size_t at = 0;
        bool finished = false;
        // Lanes finish in a different order from the one they started in, so each remembers which
        // entry of `digests` is its own.
        std::size_t index = 0;
        Bytes buffer;
    };
    std::vector<std::string> digests(messages.size());
    std::vector<Lane> lanes(width);
    std::size_t next = 0;
    std::size_t busy = 0;
    // Hands the next message to a lane. The caller first checks that one is left, as `next` is
    // used here unchecked.
    const auto take = [&](Lane& lane) {
        lane.message.start();
        lane.bytes = &messages[next];
        lane.index = next++;
        lane.at = 0;
        lane.finished = false;
        ++busy;
    };
    for (Lane& lane : lanes) {
        if (next < messages.size()) take(lane);
    }
    while (busy != 0) {
        for (Lane& lane : lanes) {
            // A lane with blocks still waiting gets nothing new. Its buffer is therefore refilled
            // only once the blocks of the last piece have been compressed.
            if (lane.bytes == nullptr || lane.message.waiting() != 0) continue;
            // finish() ran in an earlier round and nothing is waiting any more, so the closing
            // blocks are in the state and the digest can be read.
            if (lane.finished) {
                digests[lane.index] = hexText(lane.message.digest());
                lane.bytes = nullptr;
                --busy;
                // A lane that gets a new message goes on below and takes its first piece in this
                // same round; one that gets none stays idle until the loop ends.
                if (next < messages.size()) take(lane);
                if (lane.bytes == nullptr) continue;
            }
            // An empty message comes here at once, with 0 == 0, and is finished without a single
            // put.
            if (lane.at == lane.bytes->size()) {
                lane.message.finish();
                lane.finished = true;
                continue;
            }
            const std::size_t length = std::min(pieceLength, lane.bytes->size() - lane.at);
            lane.buffer.assign(lane.bytes->begin() + static_cast<std::ptrdiff_t>(lane.at),
                               lane.bytes->begin() + static_cast<std::ptrdiff_t>(lane.at + length));
            lane.message.put(lane.buffer);
            lane.at += length;
        }
        std::vector<Sha256Lane> call;
        // Idle lanes are passed too, so call[i] stays the entry of lanes[i]. Short pieces also
        // give calls without blocks: with pieces of 7 bytes, the tenth is the first to complete a
        // block, at 70 bytes.
        for (Lane& lane : lanes) call.push_back(lane.message.lane(lane.message.waiting()));
        sha256Lanes().compress(call.data(), call.size());
        // The compressions leave `count` as they found it, so it still tells how many blocks each
        // lane has just done.
        for (std::size_t i = 0; i < lanes.size(); ++i) lanes[i].message.compressed(call[i].count);
    }
    return digests;
}

// Each test runs once for every compression in lanes this processor runs,
// forced at its own width.
class EachLanes : public ::testing::TestWithParam<Sha256Implementation> {
protected:
    void SetUp() override {
        // A null function marks lanes this processor cannot run. Skipping in SetUp keeps the test
        // body from starting, while TearDown still runs.
        if (sha256LanesFor(GetParam()).compress == nullptr) {
            GTEST_SKIP() << "this processor lacks the instructions of the "
                         << sha256ImplementationName(GetParam()) << " lanes, so they are not run here";
        }
        ASSERT_TRUE(forceSha256Lanes(GetParam()));
        ASSERT_EQ(sha256Lanes().which, GetParam());
    }
    void TearDown() override { forceSha256Lanes(Sha256Implementation::automatic); }
    std::size_t width() const { return sha256Lanes().width; }
};

// GoogleTest accepts only letters, digits and underscores in these names, so other characters are
// dropped. What is left must still differ between implementations, because duplicate names are
// refused.
std::string lanesTestName(const ::testing::TestParamInfo<Sha256Implementation>& info) {
    std::string name;
    for (const char c : sha256ImplementationName(info.param)) {
        if (std::isalnum(static_cast<unsigned char>(c)) != 0) name.push_back(c);
    }
    return name;
}

class Sha256Lanes : public EachLanes {};
INSTANTIATE_TEST_SUITE_P(, Sha256Lanes, ::testing::ValuesIn(sha256EveryLanes), lanesTestName);

TEST_P(Sha256Lanes, KnownMessagesSideBySideGiveKnownDigests) {
    const struct {
        Bytes message;
        std::string_view digest;
    } known[] = {
        {bytesOf(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {bytesOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {bytesOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {bytesOf(
             "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnop"
             "qrsmnopqrstnopqrstu"),
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {Bytes(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    // Every known message in every lane, beside the others.
    std::vector<Bytes> messages;
    for (std::size_t round = 0; round < width(); ++round) {
        for (const auto& each : known) messages.push_back(each.message);
    }
    // The million bytes fill exactly 15625 blocks, so their padding needs a block of its own, and
    // the 56-byte message spills into a second block because 56 + 1 + 8 is 65. The short messages
    // end long before the long one, which leaves lanes running beside idle ones.
    const std::vector<std::string> digests = lanesHex(messages, 32768, width());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(digests[i], known[i % std::size(known)].digest) << "message " << i;
    }
}

TEST_P(Sha256Lanes, RandomMessagesOfRandomLengthsMatchOneAtATime) {
    std::mt19937 generator(2020);
    // The seed fixes the generator's output, but the standard leaves open how a distribution maps
    // it, so another standard library may draw other lengths.
    std::uniform_int_distribution<std::size_t> small(0, 300);
    std::uniform_int_distribution<std::size_t> large(0, 70000);
    std::vector<Bytes> messages;
    for (std::size_t i = 0; i < 12 * width(); ++i) {
        // One message in three may be long, so lanes with short ones are refilled while a long one
        // is still running.
        messages.push_back(randomBytes(i % 3 == 0 ? large(generator) : small(generator), generator));
    }
    // Whole blocks, the reader's chunks, and pieces that split blocks.
    for (const std::size_t piece : {std::size_t{64}, std::size_t{32768}, std::size_t{1000}, std::size_t{7}}) {
        const std::vector<std::string> digests = lanesHex(messages, piece, width());
        for (std::size_t i = 0; i < messages.size(); ++i) {
            ASSERT_EQ(digests[i], singleHex(messages[i]))
                << "message " << i << " of " << messages[i].size() << " bytes, pieces of " << piece;
        }
    }
}

TEST_P(Sha256Lanes, FewerLanesThanTheWidthAndEmptyLanes) {
    std::mt19937 generator(77);
    // The first call below has used - 1 busy lanes, so the counts pass the points where an
    // implementation changes method. The AVX2 one runs up to 2 busy lanes through the single
    // stream and 3 or more together.
    for (std::size_t used = 1; used <= width(); ++used) {
        std::vector<Bytes> messages;
        for (std::size_t i = 0; i < used; ++i)
            messages.push_back(randomBytes(64 * (3 * i + 1) + i, generator));
        // A call where only lane `quiet` has no blocks, then one where it alone has them.
        for (std::size_t quiet = 0; quiet < used; ++quiet) {
            std::vector<std::array<std::uint32_t, 8>> states(used), expected(used);
            std::vector<Sha256Lane> call;
            for (std::size_t i = 0; i < used; ++i) {
                std::fill(states[i].begin(), states[i].end(),
                          static_cast<std::uint32_t>(0x01234567u * (i + 1)));
                // Every lane starts from a different value, 0x01234567 and then 0x02468ace, so a
                // result written to the wrong lane shows up.
                expected[i] = states[i];
                // The division drops the i odd bytes at the end: message 2 has 450 bytes, which
                // makes 7 blocks and leaves 2 bytes over. Lane i gets 3 * i + 1 blocks, so no two
                // busy lanes end together.
                const std::size_t blocks = i == quiet ? 0 : messages[i].size() / 64;
                call.push_back({states[i].data(), messages[i].data(), blocks});
                if (blocks != 0) sha256CompressPortable(expected[i].data(), messages[i].data(), blocks);
            }
            sha256Lanes().compress(call.data(), call.size());
            // Comparing all the states also proves that the empty lane kept its own. With one lane
            // in use, the call has no blocks at all and must change nothing.
            EXPECT_EQ(states, expected) << used << " lanes, lane " << quiet << " empty";
            // Only the counts change. The entries still point at the states the first call left
            // and at the start of each message, so the quiet lane now takes its first block.
            for (std::size_t i = 0; i < used; ++i) call[i].count = i == quiet ? 1 : 0;
            sha256CompressPortable(expected[quiet].data(), messages[quiet].data(), 1);
            sha256Lanes().compress(call.data(), call.size());
            EXPECT_EQ(states, expected) << used << " lanes, lane " << quiet << " alone";
        }
    }
}

#ifdef MM_HAVE_OPENSSL_ORACLE
// OpenSSL shares no code with the hashing under test, so this also catches a mistake that the
// lanes and the portable stream have in common.
TEST_P(Sha256Lanes, RandomMessagesMatchTheOracle) {
    std::mt19937 generator(31337);
    std::uniform_int_distribution<std::size_t> length(0, 65536);
    std::vector<Bytes> messages;
    for (std::size_t i = 0; i < 8 * width(); ++i)
        messages.push_back(randomBytes(length(generator), generator));
    const std::vector<std::string> digests = lanesHex(messages, 32768, width());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        Sha256::Digest digest;
        SHA256(messages[i].data(), messages[i].size(), digest.data());
        ASSERT_EQ(digests[i], hexText(digest)) << "message " << i;
    }
}
#endif

TEST(Sha256LanesChoice, ForcedWidthsAndTheAutomaticChoice) {
    // The portable lanes simply loop over the messages, so they work at a width such as 5 that
    // matches no vector register.
    EXPECT_TRUE(forceSha256Lanes(Sha256Implementation::portable, 5));
    EXPECT_EQ(sha256Lanes().width, 5u);
    EXPECT_FALSE(forceSha256Lanes(Sha256Implementation::portable, sha256MaxLanes + 1));
    EXPECT_EQ(sha256Lanes().width, 5u) << "a refused force changes nothing";
    // Ends the forcing, both for the checks that follow and for tests that run later.
    EXPECT_TRUE(forceSha256Lanes(Sha256Implementation::automatic));
    const Sha256LaneCompression automatic = sha256Lanes();
    EXPECT_EQ(automatic.compress, sha256LanesFor(automatic.which).compress);
    // The lanes follow the processor as the single stream does.
    if (sha256Implementation() == Sha256Implementation::portable) {
        EXPECT_EQ(automatic.which, Sha256Implementation::portable);
        // Portable lanes run one message after another, so a wider call would gain nothing.
        EXPECT_EQ(automatic.width, 1u);
    } else {
        EXPECT_GT(automatic.width, 1u);
    }
}

}  // namespace
}  // namespace mm
