/*
 * Runs a candidate compression over messages cut from one computed byte pattern and compares the
 * results with stored digests. Both entry points build a fresh set of padded messages, let the
 * compression advance each message's state in place, and then check the states together. One hands
 * over a message per call; the other spreads the messages over the lanes of several calls. Padding
 * is done beforehand, so the function under test sees only whole blocks.
 */
#include "digest/sha256_known_answers.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "digest/sha256_constants.h"
#include "digest/sha256_tail.h"

namespace mm {
namespace {

// The first bytes of a fixed pattern and their digest.
struct KnownAnswer {
    std::size_t length;
    std::string_view digest;
};

// Lengths about the block's edges, where the pad takes one block or two, and
// runs of several blocks; sixteen, to fill the widest lanes.
constexpr std::array<KnownAnswer, 16> knownAnswers = {{
    {0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {3, "13c425a746ac9e72be4760dd13b156260d7ad6ea6b8750fbf1c7b0d5a484b852"},
    {55, "b2ca0adc388a66d3a5a7f6541239331d5a867eede554e11262241271faaf36c5"},
    {56, "3768eff44f1df02704a832cf708935fbed9bb74d0714fbe75454c266c4e12856"},
    {63, "dc06ea9e456da9f9fc2276564018231c36196ff7745bf505fd7f503aec5c67fd"},
    {64, "b68fe543b0b5a544e32eb08712e697bfcd3a3cb491563c3b1cba112d378f4bdb"},
    {65, "587cdb9ad9be371721f2f84a84eb09f2b698ec19bbe2d7c222179996547a04a6"},
    {119, "b27b61037be684924f5497ee79c784f09c971d8c8c3136f6270e0fd34775aa1b"},
    {120, "00c666e960132985e9c99dc98bf25782df791138d0f1252b69781694ed97d693"},
    {128, "cd77acfc16d0964a4c3ef06f0678a5c88d2d610de00f7b997676fea5b4d2ae9e"},
    {200, "db057a75ef112511a720d3e712bc7299cc1a3037fc53cd8fe11197fc6df0c6dc"},
    {256, "ad979fdb00dbc6d8d7fecfe275c40aea62a4935b98cf77551febb51c0b9980e9"},
    {300, "d60bfbf5e755eaa0394dc010e8cba7f0ddc64681fad8b8b0443f8652c4d1ecd6"},
    {383, "2447f8162de19ca8ec34aec762b554eb964a17a350d1ed65ef2ff6442b4c06c8"},
    {447, "cf64ac56269a621d2a72b35da45f242607c2a43aa800880ef1ce9ef015658329"},
    {520, "40c5be20a4ee58ccad65fafa693714f58634cacd125eb2b01e6d731943db18b2"},
}};

// Must be at least the largest length in the table, since it sizes every message's block buffer.
constexpr std::size_t longest = 520;
// The pad adds at least nine bytes, a marker byte and an eight-byte length, and 63 rounds up: (520
// + 9 + 63) / 64 = 9 blocks.
constexpr std::size_t mostBlocks = (longest + 9 + 63) / 64;

// The cast keeps the value modulo 256, so the bytes start 13, 180, 91. Changing either number
// invalidates every stored digest.
std::uint8_t patternByte(std::size_t i) noexcept { return static_cast<std::uint8_t>(i * 167 + 13); }

// A message padded whole, its blocks ready to be compressed into its state.
struct PaddedMessage {
    // Left unset until pad(), which fills only the first 64 * count bytes.
    std::array<std::uint8_t, 64 * mostBlocks> blocks;
    std::size_t count = 0;
    std::array<std::uint32_t, 8> state = sha256InitialHash;

    void pad(std::size_t length) noexcept {
        const std::size_t whole = length / 64;
        std::array<std::uint8_t, 64> rest{};
        for (std::size_t i = 0; i < 64 * whole; ++i) blocks[i] = patternByte(i);
        for (std::size_t i = 64 * whole; i < length; ++i) rest[i - 64 * whole] = patternByte(i);
        std::array<std::uint8_t, 128> tail;
        // The tail gets only the bytes after the last whole block, but the bit length of the
        // entire message. For 120 bytes, whole is 1 and 56 bytes remain, too many for the pad to
        // fit beside them, so two tail blocks make three in all.
        const std::size_t tailBlocks =
            sha256Tail(tail, rest.data(), length - 64 * whole, 8 * std::uint64_t{length});
        std::copy_n(tail.begin(), 64 * tailBlocks, blocks.begin() + 64 * whole);
        count = whole + tailBlocks;
    }
};

using PaddedMessages = std::array<PaddedMessage, knownAnswers.size()>;

void padAll(PaddedMessages& messages) noexcept {
    for (std::size_t i = 0; i < messages.size(); ++i) messages[i].pad(knownAnswers[i].length);
}

// Takes lowercase digits only, as the table is written; other characters are not detected.
int hexDigit(char digit) noexcept {
    if (digit >= '0' && digit <= '9') return digit - '0';
    return digit - 'a' + 10;
}

bool digestIs(const std::array<std::uint32_t, 8>& state, std::string_view hex) noexcept {
    const std::array<std::uint8_t, 32> digest = sha256DigestOf(state);
    for (std::size_t i = 0; i < digest.size(); ++i) {
        if (digest[i] != hexDigit(hex[2 * i]) * 16 + hexDigit(hex[2 * i + 1])) return false;
    }
    return true;
}

bool allAgree(const PaddedMessages& messages) noexcept {
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (!digestIs(messages[i].state, knownAnswers[i].digest)) return false;
    }
    return true;
}

}  // namespace

bool sha256CompressAgrees(Sha256CompressFunction compress) noexcept {
    // A null function counts as disagreement, so callers need not check first.
    if (compress == nullptr) return false;
    PaddedMessages messages;
    padAll(messages);
    for (PaddedMessage& message : messages)
        compress(message.state.data(), message.blocks.data(), message.count);
    return allAgree(messages);
}

bool sha256LanesAgree(const Sha256LaneCompression& lanes) noexcept {
    // A zero width would divide by zero below, and one above the maximum would overrun
    // lanesOfCall.
    if (lanes.compress == nullptr || lanes.width == 0 || lanes.width > sha256MaxLanes) return false;
    PaddedMessages messages;
    padAll(messages);
    // Message i goes to call i % calls: each call mixes short messages with
    // long ones, so its lanes end at different blocks whatever the width.
    const std::size_t calls = (messages.size() + lanes.width - 1) / lanes.width;
    for (std::size_t call = 0; call < calls; ++call) {
        Sha256Lane lanesOfCall[sha256MaxLanes];
        std::size_t laneCount = 0;
        // Stepping by the rounded-up number of calls keeps laneCount within the width. At width 3
        // there are 6 calls: the first takes messages 0, 6 and 12, of 1, 2 and 5 blocks, while the
        // fifth takes only 4 and 10, so partly filled calls are tested too.
        for (std::size_t i = call; i < messages.size(); i += calls)
            lanesOfCall[laneCount++] = {messages[i].state.data(), messages[i].blocks.data(),
                                        messages[i].count};
        lanes.compress(lanesOfCall, laneCount);
    }
    return allAgree(messages);
}

}  // namespace mm
