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
    const auto firstFree = [this] {
        return std::find_if(lanes_.begin(), lanes_.end(),
                            [](const Lane& lane) { return lane.result == nullptr; });
    };
    hashUntil([&] { return firstFree() != lanes_.end(); });
    const auto lane = firstFree();
    inUse_ = std::max(inUse_, static_cast<std::size_t>(lane - lanes_.begin()) + 1);
    return *lane;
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
        // The lanes are taken from the first free one on, so those in use
        // lie below inUse_ and the scans stop there, however wide the lanes.
        Lane* busy[sha256MaxLanes];
        std::size_t busyLanes = 0;
        std::size_t blocksEach = 0;
        std::size_t inUse = 0;
        for (std::size_t i = 0; i < inUse_; ++i) {
            Lane& lane = lanes_[i];
            const bool ready = readyToCompress(lane);
            if (lane.result != nullptr) inUse = i + 1;
            if (!ready) continue;
            const std::size_t waiting = lane.message.waiting();
            blocksEach = busyLanes == 0 ? waiting : std::min(blocksEach, waiting);
            busy[busyLanes++] = &lane;
        }
        inUse_ = inUse;
        if (done() || busyLanes == 0) return;
        // Every busy lane gets the same count, so none runs dry before the
        // others and the call keeps them all busy. The call holds the busy
        // ones alone: the compression in use may choose by how many they are.
        Sha256Lane lanesOfCall[sha256MaxLanes];
        for (std::size_t i = 0; i < busyLanes; ++i) lanesOfCall[i] = busy[i]->message.lane(blocksEach);
        if (busyLanes == 1) {
            // One file alone: the single stream is the fastest way through it.
            sha256Compress()(lanesOfCall[0].state, lanesOfCall[0].blocks, blocksEach);
        } else {
            compression_.compress(lanesOfCall, busyLanes);
        }
        for (std::size_t i = 0; i < busyLanes; ++i) busy[i]->message.compressed(blocksEach);
    }
}

}  // namespace mm
