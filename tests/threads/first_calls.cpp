// A launcher's first two calls into the library, made at once on two threads
// of a fresh process: a write and a verify. Nothing is warmed before them, so
// whatever the library sets up on first use is set up by both at once; under
// ThreadSanitizer any of it left unguarded ends the run with a report.
//
//     modmanifest_first_calls WRITE_DIR VERIFY_DIR
//
// Exit status 0 when both calls end with MM_OK.
#include <atomic>
#include <cstdio>
#include <thread>

#include "modmanifest.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s WRITE_DIR VERIFY_DIR\n", argv[0]);
        return 2;
    }
    // Both threads spin until both are there. Not std::latch: MinGW's GCC 12
    // waits on an atomic without the system's wait, and a wake can be lost there.
    std::atomic<int> arrived{0};
    const auto arriveAndWait = [&arrived] {
        arrived.fetch_add(1);
        while (arrived.load() < 2) std::this_thread::yield();
    };
    mm_status written = MM_UNEXPECTED;
    mm_status verified = MM_UNEXPECTED;
    std::thread writer([&] {
        arriveAndWait();
        written = mm_write_manifest(argv[1], nullptr, nullptr);
    });
    std::thread verifier([&] {
        arriveAndWait();
        verified = mm_verify(argv[2], nullptr, nullptr);
    });
    writer.join();
    verifier.join();
    if (written != MM_OK || verified != MM_OK) {
        std::fprintf(stderr, "write: status %d, verify: status %d (both should be MM_OK, 0)\n",
                     static_cast<int>(written), static_cast<int>(verified));
        return 1;
    }
    return 0;
}
