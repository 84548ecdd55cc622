/*
 * Tries the candidate compressions against the known answers in list order and keeps the first
 * that agrees, with the portable one set beforehand so that a choice stands whatever fails. The
 * wide lanes compression comes last, as it depends on which narrow one was taken. The outcome is
 * then written as text into the choice's own fixed buffer.
 */
#include "digest/sha256_choice.h"

#include <algorithm>

#include "digest/sha256_known_answers.h"

namespace mm {
namespace {

// Appends to a NUL-ended text, cutting what does not fit.
class TextOut {
public:
    explicit TextOut(std::array<char, 96>& text) noexcept : text_(text) { text_[0] = '\0'; }

    TextOut& operator<<(std::string_view piece) noexcept {
        // `used_` stays at most 95, so the subtraction cannot wrap and the NUL keeps its place:
        // with 90 used, 5 more characters fit.
        const std::size_t fits = std::min(piece.size(), text_.size() - 1 - used_);
        std::copy_n(piece.begin(), fits, text_.begin() + used_);
        used_ += fits;
        text_[used_] = '\0';
        return *this;
    }
    TextOut& operator<<(std::size_t number) noexcept {
        // Room for the 20 digits of the largest 64-bit value. They come out last digit first, 16
        // as '6' then '1', hence the reversal.
        char digits[20];
        std::size_t count = 0;
        do {
            digits[count++] = static_cast<char>('0' + number % 10);
            number /= 10;
        } while (number != 0);
        std::reverse(digits, digits + count);
        return *this << std::string_view(digits, count);
    }

private:
    std::array<char, 96>& text_;
    std::size_t used_ = 0;
};

void describe(Sha256Choice& choice) noexcept {
    TextOut out(choice.text);
    const Sha256LanePlan& plan = choice.lanes;
    out << "SHA-256: " << sha256ImplementationName(choice.single.which)
        << "; lanes: " << sha256ImplementationName(plan.narrow.which) << " x" << plan.narrow.width;
    if (plan.wide.compress != plan.narrow.compress || plan.wide.width != plan.narrow.width)
        out << ", " << sha256ImplementationName(plan.wide.which) << " x" << plan.wide.width;
}

}  // namespace

Sha256Choice chooseSha256(const Sha256Candidates& candidates) noexcept {
    Sha256Choice choice;
    choice.single = {Sha256Implementation::portable, &sha256CompressPortable};
    for (const Sha256Single& single : candidates.single) {
        if (!sha256CompressAgrees(single.compress)) continue;
        choice.single = single;
        break;
    }

    Sha256LanePlan& plan = choice.lanes;
    plan.narrow = {&sha256LanesPortable, sha256PortableLanes, Sha256Implementation::portable};
    for (const Sha256LaneCompression& lanes : candidates.lanes) {
        if (!sha256LanesAgree(lanes)) continue;
        plan.narrow = lanes;
        break;
    }
    // Equal plans are how describe() knows that there is no wide compression to name.
    plan.wide = plan.narrow;
    if (candidates.wide.compress != nullptr && plan.narrow.which == candidates.wideBeside &&
        sha256LanesAgree(candidates.wide)) {
        plan.wide = candidates.wide;
        plan.wideFromBlocks = candidates.wideFromBlocks;
    }
    describe(choice);
    return choice;
}

// Built from the pointer, the view ends at the first NUL instead of spanning all 96 characters.
std::string_view sha256Compressions() noexcept { return sha256ProcessChoice().text.data(); }

}  // namespace mm
