// The fill kernels for CPUs with AVX-512 (F, BW, VL), built with those
// flags: 16 pixels a chunk in one register, with masked loads and stores
// that touch the chunk's own pixels only (masked-off lanes cannot fault, so
// no scalar tail at the row's end, and no read-modify-write of neighbours'
// pixels whose recent stores a wide load would wait on).
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "platform/raster/fill.h"
#include "platform/raster/traverse_impl.h"

#if !defined(__AVX512F__) || !defined(__AVX512BW__) || !defined(__AVX512VL__)
#error "raster_avx512.cpp is built with -mavx512f -mavx512bw -mavx512vl"
#endif

namespace raster::detail {
namespace {

// GCC 12 warns that the plain forms of some intrinsics read an undefined
// source; their all-lanes maskz forms are the same instructions.
constexpr __mmask16 kAll = 0xFFFF;
constexpr __mmask8 kAll8 = 0xFF;

// Constants as plain data: nothing in this file may run before the CPU check.
alignas(64) constexpr std::int32_t kIotaValues[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
inline __m512i Iota() {
    return _mm512_load_si512(kIotaValues);
}

// QuantiseChannel on 16 lanes: min(high, v) keeps NaN (the second operand),
// which max(v, low) then makes low (its second operand).
inline __m512i Channel(__m512 numerator, __m512 w, __m512 low, __m512 high) {
    const __m512 v = _mm512_maskz_max_ps(kAll, _mm512_maskz_min_ps(kAll, high, _mm512_mul_ps(numerator, w)), low);
    return _mm512_maskz_cvttps_epi32(kAll, _mm512_add_ps(v, _mm512_set1_ps(0.5f)));
}

// Lanes' channels (0..255) as opaque X8R8G8B8 pixels: packed to 16 and to
// 8 bits, each 128-bit lane then holding its four pixels' B, G, R and A
// bytes in four groups, which one byte shuffle interleaves.
alignas(64) constexpr std::int8_t kInterleave[64] = {
    0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,
    0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
inline __m512i Opaque(__m512i r, __m512i g, __m512i b) {
    const __m512i bg = _mm512_packus_epi32(b, g), ra = _mm512_packus_epi32(r, _mm512_set1_epi32(255));
    return _mm512_shuffle_epi8(_mm512_packus_epi16(bg, ra), _mm512_load_si512(kInterleave));
}

// The channels a Gouraud fill works out from the planes.
enum class Worked : std::uint8_t {
    // Red, green and blue (blue as green where Triangle::blueIsGreen).
    kEach,
    // Green alone: the vertices share red, and blue comes out as green (the
    // sphere's red and white vertices).
    kGreen,
};

inline bool GreenAlone(const Triangle& t) {
    const bool sharedRed = ((t.colors.low ^ t.colors.high) & 0xFF0000u) == 0;
    return sharedRed && t.blueIsGreen;
}

// Each form holds what its colours need: the ranges (Triangle::colors) of
// the channels it works out, as floats for Channel's clamp.
template <Worked kWorked>
struct Shading {
    explicit Shading(const Triangle& t) {
        const auto bound = [](std::uint32_t color, int shift) { return _mm512_set1_ps(ChannelOf(color, shift)); };
        if constexpr (kWorked == Worked::kGreen) {
            alphaRed = _mm512_set1_epi32(static_cast<int>(t.colors.low & 0xFFFF0000u));
            low[1] = bound(t.colors.low, 8);
            high[1] = bound(t.colors.high, 8);
        } else {
            blueIsGreen = t.blueIsGreen;
            for (int c = 0; c < 3; ++c) {
                low[c] = bound(t.colors.low, 16 - 8 * c);
                high[c] = bound(t.colors.high, 16 - 8 * c);
            }
        }
    }

    // Opaque pixels from the channels' numerators (colour/w) and w.
    __m512i Colors(__m512 r, __m512 g, __m512 b, __m512 w) const {
        if constexpr (kWorked == Worked::kGreen) {
            (void)r, (void)b;
            // Green, held in its range, is 0..255: the pixel is the ORs of
            // green, green moved up a byte, and the alpha and red bytes.
            const __m512i gc = Channel(g, w, low[1], high[1]);
            return _mm512_ternarylogic_epi32(gc, _mm512_maskz_slli_epi32(kAll, gc, 8), alphaRed, 0xFE);
        } else {
            const __m512i rc = Channel(r, w, low[0], high[0]), gc = Channel(g, w, low[1], high[1]);
            const __m512i bc = blueIsGreen ? gc : Channel(b, w, low[2], high[2]);
            return Opaque(rc, gc, bc);
        }
    }

    __m512i alphaRed{};        // kGreen: 0xFF and the red the vertices share, as pixel bits
    bool blueIsGreen = false;  // kEach
    __m512 low[3]{}, high[3]{};
};

// Where the corner of `clip` lies in buffers holding `box`, `pitch` apart.
inline std::size_t Offset(const PixelBox& clip, const PixelBox& box, int pitch) {
    return static_cast<std::size_t>(clip.j0 - box.j0) * static_cast<std::size_t>(pitch) +
           static_cast<std::size_t>(clip.i0 - box.i0);
}

// How a kernel tests depth: not at all, against the D16 values as they
// are, or against D16 values stored with their top bit flipped (a tile's
// own depth buffer: Kernels::depthFlip), which order as signed 16-bit
// integers, so that a chunk's quantised depths need no flip of their own.
enum DepthMode : int { kNoDepth = 0, kPlainDepth = 1, kFlippedDepth = 2 };

// The clip box's corner in the target's colour and depth buffers (no depth
// pointer without kDepth).
template <int kDepth>
inline std::pair<std::uint32_t*, std::uint16_t*> Corner(const FillTarget& target, const PixelBox& clip) {
    return {target.color + Offset(clip, target.box, target.colorPitch),
            kDepth ? target.depth + Offset(clip, target.box, target.depthPitch) : nullptr};
}

// QuantiseDepth on 16 lanes: vpmovsdw's signed saturation is the clamp, in
// lane order. The plane is offset by half the range, so the saturated value
// is the depth with its top bit flipped: flipped back, unless the buffer
// keeps its depths flipped (kFlippedDepth).
template <int kDepth>
inline __m256i Quantised(__m512i z) {
    const __m256i flipped = _mm512_maskz_cvtsepi32_epi16(kAll, _mm512_maskz_srai_epi32(kAll, z, kDepthFractionBits));
    if constexpr (kDepth == kFlippedDepth)
        return flipped;
    else
        return _mm256_xor_si256(flipped, _mm256_set1_epi16(-32768));
}

// Less-or-equal for the lanes of `keep`, as the buffer's values order.
template <int kDepth>
inline __mmask16 NotFarther(__mmask16 keep, __m256i d, __m256i stored) {
    if constexpr (kDepth == kFlippedDepth)
        return _mm256_mask_cmple_epi16_mask(keep, d, stored);
    else
        return _mm256_mask_cmple_epu16_mask(keep, d, stored);
}

// The depth test of a chunk's pixels `keep` (depths `z`, the plane's values)
// against the buffer at `depth`: those that pass (less-or-equal) store their
// depth and are returned.
template <int kDepth>
inline __mmask16 DepthTest(__m512i z, std::uint16_t* depth, __mmask16 keep) {
    const __m256i d = Quantised<kDepth>(z);
    const __m256i stored = _mm256_maskz_loadu_epi16(keep, depth);
    keep = NotFarther<kDepth>(keep, d, stored);
    _mm256_mask_storeu_epi16(depth, keep, d);
    return keep;
}

// Gouraud: the four planes' column terms a·x at the columns `x` of a chunk,
// which stay the same down the rows.
struct PlaneColumns {
    PlaneColumns() = default;
    PlaneColumns(const Triangle& t, __m512 x)
        : q(_mm512_mul_ps(_mm512_set1_ps(t.q.a), x)),
          r(_mm512_mul_ps(_mm512_set1_ps(t.red.a), x)),
          g(_mm512_mul_ps(_mm512_set1_ps(t.green.a), x)),
          b(_mm512_mul_ps(_mm512_set1_ps(t.blue.a), x)) {}
    __m512 q{}, r{}, g{}, b{};
};

// A chunk's Gouraud pixels: each plane as PlaneAt(row, p, x) from its row
// values (PlaneRow) and its column terms, w as one division.
template <class S>
inline __m512i GouraudColors(const S& shading, __m512 q, __m512 r, __m512 g, __m512 b, const PlaneColumns& at) {
    const __m512 w = _mm512_div_ps(_mm512_set1_ps(1.0f), _mm512_add_ps(q, at.q));
    return shading.Colors(_mm512_add_ps(r, at.r), _mm512_add_ps(g, at.g), _mm512_add_ps(b, at.b), w);
}

inline __m512i SignBit() {
    return _mm512_set1_epi32(static_cast<int>(0x80000000u));
}

// The lanes of `lanes` inside all three edges `e` (the OR of their three
// values, one ternary-logic instruction, has its sign bit clear); then
// each edge steps on by `de`, a row or two.
inline __mmask16 InsideThenStep(__m512i (&e)[3], const __m512i (&de)[3], __mmask16 lanes) {
    const __m512i any = _mm512_ternarylogic_epi32(e[0], e[1], e[2], 0xFE);
    const __mmask16 inside = _mm512_mask_testn_epi32_mask(lanes, any, SignBit());
    e[0] = _mm512_add_epi32(e[0], de[0]);
    e[1] = _mm512_add_epi32(e[1], de[1]);
    e[2] = _mm512_add_epi32(e[2], de[2]);
    return inside;
}

template <int kDepthMode>
struct Avx512 {
    class Edges {
    public:
        explicit Edges(const Triangle& t) {
            for (int k = 0; k < 3; ++k) lanes_[k] = _mm512_mullo_epi32(_mm512_set1_epi32(t.ga[k]), Iota());
        }

        std::uint32_t Inside(std::int32_t e0, std::int32_t e1, std::int32_t e2) const {
            const __m512i v0 = _mm512_add_epi32(_mm512_set1_epi32(e0), lanes_[0]);
            const __m512i v1 = _mm512_add_epi32(_mm512_set1_epi32(e1), lanes_[1]);
            const __m512i v2 = _mm512_add_epi32(_mm512_set1_epi32(e2), lanes_[2]);
            // Inside all three when the OR of the three values (one ternary-logic
            // instruction) has its sign bit clear.
            const __m512i any = _mm512_ternarylogic_epi32(v0, v1, v2, 0xFE);
            return _mm512_testn_epi32_mask(any, _mm512_set1_epi32(static_cast<int>(0x80000000u)));
        }

    private:
        __m512i lanes_[3];  // ga·(0..15) modulo 2^32
    };

    template <bool kDepth, bool kGouraud>
    class Pixels {
    public:
        // Everything a chunk needs is copied in: the stores could alias the
        // triangle's record, which would make every chunk reload it.
        Pixels(const FillTarget& target, const Triangle& t, const PixelBox& clip)
            : color_(target.color + Offset(clip, target.box, target.colorPitch)),
              depth_(kDepth ? target.depth + Offset(clip, target.box, target.depthPitch) : nullptr),
              colorPitch_(static_cast<std::size_t>(target.colorPitch)),
              depthPitch_(static_cast<std::size_t>(target.depthPitch)),
              xs_(clip.i0 - t.box.i0),
              ys_(clip.j0 - t.box.j0),
              z0_(t.z0),
              za_(t.za),
              zb_(t.zb),
              q_(t.q),
              red_(t.red),
              green_(t.green),
              blue_(t.blue),
              zLanes_(_mm512_mullo_epi32(_mm512_set1_epi32(static_cast<int>(t.za)), Iota())),
              fill_(_mm512_set1_epi32(static_cast<int>(t.colors.low))),
              shading_(t) {}

        void Chunk(int x, int y, std::uint32_t mask) const {
            const auto row = static_cast<std::size_t>(y - ys_), column = static_cast<std::size_t>(x - xs_);
            std::uint32_t* color = color_ + row * colorPitch_ + column;
            __mmask16 keep = static_cast<__mmask16>(mask);
            if constexpr (kDepth) {
                std::uint16_t* depth = depth_ + row * depthPitch_ + column;
                const std::uint32_t z = z0_ + za_ * static_cast<std::uint32_t>(x) + zb_ * static_cast<std::uint32_t>(y);
                keep = DepthTest<kDepthMode>(_mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(z)), zLanes_), depth,
                                             keep);
            }
            if constexpr (kGouraud) {
                if (keep == 0) return;
                _mm512_mask_storeu_epi32(color, keep, Colors(x, y));
            } else {
                _mm512_mask_storeu_epi32(color, keep, fill_);
            }
        }

    private:
        // PlaneAt(PlaneRow(p, y), p, x + k) lane by lane, in that order (written
        // out here rather than called, so that no out-of-line copy of a shared
        // inline function is built with this file's flags).
        static __m512 At(const Plane& p, int y, __m512 columns) {
            const float row = p.c + p.b * static_cast<float>(y);
            return _mm512_add_ps(_mm512_set1_ps(row), _mm512_mul_ps(_mm512_set1_ps(p.a), columns));
        }

        __m512i Colors(int x, int y) const {
            // Column offsets below 2^24: exact in float.
            const __m512 f = _mm512_maskz_cvtepi32_ps(kAll, _mm512_add_epi32(_mm512_set1_epi32(x), Iota()));
            const __m512 w = _mm512_div_ps(_mm512_set1_ps(1.0f), At(q_, y, f));
            return shading_.Colors(At(red_, y, f), At(green_, y, f), At(blue_, y, f), w);
        }

        std::uint32_t* color_;  // the clip box's corner, (i0 + xs_, j0 + ys_)
        std::uint16_t* depth_;
        std::size_t colorPitch_, depthPitch_;
        int xs_, ys_;
        std::uint32_t z0_, za_, zb_;
        Plane q_, red_, green_, blue_;
        __m512i zLanes_;  // za·(0..15) modulo 2^32
        __m512i fill_;
        Shading<Worked::kEach> shading_;
    };
};

// Triangles at most eight chunks wide (all but the largest of a tessellated model's) skip
// the blocks: one pass down the rows with everything a row needs held in
// registers and stepped by a vector add. Wider triangles and those whose
// edges need 64 bits take the block traversal.
inline constexpr std::size_t kNarrowChunks = 8;
// From this many chunks on, a strip at a time (FillStrips).
inline constexpr std::size_t kStripChunks = 4;

// One triangle's edge values and depth at the first row's kChunks chunks
// of `clip` (which may reach past its box: the values are its planes
// there, modulo 2^32), and their steps a row down; its edge `first` first.
// The loops are unrolled: as loops, GCC builds these arrays on an aligned
// stack frame and loads them back, which cost 3 % of a frame (a fill of one
// chunk is about 8 ns of set-up and 0.6 ns a row).
template <std::size_t kChunks>
struct RowStart {
    RowStart(const TriangleHead& t, const PixelBox& clip, int first) {
        const int xs = clip.i0 - t.box.i0, ys = clip.j0 - t.box.j0;
        const __m512i iota = Iota();
#pragma GCC unroll 3
        for (int k = 0; k < 3; ++k) {
            const int edge = first + k < 3 ? first + k : first + k - 3;
            e[0][k] = _mm512_add_epi32(_mm512_set1_epi32(EdgeAt(t, edge, xs, ys)),
                                       _mm512_mullo_epi32(_mm512_set1_epi32(t.ga[edge]), iota));
            const __m512i across = _mm512_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(t.ga[edge]) * 16u));
#pragma GCC unroll 8
            for (std::size_t c = 1; c < kChunks; ++c) e[c][k] = _mm512_add_epi32(e[c - 1][k], across);
            de[k] = _mm512_set1_epi32(t.gb[edge]);
        }
        z[0] = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(DepthAt(t, xs, ys))),
                                _mm512_mullo_epi32(_mm512_set1_epi32(static_cast<int>(t.za)), iota));
        const __m512i zAcross = _mm512_set1_epi32(static_cast<int>(t.za * 16u));
#pragma GCC unroll 8
        for (std::size_t c = 1; c < kChunks; ++c) z[c] = _mm512_add_epi32(z[c - 1], zAcross);
        dz = _mm512_set1_epi32(static_cast<int>(t.zb));
    }
    __m512i e[kChunks][3], de[3];
    __m512i z[kChunks], dz;
};

template <int kDepth, bool kGouraud, std::size_t kChunks, Worked kWorked = Worked::kEach>
void FillRows(const FillTarget& target, const Triangle& t, const PixelBox& clip) {
    // The clip box from the triangle's origin: columns xs.., rows ys..
    const int xs = clip.i0 - t.box.i0, ys = clip.j0 - t.box.j0;
    const int w = clip.i1 - clip.i0 + 1, h = clip.j1 - clip.j0 + 1;
    const __m512i iota = Iota();
    // Edge values and depth at the first row's chunks; per-row steps.
    RowStart<kChunks> start(t, clip, 0);
    auto& e = start.e;
    auto& z = start.z;
    const auto& de = start.de;
    const __m512i dz = start.dz;
    __mmask16 columns[kChunks];
#pragma GCC unroll 8
    for (std::size_t c = 0; c < kChunks; ++c)
        columns[c] = static_cast<__mmask16>(FirstLanes(w - 16 * static_cast<int>(c)));
    PlaneColumns planes[kChunks];
    if constexpr (kGouraud) {
#pragma GCC unroll 8
        for (std::size_t c = 0; c < kChunks; ++c)
            planes[c] =
                PlaneColumns(t, _mm512_maskz_cvtepi32_ps(
                                    kAll, _mm512_add_epi32(_mm512_set1_epi32(xs + 16 * static_cast<int>(c)), iota)));
    }
    const Shading<kWorked> shading(t);
    const __m512i flat = _mm512_set1_epi32(static_cast<int>(t.colors.low));
    const std::size_t colorPitch = static_cast<std::size_t>(target.colorPitch);
    const std::size_t depthPitch = static_cast<std::size_t>(target.depthPitch);
    auto [color, depth] = Corner<kDepth>(target, clip);
    for (int y = ys; y < ys + h; ++y) {
        float qRow = 0, rRow = 0, gRow = 0, bRow = 0;
        if constexpr (kGouraud) {
            const float fy = static_cast<float>(y);
            qRow = t.q.c + t.q.b * fy;
            rRow = t.red.c + t.red.b * fy;
            gRow = t.green.c + t.green.b * fy;
            bRow = t.blue.c + t.blue.b * fy;
        }
#pragma GCC unroll 8
        for (std::size_t c = 0; c < kChunks; ++c) {
            __mmask16 keep = InsideThenStep(e[c], de, columns[c]);
            // Flat fills run the masked loads and stores even for a chunk
            // the triangle misses: cheaper than mispredicting the test. So
            // does a Gouraud fill's first chunk of each row (measured: the
            // default view's Gouraud frame 12 % faster, then 3-5 % more once
            // wider fills' first chunks did too). A Gouraud fill skips the
            // other chunks it misses: computing those colours too made the
            // close view 5-10 % slower.
            if constexpr (kGouraud) {
                if (c >= 1 && keep == 0) {
                    if constexpr (kDepth) z[c] = _mm512_add_epi32(z[c], dz);
                    continue;
                }
            }
            if constexpr (kDepth) {
                keep = DepthTest<kDepth>(z[c], depth + 16 * c, keep);
                z[c] = _mm512_add_epi32(z[c], dz);
            }
            if constexpr (kGouraud) {
                const __m512i rgb = GouraudColors(shading, _mm512_set1_ps(qRow), _mm512_set1_ps(rRow),
                                                  _mm512_set1_ps(gRow), _mm512_set1_ps(bRow), planes[c]);
                _mm512_mask_storeu_epi32(color + 16 * c, keep, rgb);
            } else {
                _mm512_mask_storeu_epi32(color + 16 * c, keep, flat);
            }
        }
        color += colorPitch;
        if constexpr (kDepth) depth += depthPitch;
    }
}

// Two neighbours (NeighboursFn) a row at a time, kChunks chunks a row: a
// lane inside `a` takes a's depth and colour, one inside `b` b's.
template <int kDepth, std::size_t kChunks>
void FillNeighbours(const FillTarget& target, const Neighbours& n, const PixelBox& clip) {
    const int w = clip.i1 - clip.i0 + 1, h = clip.j1 - clip.j0 + 1;
    RowStart<kChunks> ra(n.a, clip, n.sharedA), rb(n.b, clip, n.sharedB);
    __mmask16 columns[kChunks];
#pragma GCC unroll 8
    for (std::size_t c = 0; c < kChunks; ++c)
        columns[c] = static_cast<__mmask16>(FirstLanes(w - 16 * static_cast<int>(c)));
    const __m512i colorA = _mm512_set1_epi32(static_cast<int>(n.colorA));
    const __m512i colorB = _mm512_set1_epi32(static_cast<int>(n.colorB));
    const std::size_t colorPitch = static_cast<std::size_t>(target.colorPitch);
    const std::size_t depthPitch = static_cast<std::size_t>(target.depthPitch);
    auto [color, depth] = Corner<kDepth>(target, clip);
    for (int y = 0; y < h; ++y) {
#pragma GCC unroll 8
        for (std::size_t c = 0; c < kChunks; ++c) {
            // b's shared edge (its first here) is a's the other way round:
            // its values are a's complemented (Neighbours), so b reads them
            // from a's.
            const __mmask16 inB = _mm512_mask_testn_epi32_mask(
                columns[c], _mm512_ternarylogic_epi32(ra.e[c][0], rb.e[c][1], rb.e[c][2], 0xEF), SignBit());
            rb.e[c][1] = _mm512_add_epi32(rb.e[c][1], rb.de[1]);
            rb.e[c][2] = _mm512_add_epi32(rb.e[c][2], rb.de[2]);
            const __mmask16 inA = InsideThenStep(ra.e[c], ra.de, columns[c]);
            __mmask16 keep = static_cast<__mmask16>(inA | inB);
            if constexpr (kDepth) {
                keep = DepthTest<kDepth>(_mm512_mask_blend_epi32(inA, rb.z[c], ra.z[c]), depth + 16 * c, keep);
                ra.z[c] = _mm512_add_epi32(ra.z[c], ra.dz);
                rb.z[c] = _mm512_add_epi32(rb.z[c], rb.dz);
            }
            _mm512_mask_storeu_epi32(color + 16 * c, keep, _mm512_mask_blend_epi32(inA, colorB, colorA));
        }
        color += colorPitch;
        if constexpr (kDepth) depth += depthPitch;
    }
}

// The rows of each 16-column strip of the clip box (columns xs + 16·c on,
// rows ys .. ys + h - 1 from the triangle's origin) that the triangle may
// cover, for the strips c = 0..7: rows [first[c], last[c]], empty where
// first > last. A superset: each edge alone is asked whether some column of
// the strip lies inside it, a half-line of rows, found in double and
// widened by 2^-10 of a row against the quotient's rounding.
inline void StripRows(const Triangle& t, int xs, int ys, int w, int h, std::int32_t* first, std::int32_t* last) {
    const auto lanesIf = [](bool b) { return static_cast<__mmask8>(-static_cast<int>(b)); };
    // -1 / gb for the three edges in one division (1 for a horizontal edge).
    alignas(32) double inverse[4];
    const __m256d gbs = _mm256_setr_pd(t.gb[0] != 0 ? double(t.gb[0]) : 1.0, t.gb[1] != 0 ? double(t.gb[1]) : 1.0,
                                       t.gb[2] != 0 ? double(t.gb[2]) : 1.0, 1.0);
    _mm256_store_pd(inverse, _mm256_div_pd(_mm256_set1_pd(-1.0), gbs));
    const __m512d strip = _mm512_maskz_cvtepi32_pd(kAll8, _mm256_setr_epi32(0, 16, 32, 48, 64, 80, 96, 112));
    const __m512d left = _mm512_add_pd(_mm512_set1_pd(double(xs)), strip);
    const __m512d right =
        _mm512_maskz_min_pd(kAll8, _mm512_add_pd(left, _mm512_set1_pd(15.0)), _mm512_set1_pd(double(xs + w - 1)));
    const __m512d top = _mm512_set1_pd(double(ys)), bottom = _mm512_set1_pd(double(ys + h - 1));
    const __m512d one = _mm512_set1_pd(1.0);
    __m512d lo = top, hi = bottom;
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
        // The edge's largest value in each strip's row: at the strip's
        // rightmost column where it grows to the right, else at its
        // leftmost. No branch on the edge's direction: it goes either way.
        const std::int32_t ga = t.ga[k], gb = t.gb[k];
        const __m512d x = _mm512_mask_blend_pd(lanesIf(ga > 0), left, right);
        // Exact: below 2^40.
        const __m512d most =
            _mm512_add_pd(_mm512_set1_pd(double(t.g[k])), _mm512_mul_pd(_mm512_set1_pd(double(ga)), x));
        // Inside at row y where most + gb·y >= 0: y >= -most / gb going
        // down into the edge, y <= -most / gb going out of it, every row or
        // none along a horizontal edge. `most` is exact and the quotient
        // two roundings off it, under 2^-38 of a row for any bound inside
        // the clamp below: taken 2^-10 of a row wider each way, a bound
        // only adds a row where it lies that close to one.
        const __m512d bound = _mm512_mul_pd(most, _mm512_set1_pd(inverse[k]));
        const __m512d slack = _mm512_set1_pd(0x1p-10);
        const __m512d below =
            _mm512_maskz_roundscale_pd(kAll8, _mm512_sub_pd(bound, slack), _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC);
        const __m512d above =
            _mm512_maskz_roundscale_pd(kAll8, _mm512_add_pd(bound, slack), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        lo = _mm512_mask_max_pd(lo, lanesIf(gb > 0), lo, below);
        hi = _mm512_mask_min_pd(hi, lanesIf(gb < 0), hi, above);
        const __mmask8 outside = _mm512_mask_cmp_pd_mask(lanesIf(gb == 0), most, _mm512_setzero_pd(), _CMP_LT_OQ);
        hi = _mm512_mask_blend_pd(outside, hi, _mm512_sub_pd(top, one));
    }
    // Both inside [top - 1, bottom + 1], so that the conversion is exact.
    lo = _mm512_maskz_min_pd(kAll8, lo, _mm512_add_pd(bottom, one));
    hi = _mm512_maskz_max_pd(kAll8, hi, _mm512_sub_pd(top, one));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(first), _mm512_maskz_cvtpd_epi32(kAll8, lo));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(last), _mm512_maskz_cvtpd_epi32(kAll8, hi));
}

// Triangles kStripChunks to kNarrowChunks chunks wide, a strip of 16
// columns at a time, each strip down only the rows StripRows gives it: a
// large triangle's rows, or a long thin one's, cover a few of its chunks
// each, and a walk of all its chunks on every row spends most of them on
// none. (Narrower triangles walk their rows whole: a strip's set-up and
// its loop's end, mispredicted, cost more than the chunks a strip of a
// triangle two or three chunks wide skips. Measured: from 4 chunks on, the
// close view 2.5 % faster and its Gouraud form 6 %, from 2 or 3 the
// default view 2-10 % slower.)
template <int kDepth, bool kGouraud, std::size_t kChunks, Worked kWorked = Worked::kEach>
void FillStrips(const FillTarget& target, const Triangle& t, const PixelBox& clip) {
    static_assert(kChunks >= 2 && kChunks <= kNarrowChunks);
    const int xs = clip.i0 - t.box.i0, ys = clip.j0 - t.box.j0;
    const int w = clip.i1 - clip.i0 + 1, h = clip.j1 - clip.j0 + 1;
    alignas(32) std::int32_t first[8], last[8];
    StripRows(t, xs, ys, w, h, first, last);
    const __m512i iota = Iota();
    __m512i across[3], de[3];
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
        across[k] = _mm512_mullo_epi32(_mm512_set1_epi32(t.ga[k]), iota);
        de[k] = _mm512_set1_epi32(t.gb[k]);
    }
    const __m512i zAcross = _mm512_mullo_epi32(_mm512_set1_epi32(static_cast<int>(t.za)), iota);
    const __m512i dz = _mm512_set1_epi32(static_cast<int>(t.zb));
    const Shading<kWorked> shading(t);
    const __m512i flat = _mm512_set1_epi32(static_cast<int>(t.colors.low));
    const std::size_t colorPitch = static_cast<std::size_t>(target.colorPitch);
    const std::size_t depthPitch = static_cast<std::size_t>(target.depthPitch);
    const auto [corner, depthCorner] = Corner<kDepth>(target, clip);
    for (std::size_t c = 0; c < kChunks; ++c) {
        const int y0 = first[c], y1 = last[c];
        if (y0 > y1) continue;
        const int x = xs + 16 * static_cast<int>(c);
        __m512i e[3];
#pragma GCC unroll 3
        for (int k = 0; k < 3; ++k) e[k] = _mm512_add_epi32(_mm512_set1_epi32(EdgeAt(t, k, x, y0)), across[k]);
        __m512i z = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(DepthAt(t, x, y0))), zAcross);
        const auto columns = static_cast<__mmask16>(FirstLanes(w - 16 * static_cast<int>(c)));
        PlaneColumns planes;
        if constexpr (kGouraud)
            planes = PlaneColumns(t, _mm512_maskz_cvtepi32_ps(kAll, _mm512_add_epi32(_mm512_set1_epi32(x), iota)));
        const auto down = static_cast<std::size_t>(y0 - ys);
        std::uint32_t* color = corner + down * colorPitch + 16 * c;
        std::uint16_t* depth = kDepth ? depthCorner + down * depthPitch + 16 * c : nullptr;
        for (int y = y0; y <= y1; ++y) {
            __mmask16 keep = InsideThenStep(e, de, columns);
            if constexpr (kDepth) {
                keep = DepthTest<kDepth>(z, depth, keep);
                z = _mm512_add_epi32(z, dz);
                depth += depthPitch;
            }
            if constexpr (kGouraud) {
                const float fy = static_cast<float>(y);
                const __m512i rgb = GouraudColors(
                    shading, _mm512_set1_ps(t.q.c + t.q.b * fy), _mm512_set1_ps(t.red.c + t.red.b * fy),
                    _mm512_set1_ps(t.green.c + t.green.b * fy), _mm512_set1_ps(t.blue.c + t.blue.b * fy), planes);
                _mm512_mask_storeu_epi32(color, keep, rgb);
            } else {
                _mm512_mask_storeu_epi32(color, keep, flat);
            }
            color += colorPitch;
        }
    }
}

// Fills at most 8 pixels wide (a quarter of a default frame's rows): two
// rows to a chunk, lanes 0-7 the upper row and 8-15 the lower, so that the
// edge, depth and colour arithmetic of a row pair is done once. Each row's loads
// and stores are its own, masked to its half: lane k of the lower half is
// pixel k - 8 of a pointer 8 pixels short of that row's start.
template <int kDepth, bool kGouraud, Worked kWorked = Worked::kEach>
void FillPairs(const FillTarget& target, const Triangle& t, const PixelBox& clip) {
    const int xs = clip.i0 - t.box.i0, ys = clip.j0 - t.box.j0;
    const int w = clip.i1 - clip.i0 + 1, h = clip.j1 - clip.j0 + 1;
    const __m512i iota = Iota();
    const __m512i column = _mm512_and_si512(iota, _mm512_set1_epi32(7));  // k mod 8
    const __m512i rowOfLane = _mm512_srli_epi32(iota, 3);                 // 0 or 1
    // Lane k at column xs + k mod 8, row ys + k / 8; two rows a step.
    __m512i e[3], de[3];
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
        e[k] = _mm512_add_epi32(_mm512_set1_epi32(EdgeAt(t, k, xs, ys)),
                                _mm512_add_epi32(_mm512_mullo_epi32(_mm512_set1_epi32(t.ga[k]), column),
                                                 _mm512_mullo_epi32(_mm512_set1_epi32(t.gb[k]), rowOfLane)));
        de[k] = _mm512_set1_epi32(static_cast<int>(2u * static_cast<std::uint32_t>(t.gb[k])));
    }
    __m512i z =
        _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(DepthAt(t, xs, ys))),
                         _mm512_add_epi32(_mm512_mullo_epi32(_mm512_set1_epi32(static_cast<int>(t.za)), column),
                                          _mm512_mullo_epi32(_mm512_set1_epi32(static_cast<int>(t.zb)), rowOfLane)));
    const __m512i dz = _mm512_set1_epi32(static_cast<int>(2u * t.zb));
    const auto row = static_cast<__mmask16>(FirstLanes(w));
    const __mmask16 upper = row, lowerRow = static_cast<__mmask16>(row << 8);
    // Gouraud: the planes' column terms, and each lane's row as a float.
    PlaneColumns planes;
    __m512 fy{};
    if constexpr (kGouraud) {
        planes = PlaneColumns(t, _mm512_maskz_cvtepi32_ps(kAll, _mm512_add_epi32(_mm512_set1_epi32(xs), column)));
        fy = _mm512_maskz_cvtepi32_ps(kAll, _mm512_add_epi32(_mm512_set1_epi32(ys), rowOfLane));
    }
    const Shading<kWorked> shading(t);
    const __m512i flat = _mm512_set1_epi32(static_cast<int>(t.colors.low));
    const std::size_t colorPitch = static_cast<std::size_t>(target.colorPitch);
    const std::size_t depthPitch = static_cast<std::size_t>(target.depthPitch);
    auto [color, depth] = Corner<kDepth>(target, clip);
    for (int y = 0; y < h; y += 2) {
        // The last row of an odd count has no lower row: its lanes are off,
        // and its pointers stay on the upper row.
        const bool pair = y + 1 < h;
        const __mmask16 lower = pair ? lowerRow : 0, lanes = upper | lower;
        const std::size_t colorDown = pair ? colorPitch - 8 : 0, depthDown = pair ? depthPitch - 8 : 0;
        __mmask16 keep = InsideThenStep(e, de, lanes);
        __m256i d{};
        if constexpr (kDepth) {
            d = Quantised<kDepth>(z);
            z = _mm512_add_epi32(z, dz);
            __m256i stored = _mm256_maskz_loadu_epi16(upper, depth);
            stored = _mm256_mask_loadu_epi16(stored, lower, depth + depthDown);
            keep = NotFarther<kDepth>(keep, d, stored);
        }
        const __mmask16 keepUpper = keep & upper, keepLower = keep & lowerRow;
        if constexpr (kDepth) {
            _mm256_mask_storeu_epi16(depth, keepUpper, d);
            _mm256_mask_storeu_epi16(depth + depthDown, keepLower, d);
        }
        __m512i rgb = flat;
        if constexpr (kGouraud) {
            const __m512 qRow = _mm512_add_ps(_mm512_set1_ps(t.q.c), _mm512_mul_ps(_mm512_set1_ps(t.q.b), fy));
            const __m512 rRow = _mm512_add_ps(_mm512_set1_ps(t.red.c), _mm512_mul_ps(_mm512_set1_ps(t.red.b), fy));
            const __m512 gRow = _mm512_add_ps(_mm512_set1_ps(t.green.c), _mm512_mul_ps(_mm512_set1_ps(t.green.b), fy));
            const __m512 bRow = _mm512_add_ps(_mm512_set1_ps(t.blue.c), _mm512_mul_ps(_mm512_set1_ps(t.blue.b), fy));
            rgb = GouraudColors(shading, qRow, rRow, gRow, bRow, planes);
            fy = _mm512_add_ps(fy, _mm512_set1_ps(2.0f));
        }
        _mm512_mask_storeu_epi32(color, keepUpper, rgb);
        _mm512_mask_storeu_epi32(color + colorDown, keepLower, rgb);
        color += 2 * colorPitch;
        if constexpr (kDepth) depth += 2 * depthPitch;
    }
}

// The fill for widths of up to 8·(eighths + 1) pixels: up to 8 in row
// pairs, up to 48 a row at a time, wider a strip at a time.
template <int kDepth, bool kGouraud, Worked kWorked, std::size_t kEighths>
constexpr FillFn RowFill() {
    if constexpr (kEighths == 0)
        return FillPairs<kDepth, kGouraud, kWorked>;
    else if constexpr (kEighths / 2 + 1 < kStripChunks)
        return FillRows<kDepth, kGouraud, kEighths / 2 + 1, kWorked>;
    else
        return FillStrips<kDepth, kGouraud, kEighths / 2 + 1, kWorked>;
}

template <int kDepth, bool kGouraud, Worked kWorked, std::size_t... kEighths>
constexpr std::array<FillFn, sizeof...(kEighths)> RowFills(std::index_sequence<kEighths...>) {
    return {RowFill<kDepth, kGouraud, kWorked, kEighths>()...};
}

// The fill of a part of `t` `w` pixels wide: row pairs up to 8 pixels
// (where the rows lie 8 pixels apart or more), else the row walk for one to
// kNarrowChunks chunks, and the block traversal beyond them or beyond
// 32-bit edges.
template <int kDepth, bool kGouraud>
FillFn Pick(const Triangle& t, int w, int pitch) {
    static constexpr auto kRows =
        RowFills<kDepth, kGouraud, Worked::kEach>(std::make_index_sequence<2 * kNarrowChunks>());
    if (!t.fits32 || w > static_cast<int>(kNarrowChunks) * 16)
        return FillTriangleWith<Avx512<kDepth>, kDepth != kNoDepth, kGouraud>;
    if (w <= 8 && pitch < 8) return FillRows<kDepth, kGouraud, 1>;  // rows too close for a pair's pointers
    const auto at = static_cast<std::size_t>(w - 1) / 8;
    if constexpr (kGouraud) {
        static constexpr auto kGreenRows =
            RowFills<kDepth, true, Worked::kGreen>(std::make_index_sequence<2 * kNarrowChunks>());
        if (GreenAlone(t)) return kGreenRows[at];
    }
    return kRows[at];
}

template <int kDepth, bool kGouraud>
void FillNarrow(const FillTarget& target, const Triangle& t, const PixelBox& clip) {
    const int pitch = kDepth ? std::min(target.colorPitch, target.depthPitch) : target.colorPitch;
    Pick<kDepth, kGouraud>(t, clip.i1 - clip.i0 + 1, pitch)(target, t, clip);
}

// A kernel set whose depth tests are kDepth's kind.
template <int kDepth>
constexpr Kernels WideKernelSet() {
    Kernels k{};
    k.fill[0][0] = FillNarrow<kNoDepth, false>;
    k.fill[0][1] = FillNarrow<kNoDepth, true>;
    k.fill[1][0] = FillNarrow<kDepth, false>;
    k.fill[1][1] = FillNarrow<kDepth, true>;
    k.pick[0][0] = Pick<kNoDepth, false>;
    k.pick[0][1] = Pick<kNoDepth, true>;
    k.pick[1][0] = Pick<kDepth, false>;
    k.pick[1][1] = Pick<kDepth, true>;
    static_assert(kNeighbourChunks == 3);
    k.neighbours[0][0] = FillNeighbours<kNoDepth, 1>;
    k.neighbours[0][1] = FillNeighbours<kNoDepth, 2>;
    k.neighbours[0][2] = FillNeighbours<kNoDepth, 3>;
    k.neighbours[1][0] = FillNeighbours<kDepth, 1>;
    k.neighbours[1][1] = FillNeighbours<kDepth, 2>;
    k.neighbours[1][2] = FillNeighbours<kDepth, 3>;
    k.depthFlip = kDepth == kFlippedDepth ? kDepthFlip : 0;
    return k;
}

}  // namespace

const Kernels& WideKernels() {
    static constexpr Kernels kKernels = WideKernelSet<kPlainDepth>();
    return kKernels;
}

const Kernels& WideTileKernels() {
    static constexpr Kernels kKernels = WideKernelSet<kFlippedDepth>();
    return kKernels;
}

void FillAlignedWide(void* p, std::size_t bytes, std::uint32_t pattern) {
    const __m512i v = _mm512_set1_epi32(static_cast<int>(pattern));
    auto* at = static_cast<std::byte*>(p);
    std::size_t i = 0;
    for (; i + 256 <= bytes; i += 256) {
        _mm512_store_si512(at + i, v);
        _mm512_store_si512(at + i + 64, v);
        _mm512_store_si512(at + i + 128, v);
        _mm512_store_si512(at + i + 192, v);
    }
    for (; i < bytes; i += 64) _mm512_store_si512(at + i, v);
}

}  // namespace raster::detail
