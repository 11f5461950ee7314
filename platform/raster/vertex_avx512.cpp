// The vertex and triangle kernels for CPUs with AVX-512 (F, BW, VL), built
// with those flags: 8 vertices a step in one register of doubles, 8
// triangles a step with their doubled areas in 64-bit lanes. Each lane does
// the IEEE operations of pipeline.h in the same order (no contraction into
// fused multiply-add: the library builds with -ffp-contract=off), so the
// results are those of the scalar code to the bit. Loads and stores past a
// batch's last vertex or triangle are masked off, and masked-off lanes
// cannot fault.
#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "platform/raster/vertex.h"

#if !defined(__AVX512F__) || !defined(__AVX512BW__) || !defined(__AVX512VL__)
#error "vertex_avx512.cpp is built with -mavx512f -mavx512bw -mavx512vl"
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

// Corner k (0, 1, 2) of triangles t .. t + 7 of the batch: one field.
template <Topology kTopology>
inline __m256i Corner(const std::int32_t* field, int t, int k, __mmask8 live) {
    if constexpr (kTopology == Topology::TriangleList) {
        const __m256i slots = _mm256_add_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(kThrees)),
                                               _mm256_set1_epi32(3 * t + k));
        return _mm256_mmask_i32gather_epi32(_mm256_setzero_si256(), live, slots, field, 4);
    } else if constexpr (kTopology == Topology::TriangleFan) {
        if (k == 0) return _mm256_set1_epi32(field[0]);
        return _mm256_maskz_loadu_epi32(live, field + t + k);
    } else {
        return _mm256_maskz_loadu_epi32(live, field + t + k);
    }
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
        const __m256i zero = _mm256_setzero_si256(), round = _mm256_set1_epi32(int(kSubPixelScale) - 1);
        const __m256i minX = _mm256_min_epi32(_mm256_min_epi32(xa, xb), xc);
        const __m256i maxX = _mm256_max_epi32(_mm256_max_epi32(xa, xb), xc);
        const __m256i minY = _mm256_min_epi32(_mm256_min_epi32(ya, yb), yc);
        const __m256i maxY = _mm256_max_epi32(_mm256_max_epi32(ya, yb), yc);
        const __m256i i0 = _mm256_max_epi32(_mm256_srai_epi32(_mm256_add_epi32(minX, round), kSubPixelBits), zero);
        const __m256i j0 = _mm256_max_epi32(_mm256_srai_epi32(_mm256_add_epi32(minY, round), kSubPixelBits), zero);
        const __m256i i1 = _mm256_min_epi32(_mm256_srai_epi32(maxX, kSubPixelBits), _mm256_set1_epi32(job.width - 1));
        const __m256i j1 = _mm256_min_epi32(_mm256_srai_epi32(maxY, kSubPixelBits), _mm256_set1_epi32(job.height - 1));
        const __mmask8 empty = static_cast<__mmask8>(_mm256_cmpgt_epi32_mask(i0, i1) | _mm256_cmpgt_epi32_mask(j0, j1));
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

constexpr VertexKernels kWide{Vertices, Triangles};

}  // namespace

const VertexKernels& WideVertexKernels() {
    return kWide;
}

}  // namespace raster::detail
