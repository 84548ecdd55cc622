#include "digest/sha256_lanes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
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
    // One draw per byte, keeping the top 8 of the generator's 32 bits, so a fixed seed and size
    // give the same bytes on each run.
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(generator() >> 24);
    return bytes;
}

// The reference: one message at a time, through the portable single stream.
std::string singleHex(const Bytes& message) {
    // This force is process-wide but touches only the single stream; the lanes keep their forced
    // choice in a separate variable. A lanes test can therefore call this between its own checks
    // without losing the compression under test. It comes before the hash is made so that the
    // whole message goes through the portable code.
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
using Compress = std::function<void(Sha256Lane*, std::size_t)>;

// Each round refills the lanes that have nothing waiting, then makes one call for all lanes. The
// digests come back in the order of the messages, whichever lane finished first. The compression
// must cope with lanes that have no blocks: pieces shorter than a block, lanes out of messages and
// the round that collects the last digest all produce them.
std::vector<std::string> lanesHex(const std::vector<Bytes>& messages, std::size_t pieceLength,
                                  std::size_t width, const Compress& compress) {
    struct Lane {
        Sha256LaneMessage message;
        // Null marks a lane without a message, which the refill loop passes over but which still
        // takes its place in each call.
        const Bytes* bytes = nullptr;
        std::size_t at = 0;
        bool finished = false;
        std::size_t index = 0;
        // Refilled only once the lane has no blocks waiting, so bytes handed to the compression
        // are not overwritten before it has read them.
        Bytes buffer;
    };
    std::vector<std::string> digests(messages.size());
    std::vector<Lane> lanes(width);
    std::size_t next = 0;
    std::size_t busy = 0;
    // Needs next < messages.size(), which both callers test first. The index is kept because lanes
    // finish out of order and the digest must land in its message's slot.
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
            if (lane.bytes == nullptr || lane.message.waiting() != 0) continue;
            // Reached only when nothing is waiting, so the padding blocks that finish() queued
            // have already been compressed and the digest is complete.
            if (lane.finished) {
                digests[lane.index] = hexText(lane.message.digest());
                lane.bytes = nullptr;
                --busy;
                if (next < messages.size()) take(lane);
                // With a new message taken, control falls through so that the lane gets its first
                // piece in this same round instead of sitting idle for one call.
                if (lane.bytes == nullptr) continue;
            }
            // An empty message arrives here at once and is finished without any put(). Finishing
            // is a step of its own, so the padding goes in a later call than the last piece's
            // whole blocks.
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
        for (Lane& lane : lanes) call.push_back(lane.message.lane(lane.message.waiting()));
        compress(call.data(), call.size());
        // The counts are read back from the call after the compression ran, so a compression must
        // leave them as it was given them, or the lane would be told of the wrong number of
        // blocks.
        for (std::size_t i = 0; i < lanes.size(); ++i) lanes[i].message.compressed(call[i].count);
    }
    return digests;
}

// The same through the compression in use.
std::vector<std::string> lanesHex(const std::vector<Bytes>& messages, std::size_t pieceLength,
                                  std::size_t width) {
    return lanesHex(messages, pieceLength, width, sha256Lanes().compress);
}

// Each test runs once for every compression in lanes this processor runs,
// forced at its own width.
class EachLanes : public ::testing::TestWithParam<Sha256Implementation> {
protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test body from running, though TearDown still does, so the
        // automatic choice is restored in either case.
        if (sha256LanesFor(GetParam()).compress == nullptr) {
            GTEST_SKIP() << "this processor lacks the instructions of the "
                         << sha256ImplementationName(GetParam()) << " lanes, so they are not run here";
        }
        ASSERT_TRUE(forceSha256Lanes(GetParam()));
        // The automatic one may be a single compression, under its own name.
        if (GetParam() != Sha256Implementation::automatic) {
            ASSERT_EQ(sha256Lanes().which, GetParam());
        }
    }
    void TearDown() override { forceSha256Lanes(Sha256Implementation::automatic); }
    // Asks for the compression in use, so it means the width under test only after SetUp has
    // forced it. For an automatic choice between two compressions it is the wide one's width.
    std::size_t width() const { return sha256Lanes().width; }
};

// GoogleTest does not accept punctuation or spaces in parameter names, so only letters and digits
// are kept: "AVX2+BMI2" becomes "AVX2BMI2" and "SHA-NI" becomes "SHANI". The results must also
// stay distinct from one another.
std::string lanesTestName(const ::testing::TestParamInfo<Sha256Implementation>& info) {
    std::string name;
    for (const char c : sha256ImplementationName(info.param)) {
        if (std::isalnum(static_cast<unsigned char>(c)) != 0) name.push_back(c);
    }
    return name;
}

// Every lanes compression, and the processor's own choice, which may choose
// between two in each call.
std::vector<Sha256Implementation> lanesUnderTest() {
    std::vector<Sha256Implementation> every(std::begin(sha256EveryLanes), std::end(sha256EveryLanes));
    every.push_back(Sha256Implementation::automatic);
    return every;
}

class Sha256Lanes : public EachLanes {};
INSTANTIATE_TEST_SUITE_P(, Sha256Lanes, ::testing::ValuesIn(lanesUnderTest()), lanesTestName);

// The lengths sit at different places relative to the padding, which needs 9 bytes more. 0 and 3
// bytes fit in one block; 56 bytes make 65 and spill into a second; 112 make 121 and fill two;
// 1000000 bytes are exactly 15625 blocks, so the padding is a block of its own.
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
    // Pieces of 32768 bytes are 512 blocks. The longest message keeps its lane for 31 pieces while
    // short ones end and are replaced beside it.
    const std::vector<std::string> digests = lanesHex(messages, 32768, width());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(digests[i], known[i % std::size(known)].digest) << "message " << i;
    }
}

TEST_P(Sha256Lanes, RandomMessagesOfRandomLengthsMatchOneAtATime) {
    std::mt19937 generator(2020);
    std::uniform_int_distribution<std::size_t> small(0, 300);
    std::uniform_int_distribution<std::size_t> large(0, 70000);
    std::vector<Bytes> messages;
    // Each third message may be long and the others have at most 300 bytes, so lanes run out and
    // take new messages while their neighbours are still in the middle of one.
    for (std::size_t i = 0; i < 12 * width(); ++i) {
        messages.push_back(randomBytes(i % 3 == 0 ? large(generator) : small(generator), generator));
    }
    // Whole blocks, the reader's chunks, and pieces that split blocks.
    for (const std::size_t piece : {std::size_t{64}, std::size_t{32768}, std::size_t{1000}, std::size_t{7}}) {
        // With pieces of 7 bytes, nine pieces give 63 bytes and the tenth straddles the block
        // boundary, so most rounds have lanes with no whole block to offer.
        const std::vector<std::string> digests = lanesHex(messages, piece, width());
        for (std::size_t i = 0; i < messages.size(); ++i) {
            ASSERT_EQ(digests[i], singleHex(messages[i]))
                << "message " << i << " of " << messages[i].size() << " bytes, pieces of " << piece;
        }
    }
}

// Works on raw states, without padding or digests, so a lane that is wrongly touched or mixed with
// another shows directly in the comparison.
TEST_P(Sha256Lanes, FewerLanesThanTheWidthAndEmptyLanes) {
    std::mt19937 generator(77);
    for (std::size_t used = 1; used <= width(); ++used) {
        std::vector<Bytes> messages;
        // Lane i has 3 * i + 1 whole blocks and i bytes over: 64, 257 and 450 bytes for the first
        // three, which is 1, 4 and 7 blocks. No two lanes end together, and even the shortest has
        // the one block that the second call needs.
        for (std::size_t i = 0; i < used; ++i)
            messages.push_back(randomBytes(64 * (3 * i + 1) + i, generator));
        // A call where only lane `quiet` has no blocks, then one where it alone has them.
        for (std::size_t quiet = 0; quiet < used; ++quiet) {
            std::vector<std::array<std::uint32_t, 8>> states(used), expected(used);
            std::vector<Sha256Lane> call;
            for (std::size_t i = 0; i < used; ++i) {
                // A different starting value for each lane, so states written back to the wrong
                // lane cannot compare equal by chance of a common start.
                std::fill(states[i].begin(), states[i].end(),
                          static_cast<std::uint32_t>(0x01234567u * (i + 1)));
                expected[i] = states[i];
                const std::size_t blocks = i == quiet ? 0 : messages[i].size() / 64;
                call.push_back({states[i].data(), messages[i].data(), blocks});
                if (blocks != 0) sha256CompressPortable(expected[i].data(), messages[i].data(), blocks);
            }
            // The count passed is the lanes used, not the width, so the compression must not read
            // past the entries it is given. With one lane used, that lane is the quiet one and the
            // state must come back unchanged.
            sha256Lanes().compress(call.data(), call.size());
            EXPECT_EQ(states, expected) << used << " lanes, lane " << quiet << " empty";
            // The second call carries on from the states the first one left, and expected does the
            // same. The quiet lane starts at its first block, having had none compressed so far.
            for (std::size_t i = 0; i < used; ++i) call[i].count = i == quiet ? 1 : 0;
            sha256CompressPortable(expected[quiet].data(), messages[quiet].data(), 1);
            sha256Lanes().compress(call.data(), call.size());
            EXPECT_EQ(states, expected) << used << " lanes, lane " << quiet << " alone";
        }
    }
}

#ifdef MM_HAVE_OPENSSL_ORACLE
TEST_P(Sha256Lanes, RandomMessagesMatchTheOracle) {
    std::mt19937 generator(31337);
    std::uniform_int_distribution<std::size_t> length(0, 65536);
    std::vector<Bytes> messages;
    for (std::size_t i = 0; i < 8 * width(); ++i)
        messages.push_back(randomBytes(length(generator), generator));
    const std::vector<std::string> digests = lanesHex(messages, 32768, width());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        Sha256::Digest digest;
        // OpenSSL's one-shot call writes all 32 bytes of the digest, so leaving it uninitialised
        // above is fine. This comparison does not lean on the portable code that the other random
        // tests take as their reference.
        SHA256(messages[i].data(), messages[i].size(), digest.data());
        ASSERT_EQ(digests[i], hexText(digest)) << "message " << i;
    }
}
#endif

// Plans of two compressions this processor runs, each choosing the wide one
// at some numbers of busy lanes and not at others.
std::vector<std::pair<std::string, Sha256LanePlan>> plansToTry() {
    std::vector<Sha256LaneCompression> runs;
    for (const Sha256Implementation which : sha256EveryLanes) {
        if (sha256LanesFor(which).compress != nullptr) runs.push_back(sha256LanesFor(which));
    }
    // The portable code again, widened to the maximum, so that there is a plan with a full-width
    // wide side even where the processor runs nothing else.
    Sha256LaneCompression portableWide = sha256LanesFor(Sha256Implementation::portable);
    portableWide.width = sha256MaxLanes;
    runs.push_back(portableWide);
    const struct {
        std::string_view name;
        // Indexed by the number of busy lanes. An entry n above 0 sends the call to the wide
        // compression once the busy lanes have at least n blocks each; 0 keeps that count with the
        // narrow one.
        std::array<std::size_t, sha256MaxLanes + 1> wideFromBlocks;
    } choices[] = {
        {"never wide", {}},
        {"always wide", {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
        {"wide at odd counts", {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0}},
        {"wide from 3 blocks", {0, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3}},
        {"this processor's", sha256LanePlan().wideFromBlocks},
    };
    std::vector<std::pair<std::string, Sha256LanePlan>> plans;
    for (const Sha256LaneCompression& narrow : runs) {
        for (const Sha256LaneCompression& wide : runs) {
            // Equal widths stay in, so each compression is also paired with itself.
            if (wide.width < narrow.width) continue;
            for (const auto& choice : choices) {
                Sha256LanePlan plan{narrow, wide, choice.wideFromBlocks};
                // The widths belong in the name because the portable compression appears at two of
                // them.
                plans.emplace_back(std::string(sha256ImplementationName(narrow.which)) + " x" +
                                       std::to_string(narrow.width) + ", " +
                                       std::string(sha256ImplementationName(wide.which)) + " x" +
                                       std::to_string(wide.width) + ", " + std::string(choice.name),
                                   plan);
            }
        }
    }
    return plans;
}

TEST(Sha256LanePlan, EveryChoiceAtEveryBusyCountGivesTheSameStates) {
    std::mt19937 generator(2033);
    // Five blocks for each possible lane, the largest count used below, so lane i reads its own
    // stretch from byte 320 * i.
    const Bytes bytes = randomBytes(64 * 5 * sha256MaxLanes, generator);
    for (const auto& [name, plan] : plansToTry()) {
        SCOPED_TRACE(name);
        // `busy` lanes of blocks among the wide one's width, idle ones between
        // them, with one block to five, the same or differing counts.
        for (std::size_t busy = 1; busy <= plan.wide.width; ++busy) {
            for (const std::size_t blocks : {std::size_t{1}, std::size_t{2}, std::size_t{5}}) {
                for (const bool differing : {false, true}) {
                    std::vector<std::array<std::uint32_t, 8>> states(plan.wide.width), expected;
                    std::vector<Sha256Lane> call(plan.wide.width);
                    std::size_t given = 0;
                    for (std::size_t i = 0; i < call.size(); ++i) {
                        // The product wraps to 32 bits in the cast, which is harmless: the
                        // starting values only have to differ between lanes.
                        std::fill(states[i].begin(), states[i].end(),
                                  static_cast<std::uint32_t>(0x9e3779b9u * (i + 1)));
                        // Takes even lanes first, and an odd one only when the lanes left are no
                        // more than the busy ones still owed. With 4 lanes and 3 busy, lanes 0 and
                        // 2 are taken, lane 1 is passed over because 3 remain for 2 owed, and lane
                        // 3 is taken because 1 remains for 1. Testing given < busy first keeps the
                        // subtraction from wrapping.
                        const bool isBusy = given < busy && (i % 2 == 0 || call.size() - i <= busy - given);
                        // Differing counts stay within 1 to 5, so a busy lane never gets 0: with
                        // blocks at 1, lane 0 gets 2, lane 1 would get 4 and lane 2 gets 1.
                        const std::size_t count = !isBusy ? 0 : differing ? 1 + (i * 7 + blocks) % 5 : blocks;
                        call[i] = {states[i].data(), bytes.data() + 64 * 5 * i, count};
                        given += isBusy ? 1 : 0;
                    }
                    // Copied before the planned call, which updates states in place through the
                    // pointers held in call. Neither vector may be resized after those pointers
                    // are taken.
                    expected = states;
                    for (std::size_t i = 0; i < call.size(); ++i) {
                        if (call[i].count != 0)
                            sha256CompressPortable(expected[i].data(), call[i].blocks, call[i].count);
                    }
                    sha256LanesPlanned(plan, call.data(), call.size());
                    ASSERT_EQ(given, busy);
                    ASSERT_EQ(states, expected)
                        << busy << " busy, " << blocks << " blocks" << (differing ? ", differing" : "");
                }
            }
        }
    }
}

TEST(Sha256LanePlan, MessagesThroughEveryPlanMatchOneAtATime) {
    std::mt19937 generator(5150);
    std::uniform_int_distribution<std::size_t> length(0, 5000);
    std::vector<Bytes> messages;
    for (std::size_t i = 0; i < 4 * sha256MaxLanes; ++i)
        messages.push_back(randomBytes(length(generator), generator));
    std::vector<std::string> expected;
    // Worked out once, as the references do not depend on the plan.
    for (const Bytes& message : messages) expected.push_back(singleHex(message));
    for (const auto& [name, plan] : plansToTry()) {
        // Holds the plan by reference, which is enough because lanesHex is done with it before the
        // loop moves on. Going straight to sha256LanesPlanned leaves the process's own choice out
        // of it.
        const auto compress = [&plan](Sha256Lane* lanes, std::size_t count) {
            sha256LanesPlanned(plan, lanes, count);
        };
        EXPECT_EQ(lanesHex(messages, 1000, plan.wide.width, compress), expected) << name;
    }
}

// Which of a plan's two compressions took each part of a call, and how many
// lanes it was given, the busy ones.
std::vector<std::string> partsTaken;

void recordPart(const char* which, const Sha256Lane* lanes, std::size_t laneCount) {
    std::size_t busy = 0;
    // Only lanes with blocks are counted, so the record shows how many busy lanes a part received
    // even if idle ones came along.
    for (std::size_t i = 0; i < laneCount; ++i) busy += lanes[i].count != 0 ? 1 : 0;
    partsTaken.push_back(std::string(which) + std::to_string(busy));
}
// A plan takes plain functions, which cannot carry a reference to the test's data, so these two
// report through partsTaken. They leave the states and blocks untouched.
void narrowPart(Sha256Lane* lanes, std::size_t laneCount) noexcept {
    recordPart("narrow ", lanes, laneCount);
}
void widePart(Sha256Lane* lanes, std::size_t laneCount) noexcept { recordPart("wide ", lanes, laneCount); }

TEST(Sha256LanePlan, EachCallGoesWhereItsBusyLanesAndBlocksSay) {
    Sha256LanePlan plan{{&narrowPart, 3, Sha256Implementation::portable},
                        {&widePart, 16, Sha256Implementation::portable},
                        {}};
    // The other entries stay 0, so 5 and 16 busy lanes are the only counts that can go wide. Five
    // lanes with 1 block fall short of the 2 asked for and are split 3 and 2 among narrow calls;
    // with 2 blocks they go wide together. Six go as 3 and 3 however many blocks they have.
    plan.wideFromBlocks[5] = 2;
    plan.wideFromBlocks[16] = 1;
    const struct {
        std::size_t busy;
        std::size_t fewestBlocks;
        std::vector<std::string> parts;
    } cases[] = {
        {1, 9, {"narrow 1"}},
        {3, 9, {"narrow 3"}},
        {4, 9, {"narrow 3", "narrow 1"}},
        {5, 1, {"narrow 3", "narrow 2"}},
        {5, 2, {"wide 5"}},
        {5, 9, {"wide 5"}},
        {6, 9, {"narrow 3", "narrow 3"}},
        {15, 9, {"narrow 3", "narrow 3", "narrow 3", "narrow 3", "narrow 3"}},
        {16, 1, {"wide 16"}},
    };
    // One state and one stretch of blocks serve all lanes, which works only because the recording
    // functions never write to them.
    std::uint32_t state[8] = {};
    const Bytes blocks(64 * 10);
    for (const auto& each : cases) {
        // The busy lanes spread among idle ones, the fewest blocks in the last.
        std::vector<Sha256Lane> call(16, Sha256Lane{state, blocks.data(), 0});
        // 5 and 16 share no factor, so the steps never land on a lane twice: five busy lanes are
        // 0, 5, 10, 15 and 4. The last one, lane 4, holds the fewest blocks and lies between the
        // others, so the minimum has to be sought over the busy lanes.
        for (std::size_t i = 0; i < each.busy; ++i)
            call[(i * 5) % 16].count = i + 1 == each.busy ? each.fewestBlocks : 10;
        partsTaken.clear();
        sha256LanesPlanned(plan, call.data(), call.size());
        EXPECT_EQ(partsTaken, each.parts) << each.busy << " busy, the fewest blocks " << each.fewestBlocks;
    }
}

TEST(Sha256LanesChoice, TheAutomaticLanesFollowThePlanAndAForcedOneStillRuns) {
    const Sha256LanePlan& plan = sha256LanePlan();
    ASSERT_NE(plan.narrow.compress, nullptr);
    ASSERT_NE(plan.wide.compress, nullptr);
    EXPECT_LE(plan.narrow.width, plan.wide.width);
    const Sha256LaneCompression automatic = sha256LanesFor(Sha256Implementation::automatic);
    // When both sides are the same function there is nothing to choose between, and the automatic
    // entry is that compression itself, under its own name and width. Otherwise it is a separate
    // function that consults the plan in each call.
    if (plan.wide.compress == plan.narrow.compress) {
        EXPECT_EQ(automatic.compress, plan.narrow.compress);
        EXPECT_EQ(automatic.width, plan.narrow.width);
    } else {
        EXPECT_EQ(automatic.which, Sha256Implementation::automatic);
        EXPECT_EQ(automatic.width, plan.wide.width) << "the lanes that the wide one fills";
    }
    // Each forced compression is the one in use, alone, whatever the plan.
    for (const Sha256Implementation which : sha256EveryLanes) {
        const Sha256LaneCompression forced = sha256LanesFor(which);
        if (forced.compress == nullptr) continue;
        ASSERT_TRUE(forceSha256Lanes(which));
        EXPECT_EQ(sha256Lanes().compress, forced.compress) << sha256ImplementationName(which);
        EXPECT_EQ(sha256Lanes().width, forced.width) << sha256ImplementationName(which);
    }
    // Lifts the last force from the loop before the comparison below, and leaves later tests with
    // the automatic choice.
    ASSERT_TRUE(forceSha256Lanes(Sha256Implementation::automatic));
    EXPECT_EQ(sha256Lanes().compress, automatic.compress);
    EXPECT_EQ(sha256Lanes().width, automatic.width);
}

TEST(Sha256LanesChoice, ForcedWidthsAndTheAutomaticChoice) {
    // The portable lanes can be forced to any width up to sha256MaxLanes, while the others accept
    // no more than their own. That is why 5 is accepted here and one above the maximum is refused.
    EXPECT_TRUE(forceSha256Lanes(Sha256Implementation::portable, 5));
    EXPECT_EQ(sha256Lanes().width, 5u);
    EXPECT_FALSE(forceSha256Lanes(Sha256Implementation::portable, sha256MaxLanes + 1));
    EXPECT_EQ(sha256Lanes().width, 5u) << "a refused force changes nothing";
    EXPECT_TRUE(forceSha256Lanes(Sha256Implementation::automatic));
    const Sha256LaneCompression automatic = sha256Lanes();
    // Holds for both forms of the automatic choice: its `which` is either a single compression's
    // name or automatic, and looking up either gives the same function again.
    EXPECT_EQ(automatic.compress, sha256LanesFor(automatic.which).compress);
    // The lanes follow the processor as the single stream does.
    if (sha256Implementation() == Sha256Implementation::portable) {
        EXPECT_EQ(automatic.which, Sha256Implementation::portable);
        // The comparison needs the single stream to be unforced, which singleHex sees to by going
        // back to automatic after each message.
        EXPECT_EQ(automatic.width, 1u);
    } else {
        EXPECT_GT(automatic.width, 1u);
    }
}

}  // namespace
}  // namespace mm
