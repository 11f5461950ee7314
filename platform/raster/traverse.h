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

// Coverage of pixel (i, j) is E_k(i, j) = ea·i + eb·j + ec >= 0 for the
// three edges k (exact int64, top-left bias folded into ec). Pixel (i0 + x,
// j0 + y) also has floor(E / 256) = g + ga·x + gb·y, which has E's sign and
// steps by integers: when `fits32` every such value the traversal forms
// (x up to w + kBlockWidth - 1, y up to h + kBlockHeight - 1) fits in int32
// and the lanes use it; otherwise rows are bounded by exact 64-bit division.
struct Triangle {
    // The first kHeadFields 32-bit words, what a flat fill reads, in one
    // cache line's worth (the set-up in lanes writes them as one).
    PixelBox box;  // the bounding box in pixels, clipped to the target; also the planes' origin
    std::int32_t g[3], ga[3], gb[3];
    // Depth at (i0 + x, j0 + y) is z0 + za·x + zb·y modulo 2^32 (the integer
    // plane of pipeline.h, anchored at the box's corner).
    std::uint32_t z0, za, zb;
    bool fits32;
    bool blueIsGreen;  // Gouraud: BlueIsGreen(green, blue, colors)
    std::int64_t ea[3], eb[3], ec[3];
    Plane q, red, green, blue;  // Gouraud: 1/w and colour/w over (x, y)
    // Opaque. Flat: the triangle's colour, as low and as high. Gouraud: each
    // channel's least and greatest value over the vertices; where the two
    // are one colour, the triangle is filled flat in it.
    ChannelRange colors;
};

inline constexpr int kHeadFields = 16;
static_assert(offsetof(Triangle, g) == 16 && offsetof(Triangle, z0) == 52 && offsetof(Triangle, fits32) == 64,
              "Triangle's head: box, g, ga, gb, z0, za, zb, 64 bytes");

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

// fill[depth][gouraud], and pick[depth][gouraud], the kernel it hands a
// part on to.
struct Kernels {
    FillFn fill[2][2];
    PickFn pick[2][2];
};

// SSE2: every x86-64 CPU.
const Kernels& BaselineKernels();
// AVX2: only where Avx2KernelsSupported(). The row walk in groups of eight
// pixels, or of four for CPUs that SplitsWideInstructions().
bool Avx2KernelsSupported();
bool SplitsWideInstructions();
const Kernels& Avx2Kernels();
const Kernels& Avx2NarrowKernels();
// AVX-512 (F, BW, VL, DQ): only where WideKernelsSupported().
bool WideKernelsSupported();
const Kernels& WideKernels();

}  // namespace raster::detail
