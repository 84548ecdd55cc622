// Items kept in the order of the walk until their turn comes: a fixed ring,
// so a tree of any size is gone through without an allocation per item, and
// an item stays where it is while it waits.
#pragma once

#include <cstddef>
#include <vector>

namespace mm {

template <class Item>
class InOrder {
public:
    explicit InOrder(std::size_t capacity) : items_(capacity) {}

    bool empty() const noexcept { return count_ == 0; }
    bool full() const noexcept { return count_ == items_.size(); }
    std::size_t size() const noexcept { return count_; }

    Item& front() noexcept { return items_[first_]; }
    // The slot after the last, as the previous item there left it; push()
    // keeps what it holds as the last item.
    Item& next() noexcept {
        const std::size_t at = first_ + count_;
        return items_[at < items_.size() ? at : at - items_.size()];
    }
    void push() noexcept { ++count_; }
    void pop() noexcept {
        if (++first_ == items_.size()) first_ = 0;
        --count_;
    }

private:
    std::vector<Item> items_;
    std::size_t first_ = 0;
    std::size_t count_ = 0;
};

}  // namespace mm
