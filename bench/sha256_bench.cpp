// Throughput of Sha256::put for each block compression this processor runs,
// in the manifest writer's 32 KiB pieces and in small ones; and of many
// messages at once, one after another through the single stream and side by
// side in the lanes of each lanes compression. The context at the top of the
// output (and in --benchmark_format=json) names the compressions modmanifest
// itself uses here, "sha256_automatic" and "sha256_lanes_automatic".
// `sha256_bench --automatic` prints just those two and exits.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "digest/sha256.h"
#include "digest/sha256_compress.h"
#include "digest/sha256_lanes.h"

namespace {

void putPieces(benchmark::State& state, mm::Sha256Implementation which) {
    mm::forceSha256Implementation(which);
    const auto pieceSize = static_cast<std::size_t>(state.range(0));
    std::vector<std::uint8_t> piece(pieceSize);
    for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<std::uint8_t>(i * 131 + 7);
    mm::Sha256 hash;
    for (auto _ : state) {
        hash.put(piece);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(hash.finish());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
    mm::forceSha256Implementation(mm::Sha256Implementation::automatic);
}

// What a file reader hands the hash at a time.
constexpr std::size_t pieceSize = 32768;

// A tree's worth of files in memory: 64 MiB of seeded random bytes, cut into
// messages of 1 B to 64 KiB (uniformly) or of exactly 32 KiB. Twice the last
// level cache here, so the messages come from memory as a tree's files come
// from the page cache.
struct MessageSet {
    std::vector<std::uint8_t> bytes;
    std::vector<std::span<const std::uint8_t>> messages;
    std::vector<mm::Sha256::Digest> digests;  // through the automatic single stream
};

enum class Lengths { random, fixed32KiB };

constexpr std::size_t messageSetBytes = std::size_t{64} << 20;

MessageSet makeMessageSet(Lengths lengths) {
    MessageSet set;
    set.bytes.resize(messageSetBytes);
    std::mt19937_64 generator(20240611);
    for (std::size_t i = 0; i < set.bytes.size(); i += 8) {
        const std::uint64_t word = generator();
        std::memcpy(set.bytes.data() + i, &word, std::min<std::size_t>(8, set.bytes.size() - i));
    }
    std::uniform_int_distribution<std::size_t> length(1, 65536);
    for (std::size_t at = 0; at < set.bytes.size();) {
        const std::size_t size =
            std::min(lengths == Lengths::random ? length(generator) : pieceSize, set.bytes.size() - at);
        set.messages.emplace_back(set.bytes.data() + at, size);
        at += size;
    }
    mm::forceSha256Implementation(mm::Sha256Implementation::automatic);
    for (const auto message : set.messages) {
        mm::Sha256 hash;
        hash.put(message);
        set.digests.push_back(hash.finish());
    }
    return set;
}

// Each set is made when a benchmark first asks for it.
const MessageSet& messageSet(Lengths lengths) {
    if (lengths == Lengths::random) {
        static const MessageSet random = makeMessageSet(Lengths::random);
        return random;
    }
    static const MessageSet fixed = makeMessageSet(Lengths::fixed32KiB);
    return fixed;
}

// Each message in pieces through one buffer, as the writer's single stream
// reads a file.
void singleStream(const MessageSet& set, std::vector<mm::Sha256::Digest>& digests) {
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(pieceSize);
    mm::Sha256 hash;
    for (std::size_t m = 0; m < set.messages.size(); ++m) {
        const auto message = set.messages[m];
        for (std::size_t at = 0; at < message.size(); at += pieceSize) {
            const std::size_t size = std::min(pieceSize, message.size() - at);
            std::memcpy(buffer.get(), message.data() + at, size);
            hash.put(buffer.get(), size);
        }
        digests[m] = hash.finish();
    }
}

// The messages in the lanes of the compression in use, as the writer's
// scheduler keeps files in lanes: each lane takes the next message when its
// own is done and reads it in pieces through a buffer of its own; each call
// gives every busy lane the fewest blocks any busy lane has waiting.
void inLanes(const MessageSet& set, std::vector<mm::Sha256::Digest>& digests) {
    const mm::Sha256LaneCompression lanes = mm::sha256Lanes();
    struct Lane {
        mm::Sha256LaneMessage message;
        std::size_t index = 0;
        std::size_t at = 0;
        bool busy = false;
        bool finished = false;
        std::unique_ptr<std::uint8_t[]> buffer = std::make_unique_for_overwrite<std::uint8_t[]>(pieceSize);
    };
    std::vector<Lane> lane(lanes.width);
    std::vector<mm::Sha256Lane> call(lanes.width);
    std::size_t next = 0;
    for (;;) {
        std::size_t fewest = SIZE_MAX;
        for (Lane& each : lane) {
            // Until it has blocks waiting or no message is left for it.
            while (each.message.waiting() == 0) {
                if (each.busy && each.finished) {
                    digests[each.index] = each.message.digest();
                    each.busy = false;
                }
                if (!each.busy) {
                    if (next == set.messages.size()) break;
                    each.message.start();
                    each.index = next++;
                    each.at = 0;
                    each.busy = true;
                    each.finished = false;
                }
                const auto message = set.messages[each.index];
                if (each.at == message.size()) {
                    each.message.finish();
                    each.finished = true;
                    continue;
                }
                const std::size_t size = std::min(pieceSize, message.size() - each.at);
                std::memcpy(each.buffer.get(), message.data() + each.at, size);
                each.message.put(std::span<const std::uint8_t>(each.buffer.get(), size));
                each.at += size;
            }
            if (each.busy) fewest = std::min(fewest, each.message.waiting());
        }
        if (fewest == SIZE_MAX) return;
        for (std::size_t i = 0; i < lane.size(); ++i) {
            call[i] = lane[i].busy ? lane[i].message.lane(fewest) : mm::Sha256Lane{nullptr, nullptr, 0};
        }
        lanes.compress(call.data(), call.size());
        for (std::size_t i = 0; i < lane.size(); ++i) {
            if (lane[i].busy) lane[i].message.compressed(fewest);
        }
    }
}

enum class Path { single, lanes };

void manyMessages(benchmark::State& state, Lengths lengths, Path path, mm::Sha256Implementation which) {
    const MessageSet& set = messageSet(lengths);
    if (path == Path::single) {
        mm::forceSha256Implementation(which);
    } else {
        mm::forceSha256Lanes(which);
    }
    const auto hashAll = path == Path::single ? &singleStream : &inLanes;
    std::vector<mm::Sha256::Digest> digests(set.messages.size());
    hashAll(set, digests);  // once unmeasured, to see that it hashes right
    if (digests != set.digests) state.SkipWithError("a digest differs from the single stream's");
    for (auto _ : state) {
        hashAll(set, digests);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(set.bytes.size()));
    state.counters["messages"] = static_cast<double>(set.messages.size());
    mm::forceSha256Implementation(mm::Sha256Implementation::automatic);
    mm::forceSha256Lanes(mm::Sha256Implementation::automatic);
}

// The automatic lanes may be two compressions, chosen in each call by its busy lanes.
std::string lanesName(const mm::Sha256LaneCompression& lanes) {
    const auto name = [](const mm::Sha256LaneCompression& one) {
        return std::string(mm::sha256ImplementationName(one.which)) + " x" + std::to_string(one.width);
    };
    if (lanes.which != mm::Sha256Implementation::automatic) return name(lanes);
    const mm::Sha256LanePlan& plan = mm::sha256LanePlan();
    return name(plan.narrow) + " or " + name(plan.wide) + " by busy lanes";
}

const mm::Sha256Implementation singleStreams[] = {
    mm::Sha256Implementation::portable,
#if MM_SHA256_X86
    mm::Sha256Implementation::avx2,
    mm::Sha256Implementation::shaNi,
#endif
#if MM_SHA256_ARMV8
    mm::Sha256Implementation::armv8,
#endif
};

const mm::Sha256Implementation laneCompressions[] = {
    mm::Sha256Implementation::portable,
#if MM_SHA256_X86
    mm::Sha256Implementation::shaNi,    mm::Sha256Implementation::avx2, mm::Sha256Implementation::avx512,
#endif
#if MM_SHA256_ARMV8
    mm::Sha256Implementation::armv8,
#endif
};

// Every lanes compression, and the automatic one where it chooses between
// two in each call.
std::vector<mm::Sha256Implementation> lanesAndTheirChoice() {
    std::vector<mm::Sha256Implementation> every(std::begin(laneCompressions), std::end(laneCompressions));
    if (mm::sha256LanesFor(mm::Sha256Implementation::automatic).which == mm::Sha256Implementation::automatic)
        every.push_back(mm::Sha256Implementation::automatic);
    return every;
}

void registerManyMessages() {
    for (const auto& [lengths, label] :
         {std::pair{Lengths::random, "1B-64KiB"}, std::pair{Lengths::fixed32KiB, "32KiB"}}) {
        const std::string prefix = std::string("Sha256Messages/") + label + "/";
        for (const mm::Sha256Implementation which : singleStreams) {
            if (mm::sha256CompressFor(which) == nullptr) continue;
            const std::string name = prefix + "single " + std::string(mm::sha256ImplementationName(which));
            benchmark::RegisterBenchmark(name.c_str(), manyMessages, lengths, Path::single, which)
                ->Unit(benchmark::kMillisecond);
        }
        for (const mm::Sha256Implementation which : lanesAndTheirChoice()) {
            const mm::Sha256LaneCompression lanes = mm::sha256LanesFor(which);
            if (lanes.compress == nullptr) continue;
            const std::string name = prefix + "lanes " + lanesName(lanes);
            benchmark::RegisterBenchmark(name.c_str(), manyMessages, lengths, Path::lanes, which)
                ->Unit(benchmark::kMillisecond);
        }
    }
}

// A call of `busy` busy lanes, each with `blocks` blocks, through one
// compression: in calls of its width where it is narrower, and through the
// single stream, one lane after another, for `single`. What the writer's
// choice per call weighs: the throughput at each number of busy lanes.
void busyLanes(benchmark::State& state, Path path, mm::Sha256Implementation which) {
    const auto busy = static_cast<std::size_t>(state.range(0));
    const auto blocks = static_cast<std::size_t>(state.range(1));
    const mm::Sha256LaneCompression lanes = mm::sha256LanesFor(which);
    const mm::Sha256CompressFunction single = mm::sha256CompressFor(which);
    std::vector<std::uint8_t> bytes(busy * blocks * 64);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
    std::vector<std::array<std::uint32_t, 8>> states(busy);
    std::vector<mm::Sha256Lane> call(busy);
    for (auto _ : state) {
        for (std::size_t i = 0; i < busy; ++i)
            call[i] = {states[i].data(), bytes.data() + i * blocks * 64, blocks};
        if (path == Path::single) {
            for (const mm::Sha256Lane& lane : call) single(lane.state, lane.blocks, lane.count);
        } else {
            for (std::size_t at = 0; at < busy; at += lanes.width)
                lanes.compress(call.data() + at, std::min(lanes.width, busy - at));
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

void registerBusyLanes() {
    const auto add = [](const std::string& name, Path path, mm::Sha256Implementation which) {
        auto* bench = benchmark::RegisterBenchmark(name.c_str(), busyLanes, path, which);
        for (const std::int64_t blocks : {1, 2, 4, 8, 64, 512}) {
            for (std::int64_t busy = 1; busy <= static_cast<std::int64_t>(mm::sha256MaxLanes); ++busy)
                bench->Args({busy, blocks});
        }
    };
    for (const mm::Sha256Implementation which : singleStreams) {
        if (mm::sha256CompressFor(which) == nullptr) continue;
        add("Sha256Busy/single " + std::string(mm::sha256ImplementationName(which)), Path::single, which);
    }
    for (const mm::Sha256Implementation which : lanesAndTheirChoice()) {
        const mm::Sha256LaneCompression lanes = mm::sha256LanesFor(which);
        if (lanes.compress == nullptr || which == mm::Sha256Implementation::portable) continue;
        add("Sha256Busy/lanes " + lanesName(lanes), Path::lanes, which);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string automatic(mm::sha256ImplementationName(mm::sha256Implementation()));
    const std::string lanesAutomatic = lanesName(mm::sha256Lanes());
    if (argc == 2 && std::strcmp(argv[1], "--automatic") == 0) {
        std::printf("single %s\nlanes %s\n", automatic.c_str(), lanesAutomatic.c_str());
        return 0;
    }
    benchmark::AddCustomContext("sha256_automatic", automatic);
    benchmark::AddCustomContext("sha256_lanes_automatic", lanesAutomatic);
    for (const mm::Sha256Implementation which : singleStreams) {
        const std::string name = "Sha256Put/" + std::string(mm::sha256ImplementationName(which));
        if (mm::sha256CompressFor(which) == nullptr) {
            std::fprintf(stderr, "%s: this processor cannot run it, not measured\n", name.c_str());
            continue;
        }
        benchmark::RegisterBenchmark(name.c_str(), putPieces, which)->Arg(32768)->Arg(4096)->Arg(64);
    }
    registerManyMessages();
    registerBusyLanes();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
