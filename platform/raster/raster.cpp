// The fast rasterizer. See raster.h for the contract, pipeline.h for the
// arithmetic shared with the reference (reference.cpp), which this must match
// pixel for pixel.
//
// Per draw: each vertex is fetched, transformed, outcoded and (when inside
// every plane) projected once, in a rolling window, so strips and fans share
// vertices and nothing is allocated. Per triangle: outcode reject, clipping
// only when a vertex is outside, cull, set-up of exact int64 edge functions
// with the top-left rule folded in as a bias. Traversal: one span per row,
// its ends found by an exact integer walk of the edge bounding that side
// (split at the middle vertex, so one walk per side), no per-pixel coverage
// test at all; spans are filled 8 pixels at a time with SSE2, depth as an
// exact integer plane in 32-bit lanes, colour and depth written a group at a
// time (with AVX-512, chosen at run time: masked, flat spans 16 at a time).
// Clears are 16-byte stores.
#include "platform/raster/raster.h"

#if !defined(__SSE2__)
#error "platform/raster's fast path is written for SSE2 (the x86-64 baseline)"
#endif
#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "platform/raster/edge_walk.h"
#include "platform/raster/pipeline.h"

namespace raster {

std::uint16_t DepthToD16(float depth) {
    const double d = depth > 0.0f ? (depth < 1.0f ? double(depth) : 1.0) : 0.0;  // NaN -> 0
    return static_cast<std::uint16_t>(d * 65535.0 + 0.5);
}

namespace {

// Fills n 32-bit words with 16-byte stores (aligned after a scalar head).
void Fill32(std::uint32_t* p, std::size_t n, std::uint32_t value) {
#if defined(__x86_64__) && defined(__GNUC__)
    // A whole buffer: the string store writes full lines without reading
    // them first (measured: the 800 x 600 clear 5 us faster than 16-byte stores).
    if (n >= 4096) {
        asm volatile("rep stosl" : "+D"(p), "+c"(n) : "a"(value) : "memory");
        return;
    }
#endif
    while (n > 0 && (reinterpret_cast<std::uintptr_t>(p) & 15) != 0) {
        *p++ = value;
        --n;
    }
    const __m128i v = _mm_set1_epi32(static_cast<int>(value));
    for (; n >= 16; n -= 16, p += 16) {
        _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
        _mm_store_si128(reinterpret_cast<__m128i*>(p + 4), v);
        _mm_store_si128(reinterpret_cast<__m128i*>(p + 8), v);
        _mm_store_si128(reinterpret_cast<__m128i*>(p + 12), v);
    }
    for (; n >= 4; n -= 4, p += 4) _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
    while (n-- > 0) *p++ = value;
}

void Fill16(std::uint16_t* p, std::size_t n, std::uint16_t value) {
    if ((value >> 8) == (value & 0xFF)) {  // 0xFFFF, 0: the C library's memset is as wide as the machine
        std::memset(p, value & 0xFF, n * sizeof *p);
        return;
    }
    while (n > 0 && (reinterpret_cast<std::uintptr_t>(p) & 15) != 0) {
        *p++ = value;
        --n;
    }
    const __m128i v = _mm_set1_epi16(static_cast<short>(value));
    for (; n >= 32; n -= 32, p += 32) {
        _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
        _mm_store_si128(reinterpret_cast<__m128i*>(p + 8), v);
        _mm_store_si128(reinterpret_cast<__m128i*>(p + 16), v);
        _mm_store_si128(reinterpret_cast<__m128i*>(p + 24), v);
    }
    for (; n >= 8; n -= 8, p += 8) _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
    while (n-- > 0) *p++ = value;
}

}  // namespace

void ClearColor(const RenderTarget& target, std::uint32_t color) {
    if (target.color == nullptr || target.width <= 0 || target.height <= 0 || target.colorPitch < target.width) return;
    const std::uint32_t value = detail::kOpaque | color;
    if (target.colorPitch == target.width) {  // one run
        Fill32(target.color, std::size_t(target.width) * target.height, value);
        return;
    }
    for (int y = 0; y < target.height; ++y)
        Fill32(target.color + std::size_t(y) * target.colorPitch, target.width, value);
}

void ClearDepth(const RenderTarget& target, std::uint16_t depth) {
    if (target.depth == nullptr || target.width <= 0 || target.height <= 0 || target.depthPitch < target.width) return;
    if (target.depthPitch == target.width) {
        Fill16(target.depth, std::size_t(target.width) * target.height, depth);
        return;
    }
    for (int y = 0; y < target.height; ++y)
        Fill16(target.depth + std::size_t(y) * target.depthPitch, target.width, depth);
}

namespace {

using detail::ClipVertex;
using detail::EdgeWalk;
using detail::FloorDiv;
using detail::ScreenVertex;
using detail::TriangleSetup;

// ---- Spans ------------------------------------------------------------------------

#if defined(__GNUC__)
#define RASTER_INLINE inline __attribute__((always_inline))
#else
#define RASTER_INLINE inline
#endif

// Values of the triangle's planes on the current row: depth at the first
// pixel of the span (modulo 2^32), the float planes at the origin column.
struct RowPlanes {
    std::uint32_t z;
    float q, r, g, b;
};

// Per-lane multiples of the depth plane's x gradient, modulo 2^32.
struct DepthLanes {
    __m128i lo, hi;       // a·(0..3), a·(4..7)
    std::uint32_t a, a8;  // a, 8a
};

// kFirstLanes8[n] keeps uint16 lanes 0..n-1 of 8.
alignas(16) constexpr std::int16_t kFirstLanes8[9][8] = {
    {0, 0, 0, 0, 0, 0, 0, 0},       {-1, 0, 0, 0, 0, 0, 0, 0},       {-1, -1, 0, 0, 0, 0, 0, 0},
    {-1, -1, -1, 0, 0, 0, 0, 0},    {-1, -1, -1, -1, 0, 0, 0, 0},    {-1, -1, -1, -1, -1, 0, 0, 0},
    {-1, -1, -1, -1, -1, -1, 0, 0}, {-1, -1, -1, -1, -1, -1, -1, 0}, {-1, -1, -1, -1, -1, -1, -1, -1}};

RASTER_INLINE __m128 PlaneLanes(__m128 row, __m128 a, __m128 fdi) {
    return _mm_add_ps(row, _mm_mul_ps(a, fdi));
}

// detail::QuantiseDepth on 8 lanes: the arithmetic shift, then SSE2's signed
// saturating pack is the clamp to [-32768, 32767], and flipping the top bit
// adds 32768.
RASTER_INLINE __m128i QuantiseDepth8(__m128i lo, __m128i hi) {
    const __m128i packed =
        _mm_packs_epi32(_mm_srai_epi32(lo, detail::kDepthFractionBits), _mm_srai_epi32(hi, detail::kDepthFractionBits));
    return _mm_xor_si128(packed, _mm_set1_epi16(-32768));
}

// detail::QuantiseChannel on 4 lanes.
RASTER_INLINE __m128i QuantiseChannel4(__m128 num, __m128 w) {
    __m128 v = _mm_mul_ps(num, w);
    v = _mm_max_ps(v, _mm_setzero_ps());
    v = _mm_min_ps(v, _mm_set1_ps(255.0f));
    return _mm_cvttps_epi32(_mm_add_ps(v, _mm_set1_ps(0.5f)));
}

RASTER_INLINE __m128i Select(__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

template <bool kGouraud>
RASTER_INLINE __m128i Colors4(const TriangleSetup& s, const RowPlanes& row, __m128 fdi, std::uint32_t flat) {
    if constexpr (kGouraud) {
        const __m128 q = _mm_div_ps(_mm_set1_ps(1.0f), PlaneLanes(_mm_set1_ps(row.q), _mm_set1_ps(s.q.a), fdi));
        const __m128i r = QuantiseChannel4(PlaneLanes(_mm_set1_ps(row.r), _mm_set1_ps(s.r.a), fdi), q);
        const __m128i g = QuantiseChannel4(PlaneLanes(_mm_set1_ps(row.g), _mm_set1_ps(s.g.a), fdi), q);
        const __m128i b = QuantiseChannel4(PlaneLanes(_mm_set1_ps(row.b), _mm_set1_ps(s.b.a), fdi), q);
        return _mm_or_si128(_mm_or_si128(_mm_slli_epi32(r, 16), _mm_slli_epi32(g, 8)),
                            _mm_or_si128(b, _mm_set1_epi32(static_cast<int>(detail::kOpaque))));
    } else {
        (void)s, (void)row, (void)fdi;
        return _mm_set1_epi32(static_cast<int>(flat));
    }
}

// One pixel with the scalar definitions of pipeline.h (the row's last few
// pixels when a vector would reach past the end of the row).
template <bool kDepth, bool kGouraud>
RASTER_INLINE void ScalarPixel(std::uint32_t* color, std::uint16_t* depth, const TriangleSetup& s, const RowPlanes& row,
                               std::uint32_t z, int di, std::uint32_t flat) {
    if constexpr (kDepth) {
        const std::uint16_t d = detail::QuantiseDepth(z);
        if (d > *depth) return;  // less-or-equal passes
        *depth = d;
    }
    if constexpr (kGouraud) {
        const float q = detail::Reciprocal(detail::PlaneAt(row.q, s.q, di));
        const std::uint32_t r = detail::QuantiseChannel(detail::PlaneAt(row.r, s.r, di), q);
        const std::uint32_t g = detail::QuantiseChannel(detail::PlaneAt(row.g, s.g, di), q);
        const std::uint32_t b = detail::QuantiseChannel(detail::PlaneAt(row.b, s.b, di), q);
        *color = detail::kOpaque | r << 16 | g << 8 | b;
    } else {
        *color = flat;
    }
}

// Fills pixels [x0, x1] of one row, 8 at a time. `di` is x0 minus the plane
// origin. A last group shorter than 8 is masked: the pixels past x1 are read
// and written back unchanged, which needs them inside the row; where they
// are not, the scalar path finishes.
template <bool kDepth, bool kGouraud>
RASTER_INLINE void Span(std::uint32_t* color, std::uint16_t* depth, int x0, int x1, int width, int di,
                        const TriangleSetup& s, const RowPlanes& row, const DepthLanes& dl, std::uint32_t flat) {
    if constexpr (!kDepth && !kGouraud) {
        (void)width, (void)di, (void)depth, (void)s, (void)row, (void)dl;
        // A plain fill.
        const __m128i v = _mm_set1_epi32(static_cast<int>(flat));
        int i = x0;
        for (; i + 3 <= x1; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(color + i), v);
        for (; i <= x1; ++i) color[i] = flat;
    } else {
        // Float lanes hold the column offsets di..di+7 exactly (integers below 2^24).
        [[maybe_unused]] __m128 fLo = _mm_setzero_ps(), fHi = fLo;
        if constexpr (kGouraud) {
            fLo = _mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(di), _mm_setr_epi32(0, 1, 2, 3)));
            fHi = _mm_add_ps(fLo, _mm_set1_ps(4.0f));
        }
        [[maybe_unused]] std::uint32_t z = row.z;  // depth at pixel i, modulo 2^32
        // Most spans are one group: a do-while and no branch on the group's
        // length keep the branches predictable.
        int i = x0;
        do {
            const int n = x1 - i + 1;
            if (i + 8 > width) {
                for (; i <= x1; ++i, ++di) {
                    ScalarPixel<kDepth, kGouraud>(color + i, kDepth ? depth + i : nullptr, s, row, z, di, flat);
                    if constexpr (kDepth) z += dl.a;
                }
                return;
            }
            __m128i keep16 = _mm_load_si128(reinterpret_cast<const __m128i*>(kFirstLanes8[n < 8 ? n : 8]));
            bool any = true;
            if constexpr (kDepth) {
                const __m128i vz = _mm_set1_epi32(static_cast<int>(z));
                const __m128i d = QuantiseDepth8(_mm_add_epi32(vz, dl.lo), _mm_add_epi32(vz, dl.hi));
                __m128i* zp = reinterpret_cast<__m128i*>(depth + i);
                const __m128i stored = _mm_loadu_si128(zp);
                // d <= stored, unsigned: the saturating difference d - stored is zero.
                keep16 = _mm_and_si128(keep16, _mm_cmpeq_epi16(_mm_subs_epu16(d, stored), _mm_setzero_si128()));
                _mm_storeu_si128(zp, Select(keep16, d, stored));
                any = _mm_movemask_epi8(keep16) != 0;
                z += dl.a8;
            }
            if (any) {
                __m128i* cp = reinterpret_cast<__m128i*>(color + i);
                const __m128i cLo = Colors4<kGouraud>(s, row, fLo, flat);
                const __m128i cHi = Colors4<kGouraud>(s, row, fHi, flat);
                _mm_storeu_si128(cp, Select(_mm_unpacklo_epi16(keep16, keep16), cLo, _mm_loadu_si128(cp)));
                _mm_storeu_si128(cp + 1, Select(_mm_unpackhi_epi16(keep16, keep16), cHi, _mm_loadu_si128(cp + 1)));
            }
            if constexpr (kGouraud) {
                fLo = _mm_add_ps(fLo, _mm_set1_ps(8.0f));
                fHi = _mm_add_ps(fHi, _mm_set1_ps(8.0f));
            }
            i += 8;
            di += 8;
        } while (i <= x1);
    }
}

// The CPUs with AVX-512 (BW, VL) fill with masked loads and stores that
// touch the span's own pixels only: no read-modify-write of the neighbours'
// pixels, whose recent stores the wide loads kept waiting on (short spans
// of adjacent triangles share 16-byte groups), and no scalar tail at the
// row's end, since masked-off lanes cannot fault.
#define RASTER_WIDE_TARGET __attribute__((target("avx2,bmi2,avx512f,avx512bw,avx512vl")))

RASTER_WIDE_TARGET bool WideSpansSupported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("bmi2");
}
const bool kWideSpansSupported = WideSpansSupported();
// Tests turn it off to put the SSE2 spans through the same checks.
bool wideSpans = kWideSpansSupported;

template <bool kDepth, bool kGouraud>
RASTER_WIDE_TARGET RASTER_INLINE void SpanMasked(std::uint32_t* color, std::uint16_t* depth, int x0, int x1, int di,
                                                 const TriangleSetup& s, const RowPlanes& row, const DepthLanes& dl,
                                                 std::uint32_t flat) {
    if constexpr (!kGouraud) {
        // Flat: 16 pixels a group, so that nearly every span is one group and
        // the loop's exit is predictable. vpmovsdw's signed saturation is the
        // clamp of detail::QuantiseDepth, in lane order.
        (void)s, (void)row, (void)di;
        [[maybe_unused]] __m512i zLanes = _mm512_setzero_si512();
        if constexpr (kDepth) {
            zLanes = _mm512_mullo_epi32(_mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                        _mm512_set1_epi32(static_cast<int>(dl.a)));  // a·k modulo 2^32
        }
        const __m512i fill = _mm512_set1_epi32(static_cast<int>(flat));
        std::uint32_t z = row.z;
        int i = x0;
        do {
            const int n = x1 - i + 1;  // bzhi reads only the index's low byte: clamp it
            __mmask16 keep = static_cast<__mmask16>(_bzhi_u32(0xFFFFu, static_cast<unsigned>(n < 16 ? n : 16)));
            if constexpr (kDepth) {
                const __m512i zs = _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(z)), zLanes);
                const __m256i d = _mm256_xor_si256(
                    // The maskz forms, as GCC 12 warns of the plain forms' undefined source.
                    _mm512_maskz_cvtsepi32_epi16(0xFFFF,
                                                 _mm512_maskz_srai_epi32(0xFFFF, zs, detail::kDepthFractionBits)),
                    _mm256_set1_epi16(-32768));
                const __m256i stored = _mm256_maskz_loadu_epi16(keep, depth + i);
                keep = _mm256_mask_cmple_epu16_mask(keep, d, stored);  // less-or-equal passes
                _mm256_mask_storeu_epi16(depth + i, keep, d);
                z += 2 * dl.a8;
            }
            _mm512_mask_storeu_epi32(color + i, keep, fill);
            i += 16;
        } while (i <= x1);
        return;
    }
    [[maybe_unused]] __m128 fLo = _mm_setzero_ps(), fHi = fLo;
    if constexpr (kGouraud) {
        fLo = _mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(di), _mm_setr_epi32(0, 1, 2, 3)));
        fHi = _mm_add_ps(fLo, _mm_set1_ps(4.0f));
    }
    [[maybe_unused]] std::uint32_t z = row.z;
    int i = x0;
    do {
        const int n = x1 - i + 1;
        __mmask8 keep = static_cast<__mmask8>(n < 8 ? (1u << n) - 1 : 0xFFu);
        if constexpr (kDepth) {
            const __m128i vz = _mm_set1_epi32(static_cast<int>(z));
            const __m128i d = QuantiseDepth8(_mm_add_epi32(vz, dl.lo), _mm_add_epi32(vz, dl.hi));
            const __m128i stored = _mm_maskz_loadu_epi16(keep, depth + i);
            keep = _mm_mask_cmple_epu16_mask(keep, d, stored);  // less-or-equal passes
            _mm_mask_storeu_epi16(depth + i, keep, d);
            z += dl.a8;
        }
        if constexpr (kGouraud) {
            const __m256i c =
                _mm256_set_m128i(Colors4<kGouraud>(s, row, fHi, flat), Colors4<kGouraud>(s, row, fLo, flat));
            _mm256_mask_storeu_epi32(color + i, keep, c);
            fLo = _mm_add_ps(fLo, _mm_set1_ps(8.0f));
            fHi = _mm_add_ps(fHi, _mm_set1_ps(8.0f));
        } else {
            (void)s, (void)row;
            _mm256_mask_storeu_epi32(color + i, keep, _mm256_set1_epi32(static_cast<int>(flat)));
        }
        i += 8;
    } while (i <= x1);
}

// ---- Triangle traversal ---------------------------------------------------------------

struct DrawContext {
    RenderTarget t;
    double halfW, halfH;
    CullMode cull;
};

// Fills rows [ja, jb] between a left walk (i >= left.x) and a right walk
// (i <= -right.x), both positioned at row ja; leaves them at row jb + 1.
template <bool kDepth, bool kGouraud>
RASTER_INLINE void FillRows(const DrawContext& ctx, const TriangleSetup& s, int ja, int jb, int i0, int i1,
                            EdgeWalk& leftWalk, EdgeWalk& rightWalk, std::uint32_t flat) {
    EdgeWalk l = leftWalk, r = rightWalk;  // locals, so they live in registers
    // Row offsets rather than pointers: a pointer stepped past the last row
    // would point outside the buffer.
    std::size_t colorRow = std::size_t(ja) * ctx.t.colorPitch;
    [[maybe_unused]] std::size_t depthRow = std::size_t(ja) * ctx.t.depthPitch;
    RowPlanes row{};
    DepthLanes dl{};
    std::int64_t zrow = 0;  // the depth plane at (ox, j): exact integer stepping
    if constexpr (kDepth) {
        const std::uint32_t a = static_cast<std::uint32_t>(s.depth.a);
        dl.lo = _mm_setr_epi32(0, int(a), int(2 * a), int(3 * a));
        dl.hi = _mm_add_epi32(dl.lo, _mm_set1_epi32(int(4 * a)));
        dl.a = a;
        dl.a8 = 8 * a;
        zrow = s.depth.z00 + s.depth.b * (ja - s.oy);
    }
    for (int j = ja; j <= jb; ++j) {
        const std::int64_t L = std::max(l.x, std::int64_t{i0});
        const std::int64_t R = std::min(-r.x, std::int64_t{i1});
        l.Step();
        r.Step();
        if (L <= R) {
            const int di = int(L) - s.ox;
            if constexpr (kDepth) row.z = static_cast<std::uint32_t>(zrow + s.depth.a * di);
            if constexpr (kGouraud) {
                const int dj = j - s.oy;
                row.q = detail::PlaneRow(s.q, dj);
                row.r = detail::PlaneRow(s.r, dj);
                row.g = detail::PlaneRow(s.g, dj);
                row.b = detail::PlaneRow(s.b, dj);
            }
            Span<kDepth, kGouraud>(ctx.t.color + colorRow, kDepth ? ctx.t.depth + depthRow : nullptr, int(L), int(R),
                                   ctx.t.width, di, s, row, dl, flat);
        }
        colorRow += std::size_t(ctx.t.colorPitch);
        if constexpr (kDepth) {
            depthRow += std::size_t(ctx.t.depthPitch);
            zrow += s.depth.b;
        }
    }
    leftWalk = l;
    rightWalk = r;
}

// FillRows with SpanMasked, for the CPUs WideSpansSupported finds.
template <bool kDepth, bool kGouraud>
RASTER_WIDE_TARGET __attribute__((noinline)) void FillRowsMasked(const DrawContext& ctx, const TriangleSetup& s, int ja,
                                                                 int jb, int i0, int i1, EdgeWalk& leftWalk,
                                                                 EdgeWalk& rightWalk, std::uint32_t flat) {
    EdgeWalk l = leftWalk, r = rightWalk;  // locals, so they live in registers
    // Row offsets rather than pointers: a pointer stepped past the last row
    // would point outside the buffer.
    std::size_t colorRow = std::size_t(ja) * ctx.t.colorPitch;
    [[maybe_unused]] std::size_t depthRow = std::size_t(ja) * ctx.t.depthPitch;
    RowPlanes row{};
    DepthLanes dl{};
    std::int64_t zrow = 0;  // the depth plane at (ox, j): exact integer stepping
    if constexpr (kDepth) {
        const std::uint32_t a = static_cast<std::uint32_t>(s.depth.a);
        dl.lo = _mm_setr_epi32(0, int(a), int(2 * a), int(3 * a));
        dl.hi = _mm_add_epi32(dl.lo, _mm_set1_epi32(int(4 * a)));
        dl.a = a;
        dl.a8 = 8 * a;
        zrow = s.depth.z00 + s.depth.b * (ja - s.oy);
    }
    for (int j = ja; j <= jb; ++j) {
        const std::int64_t L = std::max(l.x, std::int64_t{i0});
        const std::int64_t R = std::min(-r.x, std::int64_t{i1});
        l.Step();
        r.Step();
        if (L <= R) {
            const int di = int(L) - s.ox;
            if constexpr (kDepth) row.z = static_cast<std::uint32_t>(zrow + s.depth.a * di);
            if constexpr (kGouraud) {
                const int dj = j - s.oy;
                row.q = detail::PlaneRow(s.q, dj);
                row.r = detail::PlaneRow(s.r, dj);
                row.g = detail::PlaneRow(s.g, dj);
                row.b = detail::PlaneRow(s.b, dj);
            }
            SpanMasked<kDepth, kGouraud>(ctx.t.color + colorRow, kDepth ? ctx.t.depth + depthRow : nullptr, int(L),
                                         int(R), di, s, row, dl, flat);
        }
        colorRow += std::size_t(ctx.t.colorPitch);
        if constexpr (kDepth) {
            depthRow += std::size_t(ctx.t.depthPitch);
            zrow += s.depth.b;
        }
    }
    leftWalk = l;
    rightWalk = r;
}

// Fills one triangle with area2 = DoubleArea(v0, v1, v2) != 0.
template <bool kDepth, bool kGouraud>
void FillTriangle(const DrawContext& ctx, const ScreenVertex& v0, const ScreenVertex& v1, const ScreenVertex& v2,
                  std::int64_t area2, std::uint32_t flat) {
    const int W = ctx.t.width, H = ctx.t.height;
    constexpr int kBits = detail::kSubPixelBits;
    constexpr std::int64_t kOne = detail::kSubPixelScale;
    // Bounding box in pixels (samples at integer multiples of kOne), clipped to the target.
    const std::int32_t minX = std::min({v0.X, v1.X, v2.X}), maxX = std::max({v0.X, v1.X, v2.X});
    const std::int32_t minY = std::min({v0.Y, v1.Y, v2.Y}), maxY = std::max({v0.Y, v1.Y, v2.Y});
    const int i0 = std::max((minX + int(kOne) - 1) >> kBits, 0), i1 = std::min(maxX >> kBits, W - 1);
    int j0 = std::max((minY + int(kOne) - 1) >> kBits, 0), j1 = std::min(maxY >> kBits, H - 1);
    if (i0 > i1 || j0 > j1) return;

    // Edge k runs p[k] -> p[k+1] of the clockwise triangle; its function
    // E(i, j) = a·i + b·j + c at pixel (i, j) is positive inside. Top-left
    // rule as a bias: an edge that is neither top nor left loses its ties
    // (E = 0) by subtracting 1, so coverage is E >= 0 on every edge.
    // On screen (y down) a clockwise triangle's left edges run upwards
    // (dy < 0, a > 0), its right edges downwards (a < 0).
    const ScreenVertex* p[3] = {&v0, area2 > 0 ? &v1 : &v2, area2 > 0 ? &v2 : &v1};
    std::int64_t ea[3], eb[3], ec[3];
    int lefts = 0, rights = 0, someLeft = 0, someRight = 0;
    for (int k = 0; k < 3; ++k) {
        const ScreenVertex& P = *p[k];
        const ScreenVertex& Q = *p[k == 2 ? 0 : k + 1];
        const std::int64_t dx = Q.X - P.X, dy = Q.Y - P.Y;
        const bool topLeft = dy < 0 || (dy == 0 && dx > 0);
        ea[k] = -kOne * dy;
        eb[k] = kOne * dx;
        ec[k] = dy * P.X - dx * P.Y - (topLeft ? 0 : 1);
        if (dy < 0)
            ++lefts, someLeft = k;
        else if (dy > 0)
            ++rights, someRight = k;
        else if (eb[k] > 0)
            j0 = int(std::max<std::int64_t>(j0, -FloorDiv(ec[k], eb[k])));  // b·j + c >= 0
        else
            j1 = int(std::min<std::int64_t>(j1, FloorDiv(ec[k], -eb[k])));
    }
    if (j0 > j1) return;

    // Walk k from row j: i·a >= V(j) = -(b·j + c), so i >= ceil(V / a) for a
    // left edge and i <= -ceil(V / -a) for a right edge.
    auto start = [&](EdgeWalk& w, int k, int j) { w.Start(-(eb[k] * j + ec[k]), -eb[k], ea[k] > 0 ? ea[k] : -ea[k]); };
    const TriangleSetup s = detail::SetupTriangle(v0, v1, v2, area2, W, H, kDepth, kGouraud);
    EdgeWalk l, r;
    auto fillRows = [&](int ja, int jb) {
        if (wideSpans)
            FillRowsMasked<kDepth, kGouraud>(ctx, s, ja, jb, i0, i1, l, r, flat);
        else
            FillRows<kDepth, kGouraud>(ctx, s, ja, jb, i0, i1, l, r, flat);
    };
    if (lefts == 1 && rights == 1) {  // the third edge is horizontal
        start(l, someLeft, j0);
        start(r, someRight, j0);
        fillRows(j0, j1);
        return;
    }
    // Two edges on one side meet at the middle vertex M. Rows whose samples
    // lie at or above M (256·j <= M.Y) are bounded by the upper of the two,
    // rows below by the lower: by convexity the other one's line lies
    // strictly outside there (and both pass through M on its own row).
    const bool twoLeft = lefts == 2;
    const int single = twoLeft ? someRight : someLeft;  // the long edge, T -> B or B -> T
    const int next = single == 2 ? 0 : single + 1;      // from the long edge's end to M
    const int last = next == 2 ? 0 : next + 1;          // from M back to the long edge's start
    // Going clockwise, a left long edge runs B -> T, so `next` is T -> M, the
    // upper edge; a right long edge runs T -> B, so `next` is B -> M, the lower.
    const int upperEdge = twoLeft ? last : next, lowerEdge = twoLeft ? next : last;
    const int jm = p[last]->Y >> kBits;  // the last row at or above M
    const int topEnd = std::min(jm, j1), bottomStart = std::max(jm + 1, j0);
    EdgeWalk& two = twoLeft ? l : r;
    EdgeWalk& one = twoLeft ? r : l;
    start(one, single, j0);
    if (j0 <= topEnd) {
        start(two, upperEdge, j0);
        fillRows(j0, topEnd);  // leaves `one` at bottomStart
    }
    if (bottomStart <= j1) {
        start(two, lowerEdge, bottomStart);
        fillRows(bottomStart, j1);
    }
}

// ---- Vertices and triangles --------------------------------------------------------------

struct CachedVertex {
    ClipVertex clip;
    ScreenVertex screen;  // valid when outcode == 0
    std::uint32_t color;  // after lighting
    std::uint8_t outcode;
    bool finite;
};

// Fetch, transform, outcode and, when inside every plane, project.
template <bool kGouraud>
RASTER_INLINE void ProcessVertex(CachedVertex& v, const DrawContext& ctx, const detail::DoubleMatrix& m,
                                 const VertexStream& stream, std::size_t index, bool lighting) {
    float pos[3];
    std::uint32_t color;
    detail::FetchVertex(stream, index, pos, color);
    detail::TransformPosition(m, pos, v.clip);
    v.color = detail::ShadedColor(color, lighting);
    if constexpr (kGouraud) {
        detail::SetColor(v.clip, v.color);
    } else {
        v.clip.r = v.clip.g = v.clip.b = 0;  // flat shading reads the colour word only
    }
    v.finite = detail::IsFinite(v.clip);
    if (!v.finite) return;
    // Outcodes: bit k set when outside plane k of detail::PlaneDistance.
    const double gw = detail::kGuardBand * v.clip.w;
    const unsigned oc = unsigned(v.clip.z < 0) | unsigned(v.clip.w - v.clip.z < 0) << 1 |
                        unsigned(v.clip.w - detail::kMinW < 0) << 2 | unsigned(gw - v.clip.x < 0) << 3 |
                        unsigned(gw + v.clip.x < 0) << 4 | unsigned(gw - v.clip.y < 0) << 5 |
                        unsigned(gw + v.clip.y < 0) << 6;
    v.outcode = static_cast<std::uint8_t>(oc);
    if (oc == 0) v.screen = detail::Project(v.clip, ctx.halfW, ctx.halfH);
}

inline bool Culled(CullMode cull, bool clockwise) {
    return (cull == CullMode::Clockwise && clockwise) || (cull == CullMode::CounterClockwise && !clockwise);
}

// A triangle with a vertex outside some plane: clip (only against the planes
// that some vertex of the polygon is outside), project, cull, fan out.
template <bool kDepth, bool kGouraud>
void ClipAndFill(const DrawContext& ctx, const CachedVertex& a, const CachedVertex& b, const CachedVertex& c,
                 bool reversed, std::uint32_t flat) {
    ClipVertex bufA[detail::kMaxClipVertices], bufB[detail::kMaxClipVertices];
    ClipVertex* poly = bufA;
    ClipVertex* out = bufB;
    poly[0] = a.clip;
    poly[1] = b.clip;
    poly[2] = c.clip;
    int n = 3;
    for (int plane = 0; plane < detail::kPlaneCount; ++plane) {
        double d[detail::kMaxClipVertices];
        bool anyOutside = false;
        for (int k = 0; k < n; ++k) {
            d[k] = detail::PlaneDistance(poly[k], plane);
            anyOutside |= d[k] < 0;
        }
        if (!anyOutside) continue;
        int m = 0;
        for (int k = 0; k < n; ++k) {
            const int k1 = k + 1 == n ? 0 : k + 1;
            const bool in0 = d[k] >= 0, in1 = d[k1] >= 0;
            if (in0) out[m++] = poly[k];
            if (in0 != in1) {
                out[m++] = in0 ? detail::Intersect(poly[k], poly[k1], d[k], d[k1], plane)
                               : detail::Intersect(poly[k1], poly[k], d[k1], d[k], plane);
            }
        }
        std::swap(poly, out);
        n = m;
        if (n < 3) return;
    }
    ScreenVertex sv[detail::kMaxClipVertices];
    for (int k = 0; k < n; ++k) sv[k] = detail::Project(poly[k], ctx.halfW, ctx.halfH);
    std::int64_t area = 0;
    for (int k = 1; k + 1 < n; ++k) area += detail::DoubleArea(sv[0], sv[k], sv[k + 1]);
    if (area == 0 || Culled(ctx.cull, (area > 0) != reversed)) return;
    for (int k = 1; k + 1 < n; ++k) {
        const std::int64_t a2 = detail::DoubleArea(sv[0], sv[k], sv[k + 1]);
        if (a2 == 0 || (a2 > 0) != (area > 0)) continue;  // turned over by snapping
        FillTriangle<kDepth, kGouraud>(ctx, sv[0], sv[k], sv[k + 1], a2, flat);
    }
}

// `flat` is the vertex flat shading takes its colour from.
template <bool kDepth, bool kGouraud>
inline void DrawTriangle(const DrawContext& ctx, const CachedVertex& a, const CachedVertex& b, const CachedVertex& c,
                         const CachedVertex& provoking, bool reversed) {
    if (!(a.finite && b.finite && c.finite)) return;
    if (a.outcode & b.outcode & c.outcode) return;  // all outside one plane
    const std::uint32_t flat = detail::kOpaque | (provoking.color & 0xFFFFFFu);
    if ((a.outcode | b.outcode | c.outcode) != 0) {
        ClipAndFill<kDepth, kGouraud>(ctx, a, b, c, reversed, flat);
        return;
    }
    const std::int64_t area = detail::DoubleArea(a.screen, b.screen, c.screen);
    if (area == 0 || Culled(ctx.cull, (area > 0) != reversed)) return;
    FillTriangle<kDepth, kGouraud>(ctx, a.screen, b.screen, c.screen, area, flat);
}

template <bool kDepth, bool kGouraud>
void DrawPrimitives(const DrawContext& ctx, const Matrix& transform, Topology topology, const VertexStream& stream,
                    std::size_t first, std::size_t count, bool lighting) {
    const detail::DoubleMatrix m(transform);
    CachedVertex ring[3];
    switch (topology) {
        case Topology::TriangleList:
            for (std::size_t p = 0; p < count; ++p) {
                for (int k = 0; k < 3; ++k)
                    ProcessVertex<kGouraud>(ring[k], ctx, m, stream, first + 3 * p + k, lighting);
                DrawTriangle<kDepth, kGouraud>(ctx, ring[0], ring[1], ring[2], ring[0], false);
            }
            break;
        case Topology::TriangleStrip: {
            // Triangle p = (v[p], v[p+1], v[p+2]); odd ones judged reversed.
            ProcessVertex<kGouraud>(ring[0], ctx, m, stream, first, lighting);
            ProcessVertex<kGouraud>(ring[1], ctx, m, stream, first + 1, lighting);
            for (std::size_t p = 0; p < count; ++p) {
                CachedVertex& v2 = ring[(p + 2) % 3];
                ProcessVertex<kGouraud>(v2, ctx, m, stream, first + p + 2, lighting);
                DrawTriangle<kDepth, kGouraud>(ctx, ring[p % 3], ring[(p + 1) % 3], v2, ring[p % 3], p % 2 == 1);
            }
            break;
        }
        case Topology::TriangleFan: {
            // Triangle p = (v[0], v[p+1], v[p+2]); flat shading takes v[p+1].
            ProcessVertex<kGouraud>(ring[0], ctx, m, stream, first, lighting);
            ProcessVertex<kGouraud>(ring[1], ctx, m, stream, first + 1, lighting);
            for (std::size_t p = 0; p < count; ++p) {
                CachedVertex& prev = ring[1 + p % 2];
                CachedVertex& next = ring[1 + (p + 1) % 2];
                ProcessVertex<kGouraud>(next, ctx, m, stream, first + p + 2, lighting);
                DrawTriangle<kDepth, kGouraud>(ctx, ring[0], prev, next, prev, false);
            }
            break;
        }
    }
}

}  // namespace

// Nothing to keep: the vertex window, the clipper's polygons and the span
// state are fixed-size locals, so no draw ever allocates. The slot stays for
// per-device state a later path may need (binning, say).
struct Renderer::Scratch {};

Renderer::Renderer() : scratch_(std::make_unique<Scratch>()) {}
Renderer::~Renderer() = default;

void Renderer::Draw(const RenderTarget& target, const DrawState& state, const Matrix& transform, Topology topology,
                    const VertexStream& stream, std::size_t firstVertex, std::size_t primitiveCount) {
    if (!detail::TargetIsDrawable(target)) return;
    const std::size_t count = detail::DrawablePrimitives(topology, stream, firstVertex, primitiveCount);
    if (count == 0) return;
    const DrawContext ctx{target, target.width * 0.5, target.height * 0.5, state.cull};
    const bool depth = state.depthTest && target.depth != nullptr;
    // Lit vertices are all black: Gouraud over black is a flat black fill.
    const bool gouraud = state.shade == ShadeMode::Gouraud && !state.lighting;
    if (depth) {
        if (gouraud)
            DrawPrimitives<true, true>(ctx, transform, topology, stream, firstVertex, count, state.lighting);
        else
            DrawPrimitives<true, false>(ctx, transform, topology, stream, firstVertex, count, state.lighting);
    } else {
        if (gouraud)
            DrawPrimitives<false, true>(ctx, transform, topology, stream, firstVertex, count, state.lighting);
        else
            DrawPrimitives<false, false>(ctx, transform, topology, stream, firstVertex, count, state.lighting);
    }
}

namespace detail {

bool UseWideSpans(bool on) {
    wideSpans = on && kWideSpansSupported;
    return wideSpans;
}

}  // namespace detail

}  // namespace raster
