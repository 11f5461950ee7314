#include "platform/win32/buffer_ring.h"

#include <algorithm>
#include <cstring>

namespace win32::detail {

void BufferRing::reset(int width, int height) {
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    for (Slot& s : slots_) {
        s.holds = false;
        s.stale.clear();
    }
    latest_ = -1;
    lent_ = -1;
    lentHolds_ = false;
    lastHoldingChange_ = 0;
}

void BufferRing::released(int slot) {
    if (slot >= 0 && slot < kSlots) slots_[static_cast<std::size_t>(slot)].busy = false;
}

std::int64_t BufferRing::Area(std::span<const PresentRect> rects) {
    std::int64_t area = 0;
    for (const PresentRect& r : rects) area += std::int64_t{std::max(r.width, 0)} * std::max(r.height, 0);
    return area;
}

bool BufferRing::lend(Lend& out) {
    out = Lend{};
    // A lend that was never shown may have been written in part: what that
    // buffer holds is no longer known.
    if (lent_ >= 0) {
        slots_[static_cast<std::size_t>(lent_)].holds = false;
        if (latest_ == lent_) latest_ = -1;
    }
    lent_ = -1;
    if (latest_ >= 0 && !slots_[static_cast<std::size_t>(latest_)].busy) {
        out.slot = latest_;
        out.holdsPrevious = true;
    } else {
        // A free buffer holding an older picture, the least behind first;
        // else any free one, the lowest (buffers are made as first needed).
        std::int64_t best = -1;
        for (int i = 0; i < kSlots; ++i) {
            const Slot& s = slots_[static_cast<std::size_t>(i)];
            if (s.busy) continue;
            const std::int64_t behind = s.holds ? Area(s.stale) : std::int64_t{width_} * height_ + 1;
            if (out.slot < 0 || behind < best) {
                out.slot = i;
                best = behind;
            }
        }
        if (out.slot < 0) return false;
        const Slot& s = slots_[static_cast<std::size_t>(out.slot)];
        const std::int64_t whole = std::int64_t{width_} * height_;
        // Bringing a buffer up to date pays when it is little behind, or when
        // the device writes little per picture: one whole copy, then the
        // buffers take turns catching up on small changes.
        if (latest_ >= 0 && (best < whole * 3 / 4 || lastHoldingChange_ < whole * 3 / 4)) {
            out.copyFrom = latest_;
            if (s.holds)
                out.copy = s.stale;
            else
                out.copy.assign(1, PresentRect{0, 0, width_, height_});
            out.holdsPrevious = true;
        }
    }
    lent_ = out.slot;
    lentHolds_ = out.holdsPrevious;
    return true;
}

void BufferRing::addStale(Slot& s, std::span<const PresentRect> rects) const {
    const PresentRect whole{0, 0, width_, height_};
    for (const PresentRect& r : rects) {
        if (r.width <= 0 || r.height <= 0) continue;
        if (r == whole) {
            s.stale.assign(1, whole);
            return;
        }
        s.stale.push_back(r);
    }
    if (s.stale.size() <= kMaxStaleRects) return;
    int x0 = width_, y0 = height_, x1 = 0, y1 = 0;
    for (const PresentRect& r : s.stale) {
        x0 = std::min(x0, r.x);
        y0 = std::min(y0, r.y);
        x1 = std::max(x1, r.x + r.width);
        y1 = std::max(y1, r.y + r.height);
    }
    s.stale.assign(1, PresentRect{x0, y0, x1 - x0, y1 - y0});
}

void BufferRing::shown(int slot, std::span<const PresentRect> changed, std::vector<PresentRect>& damage) {
    damage.clear();
    if (slot < 0 || slot >= kSlots) return;
    const PresentRect whole{0, 0, width_, height_};
    if (slot == lent_ && lentHolds_) {
        damage.assign(changed.begin(), changed.end());
        lastHoldingChange_ = Area(damage);
    } else {
        damage.assign(1, whole);
    }
    lent_ = -1;
    lentHolds_ = false;
    for (int i = 0; i < kSlots; ++i) {
        Slot& s = slots_[static_cast<std::size_t>(i)];
        if (i == slot || !s.holds) continue;
        addStale(s, damage);
    }
    Slot& s = slots_[static_cast<std::size_t>(slot)];
    s.stale.clear();
    s.holds = true;
    s.busy = true;
    latest_ = slot;
}

void CopyRects(const std::byte* from, std::byte* to, int pitchBytes, int bytesPerPixel,
               std::span<const PresentRect> rects) {
    for (const PresentRect& r : rects) {
        if (r.width <= 0 || r.height <= 0) continue;
        const auto rowBytes = static_cast<std::size_t>(r.width) * static_cast<std::size_t>(bytesPerPixel);
        for (int y = r.y; y < r.y + r.height; ++y) {
            const std::ptrdiff_t at =
                static_cast<std::ptrdiff_t>(y) * pitchBytes + static_cast<std::ptrdiff_t>(r.x) * bytesPerPixel;
            std::memcpy(to + at, from + at, rowBytes);
        }
    }
}

}  // namespace win32::detail
