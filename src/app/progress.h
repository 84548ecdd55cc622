// What a run has done so far, told to whoever watches it: at its start, at
// most every interval on the way, and once at its end however it ends. The
// watcher may stop the run; the run then ends as a failure at that point
// would end it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace mm {

struct ProgressFigures {
    std::uint64_t filesDone = 0;      // read (the writer), or checked (the verifier)
    std::uint64_t bytesDone = 0;      // the bytes of the files read
    std::uint64_t bytesExpected = 0;  // the verifier: the bytes its manifest lists
    // The file met last, as a line holds its path; no data at the start and the end.
    std::string_view path;
};

// Raised where a watcher stopped the run. No failure: it passes every handler
// of one, the walk's included, and what holds a resource lets it go on the way.
struct StopRun {};

class ProgressWatch {
public:
    // False from the watcher stops the run.
    using Watcher = std::function<bool(const ProgressFigures&)>;
    using Clock = std::chrono::steady_clock;
    // The time now; tests give their own.
    using Now = std::function<Clock::time_point()>;
    static constexpr std::chrono::milliseconds defaultInterval{10};

    // A zero interval is the default one.
    explicit ProgressWatch(Watcher watcher, std::chrono::milliseconds interval = defaultInterval,
                           Now now = Clock::now);

    // Told now, with nothing done yet.
    void start(std::uint64_t bytesExpected = 0);
    // The file the next figures are of, `listedPath` as a line holds it.
    void file(std::string_view listedPath) { path_.assign(listedPath); }
    void bytesRead(std::size_t count) {
        figures_.bytesDone += count;
        tellIfDue();
    }
    void fileDone() {
        ++figures_.filesDone;
        tellIfDue();
    }
    // The end, told once after a start whatever the last word was; the run is
    // over, so the watcher's answer changes nothing, and nothing it raises
    // leaves here.
    void end() noexcept;

    const ProgressFigures& figures() const noexcept { return figures_; }

private:
    void tellIfDue() {
        if (now_() >= due_) tell(path_);
    }
    void tell(std::string_view path);

    Watcher watcher_;
    std::chrono::milliseconds interval_;
    Now now_;
    ProgressFigures figures_;
    std::string path_;
    Clock::time_point due_;
    bool running_ = false;
};

// One run watched, if `watch` is there: its start told on construction, its
// end on every way out (a stop at the start included).
class WatchedRun {
public:
    WatchedRun(ProgressWatch* watch, std::uint64_t bytesExpected = 0) : watch_(watch) {
        if (watch_ == nullptr) return;
        try {
            watch_->start(bytesExpected);
        } catch (...) {
            watch_->end();
            throw;
        }
    }
    ~WatchedRun() {
        if (watch_ != nullptr) watch_->end();
    }
    WatchedRun(const WatchedRun&) = delete;
    WatchedRun& operator=(const WatchedRun&) = delete;

private:
    ProgressWatch* watch_;
};

}  // namespace mm
