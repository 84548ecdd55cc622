/*
 * Checks the choice from three sides: that the known answers accept the compressions this
 * processor runs and reject broken ones, that the process's own choice is the expected one, and
 * that chooseSha256() passes over what disagrees. The broken compressions wrap the portable ones
 * and spoil a bit of the result, so each check has a known fault to find. The made-up candidates
 * also use portable code under other names, which lets every case run on any processor.
 */
#include "digest/sha256_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "digest/sha256_known_answers.h"

namespace mm {
namespace {

using Which = Sha256Implementation;

// Compressions that go wrong in one way each, as a miscompiled kernel or a
// faulty unit would: the portable one's answers, then a bit flipped.
void wrongAlways(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count) noexcept {
    sha256CompressPortable(state, blocks, count);
    state[7] ^= 1;
}

// Right for one block a call, so only a check that hands over several blocks at once can find it.
void wrongOnSeveralBlocks(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count) noexcept {
    sha256CompressPortable(state, blocks, count);
    if (count > 1) state[0] ^= 0x80000000;
}

void wrongBeyondTheFirstLane(Sha256Lane* lanes, std::size_t laneCount) noexcept {
    sha256LanesPortable(lanes, laneCount);
    // Lane 0 stays right, so the fault shows only at a width of 2 or more and only if the other
    // lanes are compared too.
    for (std::size_t i = 1; i < laneCount; ++i) lanes[i].state[3] ^= 1;
}

void wrongWhereLanesEndApart(Sha256Lane* lanes, std::size_t laneCount) noexcept {
    // Worked out before the compression runs, so that nothing it does to the lanes can change the
    // answer. Counts of 2 and 2 leave the result right; 1 and 2 spoil lane 0.
    bool apart = false;
    for (std::size_t i = 1; i < laneCount; ++i) apart = apart || lanes[i].count != lanes[0].count;
    sha256LanesPortable(lanes, laneCount);
    if (apart) lanes[0].state[5] ^= 1;
}

// `which` is only a label here: it decides the name in the text and the match with `wideBeside`,
// not the code that runs.
Sha256LaneCompression lanesAs(Sha256LanesFunction compress, std::size_t width, Which which) {
    return {compress, width, which};
}

TEST(Sha256Choice, EveryCompressionThisProcessorRunsGivesTheKnownAnswers) {
    // AVX-512 is not in this list because it has a lanes compression only; the loop over the lanes
    // below is where it can come up.
    for (const Which which : {Which::portable, Which::avx2, Which::shaNi, Which::armv8}) {
        const Sha256CompressFunction single = sha256CompressFor(which);
        if (single == nullptr) continue;
        EXPECT_TRUE(sha256CompressAgrees(single)) << sha256ImplementationName(which);
    }
    // Each lanes compression at every width up to its own; the portable one
    // takes any.
    for (const Which which : sha256EveryLanes) {
        Sha256LaneCompression lanes = sha256LanesFor(which);
        if (lanes.compress == nullptr) continue;
        const std::size_t most = which == Which::portable ? sha256MaxLanes : lanes.width;
        // The width in this local copy is itself the loop counter, so each pass presents the same
        // function as a narrower compression: one of width 3 is checked at 1, 2 and 3.
        for (lanes.width = 1; lanes.width <= most; ++lanes.width)
            EXPECT_TRUE(sha256LanesAgree(lanes)) << sha256ImplementationName(which) << " x" << lanes.width;
    }
    EXPECT_TRUE(sha256LanesAgree(sha256LanesFor(Which::automatic)));
    // Without these the expectations above would also hold for a check that accepts everything.
    EXPECT_FALSE(sha256CompressAgrees(&wrongAlways));
    EXPECT_FALSE(sha256CompressAgrees(&wrongOnSeveralBlocks));
    EXPECT_FALSE(sha256LanesAgree(lanesAs(&wrongBeyondTheFirstLane, 2, Which::armv8)));
    EXPECT_FALSE(sha256LanesAgree(lanesAs(&wrongWhereLanesEndApart, 3, Which::shaNi)));
}

// No compression this processor runs was passed over: the choice is the
// fastest, and its text names it.
TEST(Sha256Choice, TheProcessTakesTheFastestAndTellsWhich) {
    const auto runs = [](Which which) { return sha256LanesFor(which).compress != nullptr; };
    std::string expected = "SHA-256: portable; lanes: portable x1";
    // The pair is asked for before either alone, since a processor with both would also satisfy
    // the simpler branches.
    if (runs(Which::shaNi) && runs(Which::avx512)) {
        expected = "SHA-256: SHA-NI; lanes: SHA-NI x3, AVX-512 x16";
    } else if (runs(Which::shaNi)) {
        expected = "SHA-256: SHA-NI; lanes: SHA-NI x3";
    } else if (runs(Which::avx512)) {
        // With AVX-512 as the narrow compression the wide one equals it, so the text has a single
        // lanes entry; the single stream falls to AVX2, as AVX-512 has none.
        expected = "SHA-256: AVX2+BMI2; lanes: AVX-512 x16";
    } else if (runs(Which::avx2)) {
        expected = "SHA-256: AVX2+BMI2; lanes: AVX2+BMI2 x8";
    } else if (runs(Which::armv8)) {
        expected = "SHA-256: ARMv8 SHA-2; lanes: ARMv8 SHA-2 x2";
    }
    EXPECT_EQ(sha256Compressions(), expected);
    EXPECT_EQ(sha256CompressFor(Which::automatic), sha256ProcessChoice().single.compress);
    // Compares addresses: the plan in use has to be the very one inside the process's choice, not
    // an equal copy.
    EXPECT_EQ(&sha256LanePlan(), &sha256ProcessChoice().lanes);
}

TEST(Sha256Choice, ACompressionThatDisagreesIsPassedOverForTheNext) {
    const Sha256Single goodAvx2{Which::avx2, &sha256CompressPortable};
    const Sha256LaneCompression goodShaNi = lanesAs(&sha256LanesPortable, 3, Which::shaNi);
    const Sha256LaneCompression goodAvx512 = lanesAs(&sha256LanesPortable, 16, Which::avx512);
    const Sha256LaneCompression portableLanes = sha256LanesFor(Which::portable);
    struct Case {
        const char* name;
        std::vector<Sha256Single> single;
        std::vector<Sha256LaneCompression> lanes;
        Sha256LaneCompression wide;
        std::string text;
    };
    // In "lanes wrong beyond the first", for example, the SHA-NI entry fails and the portable one
    // after it is taken; the wide candidate would agree, but its partner SHA-NI was not chosen, so
    // it is left out and the text ends in "portable x1".
    const std::vector<Case> cases = {
        {"all agree",
         {goodAvx2},
         {goodShaNi},
         goodAvx512,
         "SHA-256: AVX2+BMI2; lanes: SHA-NI x3, AVX-512 x16"},
        {"a single stream wrong from one block, none after it",
         {{Which::shaNi, &wrongAlways}},
         {goodShaNi},
         {},
         "SHA-256: portable; lanes: SHA-NI x3"},
        {"a single stream wrong over several blocks in one call",
         {{Which::shaNi, &wrongOnSeveralBlocks}, goodAvx2},
         {goodShaNi},
         {},
         "SHA-256: AVX2+BMI2; lanes: SHA-NI x3"},
        {"lanes wrong beyond the first",
         {goodAvx2},
         {lanesAs(&wrongBeyondTheFirstLane, 3, Which::shaNi), portableLanes},
         goodAvx512,
         "SHA-256: AVX2+BMI2; lanes: portable x1"},
        {"lanes wrong where they end at different blocks",
         {goodAvx2},
         {lanesAs(&wrongWhereLanesEndApart, 8, Which::avx2)},
         {},
         "SHA-256: AVX2+BMI2; lanes: portable x1"},
        {"a wide compression wrong, the narrow one alone",
         {goodAvx2},
         {goodShaNi},
         lanesAs(&wrongWhereLanesEndApart, 16, Which::avx512),
         "SHA-256: AVX2+BMI2; lanes: SHA-NI x3"},
        {"a wide one beside another narrow one than it was measured with",
         {goodAvx2},
         {lanesAs(&sha256LanesPortable, 8, Which::avx2)},
         goodAvx512,
         "SHA-256: AVX2+BMI2; lanes: AVX2+BMI2 x8"},
    };
    for (const Case& each : cases) {
        Sha256Candidates candidates;
        // The candidates hold spans into the vectors of `each`, which outlive the call.
        candidates.single = each.single;
        candidates.lanes = each.lanes;
        candidates.wide = each.wide;
        candidates.wideBeside = Which::shaNi;
        // Only the entry for 16 busy lanes is set, as a mark to look for in the plan afterwards.
        candidates.wideFromBlocks[16] = 2;
        const Sha256Choice choice = chooseSha256(candidates);
        EXPECT_EQ(std::string(choice.text.data()), each.text) << each.name;
        // Width alone tells them apart here: the wide candidates are all 16 lanes, the narrow ones
        // 1, 3 or 8.
        const bool wide = choice.lanes.wide.width != choice.lanes.narrow.width;
        // The thresholds must come along with the wide compression and stay zero when it is turned
        // down.
        EXPECT_EQ(choice.lanes.wideFromBlocks[16], wide ? 2u : 0u) << each.name;
        // Whatever was passed over, what was chosen gives the right digests.
        EXPECT_TRUE(sha256CompressAgrees(choice.single.compress)) << each.name;
        EXPECT_TRUE(sha256LanesAgree(choice.lanes.narrow)) << each.name;
        EXPECT_TRUE(sha256LanesAgree(choice.lanes.wide)) << each.name;
    }
}

}  // namespace
}  // namespace mm
