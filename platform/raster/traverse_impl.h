// The block traversal over an instruction set's lanes: every triangle of the
// SSE2 kernels, and the AVX2 and AVX-512 kernels' triangles wider than their
// row walks or beyond 32-bit edges. Included only by raster_sse2.cpp,
// raster_avx2.cpp and raster_avx512.cpp.
//
// `L` supplies, for 16 pixels of a row at a time:
//   L::Edges(t).Inside(e0, e1, e2): bit k set when all three edge values,
//     stepped k columns along (e + ga·k), are >= 0;
//   L::Pixels<kDepth, kGouraud>(target, t, clip).Chunk(x, y, mask): depth
//     test and writes for the pixels (i0 + x + k, j0 + y) whose bit k is
//     set, and no others (x, y from the triangle's origin; the pixels lie
//     inside `clip`).
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/raster/traverse.h"

namespace raster::detail {
// Internal to each kernel file: each builds its own copy with its own flags.
namespace {

inline std::uint32_t FirstLanes(std::int64_t n) {
    return n >= kBlockWidth ? 0xFFFFu : (1u << n) - 1u;
}

// g + ga·x + gb·y: inside the 32-bit bound when the triangle fits32 and
// (x, y) lies inside its box.
inline std::int32_t EdgeAt(std::int32_t g, std::int32_t ga, std::int32_t gb, int x, int y) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(g) +
                                     static_cast<std::uint32_t>(ga) * static_cast<std::uint32_t>(x) +
                                     static_cast<std::uint32_t>(gb) * static_cast<std::uint32_t>(y));
}
inline std::int32_t EdgeAt(const TriangleHead& t, int k, int x, int y) {
    return EdgeAt(t.g[k], t.ga[k], t.gb[k], x, y);
}

// The depth plane at (x, y) from the box's corner, modulo 2^32.
inline std::uint32_t DepthAt(const TriangleHead& t, int x, int y) {
    return t.z0 + t.za * static_cast<std::uint32_t>(x) + t.zb * static_cast<std::uint32_t>(y);
}

template <class L, bool kDepth, bool kGouraud>
void FillTriangleWith(const FillTarget& target, const Triangle& triangle, const PixelBox& clip) {
    const Triangle t = triangle;  // a local copy: the stores cannot alias it, so it stays in registers
    typename L::template Pixels<kDepth, kGouraud> pixels(target, t, clip);
    // The clip box from the triangle's origin: columns [xs, xe), rows [ys, ye).
    const int xs = clip.i0 - t.box.i0, xe = clip.i1 - t.box.i0 + 1;
    const int ys = clip.j0 - t.box.j0, ye = clip.j1 - t.box.j0 + 1;
    if (!t.fits32) {
        // Rows bounded exactly in int64: i·ea + (eb·j + ec) >= 0.
        for (int y = ys; y < ye; ++y) {
            const std::int64_t j = t.box.j0 + y;
            std::int64_t lo = clip.i0, hi = clip.i1;
            for (int k = 0; k < 3; ++k) {
                const std::int64_t v = t.eb[k] * j + t.ec[k];
                if (t.ea[k] > 0)
                    lo = std::max(lo, -FloorDiv(v, t.ea[k]));
                else if (t.ea[k] < 0)
                    hi = std::min(hi, FloorDiv(v, -t.ea[k]));
                else if (v < 0)
                    hi = lo - 1;
            }
            for (std::int64_t i = lo; i <= hi; i += kBlockWidth)
                pixels.Chunk(static_cast<int>(i - t.box.i0), y, FirstLanes(hi - i + 1));
        }
        return;
    }
    const typename L::Edges edges(t);
    // Per edge, the offsets from a block's top-left value to its largest and
    // smallest corner values.
    std::int32_t most[3], least[3];
    for (int k = 0; k < 3; ++k) {
        const std::int32_t across = t.ga[k] * (kBlockWidth - 1), down = t.gb[k] * (kBlockHeight - 1);
        most[k] = std::max(across, 0) + std::max(down, 0);
        least[k] = std::min(across, 0) + std::min(down, 0);
    }
    std::int32_t rowE0 = EdgeAt(t.g[0], t.ga[0], t.gb[0], xs, ys);
    std::int32_t rowE1 = EdgeAt(t.g[1], t.ga[1], t.gb[1], xs, ys);
    std::int32_t rowE2 = EdgeAt(t.g[2], t.ga[2], t.gb[2], xs, ys);
    for (int y0 = ys; y0 < ye; y0 += kBlockHeight) {
        const int rows = std::min(kBlockHeight, ye - y0);
        std::int32_t e0 = rowE0, e1 = rowE1, e2 = rowE2;
        for (int x0 = xs; x0 < xe; x0 += kBlockWidth) {
            if ((e0 + most[0]) >= 0 && (e1 + most[1]) >= 0 && (e2 + most[2]) >= 0) {
                const std::uint32_t columns = FirstLanes(xe - x0);
                if ((e0 + least[0]) >= 0 && (e1 + least[1]) >= 0 && (e2 + least[2]) >= 0) {
                    for (int r = 0; r < rows; ++r) pixels.Chunk(x0, y0 + r, columns);
                } else {
                    std::int32_t f0 = e0, f1 = e1, f2 = e2;
                    for (int r = 0; r < rows; ++r) {
                        const std::uint32_t mask = columns & edges.Inside(f0, f1, f2);
                        if (mask != 0) pixels.Chunk(x0, y0 + r, mask);
                        f0 += t.gb[0], f1 += t.gb[1], f2 += t.gb[2];
                    }
                }
            }
            e0 += t.ga[0] * kBlockWidth, e1 += t.ga[1] * kBlockWidth, e2 += t.ga[2] * kBlockWidth;
        }
        rowE0 += t.gb[0] * kBlockHeight, rowE1 += t.gb[1] * kBlockHeight, rowE2 += t.gb[2] * kBlockHeight;
    }
}

template <class L>
constexpr Kernels MakeKernels() {
    Kernels k{};
    k.fill[0][0] = FillTriangleWith<L, false, false>;
    k.fill[0][1] = FillTriangleWith<L, false, true>;
    k.fill[1][0] = FillTriangleWith<L, true, false>;
    k.fill[1][1] = FillTriangleWith<L, true, true>;
    k.pick[0][0] = Itself<FillTriangleWith<L, false, false>>;
    k.pick[0][1] = Itself<FillTriangleWith<L, false, true>>;
    k.pick[1][0] = Itself<FillTriangleWith<L, true, false>>;
    k.pick[1][1] = Itself<FillTriangleWith<L, true, true>>;
    return k;
}

}  // namespace
}  // namespace raster::detail
