// The fast rasterizer. See raster.h for the contract, pipeline.h for the
// arithmetic shared with the reference (reference.cpp), which this must match
// pixel for pixel.
//
// Per draw: each vertex is fetched, transformed, outcoded and (when inside
// every plane) projected once, in a rolling window, so strips and fans share
// vertices and nothing is allocated. Per triangle: outcode reject, clipping
// only when a vertex is outside, cull, set-up of exact int64 edge functions
// with the top-left rule folded in as a bias. Traversal: one span per row,
// its ends found by an exact integer DDA per edge (no per-pixel coverage
// test at all); spans are filled 4 pixels at a time with SSE2.
#include "platform/raster/raster.h"

#include <emmintrin.h>

#include <algorithm>

#include "platform/raster/pipeline.h"

namespace raster {

std::uint16_t DepthToD16(float depth) {
    const double d = depth > 0.0f ? (depth < 1.0f ? double(depth) : 1.0) : 0.0;  // NaN -> 0
    return static_cast<std::uint16_t>(d * 65535.0 + 0.5);
}

void ClearColor(const RenderTarget& target, std::uint32_t color) {
    if (target.color == nullptr || target.width <= 0 || target.height <= 0 || target.colorPitch < target.width) return;
    const std::uint32_t value = detail::kOpaque | color;
    for (int y = 0; y < target.height; ++y) {
        std::fill_n(target.color + std::size_t(y) * target.colorPitch, target.width, value);
    }
}

void ClearDepth(const RenderTarget& target, std::uint16_t depth) {
    if (target.depth == nullptr || target.width <= 0 || target.height <= 0 || target.depthPitch < target.width) return;
    for (int y = 0; y < target.height; ++y) {
        std::fill_n(target.depth + std::size_t(y) * target.depthPitch, target.width, depth);
    }
}

namespace {

using detail::ClipVertex;
using detail::ScreenVertex;
using detail::TriangleSetup;

// ---- Spans ------------------------------------------------------------------------

struct SpanContext {
    std::uint32_t* color;  // row start
    std::uint16_t* depth;  // row start (null when the depth test is off)
    int width;
    int di;                // first pixel of the span minus the plane origin
    float zrow, qrow, rrow, grow, brow;
    const TriangleSetup* s;
    std::uint32_t flat;
};

// Lane masks: kFirstLanes[n] keeps lanes 0..n-1 of 4.
alignas(16) constexpr std::int32_t kFirstLanes[4][4] = {
    {0, 0, 0, 0}, {-1, 0, 0, 0}, {-1, -1, 0, 0}, {-1, -1, -1, 0}};

inline __m128 PlaneLanes(__m128 row, float a, __m128 fdi) { return _mm_add_ps(row, _mm_mul_ps(_mm_set1_ps(a), fdi)); }

// detail::QuantiseDepth on 4 lanes, packed to 4 uint16 in the low 64 bits.
inline __m128i QuantiseDepth4(__m128 v) {
    v = _mm_max_ps(v, _mm_setzero_ps());  // NaN -> 0, like `v > 0 ? v : 0`
    v = _mm_min_ps(v, _mm_set1_ps(65535.0f));
    const __m128i d32 = _mm_cvttps_epi32(_mm_add_ps(v, _mm_set1_ps(0.5f)));
    // 0..65535 to uint16 with SSE2's signed pack: shift down, pack, shift back.
    const __m128i biased = _mm_sub_epi32(d32, _mm_set1_epi32(32768));
    return _mm_add_epi16(_mm_packs_epi32(biased, biased), _mm_set1_epi16(-32768));
}

// detail::QuantiseChannel on 4 lanes.
inline __m128i QuantiseChannel4(__m128 num, __m128 den) {
    __m128 v = _mm_div_ps(num, den);
    v = _mm_max_ps(v, _mm_setzero_ps());
    v = _mm_min_ps(v, _mm_set1_ps(255.0f));
    return _mm_cvttps_epi32(_mm_add_ps(v, _mm_set1_ps(0.5f)));
}

template <bool kDepth, bool kGouraud>
inline std::uint32_t ScalarPixel(const SpanContext& c, int i, int di, bool& pass) {
    pass = true;
    if constexpr (kDepth) {
        const std::uint16_t d = detail::QuantiseDepth(detail::PlaneAt(c.zrow, c.s->depth, di));
        if (d > c.depth[i]) {
            pass = false;
            return 0;
        }
        c.depth[i] = d;
    }
    if constexpr (kGouraud) {
        const float q = detail::PlaneAt(c.qrow, c.s->q, di);
        const std::uint32_t r = detail::QuantiseChannel(detail::PlaneAt(c.rrow, c.s->r, di), q);
        const std::uint32_t g = detail::QuantiseChannel(detail::PlaneAt(c.grow, c.s->g, di), q);
        const std::uint32_t b = detail::QuantiseChannel(detail::PlaneAt(c.brow, c.s->b, di), q);
        return detail::kOpaque | r << 16 | g << 8 | b;
    } else {
        return c.flat;
    }
}

// Fills pixels [x0, x1] of one row.
template <bool kDepth, bool kGouraud>
inline void Span(const SpanContext& c, int x0, int x1) {
    if constexpr (!kDepth && !kGouraud) {
        // A plain fill.
        const __m128i v = _mm_set1_epi32(static_cast<int>(c.flat));
        int i = x0;
        for (; i + 3 <= x1; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(c.color + i), v);
        for (; i <= x1; ++i) c.color[i] = c.flat;
        return;
    } else {
        const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3);
        int di = c.di;
        for (int i = x0; i <= x1; i += 4, di += 4) {
            const int n = x1 - i + 1;
            if (n < 4 && i + 4 > c.width) {
                // The row ends here: finish one pixel at a time.
                for (; i <= x1; ++i, ++di) {
                    bool pass;
                    const std::uint32_t col = ScalarPixel<kDepth, kGouraud>(c, i, di, pass);
                    if (pass) c.color[i] = col;
                }
                return;
            }
            // Lanes past x1 (still inside the row) are loaded and stored back unchanged.
            __m128i keep = n >= 4 ? _mm_set1_epi32(-1)
                                  : _mm_load_si128(reinterpret_cast<const __m128i*>(kFirstLanes[n]));
            const __m128 fdi = _mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(di), lanes));
            if constexpr (kDepth) {
                const __m128i d = QuantiseDepth4(PlaneLanes(_mm_set1_ps(c.zrow), c.s->depth.a, fdi));
                const __m128i stored = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c.depth + i));
                // d <= stored, unsigned: saturating d - stored is zero.
                __m128i pass16 = _mm_cmpeq_epi16(_mm_subs_epu16(d, stored), _mm_setzero_si128());
                pass16 = _mm_and_si128(pass16, _mm_packs_epi32(keep, keep));
                if (_mm_movemask_epi8(_mm_unpacklo_epi64(pass16, _mm_setzero_si128())) == 0) continue;
                const __m128i newDepth = _mm_or_si128(_mm_and_si128(pass16, d), _mm_andnot_si128(pass16, stored));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(c.depth + i), newDepth);
                keep = _mm_unpacklo_epi16(pass16, pass16);
            }
            __m128i col;
            if constexpr (kGouraud) {
                const __m128 q = PlaneLanes(_mm_set1_ps(c.qrow), c.s->q.a, fdi);
                const __m128i r = QuantiseChannel4(PlaneLanes(_mm_set1_ps(c.rrow), c.s->r.a, fdi), q);
                const __m128i g = QuantiseChannel4(PlaneLanes(_mm_set1_ps(c.grow), c.s->g.a, fdi), q);
                const __m128i b = QuantiseChannel4(PlaneLanes(_mm_set1_ps(c.brow), c.s->b.a, fdi), q);
                col = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(r, 16), _mm_slli_epi32(g, 8)),
                                   _mm_or_si128(b, _mm_set1_epi32(static_cast<int>(detail::kOpaque))));
            } else {
                col = _mm_set1_epi32(static_cast<int>(c.flat));
            }
            __m128i* cp = reinterpret_cast<__m128i*>(c.color + i);
            const __m128i old = _mm_loadu_si128(cp);
            _mm_storeu_si128(cp, _mm_or_si128(_mm_and_si128(keep, col), _mm_andnot_si128(keep, old)));
        }
    }
}

// ---- Triangle traversal ---------------------------------------------------------------

inline std::int64_t FloorDiv(std::int64_t n, std::int64_t d) {  // d > 0
    std::int64_t q = n / d;
    if (q * d > n) --q;  // C++ division truncates toward zero
    return q;
}

// x(j) = ceil(V(j) / den), V(j + 1) = V(j) + D, stepped exactly in integers:
// D = q·den + r with 0 <= r < den, and rem = x·den - V stays in [0, den).
struct EdgeWalk {
    std::int64_t x, rem, q, r, den;
    void Start(std::int64_t v, std::int64_t d, std::int64_t denominator) {
        den = denominator;
        x = -FloorDiv(-v, den);
        rem = x * den - v;
        q = FloorDiv(d, den);
        r = d - q * den;
    }
    void Step() {
        x += q;
        rem -= r;
        if (rem < 0) {
            ++x;
            rem += den;
        }
    }
};

struct DrawContext {
    RenderTarget t;
    double halfW, halfH;
    CullMode cull;
};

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

    // Edge functions of the clockwise triangle, E(i, j) = a·i + b·j + c at
    // pixel (i, j), positive inside. Top-left rule as a bias: an edge that is
    // neither top nor left loses its ties (E = 0) by subtracting 1, so that
    // coverage is E >= 0 on every edge.
    const ScreenVertex* p[3] = {&v0, area2 > 0 ? &v1 : &v2, area2 > 0 ? &v2 : &v1};
    EdgeWalk lefts[2], rights[2];
    int nl = 0, nr = 0;
    for (int k = 0; k < 3; ++k) {
        const ScreenVertex& P = *p[k];
        const ScreenVertex& Q = *p[k == 2 ? 0 : k + 1];
        const std::int64_t dx = Q.X - P.X, dy = Q.Y - P.Y;
        const bool topLeft = dy < 0 || (dy == 0 && dx > 0);
        const std::int64_t a = -kOne * dy, b = kOne * dx;
        const std::int64_t c = dy * P.X - dx * P.Y - (topLeft ? 0 : 1);
        if (a == 0) {
            // Horizontal: limits the rows. b·j + c >= 0.
            if (b > 0) j0 = std::max<std::int64_t>(j0, -FloorDiv(c, b));  // j >= ceil(-c / b)
            else j1 = std::min<std::int64_t>(j1, FloorDiv(c, -b));       // j <= floor(c / -b)
        }
    }
    if (j0 > j1) return;
    for (int k = 0; k < 3; ++k) {
        const ScreenVertex& P = *p[k];
        const ScreenVertex& Q = *p[k == 2 ? 0 : k + 1];
        const std::int64_t dx = Q.X - P.X, dy = Q.Y - P.Y;
        const bool topLeft = dy < 0 || (dy == 0 && dx > 0);
        const std::int64_t a = -kOne * dy, b = kOne * dx;
        const std::int64_t c = dy * P.X - dx * P.Y - (topLeft ? 0 : 1);
        if (a == 0) continue;
        // a·i >= -(b·j + c): for a > 0 the left end i >= ceil(V / a); for
        // a < 0 the right end i <= floor((b·j + c) / -a) = -ceil(V / -a).
        const std::int64_t v = -(b * j0 + c);
        if (a > 0) lefts[nl++].Start(v, -b, a);
        else rights[nr++].Start(v, -b, -a);
    }

    const TriangleSetup s = detail::SetupTriangle(v0, v1, v2, area2, W, H, kDepth, kGouraud);
    SpanContext sc;
    sc.width = W;
    sc.s = &s;
    sc.flat = flat;
    sc.qrow = sc.rrow = sc.grow = sc.brow = sc.zrow = 0;
    sc.depth = nullptr;
    for (int j = j0; j <= j1; ++j) {
        std::int64_t L = i0, R = i1;
        for (int k = 0; k < nl; ++k) {
            L = std::max(L, lefts[k].x);
            lefts[k].Step();
        }
        for (int k = 0; k < nr; ++k) {
            R = std::min(R, -rights[k].x);
            rights[k].Step();
        }
        if (L > R) continue;
        const int x0 = int(L), x1 = int(R), dj = j - s.oy;
        sc.color = ctx.t.color + std::size_t(j) * ctx.t.colorPitch;
        sc.di = x0 - s.ox;
        if constexpr (kDepth) {
            sc.depth = ctx.t.depth + std::size_t(j) * ctx.t.depthPitch;
            sc.zrow = detail::PlaneRow(s.depth, dj);
        }
        if constexpr (kGouraud) {
            sc.qrow = detail::PlaneRow(s.q, dj);
            sc.rrow = detail::PlaneRow(s.r, dj);
            sc.grow = detail::PlaneRow(s.g, dj);
            sc.brow = detail::PlaneRow(s.b, dj);
        }
        Span<kDepth, kGouraud>(sc, x0, x1);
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

inline void ProcessVertex(CachedVertex& v, const DrawContext& ctx, const Matrix& m, const VertexStream& stream,
                          std::size_t index, bool lighting) {
    float pos[3];
    std::uint32_t color;
    detail::FetchVertex(stream, index, pos, color);
    v.clip = detail::Transform(m, pos, color, lighting);
    v.color = lighting ? 0u : color;
    v.finite = detail::IsFinite(v.clip);
    if (!v.finite) return;
    unsigned oc = 0;
    for (int plane = 0; plane < detail::kPlaneCount; ++plane) {
        oc |= unsigned(detail::PlaneDistance(v.clip, plane) < 0) << plane;
    }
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
void DrawPrimitives(const DrawContext& ctx, const Matrix& m, Topology topology, const VertexStream& stream,
                    std::size_t first, std::size_t count, bool lighting) {
    CachedVertex ring[3];
    switch (topology) {
        case Topology::TriangleList:
            for (std::size_t p = 0; p < count; ++p) {
                for (int k = 0; k < 3; ++k) ProcessVertex(ring[k], ctx, m, stream, first + 3 * p + k, lighting);
                DrawTriangle<kDepth, kGouraud>(ctx, ring[0], ring[1], ring[2], ring[0], false);
            }
            break;
        case Topology::TriangleStrip: {
            // Triangle p = (v[p], v[p+1], v[p+2]); odd ones judged reversed.
            ProcessVertex(ring[0], ctx, m, stream, first, lighting);
            ProcessVertex(ring[1], ctx, m, stream, first + 1, lighting);
            for (std::size_t p = 0; p < count; ++p) {
                CachedVertex& v2 = ring[(p + 2) % 3];
                ProcessVertex(v2, ctx, m, stream, first + p + 2, lighting);
                DrawTriangle<kDepth, kGouraud>(ctx, ring[p % 3], ring[(p + 1) % 3], v2, ring[p % 3], p % 2 == 1);
            }
            break;
        }
        case Topology::TriangleFan: {
            // Triangle p = (v[0], v[p+1], v[p+2]); flat shading takes v[p+1].
            ProcessVertex(ring[0], ctx, m, stream, first, lighting);
            ProcessVertex(ring[1], ctx, m, stream, first + 1, lighting);
            for (std::size_t p = 0; p < count; ++p) {
                CachedVertex& prev = ring[1 + p % 2];
                CachedVertex& next = ring[1 + (p + 1) % 2];
                ProcessVertex(next, ctx, m, stream, first + p + 2, lighting);
                DrawTriangle<kDepth, kGouraud>(ctx, ring[0], prev, next, prev, false);
            }
            break;
        }
    }
}

}  // namespace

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
        if (gouraud) DrawPrimitives<true, true>(ctx, transform, topology, stream, firstVertex, count, state.lighting);
        else DrawPrimitives<true, false>(ctx, transform, topology, stream, firstVertex, count, state.lighting);
    } else {
        if (gouraud) DrawPrimitives<false, true>(ctx, transform, topology, stream, firstVertex, count, state.lighting);
        else DrawPrimitives<false, false>(ctx, transform, topology, stream, firstVertex, count, state.lighting);
    }
}

}  // namespace raster
