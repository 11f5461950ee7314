// The baseline vertex and triangle kernels: vertices two at a time in SSE2
// (the x86-64 baseline), triangles one at a time in scalar code, both doing
// the operations of pipeline.h in its order.
#include "platform/raster/vertex.h"

#if !defined(__SSE2__)
#error "the baseline vertex kernel is written for SSE2 (the x86-64 baseline)"
#endif
#include <emmintrin.h>

#include <algorithm>

namespace raster::detail {
namespace {

// ((x·m0c + y·m1c) + z·m2c) + m3c, as TransformPosition.
inline __m128d Column(const DoubleMatrix& d, int c, __m128d x, __m128d y, __m128d z) {
    // The additions keep this exact order: floating-point addition is not associative, and
    // regrouping could change the last bit.
    __m128d s = _mm_mul_pd(x, _mm_set1_pd(d.m[0][c]));
    s = _mm_add_pd(s, _mm_mul_pd(y, _mm_set1_pd(d.m[1][c])));
    s = _mm_add_pd(s, _mm_mul_pd(z, _mm_set1_pd(d.m[2][c])));
    return _mm_add_pd(s, _mm_set1_pd(d.m[3][c]));
}

// Bitwise choice per lane; `mask` must be all ones or all zeros in each lane, as the SSE2 compares
// produce.
inline __m128d Select(__m128d mask, __m128d yes, __m128d no) {
    return _mm_or_pd(_mm_and_pd(mask, yes), _mm_andnot_pd(mask, no));
}

// Snap, two lanes: ClampFinite's two compares (NaN fails the first), then
// RoundHalfUp's truncate-and-correct, in 32 bits (the clamp keeps every
// value far inside them).
inline __m128i Snap(__m128d screen) {
    const __m128d limit = _mm_set1_pd(kMaxFixed), low = _mm_set1_pd(-kMaxFixed);
    __m128d v = _mm_mul_pd(screen, _mm_set1_pd(double(kSubPixelScale)));
    v = Select(_mm_cmpgt_pd(v, low), v, low);
    v = Select(_mm_cmplt_pd(v, limit), v, limit);
    const __m128d h = _mm_add_pd(v, _mm_set1_pd(0.5));
    // Truncation goes toward zero, which is one too high for a negative non-integer. For v = -2.7,
    // h is -2.2 and t is -2; since -2 > -2.2, the -1 from the mask corrects it to -3.
    const __m128i t = _mm_cvttpd_epi32(h);
    const __m128d above = _mm_cmpgt_pd(_mm_cvtepi32_pd(t), h);
    // The 64-bit lane masks' low halves, as 32-bit lanes 0 and 1: -1 where t is one too high.
    return _mm_add_epi32(t, _mm_shuffle_epi32(_mm_castpd_si128(above), _MM_SHUFFLE(3, 3, 2, 0)));
}

// Vertices index, index + 1 into slots at, at + 1 (one when `pair` is false).
void Pair(const VertexJob& job, std::size_t index, VertexBatch& b, std::size_t at, bool pair) {
    // Without a second vertex, lane 1 is computed from zeros and its results are dropped by the
    // single-lane stores below.
    float p0[3], p1[3] = {};
    std::uint32_t c0, c1 = 0;
    FetchVertex(job.stream, index, p0, c0);
    if (pair) FetchVertex(job.stream, index + 1, p1, c1);
    const __m128d px = _mm_set_pd(p1[0], p0[0]), py = _mm_set_pd(p1[1], p0[1]), pz = _mm_set_pd(p1[2], p0[2]);
    const __m128d x = Column(job.m, 0, px, py, pz), y = Column(job.m, 1, px, py, pz);
    const __m128d z = Column(job.m, 2, px, py, pz), w = Column(job.m, 3, px, py, pz);

    // IsFinite, then the outcodes: bit k of a lane when PlaneDistance k < 0.
    const __m128d fx = _mm_add_pd(_mm_sub_pd(x, x), _mm_sub_pd(y, y));
    // A finite value minus itself is 0, while an infinity or NaN gives NaN, so the sum equals zero
    // exactly when all four coordinates are finite.
    const __m128d fz = _mm_add_pd(_mm_sub_pd(z, z), _mm_sub_pd(w, w));
    const __m128d finite = _mm_cmpeq_pd(_mm_add_pd(fx, fz), _mm_setzero_pd());
    const __m128d zero = _mm_setzero_pd();
    const __m128d gw = _mm_mul_pd(_mm_set1_pd(kGuardBand), w);
    // The bit is an integer pattern carried in a double register: it is only ANDed and ORed, never
    // used in arithmetic.
    const auto bit = [zero](__m128d code, __m128d distance, int k) {
        const __m128d value = _mm_castsi128_pd(_mm_set1_epi64x(std::int64_t{1} << k));
        return _mm_or_pd(code, _mm_and_pd(_mm_cmplt_pd(distance, zero), value));
    };
    // The bit numbers must follow PlaneDistance's order: near, far, minimum w, then the guard
    // band's two x and two y sides.
    __m128d code = bit(zero, z, 0);
    code = bit(code, _mm_sub_pd(w, z), 1);
    code = bit(code, _mm_sub_pd(w, _mm_set1_pd(kMinW)), 2);
    code = bit(code, _mm_sub_pd(gw, x), 3);
    code = bit(code, _mm_add_pd(gw, x), 4);
    code = bit(code, _mm_sub_pd(gw, y), 5);
    code = bit(code, _mm_add_pd(gw, y), 6);
    const __m128i codes =
        _mm_castpd_si128(Select(finite, code, _mm_castsi128_pd(_mm_set1_epi64x(std::int64_t{kNonFinite}))));

    // Project: 1.0 / w, then sx = (1 + x·iw)·W/2 - centre, sy = (1 - y·iw)·H/2 - centre.
    const __m128d one = _mm_set1_pd(1.0), centre = _mm_set1_pd(kPixelCentre);
    // Divides without testing w. A lane whose w is too small has a code other than 0, and its
    // screen values must then not be used.
    const __m128d iw = _mm_div_pd(one, w);
    // On an 800 × 600 target, x/w = 0.5 gives 1.5 · 400 = 600 and y/w = 0.5 gives 0.5 · 300 = 150,
    // each less the centre offset; y is subtracted because rows count downwards.
    const __m128d sx = _mm_sub_pd(_mm_mul_pd(_mm_add_pd(one, _mm_mul_pd(x, iw)), _mm_set1_pd(job.halfWidth)), centre);
    const __m128d sy = _mm_sub_pd(_mm_mul_pd(_mm_sub_pd(one, _mm_mul_pd(y, iw)), _mm_set1_pd(job.halfHeight)), centre);
    const __m128d depth = _mm_mul_pd(z, iw);
    const __m128i X = Snap(sx), Y = Snap(sy);
    b.color[at] = ShadedColor(c0, job.lighting);
    b.code[at] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(codes));
    // A lone vertex must write just its own slot: for slot 63, a two-lane store would run past the
    // end of the array.
    if (pair) {
        _mm_storeu_pd(b.x + at, x);
        _mm_storeu_pd(b.y + at, y);
        _mm_storeu_pd(b.z + at, z);
        _mm_storeu_pd(b.w + at, w);
        _mm_storeu_pd(b.depth + at, depth);
        _mm_storeu_pd(b.q + at, iw);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(b.X + at), X);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(b.Y + at), Y);
        b.color[at + 1] = ShadedColor(c1, job.lighting);
        // Moves lane 1's code into the low half, from which the scalar extraction reads.
        b.code[at + 1] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(codes, codes)));
    } else {
        _mm_store_sd(b.x + at, x);
        _mm_store_sd(b.y + at, y);
        _mm_store_sd(b.z + at, z);
        _mm_store_sd(b.w + at, w);
        _mm_store_sd(b.depth + at, depth);
        _mm_store_sd(b.q + at, iw);
        b.X[at] = _mm_cvtsi128_si32(X);
        b.Y[at] = _mm_cvtsi128_si32(Y);
    }
}

// An odd n ends in a single vertex: n = 5 makes pairs at k = 0 and 2 and a lone one at 4.
void Vertices(const VertexJob& job, std::size_t first, int n, VertexBatch& batch, int slot) {
    for (int k = 0; k < n; k += 2)
        Pair(job, first + static_cast<std::size_t>(k), batch, static_cast<std::size_t>(slot + k), k + 1 < n);
}

// Sorts each triangle into dropped, clip or fill, with the outcodes first because they decide
// whether the screen values may be read. `area` is written for fill triangles alone; other entries
// keep their old contents.
void Triangles(const VertexBatch& b, Topology topology, int count, bool oddFirst, const TriangleJob& job,
               TriangleBatch& out) {
    out.fill = out.clip = 0;
    for (int t = 0; t < count; ++t) {
        const auto [a, i, c] = TriangleSlots(topology, t);
        const std::uint32_t ca = b.code[a], cb = b.code[i], cc = b.code[c];
        const std::uint32_t any = ca | cb | cc;
        // A bit common to all three codes means the whole triangle is outside one plane. Codes 1,
        // 3, 1 share bit 0 and are dropped; codes 1, 2, 0 share none and go to clipping.
        if ((any & kNonFinite) != 0 || (ca & cb & cc) != 0) continue;
        const std::uint64_t bit = std::uint64_t{1} << t;
        // Marked before the area and cull tests, since a vertex with a non-zero code has no usable
        // snapped position.
        if (any != 0) {
            out.clip |= bit;
            continue;
        }
        // Twice the signed area, multiplied in 64 bits. Rows grow downwards, so (0, 0), (1, 0),
        // (0, 1) gives +1 and a positive area is clockwise on screen.
        const std::int64_t area = std::int64_t{b.X[i] - b.X[a]} * std::int64_t{b.Y[c] - b.Y[a]} -
                                  std::int64_t{b.X[c] - b.X[a]} * std::int64_t{b.Y[i] - b.Y[a]};
        // Every other strip triangle has its winding flipped. Parity counts from the strip's
        // start, not the batch's: with `oddFirst`, t = 0 is reversed and t = 1 is not.
        const bool reversed = topology == Topology::TriangleStrip && ((t & 1) != 0) != oddFirst;
        if (area == 0 || CulledWinding(job.cull, (area > 0) != reversed)) continue;
        const std::int32_t minX = std::min({b.X[a], b.X[i], b.X[c]}), maxX = std::max({b.X[a], b.X[i], b.X[c]});
        const std::int32_t minY = std::min({b.Y[a], b.Y[i], b.Y[c]}), maxY = std::max({b.Y[a], b.Y[i], b.Y[c]});
        // A triangle can have area and still hold no pixel, for instance when it lies wholly
        // beside the target within the guard band.
        if (BoxOf(minX, maxX, minY, maxY, job.width, job.height).empty()) continue;
        out.fill |= bit;
        out.area[t] = area;
    }
}

// The null is the `setup` entry, so a caller must test it before calling and otherwise set
// triangles up one at a time.
constexpr VertexKernels kBaseline{Vertices, Triangles, nullptr};

}  // namespace

const VertexKernels& BaselineVertexKernels() {
    return kBaseline;
}

}  // namespace raster::detail
