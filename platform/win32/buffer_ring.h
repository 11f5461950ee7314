// A window's picture buffers in rotation, for window systems whose compositor
// reads the buffer a picture was written into (Wayland's wl_shm): which
// buffer to lend next, what to copy into it first so that it holds the last
// picture shown, and what to report as damaged. No window-system types: the
// caller owns the buffers, this only keeps their books.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/win32/present.h"

namespace win32::detail {

class BufferRing {
public:
    static constexpr int kSlots = 3;
    // A buffer's list of rectangles to catch up on is cut down to its
    // bounding box beyond this many.
    static constexpr std::size_t kMaxStaleRects = 16;

    // Buffers of a new size: none holds a picture of it. Busy buffers stay
    // busy (the compositor may still read them) until released.
    void reset(int width, int height);
    int width() const { return width_; }
    int height() const { return height_; }

    // The compositor is done reading buffer `slot` (wl_buffer.release).
    void released(int slot);
    bool busy(int slot) const { return slot >= 0 && slot < kSlots && slots_[static_cast<std::size_t>(slot)].busy; }
    // Whether buffer `slot` has ever held a picture of this size.
    bool holdsPicture(int slot) const {
        return slot >= 0 && slot < kSlots && slots_[static_cast<std::size_t>(slot)].holds;
    }

    struct Lend {
        int slot = -1;
        int copyFrom = -1;              // the buffer to copy `copy` from first, or -1
        std::vector<PresentRect> copy;  // what `slot` lacks of the last picture shown
        bool holdsPrevious = false;     // once copied, `slot` holds the last picture shown
    };
    // Chooses a buffer the compositor does not hold; false when it holds all
    // (nothing may be written then). The buffer last shown is taken when it
    // is free (it holds the last picture already); else the one with least to
    // catch up on. It is brought up to date by a copy unless both what it
    // lacks and what the last picture changed cover three quarters of it or
    // more: then the device writes everything anyway, and a copy first would
    // only double the work.
    bool lend(Lend& out);

    // The lent buffer was written and handed to the compositor, which now
    // holds it. `changed`: the rectangles written (within the size); a lend
    // that did not hold the previous picture changed everything whatever it
    // says. `damage` receives what to report to the compositor as changed.
    void shown(int slot, std::span<const PresentRect> changed, std::vector<PresentRect>& damage);

    // Total area of a list of rectangles, overlaps counted twice.
    static std::int64_t Area(std::span<const PresentRect> rects);

private:
    struct Slot {
        bool busy = false;
        bool holds = false;              // holds a picture of this size
        std::vector<PresentRect> stale;  // changed since this buffer's picture was shown
    };
    void addStale(Slot& s, std::span<const PresentRect> rects) const;

    std::array<Slot, kSlots> slots_{};
    int width_ = 0, height_ = 0;
    int latest_ = -1;  // the buffer shown last, or -1
    int lent_ = -1;
    bool lentHolds_ = false;
    std::int64_t lastHoldingChange_ = 0;  // the area the last lend that held the previous picture changed
};

// Copies `rects` (within both buffers) from one buffer to another of the same
// pitch and pixel size.
void CopyRects(const std::byte* from, std::byte* to, int pitchBytes, int bytesPerPixel,
               std::span<const PresentRect> rects);

}  // namespace win32::detail
