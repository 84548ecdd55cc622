// The one scheduler of both programs: the listed files of a walk, each read
// to its end and closed before the next one opens, hashed in lanes (file_lanes.h),
// and handed back in the walk's order with their digests, so what a program
// makes of them (a line, a finding) comes out as one file after another
// would give it. Items without a file (a finding made without reading) take
// their turn among them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/file_lanes.h"
#include "app/in_order.h"
#include "app/progress.h"
#include "fs/file.h"

namespace mm {

// The items that may wait for their turn at most: a bound on memory, wide
// enough that findings made without a read seldom wait for a digest.
inline constexpr std::size_t orderedLanesPending = 64;

template <class Item>
class OrderedLanes {
public:
    // `watch`, if any, is told each chunk read.
    explicit OrderedLanes(ProgressWatch* watch = nullptr, std::size_t pending = orderedLanesPending)
        : lanes_(watch), slots_(pending) {}

    // The slot of the next item, as the item that last used it left it. The
    // items whose turn has come are handed back first, `handBack(item,
    // digest)` with a null digest for an item without a file; while every
    // slot is taken, the oldest file's digest is finished to make room.
    template <class HandBack>
    Item& next(HandBack& handBack) {
        handBackReady(handBack);
        while (slots_.full()) {
            lanes_.finish(slots_.front().result);
            handBackReady(handBack);
        }
        return slots_.next().item;
    }

    // Keeps the item of the last next() as one without a file.
    void add() noexcept {
        slots_.next().hashed = false;
        slots_.push();
    }

    // Keeps the item of the last next() with its file `input`, open: read to
    // its end and closed now, its digest finished in a lane later. Returns
    // the bytes read. Raises the failure of a read or of the close; the item
    // is not kept then.
    std::uint64_t read(File& input) {
        Slot& slot = slots_.next();
        slot.result = LaneResult{};
        const std::uint64_t bytes = lanes_.read(input, slot.result);
        slot.hashed = true;
        slots_.push();
        return bytes;
    }

    // Hands back every item kept, in order; nothing once a hand-back has
    // raised, so what came after a failure is never reached.
    template <class HandBack>
    void finish(HandBack& handBack) {
        if (handBackRaised_) return;
        lanes_.finishAll();
        handBackReady(handBack);
    }

private:
    struct Slot {
        Item item;
        LaneResult result;
        bool hashed = false;
    };

    // Each item once: it leaves its slot before it is handed back, so one
    // whose hand-back raised is not met again.
    template <class HandBack>
    void handBackReady(HandBack& handBack) {
        while (!slots_.empty()) {
            Slot& slot = slots_.front();
            if (slot.hashed && !slot.result.ended) return;
            slots_.pop();
            handBackRaised_ = true;
            handBack(slot.item, slot.hashed ? &slot.result.content : nullptr);
            handBackRaised_ = false;
        }
    }

    FileLanes lanes_;
    InOrder<Slot> slots_;
    bool handBackRaised_ = false;  // set for the length of each hand-back
};

}  // namespace mm
