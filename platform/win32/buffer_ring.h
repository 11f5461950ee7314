// A window's picture buffers in rotation, for window systems whose compositor
// reads the buffer a picture was written into (Wayland's wl_shm): which
// buffer to lend next, what to copy into it so that it shows the whole new
// picture, and what to report as damaged. No window-system types: the caller
// owns the buffers, this only keeps their books.
//
// A lent buffer is taken to hold the previous picture (holdsPrevious) as soon
// as any buffer does: the writer then writes only what changed, and says so.
// The buffer is brought up to date afterwards, before the compositor gets it:
// what it lacks of the previous picture is copied into it from the buffer that
// holds that picture, except where the writer has just written. So a writer
// that changes little costs a small copy, one that changes everything none,
// and nothing is written twice.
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
    // bounding box beyond this many (copying more than it lacks is harmless).
    static constexpr std::size_t kMaxStaleRects = 16;

    // Buffers of a new size: none holds a picture of it. Busy buffers stay
    // busy (the compositor may still read them) until released.
    void reset(int width, int height);
    int width() const { return width_; }
    int height() const { return height_; }

    // The compositor is done reading buffer `slot` (wl_buffer.release).
    void released(int slot);
    bool busy(int slot) const { return slot >= 0 && slot < kSlots && slots_[static_cast<std::size_t>(slot)].busy; }

    struct Lend {
        int slot = -1;
        // Whether the writer may take the buffer as holding the previous
        // picture (it will, once shown() has had it brought up to date).
        bool holdsPrevious = false;
    };
    // Chooses a buffer the compositor does not hold; false when it holds all
    // (nothing may be written then). The buffer shown last is taken when it is
    // free (it needs nothing); else the free one with least to catch up on.
    bool lend(Lend& out);

    // What to do before handing the lent buffer to the compositor.
    struct Show {
        int copyFrom = -1;                // the buffer to copy from, or -1 for no copy
        std::vector<PresentRect> copy;    // copy these from it ...
        std::vector<PresentRect> except;  // ... but none of these (just written)
        std::vector<PresentRect> damage;  // then report these as changed
    };
    // The lent buffer `slot` was written: `changed` are the rectangles written
    // (within the size); a lend that did not hold the previous picture changed
    // everything whatever it says. Fills `out` and counts the buffer as held
    // by the compositor from now on.
    void shown(int slot, std::span<const PresentRect> changed, Show& out);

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
};

// Copies the pixels of `copy` that lie in none of `except` (all within both
// buffers) from one buffer to another of the same pitch and pixel size.
void CopyRectsExcept(const std::byte* from, std::byte* to, int pitchBytes, int bytesPerPixel,
                     std::span<const PresentRect> copy, std::span<const PresentRect> except);

}  // namespace win32::detail
