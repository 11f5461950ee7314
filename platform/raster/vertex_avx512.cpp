// The vertex, triangle and set-up kernels for CPUs with AVX-512 (F, BW, VL,
// DQ), built with those flags: 8 vertices a step in one register of doubles,
// 8 triangles a step with their doubled areas, edges and planes in 64-bit
// lanes. Each lane does the IEEE operations of pipeline.h in the same order
// (no contraction into fused multiply-add: the library builds with
// -ffp-contract=off), so the results are those of the scalar code to the
// bit. Loads and stores past a batch's last vertex or triangle are masked
// off, and masked-off lanes cannot fault.
#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "platform/raster/vertex.h"

#if !defined(__AVX512F__) || !defined(__AVX512BW__) || !defined(__AVX512VL__) || !defined(__AVX512DQ__)
#error "vertex_avx512.cpp is built with -mavx512f -mavx512bw -mavx512vl -mavx512dq"
#endif

namespace raster::detail {
namespace {

// GCC 12 warns that the plain forms of some intrinsics read an undefined
// source; their all-lanes maskz forms are the same instructions.
constexpr __mmask8 kAll = 0xFF;

// Constants as plain data: nothing in this file may run before the CPU check.
// Where x, y, z and the colour of 8 packed 16-byte vertices lie among 32 floats.
alignas(64) constexpr std::int32_t kXyLanes[16] = {0, 4, 8, 12, 16, 20, 24, 28, 1, 5, 9, 13, 17, 21, 25, 29};
alignas(64) constexpr std::int32_t kZcLanes[16] = {2, 6, 10, 14, 18, 22, 26, 30, 3, 7, 11, 15, 19, 23, 27, 31};
alignas(32) constexpr std::int32_t kThrees[8] = {0, 3, 6, 9, 12, 15, 18, 21};

inline __mmask8 LaneMask(int lanes) {
    return static_cast<__mmask8>((1u << lanes) - 1u);
}

// The low (0) or high (1) 8 floats of a register.
template <int kHalf>
inline __m256 Half(__m512 v) {
    return _mm256_castpd_ps(_mm512_maskz_extractf64x4_pd(kAll, _mm512_castps_pd(v), kHalf));
}

// ((x·m0c + y·m1c) + z·m2c) + m3c, as TransformPosition.
inline __m512d Column(const DoubleMatrix& d, int c, __m512d x, __m512d y, __m512d z) {
    __m512d s = _mm512_mul_pd(x, _mm512_set1_pd(d.m[0][c]));
    s = _mm512_add_pd(s, _mm512_mul_pd(y, _mm512_set1_pd(d.m[1][c])));
    s = _mm512_add_pd(s, _mm512_mul_pd(z, _mm512_set1_pd(d.m[2][c])));
    return _mm512_add_pd(s, _mm512_set1_pd(d.m[3][c]));
}

// Without optimisation GCC expands the intrinsics that take an immediate as
// macros, which hand their mask to builtins declared with a plain char: a
// sign-conversion warning on every mask given to Snap's rounding and to the
// gathers below, though the lanes are the same.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-conversion"

// Snap: floor(ClampFinite(v·256, kMaxFixed) + 0.5). The blends are the two
// compares of ClampFinite (NaN fails the first, becoming -limit); the
// rounding to -infinity is RoundHalfUp's floor, exact far beyond the clamp.
inline __m256i Snap(__m512d screen) {
    const __m512d limit = _mm512_set1_pd(kMaxFixed), low = _mm512_set1_pd(-kMaxFixed);
    __m512d v = _mm512_mul_pd(screen, _mm512_set1_pd(double(kSubPixelScale)));
    v = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(v, low, _CMP_GT_OQ), low, v);
    v = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(v, limit, _CMP_LT_OQ), limit, v);
    const __m512d h = _mm512_add_pd(v, _mm512_set1_pd(0.5));
    return _mm512_maskz_cvttpd_epi32(kAll,
                                     _mm512_maskz_roundscale_pd(kAll, h, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
}
#pragma GCC diagnostic pop

// Vertices `lanes` (<= 8) from slot `slot` on, positions already fetched.
void Finish(const VertexJob& job, __m512d px, __m512d py, __m512d pz, __m256i color, int lanes, VertexBatch& b,
            std::size_t slot) {
    const __m512d x = Column(job.m, 0, px, py, pz), y = Column(job.m, 1, px, py, pz);
    const __m512d z = Column(job.m, 2, px, py, pz), w = Column(job.m, 3, px, py, pz);
    const __mmask8 store = LaneMask(lanes);
    _mm512_mask_storeu_pd(b.x + slot, store, x);
    _mm512_mask_storeu_pd(b.y + slot, store, y);
    _mm512_mask_storeu_pd(b.z + slot, store, z);
    _mm512_mask_storeu_pd(b.w + slot, store, w);
    if (job.lighting) color = _mm256_setzero_si256();
    _mm256_mask_storeu_epi32(b.color + slot, store, color);

    // IsFinite: ((x - x) + (y - y)) + ((z - z) + (w - w)) == 0.
    const __m512d fx = _mm512_add_pd(_mm512_sub_pd(x, x), _mm512_sub_pd(y, y));
    const __m512d fz = _mm512_add_pd(_mm512_sub_pd(z, z), _mm512_sub_pd(w, w));
    const __mmask8 finite = _mm512_cmp_pd_mask(_mm512_add_pd(fx, fz), _mm512_setzero_pd(), _CMP_EQ_OQ);

    // Outcodes: bit k when PlaneDistance k < 0, each distance formed as there.
    const __m512d zero = _mm512_setzero_pd();
    const __m512d gw = _mm512_mul_pd(_mm512_set1_pd(kGuardBand), w);
    const auto bit = [zero](__m256i code, __m512d distance, int k) {
        return _mm256_mask_or_epi32(code, _mm512_cmp_pd_mask(distance, zero, _CMP_LT_OQ), code,
                                    _mm256_set1_epi32(1 << k));
    };
    __m256i code = bit(_mm256_setzero_si256(), z, 0);
    code = bit(code, _mm512_sub_pd(w, z), 1);
    code = bit(code, _mm512_sub_pd(w, _mm512_set1_pd(kMinW)), 2);
    code = bit(code, _mm512_sub_pd(gw, x), 3);
    code = bit(code, _mm512_add_pd(gw, x), 4);
    code = bit(code, _mm512_sub_pd(gw, y), 5);
    code = bit(code, _mm512_add_pd(gw, y), 6);
    code = _mm256_mask_mov_epi32(_mm256_set1_epi32(static_cast<int>(kNonFinite)), finite, code);
    _mm256_mask_storeu_epi32(b.code + slot, store, code);

    // Project: 1.0 / w, then sx = (1 + x·iw)·W/2 - centre, sy = (1 - y·iw)·H/2 - centre.
    // Lanes outside some plane project to values nothing reads.
    const __m512d one = _mm512_set1_pd(1.0), centre = _mm512_set1_pd(kPixelCentre);
    const __m512d iw = _mm512_div_pd(one, w);
    const __m512d sx =
        _mm512_sub_pd(_mm512_mul_pd(_mm512_add_pd(one, _mm512_mul_pd(x, iw)), _mm512_set1_pd(job.halfWidth)), centre);
    const __m512d sy =
        _mm512_sub_pd(_mm512_mul_pd(_mm512_sub_pd(one, _mm512_mul_pd(y, iw)), _mm512_set1_pd(job.halfHeight)), centre);
    _mm256_mask_storeu_epi32(b.X + slot, store, Snap(sx));
    _mm256_mask_storeu_epi32(b.Y + slot, store, Snap(sy));
    _mm512_mask_storeu_pd(b.depth + slot, store, _mm512_mul_pd(z, iw));
    _mm512_mask_storeu_pd(b.q + slot, store, iw);
}

void Vertices(const VertexJob& job, std::size_t first, int n, VertexBatch& b, int slot) {
    const VertexStream& s = job.stream;
    for (int k = 0; k < n; k += 8) {
        const int lanes = std::min(8, n - k);
        const std::size_t at = static_cast<std::size_t>(slot + k);
        const std::size_t index = first + static_cast<std::size_t>(k);
        if (s.stride == 4 * sizeof(float)) {
            // Packed vertices: two loads of 16 floats, then x|y and z|colour
            // gathered into halves by one permute each.
            const std::byte* p = s.data + index * s.stride;  // no alignment assumed
            const int floats = 4 * lanes;
            const __m512 lo = _mm512_maskz_loadu_ps(static_cast<__mmask16>((1u << std::min(floats, 16)) - 1u), p);
            const __m512 hi =
                _mm512_maskz_loadu_ps(static_cast<__mmask16>((1u << std::max(floats - 16, 0)) - 1u), p + 64);
            const __m512 xy = _mm512_permutex2var_ps(lo, _mm512_load_si512(kXyLanes), hi);
            const __m512 zc = _mm512_permutex2var_ps(lo, _mm512_load_si512(kZcLanes), hi);
            const __m512d px = _mm512_maskz_cvtps_pd(kAll, Half<0>(xy));
            const __m512d py = _mm512_maskz_cvtps_pd(kAll, Half<1>(xy));
            const __m512d pz = _mm512_maskz_cvtps_pd(kAll, Half<0>(zc));
            const __m256i color = _mm512_maskz_extracti64x4_epi64(kAll, _mm512_castps_si512(zc), 1);
            Finish(job, px, py, pz, color, lanes, b, at);
            continue;
        }
        alignas(32) float x[8] = {}, y[8] = {}, z[8] = {};
        alignas(32) std::uint32_t color[8] = {};
        for (int i = 0; i < lanes; ++i) {
            float pos[3];
            FetchVertex(s, index + static_cast<std::size_t>(i), pos, color[i]);
            x[i] = pos[0];
            y[i] = pos[1];
            z[i] = pos[2];
        }
        Finish(job, _mm512_maskz_cvtps_pd(kAll, _mm256_load_ps(x)), _mm512_maskz_cvtps_pd(kAll, _mm256_load_ps(y)),
               _mm512_maskz_cvtps_pd(kAll, _mm256_load_ps(z)),
               _mm256_load_si256(reinterpret_cast<const __m256i*>(color)), lanes, b, at);
    }
}

// Corner k (0, 1, 2) of triangles t .. t + 7 of the batch: one field, of
// 32-bit integers (8 lanes of 32 bits) or of doubles (8 lanes of 64).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-conversion"  // the gathers' masks, as at Snap
template <Topology kTopology, class T>
inline auto Corner(const T* field, int t, int k, __mmask8 live) {
    constexpr bool kDouble = std::is_same_v<T, double>;
    if constexpr (kTopology == Topology::TriangleList) {
        const __m256i slots = _mm256_add_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(kThrees)),
                                               _mm256_set1_epi32(3 * t + k));
        if constexpr (kDouble)
            return _mm512_mask_i32gather_pd(_mm512_setzero_pd(), live, slots, field, 8);
        else
            return _mm256_mmask_i32gather_epi32(_mm256_setzero_si256(), live, slots, field, 4);
    } else {
        // A fan's corner 0 is its hub, slot 0, in every triangle.
        const bool hub = kTopology == Topology::TriangleFan && k == 0;
        if constexpr (kDouble)
            return hub ? _mm512_set1_pd(field[0]) : _mm512_maskz_loadu_pd(live, field + t + k);
        else
            return hub ? _mm256_set1_epi32(field[0]) : _mm256_maskz_loadu_epi32(live, field + t + k);
    }
}
#pragma GCC diagnostic pop

// BoxOf for 8 triangles: their bounding boxes in pixels, clipped to the target.
struct Boxes {
    __m256i i0, i1, j0, j1;
};
inline Boxes BoxesOf(__m256i xa, __m256i ya, __m256i xb, __m256i yb, __m256i xc, __m256i yc, const TriangleJob& job) {
    const __m256i zero = _mm256_setzero_si256(), round = _mm256_set1_epi32(int(kSubPixelScale) - 1);
    const __m256i minX = _mm256_min_epi32(_mm256_min_epi32(xa, xb), xc);
    const __m256i maxX = _mm256_max_epi32(_mm256_max_epi32(xa, xb), xc);
    const __m256i minY = _mm256_min_epi32(_mm256_min_epi32(ya, yb), yc);
    const __m256i maxY = _mm256_max_epi32(_mm256_max_epi32(ya, yb), yc);
    return Boxes{_mm256_max_epi32(_mm256_srai_epi32(_mm256_add_epi32(minX, round), kSubPixelBits), zero),
                 _mm256_min_epi32(_mm256_srai_epi32(maxX, kSubPixelBits), _mm256_set1_epi32(job.width - 1)),
                 _mm256_max_epi32(_mm256_srai_epi32(_mm256_add_epi32(minY, round), kSubPixelBits), zero),
                 _mm256_min_epi32(_mm256_srai_epi32(maxY, kSubPixelBits), _mm256_set1_epi32(job.height - 1))};
}

template <Topology kTopology>
void TrianglesOf(const VertexBatch& b, int count, bool oddFirst, const TriangleJob& job, TriangleBatch& out) {
    const auto* code = reinterpret_cast<const std::int32_t*>(b.code);
    const std::int32_t* X = b.X;
    const std::int32_t* Y = b.Y;
    // Reversed strip triangles: odd ones of the draw. t steps by 8, so the
    // lanes' parity is fixed by that of the batch's first triangle.
    const __mmask8 reversed = kTopology != Topology::TriangleStrip ? 0 : oddFirst ? 0x55 : 0xAA;
    std::uint64_t fill = 0, clip = 0;
    for (int t = 0; t < count; t += 8) {
        const __mmask8 live = LaneMask(std::min(8, count - t));
        const __m256i ca = Corner<kTopology>(code, t, 0, live), cb = Corner<kTopology>(code, t, 1, live);
        const __m256i cc = Corner<kTopology>(code, t, 2, live);
        const __m256i any = _mm256_ternarylogic_epi32(ca, cb, cc, 0xFE);    // a | b | c
        const __m256i every = _mm256_ternarylogic_epi32(ca, cb, cc, 0x80);  // a & b & c
        const __mmask8 drop =
            static_cast<__mmask8>(_mm256_test_epi32_mask(any, _mm256_set1_epi32(static_cast<int>(kNonFinite))) |
                                  _mm256_test_epi32_mask(every, every));
        const __mmask8 outside = _mm256_test_epi32_mask(any, any);
        const __mmask8 kept = static_cast<__mmask8>(live & ~drop);
        clip |= std::uint64_t{static_cast<std::uint8_t>(kept & outside)} << t;
        const __mmask8 inside = static_cast<__mmask8>(kept & ~outside);
        if (inside == 0) continue;

        // DoubleArea: int32 differences, int64 products.
        const __m256i xa = Corner<kTopology>(X, t, 0, inside), ya = Corner<kTopology>(Y, t, 0, inside);
        const __m256i xb = Corner<kTopology>(X, t, 1, inside), yb = Corner<kTopology>(Y, t, 1, inside);
        const __m256i xc = Corner<kTopology>(X, t, 2, inside), yc = Corner<kTopology>(Y, t, 2, inside);
        const __m512i dx1 = _mm512_maskz_cvtepi32_epi64(kAll, _mm256_sub_epi32(xb, xa));
        const __m512i dy1 = _mm512_maskz_cvtepi32_epi64(kAll, _mm256_sub_epi32(yb, ya));
        const __m512i dx2 = _mm512_maskz_cvtepi32_epi64(kAll, _mm256_sub_epi32(xc, xa));
        const __m512i dy2 = _mm512_maskz_cvtepi32_epi64(kAll, _mm256_sub_epi32(yc, ya));
        const __m512i area =
            _mm512_sub_epi64(_mm512_maskz_mul_epi32(kAll, dx1, dy2), _mm512_maskz_mul_epi32(kAll, dx2, dy1));
        _mm512_storeu_si512(out.area + t, area);
        const __mmask8 nonzero = _mm512_test_epi64_mask(area, area);
        const __mmask8 clockwise =
            static_cast<__mmask8>(_mm512_cmpgt_epi64_mask(area, _mm512_setzero_si512()) ^ reversed);
        const __mmask8 culled = job.cull == CullMode::Clockwise          ? clockwise
                                : job.cull == CullMode::CounterClockwise ? static_cast<__mmask8>(~clockwise)
                                                                         : __mmask8{0};
        // BoxOf(...).empty(), in lanes.
        const Boxes box = BoxesOf(xa, ya, xb, yb, xc, yc, job);
        const __mmask8 empty =
            static_cast<__mmask8>(_mm256_cmpgt_epi32_mask(box.i0, box.i1) | _mm256_cmpgt_epi32_mask(box.j0, box.j1));
        fill |= std::uint64_t{static_cast<std::uint8_t>(inside & nonzero & ~culled & ~empty)} << t;
    }
    out.fill = fill;
    out.clip = clip;
}

void Triangles(const VertexBatch& b, Topology topology, int count, bool oddFirst, const TriangleJob& job,
               TriangleBatch& out) {
    switch (topology) {
        case Topology::TriangleList: TrianglesOf<Topology::TriangleList>(b, count, oddFirst, job, out); break;
        case Topology::TriangleStrip: TrianglesOf<Topology::TriangleStrip>(b, count, oddFirst, job, out); break;
        case Topology::TriangleFan: TrianglesOf<Topology::TriangleFan>(b, count, oddFirst, job, out); break;
    }
}

inline __m512i Widen(__m256i v) {
    return _mm512_maskz_cvtepi32_epi64(kAll, v);
}

// RoundHalfUp(ClampFinite(v, limit)): max keeps its second operand for NaN,
// which is ClampFinite's -limit; the truncation is stepped down where it
// lies above v + 0.5.
inline __m512i RoundClamped(__m512d v, double limit) {
    v = _mm512_maskz_min_pd(kAll, _mm512_maskz_max_pd(kAll, v, _mm512_set1_pd(-limit)), _mm512_set1_pd(limit));
    const __m512d h = _mm512_add_pd(v, _mm512_set1_pd(0.5));
    const __m512i t = _mm512_maskz_cvttpd_epi64(kAll, h);
    const __mmask8 above = _mm512_cmp_pd_mask(_mm512_maskz_cvtepi64_pd(kAll, t), h, _CMP_GT_OQ);
    return _mm512_mask_sub_epi64(t, above, t, _mm512_set1_epi64(1));
}

// PlaneThrough for 8 triangles: the corners' offsets and the area's share
// per pixel are the same for every plane of a triangle.
struct Terms {
    __m512d a, b, c;
};
class Through {
public:
    Through(__m256i xa, __m256i ya, __m256i xb, __m256i yb, __m256i xc, __m256i yc, __m256i i0, __m256i j0,
            __m512i area)
        : perPixel_(_mm512_div_pd(_mm512_set1_pd(double(kSubPixelScale)), _mm512_maskz_cvtepi64_pd(kAll, area))),
          dx1_(_mm512_maskz_cvtepi32_pd(kAll, _mm256_sub_epi32(xb, xa))),
          dy1_(_mm512_maskz_cvtepi32_pd(kAll, _mm256_sub_epi32(yb, ya))),
          dx2_(_mm512_maskz_cvtepi32_pd(kAll, _mm256_sub_epi32(xc, xa))),
          dy2_(_mm512_maskz_cvtepi32_pd(kAll, _mm256_sub_epi32(yc, ya))) {
        const __m512d unit = _mm512_set1_pd(1.0 / double(kSubPixelScale));
        ox_ =
            _mm512_sub_pd(_mm512_maskz_cvtepi32_pd(kAll, i0), _mm512_mul_pd(_mm512_maskz_cvtepi32_pd(kAll, xa), unit));
        oy_ =
            _mm512_sub_pd(_mm512_maskz_cvtepi32_pd(kAll, j0), _mm512_mul_pd(_mm512_maskz_cvtepi32_pd(kAll, ya), unit));
    }

    Terms Plane(__m512d f0, __m512d f1, __m512d f2) const {
        const __m512d df1 = _mm512_sub_pd(f1, f0), df2 = _mm512_sub_pd(f2, f0);
        const __m512d a = _mm512_mul_pd(_mm512_sub_pd(_mm512_mul_pd(df1, dy2_), _mm512_mul_pd(df2, dy1_)), perPixel_);
        const __m512d b = _mm512_mul_pd(_mm512_sub_pd(_mm512_mul_pd(df2, dx1_), _mm512_mul_pd(df1, dx2_)), perPixel_);
        const __m512d c = _mm512_add_pd(_mm512_add_pd(f0, _mm512_mul_pd(a, ox_)), _mm512_mul_pd(b, oy_));
        return Terms{a, b, c};
    }

private:
    __m512d perPixel_, dx1_, dy1_, dx2_, dy2_, ox_, oy_;
};

// ClampToFloat: the two compares keep NaN, as the scalar form does.
inline __m256 ToFloat(__m512d v) {
    const __m512d limit = _mm512_set1_pd(1e30), low = _mm512_set1_pd(-1e30);
    v = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(v, low, _CMP_LT_OQ), v, low);
    v = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(v, limit, _CMP_GT_OQ), v, limit);
    return _mm512_maskz_cvtpd_ps(kAll, v);
}

inline void StorePlane(float (*plane)[kVertexBatch], int t, const Terms& terms) {
    _mm256_storeu_ps(plane[0] + t, ToFloat(terms.a));
    _mm256_storeu_ps(plane[1] + t, ToFloat(terms.b));
    _mm256_storeu_ps(plane[2] + t, ToFloat(terms.c));
}

// One colour channel of 8 X8R8G8B8 words, 0..255 as doubles.
inline __m512d Channel(__m256i color, int shift) {
    return _mm512_maskz_cvtepi32_pd(
        kAll, _mm256_and_si256(_mm256_srl_epi32(color, _mm_cvtsi32_si128(shift)), _mm256_set1_epi32(0xFF)));
}

// 64-bit lanes narrowed to their low 32 bits (the Triangle's int32 and
// uint32 fields are the int64 values modulo 2^32).
inline __m256i Low32(__m512i v) {
    return _mm512_maskz_cvtepi64_epi32(kAll, v);
}

// The 16 fields of 8 triangles (field f of triangle l at lane l of
// fields[f]) as 8 records of 16 (record l's word f at head[l][f]): three
// rounds of two-source permutes, 4, then 8, then 16 words of a record
// brought together.
struct HeadTranspose {
    // Round 1, from fields 4q..4q+3 in (4q | 4q+1, 4q+2 | 4q+3): triangles
    // 4h..4h+3, four words each. Round 2, from words 0-3 and 4-7 (or 8-11
    // and 12-15) of triangles 4h..4h+3: triangles 4h+2x, 4h+2x+1, eight
    // words each. Round 3, from words 0-7 and 8-15: triangle 4h+2x+u whole.
    alignas(64) std::int32_t first[2][16], second[2][16], third[2][16];
    constexpr HeadTranspose() : first{}, second{}, third{} {
        for (int h = 0; h < 2; ++h)
            for (int t = 0; t < 4; ++t)
                for (int j = 0; j < 4; ++j) first[h][4 * t + j] = (j < 2 ? 0 : 16) + (j % 2) * 8 + t + 4 * h;
        for (int x = 0; x < 2; ++x)
            for (int u = 0; u < 2; ++u)
                for (int j = 0; j < 8; ++j) second[x][8 * u + j] = (j < 4 ? 0 : 16) + 4 * (u + 2 * x) + j % 4;
        for (int u = 0; u < 2; ++u)
            for (int j = 0; j < 16; ++j) third[u][j] = (j < 8 ? 0 : 16) + 8 * u + j % 8;
    }
};
alignas(64) constexpr HeadTranspose kHeadTranspose{};

inline void StoreHeads(const __m256i (&fields)[kHeadFields], std::int32_t (*head)[kHeadFields]) {
    const auto index = [](const std::int32_t* lanes) { return _mm512_load_si512(lanes); };
    __m512i pairs[8];
    for (int p = 0; p < 8; ++p)
        pairs[p] = _mm512_maskz_inserti64x4(kAll, _mm512_castsi256_si512(fields[2 * p]), fields[2 * p + 1], 1);
    for (int h = 0; h < 2; ++h) {
        __m512i fours[4];
        for (int q = 0; q < 4; ++q)
            fours[q] = _mm512_permutex2var_epi32(pairs[2 * q], index(kHeadTranspose.first[h]), pairs[2 * q + 1]);
        for (int x = 0; x < 2; ++x) {
            const __m512i low = _mm512_permutex2var_epi32(fours[0], index(kHeadTranspose.second[x]), fours[1]);
            const __m512i high = _mm512_permutex2var_epi32(fours[2], index(kHeadTranspose.second[x]), fours[3]);
            for (int u = 0; u < 2; ++u)
                _mm512_store_si512(head[4 * h + 2 * x + u],
                                   _mm512_permutex2var_epi32(low, index(kHeadTranspose.third[u]), high));
        }
    }
}

// raster.cpp's one-at-a-time set-up (ScalarSetUp), 8 triangles a step:
// the box, the three edges of the clockwise triangle with the top-left bias,
// their values at the box's corner and the reach that decides fits32, then
// the depth plane and the Gouraud planes (pipeline.h's SetupPlanes,
// operation for operation). The corners' coordinates lie within ±kMaxFixed
// (below 2^29), so their differences fit in 32 bits and their products with
// a coordinate in 64.
template <Topology kTopology>
void SetupOf(const VertexBatch& b, const TriangleBatch& tb, const TriangleJob& job, bool depth, bool gouraud,
             SetupBatch& out) {
    std::uint64_t fits = 0;
    for (int t = 0; t < kVertexBatch; t += 8) {
        const auto live = static_cast<__mmask8>(tb.fill >> t);
        if (live == 0) continue;
        const __m256i xa = Corner<kTopology>(b.X, t, 0, live), ya = Corner<kTopology>(b.Y, t, 0, live);
        const __m256i xb = Corner<kTopology>(b.X, t, 1, live), yb = Corner<kTopology>(b.Y, t, 1, live);
        const __m256i xc = Corner<kTopology>(b.X, t, 2, live), yc = Corner<kTopology>(b.Y, t, 2, live);

        const Boxes box = BoxesOf(xa, ya, xb, yb, xc, yc, job);
        const __m256i zero = _mm256_setzero_si256(), i0 = box.i0, i1 = box.i1, j0 = box.j0, j1 = box.j1;
        // The record heads' fields, in their order: box, g, ga, gb, z0, za, zb.
        __m256i heads[kHeadFields] = {i0, i1, j0, j1};

        // The edges run p0 -> p1 -> p2 -> p0 of the clockwise triangle.
        const __m512i area = _mm512_loadu_si512(tb.area + t);
        const __mmask8 positive = _mm512_cmpgt_epi64_mask(area, _mm512_setzero_si512());
        const __m256i px[3] = {xa, _mm256_mask_blend_epi32(positive, xc, xb),
                               _mm256_mask_blend_epi32(positive, xb, xc)};
        const __m256i py[3] = {ya, _mm256_mask_blend_epi32(positive, yc, yb),
                               _mm256_mask_blend_epi32(positive, yb, yc)};
        const __m512i wide = Widen(_mm256_add_epi32(_mm256_sub_epi32(i1, i0), _mm256_set1_epi32(1 + kBlockWidth)));
        const __m512i high = Widen(_mm256_add_epi32(_mm256_sub_epi32(j1, j0), _mm256_set1_epi32(1 + kBlockHeight)));
        const __m512i i064 = Widen(i0), j064 = Widen(j0);
        __m512i reach = _mm512_setzero_si512();
        for (int k = 0; k < 3; ++k) {
            const int q = k == 2 ? 0 : k + 1;
            const __m256i dx32 = _mm256_sub_epi32(px[q], px[k]), dy32 = _mm256_sub_epi32(py[q], py[k]);
            const __m512i dx = Widen(dx32), dy = Widen(dy32);
            // topLeft = dy < 0 || (dy == 0 && dx > 0); the others lose their ties.
            const __mmask8 topLeft =
                static_cast<__mmask8>(_mm256_cmpgt_epi32_mask(zero, dy32) |
                                      _mm256_mask_cmpgt_epi32_mask(_mm256_cmpeq_epi32_mask(dy32, zero), dx32, zero));
            const __m512i ea =
                _mm512_maskz_slli_epi64(kAll, _mm512_sub_epi64(_mm512_setzero_si512(), dy), kSubPixelBits);
            const __m512i eb = _mm512_maskz_slli_epi64(kAll, dx, kSubPixelBits);
            __m512i ec = _mm512_sub_epi64(_mm512_maskz_mul_epi32(kAll, dy, Widen(px[k])),
                                          _mm512_maskz_mul_epi32(kAll, dx, Widen(py[k])));
            ec = _mm512_mask_sub_epi64(ec, static_cast<__mmask8>(~topLeft), ec, _mm512_set1_epi64(1));
            // ea·i0 = (-dy·i0)·256 and eb·j0 = (dx·j0)·256, each product exact in 64 bits.
            const __m512i at = _mm512_add_epi64(
                _mm512_add_epi64(
                    _mm512_maskz_slli_epi64(
                        kAll, _mm512_maskz_mul_epi32(kAll, _mm512_sub_epi64(_mm512_setzero_si512(), dy), i064),
                        kSubPixelBits),
                    _mm512_maskz_slli_epi64(kAll, _mm512_maskz_mul_epi32(kAll, dx, j064), kSubPixelBits)),
                ec);
            const __m512i g = _mm512_maskz_srai_epi64(kAll, at, kSubPixelBits);
            _mm512_storeu_si512(out.ea[k] + t, ea);
            _mm512_storeu_si512(out.eb[k] + t, eb);
            _mm512_storeu_si512(out.ec[k] + t, ec);
            heads[4 + k] = Low32(g);
            heads[7 + k] = _mm256_sub_epi32(zero, dy32);
            heads[10 + k] = dx32;
            const __m512i r =
                _mm512_add_epi64(_mm512_add_epi64(_mm512_maskz_abs_epi64(kAll, g),
                                                  _mm512_maskz_mul_epi32(kAll, _mm512_maskz_abs_epi64(kAll, dy), wide)),
                                 _mm512_maskz_mul_epi32(kAll, _mm512_maskz_abs_epi64(kAll, dx), high));
            reach = _mm512_maskz_max_epi64(kAll, reach, r);
        }
        const __mmask8 fit = _mm512_cmplt_epi64_mask(reach, _mm512_set1_epi64(std::int64_t{1} << 31));
        fits |= std::uint64_t{static_cast<std::uint8_t>(fit)} << t;

        if (!depth && !gouraud) {
            StoreHeads(heads, out.head + t);
            continue;
        }
        // The planes through the corners in their drawn order: one division
        // for all of them (pipeline.h's SetupPlanes).
        const Through through(xa, ya, xb, yb, xc, yc, i0, j0, area);
        if (depth) {
            const __m512d scale = _mm512_set1_pd(kDepthScale);
            const Terms z = through.Plane(_mm512_mul_pd(Corner<kTopology>(b.depth, t, 0, live), scale),
                                          _mm512_mul_pd(Corner<kTopology>(b.depth, t, 1, live), scale),
                                          _mm512_mul_pd(Corner<kTopology>(b.depth, t, 2, live), scale));
            constexpr double kGradientLimit = double(std::int64_t{1} << 40);
            constexpr double kValueLimit = double(std::int64_t{1} << 61);
            heads[13] = Low32(_mm512_add_epi64(RoundClamped(z.c, kValueLimit), _mm512_set1_epi64(kDepthBias)));
            heads[14] = Low32(RoundClamped(z.a, kGradientLimit));
            heads[15] = Low32(RoundClamped(z.b, kGradientLimit));
        }
        StoreHeads(heads, out.head + t);
        if (gouraud) {
            // 1/w rescaled so that the largest corner's is 1, and colour/w.
            const __m512d q0 = Corner<kTopology>(b.q, t, 0, live), q1 = Corner<kTopology>(b.q, t, 1, live);
            const __m512d q2 = Corner<kTopology>(b.q, t, 2, live);
            __m512d most = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(q0, q1, _CMP_GT_OQ), q1, q0);
            most = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(most, q2, _CMP_GT_OQ), q2, most);
            const __m512d k = _mm512_div_pd(_mm512_set1_pd(1.0), most);
            const __m512d s0 = _mm512_mul_pd(q0, k), s1 = _mm512_mul_pd(q1, k), s2 = _mm512_mul_pd(q2, k);
            StorePlane(out.plane[0], t, through.Plane(s0, s1, s2));
            const __m256i c0 = Corner<kTopology>(reinterpret_cast<const std::int32_t*>(b.color), t, 0, live);
            const __m256i c1 = Corner<kTopology>(reinterpret_cast<const std::int32_t*>(b.color), t, 1, live);
            const __m256i c2 = Corner<kTopology>(reinterpret_cast<const std::int32_t*>(b.color), t, 2, live);
            for (int channel = 0; channel < 3; ++channel) {
                const int shift = 16 - 8 * channel;  // red, green, blue
                StorePlane(out.plane[1 + channel], t,
                           through.Plane(_mm512_mul_pd(Channel(c0, shift), s0), _mm512_mul_pd(Channel(c1, shift), s1),
                                         _mm512_mul_pd(Channel(c2, shift), s2)));
            }
        }
    }
    out.fits32 = fits;
}

void Setup(const VertexBatch& b, Topology topology, const TriangleBatch& tb, const TriangleJob& job, bool depth,
           bool gouraud, SetupBatch& out) {
    switch (topology) {
        case Topology::TriangleList: SetupOf<Topology::TriangleList>(b, tb, job, depth, gouraud, out); break;
        case Topology::TriangleStrip: SetupOf<Topology::TriangleStrip>(b, tb, job, depth, gouraud, out); break;
        case Topology::TriangleFan: SetupOf<Topology::TriangleFan>(b, tb, job, depth, gouraud, out); break;
    }
}

constexpr VertexKernels kWide{Vertices, Triangles, Setup};

}  // namespace

const VertexKernels& WideVertexKernels() {
    return kWide;
}

}  // namespace raster::detail
