#include "app/file_lanes.h"

#include <algorithm>
#include <utility>

#include "fs/chunk_reader.h"

namespace mm {

FileLanes::FileLanes(ProgressWatch* watch)
    : watch_(watch),
      compression_(sha256Lanes()),
      buffers_((compression_.width + 1) * readChunkSize),
      lanes_(compression_.width),
      spareBuffer_(compression_.width) {
    for (std::size_t i = 0; i < lanes_.size(); ++i) lanes_[i].chunkBuffer = i;
}

std::span<std::uint8_t> FileLanes::buffer(std::size_t index) noexcept {
    return buffers_.bytes().subspan(index * readChunkSize, readChunkSize);
}

std::uint64_t FileLanes::read(File& input, LaneResult& result) {
    Lane& lane = freeLane();
    const auto chunkHashed = [&lane] { return lane.message.waiting() == 0; };
    lane.message.start();
    lane.result = &result;
    lane.fileOpen = true;
    lane.padded = false;
    std::uint64_t bytes = 0;
    try {
        ChunkReader reader(input, buffer(lane.chunkBuffer));
        while (!reader.atEnd()) {
            const std::span<const std::uint8_t> chunk = reader.current();
            bytes += chunk.size();
            if (watch_ != nullptr) watch_->bytesRead(chunk.size());
            lane.message.put(chunk);
            if (chunk.size() == readChunkSize) {
                hashUntil(chunkHashed);
                reader.advance();
                continue;
            }
            // After a short chunk the end is near: the read that finds it
            // goes to the spare buffer, so the chunk can wait where it is.
            reader.advanceInto(buffer(spareBuffer_));
            if (reader.atEnd()) break;
            // The file grew, or its system reads in short pieces.
            hashUntil(chunkHashed);
            std::swap(lane.chunkBuffer, spareBuffer_);
        }
        input.close();
    } catch (...) {
        lane.result = nullptr;
        lane.fileOpen = false;
        throw;
    }
    result.content.bytesRead = bytes;
    lane.fileOpen = false;
    return bytes;
}

void FileLanes::finish(const LaneResult& result) {
    hashUntil([&result] { return result.ended; });
}

void FileLanes::finishAll() {
    hashUntil([] { return false; });
}

FileLanes::Lane& FileLanes::freeLane() {
    // A lane left free is taken as it is: hashing waits until none is, and
    // every lane that can then moves at once. (A closed file's pad, put off
    // until then, changes nothing: a call that hashes pads every lane first.)
    for (Lane& lane : lanes_) {
        if (lane.result == nullptr) return lane;
    }
    const auto free = [this] {
        return std::any_of(lanes_.begin(), lanes_.end(),
                           [](const Lane& lane) { return lane.result == nullptr; });
    };
    hashUntil(free);
    return *std::find_if(lanes_.begin(), lanes_.end(),
                         [](const Lane& lane) { return lane.result == nullptr; });
}

bool FileLanes::readyToCompress(Lane& lane) noexcept {
    if (lane.result == nullptr) return false;
    while (lane.message.waiting() == 0) {
        if (lane.fileOpen) return false;
        if (lane.padded) {
            lane.result->content.digest = lane.message.digest();
            lane.result->ended = true;
            lane.result = nullptr;
            return false;
        }
        lane.message.finish();
        lane.padded = true;
    }
    return true;
}

template <class Done>
void FileLanes::hashUntil(const Done& done) {
    while (true) {
        std::size_t blocksEach = 0;
        std::size_t busyLanes = 0;
        std::size_t soleLane = 0;
        for (std::size_t i = 0; i < lanes_.size(); ++i) {
            if (!readyToCompress(lanes_[i])) continue;
            const std::size_t waiting = lanes_[i].message.waiting();
            blocksEach = busyLanes == 0 ? waiting : std::min(blocksEach, waiting);
            ++busyLanes;
            soleLane = i;
        }
        if (done() || busyLanes == 0) return;
        // Every busy lane gets the same count, so none runs dry before the
        // others and the call keeps them all busy.
        Sha256Lane lanesOfCall[sha256MaxLanes];
        for (std::size_t i = 0; i < lanes_.size(); ++i) {
            const bool busy = lanes_[i].result != nullptr && lanes_[i].message.waiting() != 0;
            lanesOfCall[i] = lanes_[i].message.lane(busy ? blocksEach : 0);
        }
        if (busyLanes == 1) {
            // One file alone: the single stream is the fastest way through it.
            sha256Compress()(lanesOfCall[soleLane].state, lanesOfCall[soleLane].blocks, blocksEach);
        } else {
            compression_.compress(lanesOfCall, lanes_.size());
        }
        for (Lane& lane : lanes_) {
            if (lane.result != nullptr && lane.message.waiting() != 0) lane.message.compressed(blocksEach);
        }
    }
}

}  // namespace mm
