/*
 * Rotates a fixed set of buffers and works out the least copying that makes the next one show a
 * full picture. lend() picks a buffer, the caller writes it, and shown() then says what to copy in
 * from the buffer shown last and what to report as damaged. Each show also adds its damage to the
 * catch-up lists of the other buffers that hold a picture, which is how a later lend() compares
 * them. CopyRectsExcept does the copying itself and uses none of the ring's state.
 */
#include "platform/win32/buffer_ring.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace win32::detail {

// The busy flags are left alone on purpose. Clearing `lent_` as well means a buffer lent before
// the reset and shown after it counts as wholly changed.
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
}

// Only the flag changes: the slot keeps its picture and stale list, so lending it again costs just
// the catch-up.
void BufferRing::released(int slot) {
    if (slot >= 0 && slot < kSlots) slots_[static_cast<std::size_t>(slot)].busy = false;
}

// Widened to 64 bits before multiplying, so large sides cannot overflow an int; negative sides
// count as 0.
std::int64_t BufferRing::Area(std::span<const PresentRect> rects) {
    std::int64_t area = 0;
    for (const PresentRect& r : rects) area += std::int64_t{std::max(r.width, 0)} * std::max(r.height, 0);
    return area;
}

bool BufferRing::lend(Lend& out) {
    out = Lend{};
    // A lend that was never shown may have been written in part and never
    // brought up to date: what that buffer holds is no longer known.
    if (lent_ >= 0) {
        // Losing the latest picture this way leaves no buffer to copy from, so the next lend
        // reports holdsPrevious false and the writer must draw everything.
        slots_[static_cast<std::size_t>(lent_)].holds = false;
        if (latest_ == lent_) latest_ = -1;
    }
    lent_ = -1;
    if (latest_ >= 0 && !slots_[static_cast<std::size_t>(latest_)].busy) {
        out.slot = latest_;
    } else {
        // The free buffer least behind; one never written is behind by all of
        // it; among equals the lowest (buffers are made as first needed).
        const std::int64_t whole = std::int64_t{width_} * height_;
        // For 100 × 50 a buffer's lag is capped at 5000, since overlaps may add up to more, and
        // one without a picture counts 5001, so it loses even to a fully stale one.
        std::int64_t best = 0;
        for (int i = 0; i < kSlots; ++i) {
            const Slot& s = slots_[static_cast<std::size_t>(i)];
            if (s.busy) continue;
            const std::int64_t behind = s.holds ? std::min(Area(s.stale), whole) : whole + 1;
            if (out.slot < 0 || behind < best) {
                out.slot = i;
                best = behind;
            }
        }
        if (out.slot < 0) return false;
    }
    // True even if the chosen slot is stale or empty, because shown() will order the copy that
    // makes it so.
    out.holdsPrevious = latest_ >= 0;
    lent_ = out.slot;
    lentHolds_ = out.holdsPrevious;
    return true;
}

// Empty rectangles are dropped, and one that covers the window replaces the whole list, as nothing
// could add to it.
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
    // The box starts inside out, so the first rectangle sets all four sides. For example
    // {0,0,10,10} and {30,20,5,5} span {0,0,35,25}.
    int x0 = width_, y0 = height_, x1 = 0, y1 = 0;
    for (const PresentRect& r : s.stale) {
        x0 = std::min(x0, r.x);
        y0 = std::min(y0, r.y);
        x1 = std::max(x1, r.x + r.width);
        y1 = std::max(y1, r.y + r.height);
    }
    s.stale.assign(1, PresentRect{x0, y0, x1 - x0, y1 - y0});
}

// `latest_` and the slot's own stale list describe the time before this picture, so the copy is
// worked out from them before either is updated below.
void BufferRing::shown(int slot, std::span<const PresentRect> changed, Show& out) {
    out.copyFrom = -1;
    out.copy.clear();
    out.except.clear();
    out.damage.clear();
    if (slot < 0 || slot >= kSlots) return;
    const PresentRect whole{0, 0, width_, height_};
    Slot& s = slots_[static_cast<std::size_t>(slot)];
    if (slot == lent_ && lentHolds_) {
        out.damage.assign(changed.begin(), changed.end());
        // What this buffer lacks of the previous picture, from the buffer
        // that holds it, but for what was just written over it.
        if (latest_ != slot) {
            // `latest_` was busy when lend() passed it over, and the copy only reads it.
            out.copyFrom = latest_;
            if (s.holds)
                out.copy = s.stale;
            else
                out.copy.assign(1, whole);
            out.except.assign(changed.begin(), changed.end());
        }
    } else {
        // The writer was not promised the previous picture, so the whole window counts as changed
        // and no copy is needed.
        out.damage.assign(1, whole);
    }
    lent_ = -1;
    lentHolds_ = false;
    for (int i = 0; i < kSlots; ++i) {
        Slot& other = slots_[static_cast<std::size_t>(i)];
        // Buffers that hold no picture need no list: they get a whole copy when their turn comes.
        if (i != slot && other.holds) addStale(other, out.damage);
    }
    s.stale.clear();
    s.holds = true;
    s.busy = true;
    latest_ = slot;
}

namespace {

// Sorts and merges column spans [from, to) in place; returns how many remain.
std::size_t MergeSpans(std::vector<std::pair<int, int>>& spans) {
    std::sort(spans.begin(), spans.end());
    std::size_t n = 0;
    for (const auto& s : spans) {
        // Spans that merely touch are joined too: [0,4) and [4,9) become [0,9). `n` never passes
        // the element being read, so writing in place loses nothing.
        if (n > 0 && s.first <= spans[n - 1].second)
            spans[n - 1].second = std::max(spans[n - 1].second, s.second);
        else
            spans[n++] = s;
    }
    spans.resize(n);
    return n;
}

}  // namespace

void CopyRectsExcept(const std::byte* from, std::byte* to, int pitchBytes, int bytesPerPixel,
                     std::span<const PresentRect> copy, std::span<const PresentRect> except) {
    // Bands of rows in which the same rectangles start and end: each band's
    // spans to copy are found once and copied on each of its rows.
    std::vector<int> edges;
    for (const PresentRect& r : copy) {
        if (r.width <= 0 || r.height <= 0) continue;
        edges.push_back(r.y);
        edges.push_back(r.y + r.height);
    }
    for (const PresentRect& r : except) {
        if (r.width <= 0 || r.height <= 0) continue;
        edges.push_back(r.y);
        edges.push_back(r.y + r.height);
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    std::vector<std::pair<int, int>> wanted, written, spans;
    // Written as `band + 1 <` so that an empty list of edges gives no bands instead of wrapping
    // below zero.
    for (std::size_t band = 0; band + 1 < edges.size(); ++band) {
        const int y0 = edges[band], y1 = edges[band + 1];
        // Testing the band's first row is enough, since no rectangle starts or ends inside a band.
        const auto covering = [y0](const PresentRect& r) {
            return r.width > 0 && r.height > 0 && r.y <= y0 && y0 < r.y + r.height;
        };
        wanted.clear();
        written.clear();
        for (const PresentRect& r : copy)
            if (covering(r)) wanted.emplace_back(r.x, r.x + r.width);
        if (wanted.empty()) continue;
        for (const PresentRect& r : except)
            if (covering(r)) written.emplace_back(r.x, r.x + r.width);
        MergeSpans(wanted);
        MergeSpans(written);
        // wanted minus written, both sorted and disjoint.
        spans.clear();
        // `k` drops written spans that end before the current wanted one, for good, as both lists
        // are sorted. `j` scans on from there separately, because one written span may reach into
        // the next wanted one.
        std::size_t k = 0;
        for (auto [a, b] : wanted) {
            while (k < written.size() && written[k].second <= a) ++k;
            for (std::size_t j = k; j < written.size() && written[j].first < b; ++j) {
                // Wanted [0,10) with written [2,4) and [6,12) yields [0,2) and [4,6); `a` ends at
                // 12, so no tail is added.
                if (written[j].first > a) spans.emplace_back(a, written[j].first);
                a = std::max(a, written[j].second);
            }
            if (a < b) spans.emplace_back(a, b);
        }
        for (int y = y0; y < y1; ++y) {
            const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(y) * pitchBytes;
            for (const auto& [a, b] : spans) {
                const std::ptrdiff_t at = row + static_cast<std::ptrdiff_t>(a) * bytesPerPixel;
                std::memcpy(to + at, from + at,
                            static_cast<std::size_t>(b - a) * static_cast<std::size_t>(bytesPerPixel));
            }
        }
    }
}

}  // namespace win32::detail
