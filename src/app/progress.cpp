#include "app/progress.h"

#include <utility>

namespace mm {

ProgressWatch::ProgressWatch(Watcher watcher, std::chrono::milliseconds interval, Now now)
    : watcher_(std::move(watcher)),
      interval_(interval.count() == 0 ? defaultInterval : interval),
      now_(std::move(now)) {
    path_.reserve(256);
}

void ProgressWatch::start(std::uint64_t bytesExpected) {
    figures_ = ProgressFigures{};
    figures_.bytesExpected = bytesExpected;
    path_.clear();
    running_ = true;
    tell({});
}

void ProgressWatch::end() noexcept {
    if (!running_) return;
    running_ = false;
    try {
        figures_.path = {};
        if (watcher_) watcher_(figures_);
    } catch (...) {
        // The run has ended already; its own outcome stands.
    }
}

void ProgressWatch::tell(std::string_view path) {
    due_ = now_() + interval_;
    // No data for no file yet: the start, or the first file's own figures to come.
    figures_.path = path.empty() ? std::string_view() : path;
    if (watcher_ && !watcher_(figures_)) throw StopRun{};
}

}  // namespace mm
