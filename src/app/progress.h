// What a run has done so far, told to whoever watches it: at its start, at
// most every few milliseconds on the way, and at its end. The watcher may stop
// the run; the run then ends as a failure at that point would end it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace mm {

struct ProgressFigures {
    std::uint64_t filesDone = 0;      // read (the writer), or checked (the verifier)
    std::uint64_t bytesDone = 0;      // the bytes of the files read
    std::uint64_t bytesExpected = 0;  // the verifier: the bytes its manifest lists
};

// Raised where a watcher stopped the run. No failure: it passes every handler
// of one, the walk's included, and what holds a resource lets it go on the way.
struct StopRun {};

class ProgressWatch {
public:
    // False from the watcher stops the run.
    using Watcher = std::function<bool(const ProgressFigures&)>;
    static constexpr std::chrono::milliseconds interval{10};

    explicit ProgressWatch(Watcher watcher) : watcher_(std::move(watcher)) {}

    void start(std::uint64_t bytesExpected = 0);
    void bytesRead(std::size_t count) {
        figures_.bytesDone += count;
        tellIfDue();
    }
    void fileDone() {
        ++figures_.filesDone;
        tellIfDue();
    }
    // The end, told whenever the last word came.
    void end() { tell(); }

    const ProgressFigures& figures() const noexcept { return figures_; }

private:
    using Clock = std::chrono::steady_clock;
    void tellIfDue() {
        if (Clock::now() >= due_) tell();
    }
    void tell();

    Watcher watcher_;
    ProgressFigures figures_;
    Clock::time_point due_;
};

}  // namespace mm
