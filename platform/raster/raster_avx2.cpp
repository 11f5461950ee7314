// The fill kernels for CPUs with AVX2 but not AVX-512, built with -mavx2:
// eight pixels a group in one register. A group is read, blended with the
// triangle's pixels and written back whole (AVX2's masked stores are slow on
// the CPUs that have no AVX-512), so a group must lie inside the buffer's
// row; one reaching past it takes a masked store for colour and its depth
// test lane by lane.
//
// Triangles up to kRowWalkWidth pixels wide (every fill into a tile) are
// walked row by row in groups that start on multiples of eight columns from
// the buffer's first: in a tile buffer each group is one aligned half cache
// line, and a group's load never straddles the stores of the triangle drawn
// before. Wider triangles and those whose edges need 64 bits take the block
// traversal of traverse_impl.h.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/raster/traverse_impl.h"

#if !defined(__AVX2__)
#error "raster_avx2.cpp is built with -mavx2"
#endif

namespace raster::detail {
namespace {

// Constants as plain data: nothing in this file may run before the CPU
// check, and no inline function shared with the baseline files is called
// here (an out-of-line copy built with this file's flags could be the one
// the linker keeps).
alignas(32) constexpr std::int32_t kIotaValues[8] = {0, 1, 2, 3, 4, 5, 6, 7};
alignas(32) constexpr std::int32_t kLaneBitValues[8] = {1, 2, 4, 8, 16, 32, 64, 128};
alignas(32) constexpr std::int8_t kInterleave[32] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,
                                                     0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};

inline __m256i Load(const std::int32_t* values) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(values));
}
inline __m256i Iota() {
    return Load(kIotaValues);
}

// The lanes (as all-ones) whose bit is set in the low eight of `bits`.
inline __m256i LanesOf(std::uint32_t bits) {
    const __m256i lane = Load(kLaneBitValues);
    return _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(static_cast<int>(bits)), lane), lane);
}

// QuantiseChannel on 8 lanes, all but its clamp below 0: min(255, v) keeps
// NaN (the second operand), whose conversion, like that of any value at or
// below -0.5, is <= 0 or INT_MIN, which Opaque's unsigned-saturating packs
// make 0, as the scalar form's max(v, 0) does.
inline __m256i Channel(__m256 numerator, __m256 w) {
    const __m256 v = _mm256_min_ps(_mm256_set1_ps(255.0f), _mm256_mul_ps(numerator, w));
    return _mm256_cvttps_epi32(_mm256_add_ps(v, _mm256_set1_ps(0.5f)));
}

// Lanes' channels as opaque X8R8G8B8 pixels: packed to 16 and to 8 bits
// with unsigned saturation, each 128-bit half then holding its four pixels'
// B, G, R and A bytes in four groups, which one byte shuffle interleaves.
inline __m256i Opaque(__m256i r, __m256i g, __m256i b) {
    const __m256i bg = _mm256_packus_epi32(b, g), ra = _mm256_packus_epi32(r, _mm256_set1_epi32(255));
    return _mm256_shuffle_epi8(_mm256_packus_epi16(bg, ra),
                               _mm256_load_si256(reinterpret_cast<const __m256i*>(kInterleave)));
}

// QuantiseDepth on 8 lanes: the signed saturating pack is the clamp, the
// top bit's flip the bias.
inline __m128i Depth(__m256i z) {
    const __m256i s = _mm256_srai_epi32(z, kDepthFractionBits);
    return _mm_xor_si128(_mm_packs_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1)),
                         _mm_set1_epi16(-32768));
}

// The less-or-equal depth test of the lanes in `keep` (16-bit, all-ones)
// one by one, touching only their own depths: for a group reaching past the
// buffer's row.
inline __m128i DepthTestLanes(std::uint16_t* depth, __m128i d, __m128i keep) {
    alignas(16) std::uint16_t values[8], lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(values), d);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), keep);
    for (int k = 0; k < 8; ++k) {
        if (lanes[k] == 0) continue;
        if (values[k] > depth[k])
            lanes[k] = 0;
        else
            depth[k] = values[k];
    }
    return _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
}

// Whether two planes are the same bits: their channels come out alike, and
// one is computed for both (the sphere's white and red vertices have equal
// green and blue everywhere).
inline bool SamePlane(const Plane& a, const Plane& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The planes of a Gouraud triangle at one row, and their values at eight
// columns: PlaneAt(PlaneRow(p, y), p, x + k) lane by lane, in that order.
struct GouraudRow {
    GouraudRow(const Triangle& triangle, int y, bool sameGreenAndBlue)
        : t(triangle),
          q(t.q.c + t.q.b * static_cast<float>(y)),
          r(t.red.c + t.red.b * static_cast<float>(y)),
          g(t.green.c + t.green.b * static_cast<float>(y)),
          b(t.blue.c + t.blue.b * static_cast<float>(y)),
          greenIsBlue(sameGreenAndBlue) {}

    // `columns`: the lanes' x from the triangle's origin, exact in float.
    __m256i Colors(__m256 columns) const {
        const __m256 w = _mm256_div_ps(_mm256_set1_ps(1.0f), At(q, t.q.a, columns));
        const __m256i red = Channel(At(r, t.red.a, columns), w);
        const __m256i green = Channel(At(g, t.green.a, columns), w);
        const __m256i blue = greenIsBlue ? green : Channel(At(b, t.blue.a, columns), w);
        return Opaque(red, green, blue);
    }

    static __m256 At(float row, float a, __m256 columns) {
        return _mm256_add_ps(_mm256_set1_ps(row), _mm256_mul_ps(_mm256_set1_ps(a), columns));
    }

    const Triangle& t;
    float q, r, g, b;
    bool greenIsBlue;
};

// Eight pixels from `color` and `depth`: the lanes of `keep` (32-bit,
// all-ones, inside the clip) are depth-tested at depths `z` and written
// with colors(). `whole`: all eight lie inside the buffer's row.
// `kBranchOnEmpty`: skip the colours when no lane passed the depth test,
// where they cost more than a mispredicted branch (Gouraud).
template <bool kDepth, bool kBranchOnEmpty, class ColorsFn>
inline void Group(std::uint32_t* color, std::uint16_t* depth, bool whole, __m256i keep, __m256i z,
                  const ColorsFn& colors) {
    if constexpr (kDepth) {
        const __m128i d = Depth(z);
        __m128i keep16 = _mm_packs_epi32(_mm256_castsi256_si128(keep), _mm256_extracti128_si256(keep, 1));
        if (whole) {
            auto* p = reinterpret_cast<__m128i*>(depth);
            const __m128i stored = _mm_loadu_si128(p);
            // d <= stored, unsigned.
            keep16 = _mm_and_si128(keep16, _mm_cmpeq_epi16(_mm_min_epu16(d, stored), d));
            _mm_storeu_si128(p, _mm_blendv_epi8(stored, d, keep16));
        } else {
            keep16 = DepthTestLanes(depth, d, keep16);
        }
        keep = _mm256_cvtepi16_epi32(keep16);
        if (kBranchOnEmpty && _mm256_testz_si256(keep, keep)) return;
    } else {
        (void)depth, (void)z;
    }
    const __m256i c = colors();
    if (whole) {
        auto* p = reinterpret_cast<__m256i*>(color);
        _mm256_storeu_si256(p, _mm256_blendv_epi8(_mm256_loadu_si256(p), c, keep));
    } else {
        _mm256_maskstore_epi32(reinterpret_cast<int*>(color), keep, c);
    }
}

// The lanes for traverse_impl.h's block traversal: 16 pixels as two groups.
struct Avx2 {
    class Edges {
    public:
        explicit Edges(const Triangle& t) {
            for (int k = 0; k < 3; ++k) {
                lanes_[k] = _mm256_mullo_epi32(_mm256_set1_epi32(t.ga[k]), Iota());
                step_[k] = _mm256_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(t.ga[k]) * 8u));
            }
        }

        std::uint32_t Inside(std::int32_t e0, std::int32_t e1, std::int32_t e2) const {
            __m256i v0 = _mm256_add_epi32(_mm256_set1_epi32(e0), lanes_[0]);
            __m256i v1 = _mm256_add_epi32(_mm256_set1_epi32(e1), lanes_[1]);
            __m256i v2 = _mm256_add_epi32(_mm256_set1_epi32(e2), lanes_[2]);
            // A lane is outside when any of the three values is negative: the sign of their OR.
            const auto low = static_cast<std::uint32_t>(
                _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_or_si256(_mm256_or_si256(v0, v1), v2))));
            v0 = _mm256_add_epi32(v0, step_[0]);
            v1 = _mm256_add_epi32(v1, step_[1]);
            v2 = _mm256_add_epi32(v2, step_[2]);
            const auto high = static_cast<std::uint32_t>(
                _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_or_si256(_mm256_or_si256(v0, v1), v2))));
            return ~(low | high << 8) & 0xFFFFu;
        }

    private:
        __m256i lanes_[3], step_[3];  // ga·(0..7) and 8·ga, modulo 2^32
    };

    template <bool kDepth, bool kGouraud>
    class Pixels {
    public:
        Pixels(const FillTarget& target, const Triangle& t, const PixelBox&)
            : target_(target),
              t_(t),
              zLanes_(_mm256_mullo_epi32(_mm256_set1_epi32(static_cast<int>(t.za)), Iota())),
              greenIsBlue_(kGouraud && SamePlane(t.green, t.blue)) {}

        void Chunk(int x, int y, std::uint32_t mask) const {
            const auto j = static_cast<std::size_t>(t_.box.j0 + y - target_.box.j0);
            const int i = t_.box.i0 + x;
            const auto at = static_cast<std::size_t>(i - target_.box.i0);
            std::uint32_t* color = target_.color + j * static_cast<std::size_t>(target_.colorPitch) + at;
            std::uint16_t* depth =
                kDepth ? target_.depth + j * static_cast<std::size_t>(target_.depthPitch) + at : nullptr;
            const GouraudRow row(t_, y, greenIsBlue_);
            for (int half = 0; half < 2; ++half) {
                const std::uint32_t bits = (mask >> (8 * half)) & 0xFFu;
                if (bits == 0) continue;
                const int xg = x + 8 * half;
                const std::uint32_t z =
                    t_.z0 + t_.za * static_cast<std::uint32_t>(xg) + t_.zb * static_cast<std::uint32_t>(y);
                const __m256i zs = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(z)), zLanes_);
                const bool whole = i + 8 * half + 7 <= target_.box.i1;
                Group<kDepth, true>(
                    color + 8 * half, kDepth ? depth + 8 * half : nullptr, whole, LanesOf(bits), zs, [&] {
                        if constexpr (kGouraud)
                            return row.Colors(_mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(xg), Iota())));
                        else
                            return _mm256_set1_epi32(static_cast<int>(t_.flat));
                    });
            }
        }

    private:
        const FillTarget& target_;
        const Triangle& t_;
        __m256i zLanes_;  // za·(0..7) modulo 2^32
        bool greenIsBlue_;
    };
};

// The widest clip box the row walk takes: every fill into a tile, and the
// small and middling triangles of a plain target. Beyond it the blocks'
// reject and accept pay for themselves.
inline constexpr int kRowWalkWidth = 128;

template <bool kDepth, bool kGouraud>
void FillRows(const FillTarget& target, const Triangle& t, const PixelBox& clip) {
    // The first group starts on a multiple of eight columns from the buffer's
    // first; its x from the triangle's origin is above -8.
    const int first = clip.i0 - ((clip.i0 - target.box.i0) & 7);
    const int groups = (clip.i1 - first) / 8 + 1;
    const bool lastWhole = first + 8 * groups - 1 <= target.box.i1;
    const int x0 = first - t.box.i0, ys = clip.j0 - t.box.j0, h = clip.j1 - clip.j0 + 1;
    const __m256i iota = Iota();
    const auto ux = static_cast<std::uint32_t>(x0), uy = static_cast<std::uint32_t>(ys);
    // Edge values and depth at the first group of the first row, stepped
    // across a row by a group and down by a row (modulo 2^32: lanes outside
    // the clip may wrap, and are not drawn).
    __m256i eRow[3], across[3], down[3];
    for (int k = 0; k < 3; ++k) {
        const std::uint32_t corner = static_cast<std::uint32_t>(t.g[k]) + static_cast<std::uint32_t>(t.ga[k]) * ux +
                                     static_cast<std::uint32_t>(t.gb[k]) * uy;
        eRow[k] = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(corner)),
                                   _mm256_mullo_epi32(_mm256_set1_epi32(t.ga[k]), iota));
        across[k] = _mm256_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(t.ga[k]) * 8u));
        down[k] = _mm256_set1_epi32(t.gb[k]);
    }
    __m256i zRow = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(t.z0 + t.za * ux + t.zb * uy)),
                                    _mm256_mullo_epi32(_mm256_set1_epi32(static_cast<int>(t.za)), iota));
    const __m256i zAcross = _mm256_set1_epi32(static_cast<int>(t.za * 8u));
    const __m256i zDown = _mm256_set1_epi32(static_cast<int>(t.zb));
    // The lanes inside the clip's columns in the first and the last group.
    const __m256i column = _mm256_add_epi32(_mm256_set1_epi32(first), iota);
    const __m256i all = _mm256_set1_epi32(-1);
    __m256i firstLanes = _mm256_cmpgt_epi32(column, _mm256_set1_epi32(clip.i0 - 1));
    const __m256i lastLanes = _mm256_cmpgt_epi32(_mm256_set1_epi32(clip.i1 + 1),
                                                 _mm256_add_epi32(column, _mm256_set1_epi32(8 * (groups - 1))));
    if (groups == 1) firstLanes = _mm256_and_si256(firstLanes, lastLanes);
    // Gouraud: the lanes' columns from the triangle's origin, exact in float
    // (below 2^24), and so is each step of eight.
    const __m256 firstColumns = _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(x0), iota));
    const bool greenIsBlue = kGouraud && SamePlane(t.green, t.blue);
    const __m256i flat = _mm256_set1_epi32(static_cast<int>(t.flat));
    const auto colorPitch = static_cast<std::size_t>(target.colorPitch);
    const auto depthPitch = static_cast<std::size_t>(target.depthPitch);
    const auto row0 = static_cast<std::size_t>(clip.j0 - target.box.j0);
    const auto column0 = static_cast<std::size_t>(first - target.box.i0);
    std::uint32_t* color = target.color + row0 * colorPitch + column0;
    std::uint16_t* depth = kDepth ? target.depth + row0 * depthPitch + column0 : nullptr;
    for (int y = ys; y < ys + h; ++y) {
        const GouraudRow row(t, y, greenIsBlue);
        __m256i e0 = eRow[0], e1 = eRow[1], e2 = eRow[2], z = zRow;
        __m256 columns = firstColumns;
        for (int c = 0; c < groups; ++c) {
            const __m256i lanes = c == 0 ? firstLanes : (c == groups - 1 ? lastLanes : all);
            // Inside all three edges when the OR of the values has a clear sign bit.
            const __m256i outside = _mm256_srai_epi32(_mm256_or_si256(_mm256_or_si256(e0, e1), e2), 31);
            const __m256i keep = _mm256_andnot_si256(outside, lanes);
            // Flat groups the triangle misses are written back unchanged:
            // cheaper than mispredicting the test.
            if (!kGouraud || !_mm256_testz_si256(keep, keep)) {
                Group<kDepth, kGouraud>(color + 8 * c, kDepth ? depth + 8 * c : nullptr, c < groups - 1 || lastWhole,
                                        keep, z, [&] {
                                            if constexpr (kGouraud)
                                                return row.Colors(columns);
                                            else
                                                return flat;
                                        });
            }
            e0 = _mm256_add_epi32(e0, across[0]);
            e1 = _mm256_add_epi32(e1, across[1]);
            e2 = _mm256_add_epi32(e2, across[2]);
            if constexpr (kDepth) z = _mm256_add_epi32(z, zAcross);
            if constexpr (kGouraud) columns = _mm256_add_ps(columns, _mm256_set1_ps(8.0f));
        }
        eRow[0] = _mm256_add_epi32(eRow[0], down[0]);
        eRow[1] = _mm256_add_epi32(eRow[1], down[1]);
        eRow[2] = _mm256_add_epi32(eRow[2], down[2]);
        zRow = _mm256_add_epi32(zRow, zDown);
        color += colorPitch;
        if constexpr (kDepth) depth += depthPitch;
    }
}

template <bool kDepth, bool kGouraud>
void Fill(const FillTarget& target, const Triangle& t, const PixelBox& clip) {
    if (!t.fits32 || clip.i1 - clip.i0 + 1 > kRowWalkWidth)
        FillTriangleWith<Avx2, kDepth, kGouraud>(target, t, clip);
    else
        FillRows<kDepth, kGouraud>(target, t, clip);
}

}  // namespace

const Kernels& Avx2Kernels() {
    static constexpr Kernels kKernels = [] {
        Kernels k{};
        k.fill[0][0] = Fill<false, false>;
        k.fill[0][1] = Fill<false, true>;
        k.fill[1][0] = Fill<true, false>;
        k.fill[1][1] = Fill<true, true>;
        return k;
    }();
    return kKernels;
}

}  // namespace raster::detail
