/*
 * Hashes several open files side by side: take puts a file in a free lane, and runUntilOneEnds
 * alternates between feed, which reads until a lane has blocks waiting, and one compression over
 * the lanes. A lane's result pointer marks it as occupied. A failed read or close goes through end
 * into that file's result and leaves the other lanes as they are.
 */
#include "app/file_lanes.h"

#include <algorithm>
#include <span>

#include "app/manifest_format.h"

namespace mm {

// The buffers are left uninitialised: only the bytes a read delivered are
// ever looked at.
FileLanes::FileLanes()
    : compression_(sha256Lanes()),
      buffers_(std::make_unique_for_overwrite<std::uint8_t[]>(compression_.width * readChunkSize)),
      lanes_(compression_.width) {}

// Each pass frees the occupied lane with the highest take number, until none is left. The reader
// goes before the file it reads from, and the result is not written to.
FileLanes::~FileLanes() {
    while (true) {
        Lane* last = nullptr;
        for (Lane& lane : lanes_) {
            if (lane.result != nullptr && (last == nullptr || lane.taken > last->taken)) last = &lane;
        }
        if (last == nullptr) return;
        last->reader.reset();
        last->input = File();
        last->result = nullptr;
    }
}

// Call only while hasFreeLane is true: the search's answer is used as it is. A failure in making
// the reader is recorded, not thrown, so the result may already have ended on return.
void FileLanes::take(File& input, LaneResult& result) {
    Lane& lane =
        *std::find_if(lanes_.begin(), lanes_.end(), [](const Lane& each) { return each.result == nullptr; });
    const auto index = static_cast<std::size_t>(&lane - lanes_.data());
    lane.result = &result;
    lane.taken = takes_++;
    lane.input = std::move(input);
    lane.unread = true;
    lane.finishing = false;
    lane.held = false;
    lane.message.start();
    // Wiped before the try, so that a failure recorded there survives.
    result = LaneResult{};
    ++busy_;
    try {
        lane.reader.emplace(
            lane.input.byChunk(std::span(buffers_.get() + index * readChunkSize, readChunkSize)));
    } catch (...) {
        end(lane, std::current_exception());
    }
}

void FileLanes::hold(const LaneResult& result) noexcept {
    for (Lane& lane : lanes_) {
        if (lane.result == &result) lane.held = true;
    }
}

void FileLanes::runUntilOneEnds() {
    while (true) {
        bool ended = false;
        std::size_t step = 0;
        std::size_t moving = 0;
        for (Lane& lane : lanes_) {
            if (lane.result == nullptr || lane.held) continue;
            if (feed(lane)) {
                ended = true;
                continue;
            }
            ++moving;
            // With 5, 3 and 8 blocks waiting the step is 3, leaving 2, 0 and 5: only the second
            // lane has to read again.
            step = step == 0 ? lane.message.waiting() : std::min(step, lane.message.waiting());
        }
        // Blocks waiting in the other lanes are kept for the next call.
        if (ended || moving == 0) return;
        // Every moving lane gets the same count, so none runs dry before the
        // others and the call keeps them all busy.
        Sha256Lane call[sha256MaxLanes];
        std::size_t only = 0;
        for (std::size_t i = 0; i < lanes_.size(); ++i) {
            const bool moves = lanes_[i].result != nullptr && !lanes_[i].held;
            call[i] = lanes_[i].message.lane(moves ? step : 0);
            if (moves) only = i;
        }
        if (moving == 1) {
            // One file left: the single stream is the fastest way through it.
            sha256Compress()(call[only].state, call[only].blocks, step);
        } else {
            compression_.compress(call, lanes_.size());
        }
        for (Lane& lane : lanes_) {
            if (lane.result != nullptr && !lane.held) lane.message.compressed(step);
        }
    }
}

bool FileLanes::feed(Lane& lane) {
    while (lane.message.waiting() == 0) {
        if (lane.finishing) {
            end(lane, nullptr);
            return true;
        }
        try {
            // The first chunk came with the reader, so it is put before any advance.
            if (!lane.unread) lane.reader->advance();
            lane.unread = false;
            if (lane.reader->atEnd()) {
                lane.reader.reset();
                // Closed before the padding, so a failing close becomes the result's failure and
                // no digest is given.
                lane.input.close();
                lane.message.finish();
                lane.finishing = true;
                continue;
            }
        } catch (...) {
            end(lane, std::current_exception());
            return true;
        }
        const std::span<const std::uint8_t> chunk = lane.reader->current();
        lane.result->content.bytesRead += chunk.size();
        lane.message.put(chunk);
    }
    return false;
}

// The result is filled in first, since clearing lane.result gives the lane up to the next take.
void FileLanes::end(Lane& lane, std::exception_ptr failure) noexcept {
    LaneResult& result = *lane.result;
    result.ended = true;
    result.failure = std::move(failure);
    if (!result.failure) result.content.digest = lane.message.digest();
    lane.reader.reset();
    lane.input = File();
    lane.result = nullptr;
    --busy_;
}

}  // namespace mm
