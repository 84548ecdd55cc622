#include "app/progress.h"

namespace mm {

void ProgressWatch::start(std::uint64_t bytesExpected) {
    figures_ = ProgressFigures{};
    figures_.bytesExpected = bytesExpected;
    tell();
}

void ProgressWatch::tell() {
    due_ = Clock::now() + interval;
    if (watcher_ && !watcher_(figures_)) throw StopRun{};
}

}  // namespace mm
