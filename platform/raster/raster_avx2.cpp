// The fill kernels for CPUs with AVX2 but not AVX-512, built with -mavx2,
// in two widths: eight pixels a group in a 256-bit register, or four in a
// 128-bit one for CPUs that carry out each 256-bit instruction as two
// halves (AMD's first Zen cores), where the narrower groups waste fewer
// lanes on a small triangle's edges for the same work per pixel. A group is
// read, blended with the triangle's pixels and written back whole (AVX2's
// masked stores are slow on the CPUs that have no AVX-512), so a group must
// lie inside the buffer's row; one reaching past it takes a masked store for
// colour and its depth test lane by lane.
//
// Triangles up to kRowWalkWidth pixels wide (every fill into a tile) are
// walked row by row in groups that start on multiples of the group's width
// from the buffer's first column: in a tile buffer each group is aligned,
// and a group's load never straddles the stores of the triangle drawn
// before. Wider triangles and those whose edges need 64 bits take the block
// traversal of traverse_impl.h, in groups of eight.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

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
// Packed B, G, R, A byte groups of four pixels, interleaved pixel by pixel.
alignas(32) constexpr std::int8_t kInterleave[32] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,
                                                     0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};

// The operations a group needs, for eight lanes and for four. Channel is
// QuantiseChannel: min(high, v) keeps NaN (the second operand), which
// max(v, low) then makes low (its second operand). Opaque packs channels
// (0..255) to 16 and to 8 bits, each 128-bit half then holding its four
// pixels' B, G, R and A bytes in four groups, which one byte shuffle
// interleaves. Depth is
// QuantiseDepth: the signed saturating pack is the clamp, the top bit's
// flip the bias; its 16-bit lanes sit in the low half of the result.
struct Lanes8 {
    static constexpr int kWidth = 8;
    using Int = __m256i;
    using Float = __m256;

    static Int Set(int v) { return _mm256_set1_epi32(v); }
    static Int Iota() { return _mm256_load_si256(reinterpret_cast<const __m256i*>(kIotaValues)); }
    static Int Add(Int a, Int b) { return _mm256_add_epi32(a, b); }
    static Int MulLo(Int a, Int b) { return _mm256_mullo_epi32(a, b); }
    static Int Or(Int a, Int b) { return _mm256_or_si256(a, b); }
    static Int And(Int a, Int b) { return _mm256_and_si256(a, b); }
    static Int AndNot(Int a, Int b) { return _mm256_andnot_si256(a, b); }
    static Int SignOf(Int a) { return _mm256_srai_epi32(a, 31); }
    static Int Greater(Int a, Int b) { return _mm256_cmpgt_epi32(a, b); }
    static bool None(Int a) { return _mm256_testz_si256(a, a) != 0; }
    static Float SetF(float v) { return _mm256_set1_ps(v); }
    static Float ToFloat(Int a) { return _mm256_cvtepi32_ps(a); }
    static Float AddF(Float a, Float b) { return _mm256_add_ps(a, b); }
    static Float MulF(Float a, Float b) { return _mm256_mul_ps(a, b); }
    static Float DivF(Float a, Float b) { return _mm256_div_ps(a, b); }

    static Int Channel(Float numerator, Float w, Float low, Float high) {
        const Float v = _mm256_max_ps(_mm256_min_ps(high, MulF(numerator, w)), low);
        return _mm256_cvttps_epi32(AddF(v, SetF(0.5f)));
    }
    static Int Opaque(Int r, Int g, Int b) {
        const Int bg = _mm256_packus_epi32(b, g), ra = _mm256_packus_epi32(r, Set(255));
        return _mm256_shuffle_epi8(_mm256_packus_epi16(bg, ra),
                                   _mm256_load_si256(reinterpret_cast<const __m256i*>(kInterleave)));
    }
    static __m128i Depth(Int z) {
        const Int s = _mm256_srai_epi32(z, kDepthFractionBits);
        return _mm_xor_si128(_mm_packs_epi32(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1)),
                             _mm_set1_epi16(-32768));
    }
    static __m128i Narrow(Int mask) {
        return _mm_packs_epi32(_mm256_castsi256_si128(mask), _mm256_extracti128_si256(mask, 1));
    }
    static Int Widen(__m128i mask) { return _mm256_cvtepi16_epi32(mask); }
    static __m128i LoadDepths(const std::uint16_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void StoreDepths(std::uint16_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
    static void Blend(std::uint32_t* p, Int value, Int mask) {
        auto* v = reinterpret_cast<__m256i*>(p);
        _mm256_storeu_si256(v, _mm256_blendv_epi8(_mm256_loadu_si256(v), value, mask));
    }
    static void MaskStore(std::uint32_t* p, Int value, Int mask) {
        _mm256_maskstore_epi32(reinterpret_cast<int*>(p), mask, value);
    }
};

struct Lanes4 {
    static constexpr int kWidth = 4;
    using Int = __m128i;
    using Float = __m128;

    static Int Set(int v) { return _mm_set1_epi32(v); }
    static Int Iota() { return _mm_load_si128(reinterpret_cast<const __m128i*>(kIotaValues)); }
    static Int Add(Int a, Int b) { return _mm_add_epi32(a, b); }
    static Int MulLo(Int a, Int b) { return _mm_mullo_epi32(a, b); }
    static Int Or(Int a, Int b) { return _mm_or_si128(a, b); }
    static Int And(Int a, Int b) { return _mm_and_si128(a, b); }
    static Int AndNot(Int a, Int b) { return _mm_andnot_si128(a, b); }
    static Int SignOf(Int a) { return _mm_srai_epi32(a, 31); }
    static Int Greater(Int a, Int b) { return _mm_cmpgt_epi32(a, b); }
    static bool None(Int a) { return _mm_testz_si128(a, a) != 0; }
    static Float SetF(float v) { return _mm_set1_ps(v); }
    static Float ToFloat(Int a) { return _mm_cvtepi32_ps(a); }
    static Float AddF(Float a, Float b) { return _mm_add_ps(a, b); }
    static Float MulF(Float a, Float b) { return _mm_mul_ps(a, b); }
    static Float DivF(Float a, Float b) { return _mm_div_ps(a, b); }

    static Int Channel(Float numerator, Float w, Float low, Float high) {
        const Float v = _mm_max_ps(_mm_min_ps(high, MulF(numerator, w)), low);
        return _mm_cvttps_epi32(AddF(v, SetF(0.5f)));
    }
    static Int Opaque(Int r, Int g, Int b) {
        const Int bg = _mm_packus_epi32(b, g), ra = _mm_packus_epi32(r, Set(255));
        return _mm_shuffle_epi8(_mm_packus_epi16(bg, ra),
                                _mm_load_si128(reinterpret_cast<const __m128i*>(kInterleave)));
    }
    static __m128i Depth(Int z) {
        const Int s = _mm_srai_epi32(z, kDepthFractionBits);
        return _mm_xor_si128(_mm_packs_epi32(s, s), _mm_set1_epi16(-32768));
    }
    static __m128i Narrow(Int mask) { return _mm_packs_epi32(mask, mask); }
    static Int Widen(__m128i mask) { return _mm_cvtepi16_epi32(mask); }
    static __m128i LoadDepths(const std::uint16_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
    static void StoreDepths(std::uint16_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }
    static void Blend(std::uint32_t* p, Int value, Int mask) {
        auto* v = reinterpret_cast<__m128i*>(p);
        _mm_storeu_si128(v, _mm_blendv_epi8(_mm_loadu_si128(v), value, mask));
    }
    static void MaskStore(std::uint32_t* p, Int value, Int mask) {
        _mm_maskstore_epi32(reinterpret_cast<int*>(p), mask, value);
    }
};

// The lanes (as all-ones) whose bit is set in the low eight of `bits`.
inline __m256i LanesOf(std::uint32_t bits) {
    const __m256i lane = _mm256_load_si256(reinterpret_cast<const __m256i*>(kLaneBitValues));
    return _mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(static_cast<int>(bits)), lane), lane);
}

// The less-or-equal depth test of the lanes in `keep` (16-bit, all-ones)
// one by one, touching only their own depths: for a group reaching past the
// buffer's row.
template <int kWidth>
__m128i DepthTestLanes(std::uint16_t* depth, __m128i d, __m128i keep) {
    alignas(16) std::uint16_t values[8], lanes[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(values), d);
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), keep);
    for (int k = 0; k < kWidth; ++k) {
        if (lanes[k] == 0) continue;
        if (values[k] > depth[k])
            lanes[k] = 0;
        else
            depth[k] = values[k];
    }
    return _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
}

// A Gouraud triangle's channel ranges (Triangle::colors) in lanes, for
// Channel's clamp: red, green, blue.
template <class L>
struct Ranges {
    explicit Ranges(const Triangle& t) {
        for (int c = 0; c < 3; ++c) {
            low[c] = L::SetF(ChannelOf(t.colors.low, 16 - 8 * c));
            high[c] = L::SetF(ChannelOf(t.colors.high, 16 - 8 * c));
        }
    }
    typename L::Float low[3], high[3];
};

// The planes of a Gouraud triangle at one row, and their values at a
// group's columns: PlaneAt(PlaneRow(p, y), p, x + k) lane by lane, in that
// order.
template <class L>
struct GouraudRow {
    using Float = typename L::Float;

    GouraudRow(const Triangle& triangle, const Ranges<L>& channelRanges, int y, bool sameGreenAndBlue)
        : t(triangle),
          ranges(channelRanges),
          q(t.q.c + t.q.b * static_cast<float>(y)),
          r(t.red.c + t.red.b * static_cast<float>(y)),
          g(t.green.c + t.green.b * static_cast<float>(y)),
          b(t.blue.c + t.blue.b * static_cast<float>(y)),
          greenIsBlue(sameGreenAndBlue) {}

    // The lanes' colours; `columns`: their x from the triangle's origin,
    // exact in float.
    typename L::Int Colors(Float columns) const {
        const Float w = L::DivF(L::SetF(1.0f), At(q, t.q.a, columns));
        const auto red = L::Channel(At(r, t.red.a, columns), w, ranges.low[0], ranges.high[0]);
        const auto green = L::Channel(At(g, t.green.a, columns), w, ranges.low[1], ranges.high[1]);
        const auto blue = greenIsBlue ? green : L::Channel(At(b, t.blue.a, columns), w, ranges.low[2], ranges.high[2]);
        return L::Opaque(red, green, blue);
    }

    static Float At(float row, float a, Float columns) { return L::AddF(L::SetF(row), L::MulF(L::SetF(a), columns)); }

    const Triangle& t;
    const Ranges<L>& ranges;
    float q, r, g, b;
    bool greenIsBlue;
};

// A group of pixels from `color` and `depth`: the lanes of `keep` (32-bit,
// all-ones, inside the clip) are depth-tested at depths `z` and written
// with colors(). `whole`: all the group lies inside the buffer's row.
// `kBranchOnEmpty`: skip the colours when no lane passed the depth test,
// where they cost more than a mispredicted branch (Gouraud).
template <class L, bool kDepth, bool kBranchOnEmpty, class ColorsFn>
inline void Group(std::uint32_t* color, std::uint16_t* depth, bool whole, typename L::Int keep, typename L::Int z,
                  const ColorsFn& colors) {
    if constexpr (kDepth) {
        const __m128i d = L::Depth(z);
        __m128i keep16 = L::Narrow(keep);
        if (whole) {
            const __m128i stored = L::LoadDepths(depth);
            // d <= stored, unsigned.
            keep16 = _mm_and_si128(keep16, _mm_cmpeq_epi16(_mm_min_epu16(d, stored), d));
            L::StoreDepths(depth, _mm_blendv_epi8(stored, d, keep16));
        } else {
            keep16 = DepthTestLanes<L::kWidth>(depth, d, keep16);
        }
        keep = L::Widen(keep16);
        if (kBranchOnEmpty && L::None(keep)) return;
    } else {
        (void)depth, (void)z;
    }
    if (whole)
        L::Blend(color, colors(), keep);
    else
        L::MaskStore(color, colors(), keep);
}

// The lanes for traverse_impl.h's block traversal: 16 pixels as two groups.
struct Avx2 {
    class Edges {
    public:
        explicit Edges(const Triangle& t) {
            for (int k = 0; k < 3; ++k) {
                lanes_[k] = _mm256_mullo_epi32(_mm256_set1_epi32(t.ga[k]), Lanes8::Iota());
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
              zLanes_(_mm256_mullo_epi32(_mm256_set1_epi32(static_cast<int>(t.za)), Lanes8::Iota())),
              ranges_(t),
              greenIsBlue_(kGouraud && t.blueIsGreen) {}

        void Chunk(int x, int y, std::uint32_t mask) const {
            const auto j = static_cast<std::size_t>(t_.box.j0 + y - target_.box.j0);
            const int i = t_.box.i0 + x;
            const auto at = static_cast<std::size_t>(i - target_.box.i0);
            std::uint32_t* color = target_.color + j * static_cast<std::size_t>(target_.colorPitch) + at;
            std::uint16_t* depth =
                kDepth ? target_.depth + j * static_cast<std::size_t>(target_.depthPitch) + at : nullptr;
            const GouraudRow<Lanes8> row(t_, ranges_, y, greenIsBlue_);
            for (int half = 0; half < 2; ++half) {
                const std::uint32_t bits = (mask >> (8 * half)) & 0xFFu;
                if (bits == 0) continue;
                const int xg = x + 8 * half;
                const std::uint32_t z =
                    t_.z0 + t_.za * static_cast<std::uint32_t>(xg) + t_.zb * static_cast<std::uint32_t>(y);
                const __m256i zs = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(z)), zLanes_);
                const bool whole = i + 8 * half + 7 <= target_.box.i1;
                Group<Lanes8, kDepth, true>(
                    color + 8 * half, kDepth ? depth + 8 * half : nullptr, whole, LanesOf(bits), zs, [&] {
                        if constexpr (kGouraud)
                            return row.Colors(
                                _mm256_cvtepi32_ps(_mm256_add_epi32(_mm256_set1_epi32(xg), Lanes8::Iota())));
                        else
                            return _mm256_set1_epi32(static_cast<int>(t_.colors.low));
                    });
            }
        }

    private:
        const FillTarget& target_;
        const Triangle& t_;
        __m256i zLanes_;  // za·(0..7) modulo 2^32
        Ranges<Lanes8> ranges_;
        bool greenIsBlue_;
    };
};

// The widest clip box the row walk takes: every fill into a tile, and the
// small and middling triangles of a plain target. Beyond it the blocks'
// reject and accept pay for themselves.
inline constexpr int kRowWalkWidth = 128;

// A row walk's set-up: edge values and depth at the first group of the
// first row, stepped across a row by a group and down by a row (modulo
// 2^32: lanes outside the clip may wrap, and are not drawn).
template <class L>
struct RowWalk {
    using Int = typename L::Int;
    static constexpr int kWidth = L::kWidth;

    RowWalk(const FillTarget& target, const Triangle& t, const PixelBox& clip) {
        // The first group starts on a multiple of kWidth columns from the
        // buffer's first; its x from the triangle's origin is above -kWidth.
        const int first = clip.i0 - ((clip.i0 - target.box.i0) & (kWidth - 1));
        const int end = clip.i1 + 1;  // the column after the clip
        groups = (end - 1 - first) / kWidth + 1;
        lastWhole = first + kWidth * groups - 1 <= target.box.i1;
        x0 = first - t.box.i0;
        const Int iota = L::Iota();
        const int y0 = clip.j0 - t.box.j0;
        for (int k = 0; k < 3; ++k) {
            e[k] = L::Add(L::Set(EdgeAt(t, k, x0, y0)), L::MulLo(L::Set(t.ga[k]), iota));
            across[k] = L::Set(static_cast<int>(static_cast<std::uint32_t>(t.ga[k]) * kWidth));
            down[k] = L::Set(t.gb[k]);
        }
        z = L::Add(L::Set(static_cast<int>(DepthAt(t, x0, y0))), L::MulLo(L::Set(static_cast<int>(t.za)), iota));
        zAcross = L::Set(static_cast<int>(t.za * kWidth));
        zDown = L::Set(static_cast<int>(t.zb));
        // Lanes outside the clip's columns need masks only where the clip
        // cuts the triangle's box or the last group reaches past the
        // buffer's row (the box stops at the target's edge, the triangle
        // may not): elsewhere outside the box the edges, exact for every
        // lane here when the triangle fits32, leave them out. A tile whose
        // width is a multiple of kWidth needs none.
        const Int column = L::Add(L::Set(first), iota);
        firstLanes = L::Greater(column, L::Set(clip.i0 - 1));
        lastLanes = L::Greater(L::Set(end), L::Add(column, L::Set(kWidth * (groups - 1))));
        if (groups == 1) firstLanes = L::And(firstLanes, lastLanes);
        masked = !lastWhole || (first < clip.i0 && clip.i0 > t.box.i0) ||
                 (first + kWidth * groups > end && clip.i1 < t.box.i1);
    }

    int groups, x0;
    bool lastWhole, masked;
    Int e[3], across[3], down[3], z, zAcross, zDown, firstLanes, lastLanes;
};

template <class L, bool kDepth, bool kGouraud, bool kMasked>
void WalkRows(RowWalk<L>& walk, const FillTarget& target, const Triangle& t, const PixelBox& clip) {
    using Int = typename L::Int;
    constexpr int kWidth = L::kWidth;
    const int groups = walk.groups;
    const Int all = L::Set(-1);
    // Gouraud: the lanes' columns from the triangle's origin, exact in float
    // (below 2^24), and so is each step of a group.
    const auto firstColumns = L::ToFloat(L::Add(L::Set(walk.x0), L::Iota()));
    const bool greenIsBlue = kGouraud && t.blueIsGreen;
    const Ranges<L> ranges(t);
    const Int flat = L::Set(static_cast<int>(t.colors.low));
    const auto colorPitch = static_cast<std::size_t>(target.colorPitch);
    const auto depthPitch = static_cast<std::size_t>(target.depthPitch);
    const auto row0 = static_cast<std::size_t>(clip.j0 - target.box.j0);
    const auto column0 = static_cast<std::size_t>(t.box.i0 + walk.x0 - target.box.i0);
    std::uint32_t* color = target.color + row0 * colorPitch + column0;
    std::uint16_t* depth = kDepth ? target.depth + row0 * depthPitch + column0 : nullptr;
    for (int y = clip.j0 - t.box.j0; y <= clip.j1 - t.box.j0; ++y) {
        const GouraudRow<L> row(t, ranges, y, greenIsBlue);
        Int e0 = walk.e[0], e1 = walk.e[1], e2 = walk.e[2], z = walk.z;
        auto columns = firstColumns;
        for (int c = 0; c < groups; ++c) {
            // Inside all three edges when the OR of the values has a clear sign bit.
            Int lanes = all;
            if constexpr (kMasked) lanes = c == 0 ? walk.firstLanes : (c == groups - 1 ? walk.lastLanes : all);
            const Int keep = L::AndNot(L::SignOf(L::Or(L::Or(e0, e1), e2)), lanes);
            // Flat groups the triangle misses are written back unchanged:
            // cheaper than mispredicting the test.
            if (!kGouraud || !L::None(keep)) {
                Group<L, kDepth, kGouraud>(color + kWidth * c, kDepth ? depth + kWidth * c : nullptr,
                                           c < groups - 1 || walk.lastWhole, keep, z, [&] {
                                               if constexpr (kGouraud)
                                                   return row.Colors(columns);
                                               else
                                                   return flat;
                                           });
            }
            e0 = L::Add(e0, walk.across[0]);
            e1 = L::Add(e1, walk.across[1]);
            e2 = L::Add(e2, walk.across[2]);
            if constexpr (kDepth) z = L::Add(z, walk.zAcross);
            if constexpr (kGouraud) columns = L::AddF(columns, L::SetF(static_cast<float>(kWidth)));
        }
        walk.e[0] = L::Add(walk.e[0], walk.down[0]);
        walk.e[1] = L::Add(walk.e[1], walk.down[1]);
        walk.e[2] = L::Add(walk.e[2], walk.down[2]);
        walk.z = L::Add(walk.z, walk.zDown);
        color += colorPitch;
        if constexpr (kDepth) depth += depthPitch;
    }
}

template <class L, bool kDepth, bool kGouraud>
void FillRows(const FillTarget& target, const Triangle& t, const PixelBox& clip) {
    RowWalk<L> walk(target, t, clip);
    if (walk.masked)
        WalkRows<L, kDepth, kGouraud, true>(walk, target, t, clip);
    else
        WalkRows<L, kDepth, kGouraud, false>(walk, target, t, clip);
}

template <class L, bool kDepth, bool kGouraud>
void Fill(const FillTarget& target, const Triangle& t, const PixelBox& clip) {
    if (!t.fits32 || clip.i1 - clip.i0 + 1 > kRowWalkWidth)
        FillTriangleWith<Avx2, kDepth, kGouraud>(target, t, clip);
    else
        FillRows<L, kDepth, kGouraud>(target, t, clip);
}

template <class L>
constexpr Kernels RowWalkKernels() {
    Kernels k{};
    k.fill[0][0] = Fill<L, false, false>;
    k.fill[0][1] = Fill<L, false, true>;
    k.fill[1][0] = Fill<L, true, false>;
    k.fill[1][1] = Fill<L, true, true>;
    k.pick[0][0] = Itself<Fill<L, false, false>>;
    k.pick[0][1] = Itself<Fill<L, false, true>>;
    k.pick[1][0] = Itself<Fill<L, true, false>>;
    k.pick[1][1] = Itself<Fill<L, true, true>>;
    return k;
}

}  // namespace

const Kernels& Avx2Kernels() {
    static constexpr Kernels kKernels = RowWalkKernels<Lanes8>();
    return kKernels;
}

const Kernels& Avx2NarrowKernels() {
    static constexpr Kernels kKernels = RowWalkKernels<Lanes4>();
    return kKernels;
}

}  // namespace raster::detail
