// Throughput of Sha256::put for each block compression this processor runs,
// in the manifest writer's 32 KiB pieces and in small ones. The context at the
// top of the output (and in --benchmark_format=json) names the compression
// modmanifest itself uses here, "sha256_automatic".
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "digest/sha256.h"
#include "digest/sha256_compress.h"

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

}  // namespace

int main(int argc, char** argv) {
    benchmark::AddCustomContext("sha256_automatic",
                                std::string(mm::sha256ImplementationName(mm::sha256Implementation())));
    for (const mm::Sha256Implementation which :
         {mm::Sha256Implementation::portable, mm::Sha256Implementation::avx2,
          mm::Sha256Implementation::shaNi}) {
        const std::string name = "Sha256Put/" + std::string(mm::sha256ImplementationName(which));
        if (mm::sha256CompressFor(which) == nullptr) {
            std::fprintf(stderr, "%s: this processor cannot run it, not measured\n", name.c_str());
            continue;
        }
        benchmark::RegisterBenchmark(name.c_str(), putPieces, which)->Arg(32768)->Arg(4096)->Arg(64);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
