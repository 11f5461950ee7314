// A triangle ready to fill, where it is filled, and the fill kernels for
// each instruction set. Internal to platform/raster: raster.cpp sets
// triangles up, the kernels in raster_sse2.cpp, raster_avx2.cpp and
// raster_avx512.cpp (each built with its own flags) fill them: the SSE2
// kernels through the block traversal of traverse_impl.h, the AVX2 and
// AVX-512 ones by a row walk of their own for triangles up to 128 pixels
// wide and through traverse_impl.h beyond.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "platform/raster/pipeline.h"

namespace raster::detail {

// The traversal walks blocks of kBlockWidth × kBlockHeight pixels: a block
// outside some edge at all four corners is skipped, a block inside all three
// at all corners is filled without edge tests, and only the rest test each
// row. 16 rows rather than 4: large triangles (the eye near the sphere)
// have more of their area in whole blocks and fewer blocks to classify.
inline constexpr int kBlockWidth = 16;
inline constexpr int kBlockHeight = 16;

// Where a fill lands: buffers holding the pixels of `box` (colour[0] and
// depth[0] are pixel (box.i0, box.j0)): the whole target, or one tile of it
// drawn in a buffer of its own.
struct FillTarget {
    std::uint32_t* color = nullptr;  // X8R8G8B8
    int colorPitch = 0;              // in pixels
    std::uint16_t* depth = nullptr;  // D16, or null without a depth test
    int depthPitch = 0;
    PixelBox box;
};

// What a flat fill reads of a triangle (below), in one cache line's worth
// (the set-up in lanes writes it as one).
struct TriangleHead {
    PixelBox box;  // the bounding box in pixels, clipped to the target; also the planes' origin
    std::int32_t g[3], ga[3], gb[3];
    // Depth at (i0 + x, j0 + y) is z0 + za·x + zb·y modulo 2^32 (the integer
    // plane of pipeline.h, anchored at the box's corner).
    std::uint32_t z0, za, zb;
};

inline constexpr int kHeadFields = 16;
static_assert(sizeof(TriangleHead) == 4 * kHeadFields && offsetof(TriangleHead, g) == 16 &&
                  offsetof(TriangleHead, z0) == 52,
              "a triangle's head: box, g, ga, gb, z0, za, zb, 64 bytes");

// Coverage of pixel (i, j) is E_k(i, j) = ea·i + eb·j + ec >= 0 for the
// three edges k (exact int64, top-left bias folded into ec). Pixel (i0 + x,
// j0 + y) also has floor(E / 256) = g + ga·x + gb·y, which has E's sign and
// steps by integers: when `fits32` every such value the traversal forms
// (x up to w + kBlockWidth - 1, y up to h + kBlockHeight - 1) fits in int32
// and the lanes use it; otherwise rows are bounded by exact 64-bit division.
struct Triangle : TriangleHead {
    bool fits32;
    bool blueIsGreen;  // Gouraud: BlueIsGreen(green, blue, colors)
    std::int64_t ea[3], eb[3], ec[3];
    Plane q, red, green, blue;  // Gouraud: 1/w and colour/w over (x, y)
    // Opaque. Flat: the triangle's colour, as low and as high. Gouraud: each
    // channel's least and greatest value over the vertices; where the two
    // are one colour, the triangle is filled flat in it.
    ChannelRange colors;
};

// Fills the pixels of `t` inside `clip`, which lies inside both t.box and
// target.box and is not empty.
using FillFn = void (*)(const FillTarget& target, const Triangle& t, const PixelBox& clip);

// A triangle binned for a later fill, with the kernel set's entry it is
// filled by (each tile's command names the kernel for its part). Made
// in place in the bin's store: a temporary record copied in would be
// written piecewise and read back whole before its stores had landed.
struct BinnedTriangle {
    BinnedTriangle(const Triangle& triangle, FillFn kernel) : t(triangle), fill(kernel) {}
    Triangle t;
    FillFn fill;
};

// The kernel `fill` hands a part of `t` on to that is `width` pixels wide,
// where the buffers' rows lie at least `pitch` pixels apart: a kernel set's
// choice by the part's width, made once where a triangle is binned.
using PickFn = FillFn (*)(const Triangle& t, int width, int pitch);

// A kernel set without a choice to make: `kFill` fills every part.
template <FillFn kFill>
FillFn Itself(const Triangle&, int, int) {
    return kFill;
}

// Two flat triangles that fits32 and cover no pixel in common (neighbours
// in a strip or fan, on either side of the edge they share), binned to be
// filled in one walk: their heads and colours, the kernel that fills either
// apart, and which edge of each is the shared one, b's running the other
// way, so that b's values there are a's complemented (~E: one of the two
// loses the edge's ties; SharedEdges says so).
struct Neighbours {
    TriangleHead a, b;
    std::uint32_t colorA = 0, colorB = 0;  // opaque
    FillFn fill = nullptr;
    int sharedA = 0, sharedB = 0;

    // One of them as a triangle of its own, for `fill`.
    Triangle Alone(bool second) const {
        Triangle t{};
        static_cast<TriangleHead&>(t) = second ? b : a;
        t.fits32 = true;
        t.colors = OneColor(second ? colorB : colorA);
        return t;
    }
};

// Fills the pixels of both neighbours inside `clip`, which lies inside the
// union of their boxes and inside target.box and is not empty: each pixel
// takes the colour and depth of the one covering it, as filling one and
// then the other would. Every edge value over `clip` must fit 32 bits
// (NeighboursFit).
using NeighboursFn = void (*)(const FillTarget& target, const Neighbours& n, const PixelBox& clip);
// Neighbours are filled together in parts up to this many 16-pixel chunks wide.
inline constexpr int kNeighbourChunks = 3;

// Whether every edge value of two triangles that fits32 over `box` (a box
// holding both their boxes) lies in int32, as NeighboursFn asks. Where the
// box is at most kBlockWidth and kBlockHeight larger than each one's, their
// fits32 says so already (it bounds their values over as much); else
// |g| + |ga|·(width - 1) + |gb|·(height - 1) bounds an edge's values over
// the box from the corner of a box inside it.
inline bool NeighboursFit(const TriangleHead& a, const TriangleHead& b, const PixelBox& box) {
    const int w = box.i1 - box.i0, h = box.j1 - box.j0;
    const auto within = [w, h](const TriangleHead& t) {
        return w <= t.box.i1 - t.box.i0 + kBlockWidth && h <= t.box.j1 - t.box.j0 + kBlockHeight;
    };
    if (within(a) && within(b)) return true;
    std::int64_t reach = 0;  // the bounds ORed: under 2^31 when each is
    for (const TriangleHead* t : {&a, &b}) {
        for (int k = 0; k < 3; ++k) {
            const std::int64_t g = t->g[k], ga = t->ga[k], gb = t->gb[k];
            reach |= (g < 0 ? -g : g) + (ga < 0 ? -ga : ga) * w + (gb < 0 ? -gb : gb) * h;
        }
    }
    return reach < (std::int64_t{1} << 31);
}

// Whether edge ka of `a` and edge kb of `b` are one edge run both ways, as
// Neighbours asks. The values must fit 32 bits (NeighboursFit).
inline bool SharedEdges(const TriangleHead& a, int ka, const TriangleHead& b, int kb) {
    // Opposite steps, and at a's corner b's value the complement of a's
    // (the two are linear: so everywhere).
    if (std::int64_t{a.ga[ka]} != -std::int64_t{b.ga[kb]} || std::int64_t{a.gb[ka]} != -std::int64_t{b.gb[kb]})
        return false;
    const std::int64_t atB =
        b.g[kb] + std::int64_t{b.ga[kb]} * (a.box.i0 - b.box.i0) + std::int64_t{b.gb[kb]} * (a.box.j0 - b.box.j0);
    return atB == -1 - std::int64_t{a.g[ka]};
}

// The top bit of a D16 depth: stored flipped, the depths order as signed
// 16-bit integers.
inline constexpr std::uint16_t kDepthFlip = 0x8000;

// fill[depth][gouraud], and pick[depth][gouraud], the kernel it hands a
// part on to; neighbours[depth][chunks - 1], the flat kernels for two
// neighbours' part `chunks` chunks wide (null where a set has none).
// `depthFlip`: what the depth buffers they test against hold, each D16
// depth XORed with it (0: the depths as they are; kDepthFlip: a tile's own
// buffer, whose kernels compare signed and so skip a flip per chunk).
struct Kernels {
    FillFn fill[2][2];
    PickFn pick[2][2];
    NeighboursFn neighbours[2][kNeighbourChunks];
    std::uint16_t depthFlip = 0;
};

// SSE2: every x86-64 CPU.
const Kernels& BaselineKernels();
// AVX2: only where Avx2KernelsSupported(). The row walk in groups of eight
// pixels, or of four for CPUs that SplitsWideInstructions().
bool Avx2KernelsSupported();
bool SplitsWideInstructions();
const Kernels& Avx2Kernels();
const Kernels& Avx2NarrowKernels();
// AVX-512 (F, BW, VL, DQ): only where WideKernelsSupported(). The tile
// kernels test against depths stored flipped (depthFlip).
bool WideKernelsSupported();
const Kernels& WideKernels();
const Kernels& WideTileKernels();

}  // namespace raster::detail
