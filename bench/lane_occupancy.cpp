// How full the lanes are when the writer or the verifier hashes a tree:
// every compression the file reader's scheduler asks for, counted by its
// busy lanes (those given blocks), through the product's own driver. The
// linker sends the scheduler's two look-ups, the lanes compression in use and
// the single-stream one, to the counting pair below (--wrap), which passes
// each call on unchanged, so the manifest and the verdict are the program's.
// Every single-stream call counts as one busy lane, the scheduler's and any
// other (a block a piece completes in a lane's message is hashed so).
//
//     lane_occupancy [--only NAME,...] write|verify TREE
//
// One row for each lanes compression this processor runs at its natural
// width (NAME as manifest_bench names them: "SHA-NI x3", "AVX-512 x16"):
// the calls of one busy lane (the single stream) and of two or more, the
// busy lanes a call on average, and on average weighted by each call's
// blocks a lane (how long the call runs).
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cli/driver.h"
#include "cli/verify_driver.h"
#include "digest/sha256_compress.h"
#include "digest/sha256_lanes.h"
#include "failure/failure.h"

namespace {

struct Census {
    // Per count of busy lanes: calls, and blocks a lane summed over the calls.
    std::uint64_t calls[mm::sha256MaxLanes + 1] = {};
    std::uint64_t steps[mm::sha256MaxLanes + 1] = {};
};

Census census;
mm::Sha256LanesFunction realLanes = nullptr;
mm::Sha256CompressFunction realSingle = nullptr;

void countedLanes(mm::Sha256Lane* lanes, std::size_t laneCount) noexcept {
    std::size_t busy = 0;
    std::size_t longest = 0;
    for (std::size_t i = 0; i < laneCount; ++i) {
        if (lanes[i].count == 0) continue;
        ++busy;
        if (lanes[i].count > longest) longest = lanes[i].count;
    }
    ++census.calls[busy];
    census.steps[busy] += longest;
    realLanes(lanes, laneCount);
}

void countedSingle(std::uint32_t state[8], const std::uint8_t* blocks, std::size_t count) noexcept {
    ++census.calls[1];
    census.steps[1] += count;
    realSingle(state, blocks, count);
}

}  // namespace

// The linker's names for mm::sha256Lanes() and mm::sha256Compress().
extern "C" mm::Sha256LaneCompression __real__ZN2mm11sha256LanesEv() noexcept;
extern "C" mm::Sha256CompressFunction __real__ZN2mm14sha256CompressEv() noexcept;

extern "C" mm::Sha256LaneCompression __wrap__ZN2mm11sha256LanesEv() noexcept {
    mm::Sha256LaneCompression lanes = __real__ZN2mm11sha256LanesEv();
    realLanes = lanes.compress;
    lanes.compress = &countedLanes;
    return lanes;
}

extern "C" mm::Sha256CompressFunction __wrap__ZN2mm14sha256CompressEv() noexcept {
    realSingle = __real__ZN2mm14sha256CompressEv();
    return &countedSingle;
}

namespace {

std::string lanesName(const mm::Sha256LaneCompression& lanes) {
    return std::string(mm::sha256ImplementationName(lanes.which)) + " x" + std::to_string(lanes.width);
}

bool chosen(const std::string& only, const std::string& name) {
    if (only.empty()) return true;
    std::string_view rest = only;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        if (rest.substr(0, comma) == name) return true;
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return false;
}

int usage() {
    std::fprintf(stderr, "usage: lane_occupancy [--only NAME,...] write|verify TREE\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string only;
    if (args.size() >= 2 && args[0] == "--only") {
        only = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() != 2 || (args[0] != "write" && args[0] != "verify")) return usage();
    const bool write = args[0] == "write";
    std::printf("%s on %s; calls by busy lanes (1: the single stream)\n", write ? "writer" : "verifier",
                args[1].c_str());
    std::printf("%-18s %10s %10s %12s %12s  %s\n", "lanes", "calls", "of 1", "busy a call", "by blocks",
                "blocks compressed, by busy lanes (millions)");
    for (const mm::Sha256Implementation which :
         {mm::Sha256Implementation::shaNi, mm::Sha256Implementation::avx2, mm::Sha256Implementation::avx512,
          mm::Sha256Implementation::armv8}) {
        const mm::Sha256LaneCompression lanes = mm::sha256LanesFor(which);
        if (lanes.compress == nullptr || !chosen(only, lanesName(lanes))) continue;
        mm::forceSha256Lanes(which);
        census = Census{};
        const std::vector<std::string> arguments =
            write ? std::vector<std::string>{"modmanifest", args[1]}
                  : std::vector<std::string>{"modmanifest-verify", "--quiet", args[1]};
        int status = 1;
        try {
            status = write ? mm::main(arguments) : mm::verifyMain(arguments);
        } catch (const mm::Exception& failure) {
            std::fprintf(stderr, "lane_occupancy: %s\n", failure.message().c_str());
        }
        if (status != 0) {
            std::fprintf(stderr, "lane_occupancy: the %s failed on %s (status %d)\n",
                         write ? "writer" : "verifier", args[1].c_str(), status);
            return 1;
        }
        std::uint64_t calls = 0, busy = 0, steps = 0, weighted = 0;
        std::string spread;
        for (std::size_t k = 1; k <= lanes.width; ++k) {
            calls += census.calls[k];
            busy += k * census.calls[k];
            steps += census.steps[k];
            weighted += k * census.steps[k];
            if (census.calls[k] == 0) continue;
            char piece[32];
            std::snprintf(piece, sizeof piece, "%s%zu:%.2f", spread.empty() ? "" : " ", k,
                          static_cast<double>(k * census.steps[k]) / 1e6);
            spread += piece;
        }
        std::printf("%-18s %10llu %10llu %12.2f %12.2f  %s\n", lanesName(lanes).c_str(),
                    static_cast<unsigned long long>(calls), static_cast<unsigned long long>(census.calls[1]),
                    calls ? static_cast<double>(busy) / static_cast<double>(calls) : 0.0,
                    steps ? static_cast<double>(weighted) / static_cast<double>(steps) : 0.0, spread.c_str());
    }
    mm::forceSha256Lanes(mm::Sha256Implementation::automatic);
    return 0;
}
