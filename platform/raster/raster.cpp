// The fast rasterizer. See raster.h for the contract, pipeline.h for the
// arithmetic shared with the reference (reference.cpp), which this must match
// pixel for pixel.
//
// Per draw: each vertex is fetched, transformed, outcoded and (when inside
// every plane) projected once, in a rolling window, so strips and fans share
// vertices and nothing is allocated. Per triangle: outcode reject, clipping
// only when a vertex is outside, cull, bounding-box reject, then set-up of
// the exact edge functions (top-left rule folded in as a bias) and planes
// into a detail::Triangle, which the instruction set's kernel fills
// (traverse_impl.h: 16 × 16 blocks, 16 pixels a test).
#include "platform/raster/raster.h"

#if !defined(__SSE2__)
#error "platform/raster's fast path is written for SSE2 (the x86-64 baseline)"
#endif
#include <emmintrin.h>
#include <immintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "platform/raster/pipeline.h"
#include "platform/raster/traverse.h"

namespace raster {

std::uint16_t DepthToD16(float depth) {
    const double d = depth > 0.0f ? (depth < 1.0f ? double(depth) : 1.0) : 0.0;  // NaN -> 0
    return static_cast<std::uint16_t>(d * 65535.0 + 0.5);
}

namespace {

// Fills n 32-bit words. The C library's wmemset (wchar_t is 32 bits here)
// uses the widest stores the CPU has, and for long runs the string store
// that writes whole lines without reading them first.
static_assert(sizeof(wchar_t) == sizeof(std::uint32_t));
void Fill32(std::uint32_t* p, std::size_t n, std::uint32_t value) {
    std::wmemset(reinterpret_cast<wchar_t*>(p), static_cast<wchar_t>(value), n);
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
        Fill32(target.color, std::size_t(target.width) * std::size_t(target.height), value);
        return;
    }
    for (int y = 0; y < target.height; ++y)
        Fill32(target.color + std::size_t(y) * std::size_t(target.colorPitch), std::size_t(target.width), value);
}

void ClearDepth(const RenderTarget& target, std::uint16_t depth) {
    if (target.depth == nullptr || target.width <= 0 || target.height <= 0 || target.depthPitch < target.width) return;
    if (target.depthPitch == target.width) {
        Fill16(target.depth, std::size_t(target.width) * std::size_t(target.height), depth);
        return;
    }
    for (int y = 0; y < target.height; ++y)
        Fill16(target.depth + std::size_t(y) * std::size_t(target.depthPitch), std::size_t(target.width), depth);
}

namespace {

using detail::ClipVertex;
using detail::ScreenVertex;

struct DrawContext {
    RenderTarget t;
    double halfW, halfH;
    CullMode cull;
    detail::FillFn fill;
    TiledTarget* tiles;  // null for a plain target
};

// Sets up one triangle with area2 = DoubleArea(v0, v1, v2) != 0 and hands it
// to the fill kernel.
template <bool kDepth, bool kGouraud>
void FillTriangle(const DrawContext& ctx, const ScreenVertex& v0, const ScreenVertex& v1, const ScreenVertex& v2,
                  std::int64_t area2, std::uint32_t flat) {
    constexpr int kBits = detail::kSubPixelBits;
    // Bounding box in pixels (samples at integer multiples of 256), clipped to the target.
    const std::int32_t minX = std::min({v0.X, v1.X, v2.X}), maxX = std::max({v0.X, v1.X, v2.X});
    const std::int32_t minY = std::min({v0.Y, v1.Y, v2.Y}), maxY = std::max({v0.Y, v1.Y, v2.Y});
    detail::Triangle t;
    t.i0 = std::max(detail::CeilPixel(minX), 0);
    t.i1 = std::min(maxX >> kBits, ctx.t.width - 1);
    t.j0 = std::max(detail::CeilPixel(minY), 0);
    t.j1 = std::min(maxY >> kBits, ctx.t.height - 1);
    if (t.i0 > t.i1 || t.j0 > t.j1) return;  // between pixel centres, or off the target

    // Edge k runs p[k] -> p[k+1] of the clockwise triangle; its function
    // E(i, j) = a·i + b·j + c at pixel (i, j) is positive inside. Top-left
    // rule as a bias: an edge that is neither top nor left loses its ties
    // (E = 0) by subtracting 1, so coverage is E >= 0 on every edge.
    const ScreenVertex* p[3] = {&v0, area2 > 0 ? &v1 : &v2, area2 > 0 ? &v2 : &v1};
    const std::int64_t w = t.i1 - t.i0 + 1, h = t.j1 - t.j0 + 1;
    std::int64_t reach = 0;  // the largest |floor(E / 256)| the traversal can form
    for (int k = 0; k < 3; ++k) {
        const ScreenVertex& P = *p[k];
        const ScreenVertex& Q = *p[k == 2 ? 0 : k + 1];
        const std::int64_t dx = Q.X - P.X, dy = Q.Y - P.Y;
        const bool topLeft = dy < 0 || (dy == 0 && dx > 0);
        t.ea[k] = -detail::kSubPixelScale * dy;
        t.eb[k] = detail::kSubPixelScale * dx;
        t.ec[k] = dy * P.X - dx * P.Y - (topLeft ? 0 : 1);
        const std::int64_t g = (t.ea[k] * t.i0 + t.eb[k] * t.j0 + t.ec[k]) >> kBits;  // floor
        t.g[k] = static_cast<std::int32_t>(g);
        t.ga[k] = static_cast<std::int32_t>(-dy);
        t.gb[k] = static_cast<std::int32_t>(dx);
        reach = std::max(
            reach, std::abs(g) + std::abs(dy) * (w + detail::kBlockWidth) + std::abs(dx) * (h + detail::kBlockHeight));
    }
    t.fits32 = reach < (std::int64_t{1} << 31);

    const detail::TriangleSetup s = detail::SetupPlanes(v0, v1, v2, area2, t.i0, t.j0, kDepth, kGouraud);
    t.z0 = static_cast<std::uint32_t>(s.depth.z00);
    t.za = static_cast<std::uint32_t>(s.depth.a);
    t.zb = static_cast<std::uint32_t>(s.depth.b);
    t.q = s.q;
    t.red = s.r;
    t.green = s.g;
    t.blue = s.b;
    t.flat = flat;
    if (ctx.tiles != nullptr) ctx.tiles->Touch(t.i0, t.i1, t.j0, t.j1);
    ctx.fill(ctx.t, t);
}

#if defined(__GNUC__)
#define RASTER_INLINE inline __attribute__((always_inline))
#else
#define RASTER_INLINE inline
#endif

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
                for (std::size_t k = 0; k < 3; ++k)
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

Renderer::Renderer(Instructions instructions)
    : kernels_(instructions == Instructions::Widest && detail::WideKernelsSupported() ? &detail::WideKernels()
                                                                                      : &detail::BaselineKernels()) {}

bool Renderer::UsesWideInstructions() const {
    return kernels_ != &detail::BaselineKernels();
}

void Renderer::Draw(const RenderTarget& target, const DrawState& state, const Matrix& transform, Topology topology,
                    const VertexStream& stream, std::size_t firstVertex, std::size_t primitiveCount) {
    DrawInto(target, nullptr, state, transform, topology, stream, firstVertex, primitiveCount);
}

void Renderer::Draw(TiledTarget& target, const DrawState& state, const Matrix& transform, Topology topology,
                    const VertexStream& stream, std::size_t firstVertex, std::size_t primitiveCount) {
    DrawInto(target.target(), &target, state, transform, topology, stream, firstVertex, primitiveCount);
}

void Renderer::DrawInto(const RenderTarget& target, TiledTarget* tiles, const DrawState& state, const Matrix& transform,
                        Topology topology, const VertexStream& stream, std::size_t firstVertex,
                        std::size_t primitiveCount) {
    if (!detail::TargetIsDrawable(target)) return;
    const std::size_t count = detail::DrawablePrimitives(topology, stream, firstVertex, primitiveCount);
    if (count == 0) return;
    const bool depth = state.depthTest && target.depth != nullptr;
    // Lit vertices are all black: Gouraud over black is a flat black fill.
    const bool gouraud = state.shade == ShadeMode::Gouraud && !state.lighting;
    const DrawContext ctx{target, target.width * 0.5, target.height * 0.5, state.cull, kernels_->fill[depth][gouraud],
                          tiles};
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

// ---- Deferred clears -----------------------------------------------------------------

TiledTarget::TiledTarget(const RenderTarget& target) {
    if (!detail::TargetIsDrawable(target)) return;
    target_ = target;
    tilesX_ = (target.width + kTileSize - 1) / kTileSize;
    tilesY_ = (target.height + kTileSize - 1) / kTileSize;
    const std::size_t tiles = std::size_t(tilesX_) * std::size_t(tilesY_);
    pending_.assign(tiles, 0);
    tileColor_.assign(tiles, 0);
    tileDepth_.assign(tiles, 0);
}

void TiledTarget::Pixels(std::size_t tile, int& x, int& y, int& w, int& h) const {
    x = int(tile % std::size_t(tilesX_)) * kTileSize;
    y = int(tile / std::size_t(tilesX_)) * kTileSize;
    w = std::min(kTileSize, target_.width - x);
    h = std::min(kTileSize, target_.height - y);
}

namespace {

// A tile's rows are short: plain 16-byte stores, no call per row.
template <typename Pixel>
void FillTile(Pixel* row, int pitch, int w, int h, Pixel value) {
    constexpr int kLanes = 16 / static_cast<int>(sizeof(Pixel));
    const __m128i v =
        sizeof(Pixel) == 4 ? _mm_set1_epi32(static_cast<int>(value)) : _mm_set1_epi16(static_cast<short>(value));
    for (int r = 0; r < h; ++r, row += pitch) {
        int i = 0;
        for (; i + kLanes <= w; i += kLanes) _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), v);
        for (; i < w; ++i) row[i] = value;
    }
}

}  // namespace

void TiledTarget::WriteColor(std::size_t tile) {
    int x, y, w, h;
    Pixels(tile, x, y, w, h);
    FillTile(target_.color + std::size_t(y) * std::size_t(target_.colorPitch) + std::size_t(x), target_.colorPitch, w,
             h, tileColor_[tile]);
}

void TiledTarget::WriteDepth(std::size_t tile) {
    int x, y, w, h;
    Pixels(tile, x, y, w, h);
    FillTile(target_.depth + std::size_t(y) * std::size_t(target_.depthPitch) + std::size_t(x), target_.depthPitch, w,
             h, tileDepth_[tile]);
}

namespace {

// A clear of [x, x + w) × [y, y + h) over the tiles: tiles it covers whole
// become pending with `value`; the others have their pending clear written
// first, then the part the rectangle covers written now.
template <class Value, class WriteTile, class WriteRun>
void ClearTiles(int x, int y, int w, int h, int width, int height, int tileSize, int tilesX, Value value,
                std::vector<std::uint8_t>& pending, std::vector<Value>& tileValue, std::uint8_t bit,
                std::size_t& pendingTiles, WriteTile writeTile, WriteRun writeRun) {
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = int(std::min<std::int64_t>(std::int64_t(x) + w, width));
    const int y1 = int(std::min<std::int64_t>(std::int64_t(y) + h, height));
    if (x0 >= x1 || y0 >= y1) return;
    for (int ty = y0 / tileSize; ty <= (y1 - 1) / tileSize; ++ty) {
        for (int tx = x0 / tileSize; tx <= (x1 - 1) / tileSize; ++tx) {
            const std::size_t tile = std::size_t(ty) * std::size_t(tilesX) + std::size_t(tx);
            const int left = tx * tileSize, top = ty * tileSize;
            const int right = std::min(left + tileSize, width), bottom = std::min(top + tileSize, height);
            if (x0 <= left && y0 <= top && x1 >= right && y1 >= bottom) {
                if (pending[tile] == 0) ++pendingTiles;
                pending[tile] |= bit;
                tileValue[tile] = value;
                continue;
            }
            if ((pending[tile] & bit) != 0) {
                writeTile(tile);
                pending[tile] &= std::uint8_t(~bit);
                if (pending[tile] == 0) --pendingTiles;
            }
            const int cx0 = std::max(x0, left), cx1 = std::min(x1, right);
            for (int r = std::max(y0, top); r < std::min(y1, bottom); ++r) writeRun(r, cx0, cx1 - cx0);
        }
    }
}

}  // namespace

namespace {
// Draws reaching at least this share of the tiles make whole-target clears
// eager for this many of them; then one is deferred again to look. The
// sphere seen from close by reaches every tile; from the default distance
// it reaches about a third, where deferring wins.
constexpr std::size_t kEagerShareNumerator = 3, kEagerShareDenominator = 4;
constexpr int kEagerClears = 15;

bool CoversWhole(int x, int y, int w, int h, int width, int height) {
    return x <= 0 && y <= 0 && std::int64_t(x) + w >= width && std::int64_t(y) + h >= height;
}
}  // namespace

bool TiledTarget::ClearAtOnce(WholeClears& c, std::size_t tiles) {
    bool eager = false;
    if (c.eagerLeft > 0) {
        --c.eagerLeft;
        eager = true;
    } else if (c.drawnTiles * kEagerShareDenominator >= tiles * kEagerShareNumerator) {
        c.eagerLeft = kEagerClears - 1;
        eager = true;
    }
    c.drawnTiles = 0;
    return eager;
}

void TiledTarget::DropPending(std::uint8_t bit) {
    for (std::uint8_t& p : pending_) {
        if ((p & bit) == 0) continue;
        p &= std::uint8_t(~bit);
        if (p == 0) --pendingTiles_;
    }
}

void TiledTarget::ClearColor(int x, int y, int w, int h, std::uint32_t color) {
    if (tilesX_ == 0) return;
    const std::uint32_t value = detail::kOpaque | color;
    if (CoversWhole(x, y, w, h, target_.width, target_.height) && ClearAtOnce(colorClears_, pending_.size())) {
        DropPending(kColorPending);
        raster::ClearColor(target_, color);
        return;
    }
    ClearTiles(
        x, y, w, h, target_.width, target_.height, kTileSize, tilesX_, value, pending_, tileColor_, kColorPending,
        pendingTiles_, [&](std::size_t tile) { WriteColor(tile); },
        [&](int row, int from, int n) {
            Fill32(target_.color + std::size_t(row) * std::size_t(target_.colorPitch) + std::size_t(from),
                   std::size_t(n), value);
        });
}

void TiledTarget::ClearDepth(int x, int y, int w, int h, std::uint16_t depth) {
    if (tilesX_ == 0 || target_.depth == nullptr) return;
    if (CoversWhole(x, y, w, h, target_.width, target_.height) && ClearAtOnce(depthClears_, pending_.size())) {
        DropPending(kDepthPending);
        raster::ClearDepth(target_, depth);
        return;
    }
    ClearTiles(
        x, y, w, h, target_.width, target_.height, kTileSize, tilesX_, depth, pending_, tileDepth_, kDepthPending,
        pendingTiles_, [&](std::size_t tile) { WriteDepth(tile); },
        [&](int row, int from, int n) {
            Fill16(target_.depth + std::size_t(row) * std::size_t(target_.depthPitch) + std::size_t(from),
                   std::size_t(n), depth);
        });
}

void TiledTarget::Touch(int i0, int i1, int j0, int j1) {
    if (pendingTiles_ == 0) return;
    for (int ty = j0 / kTileSize; ty <= j1 / kTileSize; ++ty) {
        for (int tx = i0 / kTileSize; tx <= i1 / kTileSize; ++tx) {
            const std::size_t tile = std::size_t(ty) * std::size_t(tilesX_) + std::size_t(tx);
            const std::uint8_t p = pending_[tile];
            if (p == 0) continue;
            if ((p & kColorPending) != 0) {
                WriteColor(tile);
                ++colorClears_.drawnTiles;
            }
            if ((p & kDepthPending) != 0) {
                WriteDepth(tile);
                ++depthClears_.drawnTiles;
            }
            pending_[tile] = 0;
            --pendingTiles_;
        }
    }
}

void TiledTarget::SettleColor() {
    if (pendingTiles_ == 0) return;
    // Runs of neighbouring pending tiles of one colour are written a pixel
    // row at a time, and a run across the whole of a packed target as one
    // block: long stores rather than a call per tile row.
    for (int ty = 0; ty < tilesY_; ++ty) {
        const std::size_t rowTile = std::size_t(ty) * std::size_t(tilesX_);
        const int top = ty * kTileSize, bottom = std::min(top + kTileSize, target_.height);
        for (int tx = 0; tx < tilesX_;) {
            const std::size_t first = rowTile + std::size_t(tx);
            if ((pending_[first] & kColorPending) == 0) {
                ++tx;
                continue;
            }
            int end = tx;
            for (; end < tilesX_; ++end) {
                const std::size_t tile = rowTile + std::size_t(end);
                if ((pending_[tile] & kColorPending) == 0 || tileColor_[tile] != tileColor_[first]) break;
                pending_[tile] &= std::uint8_t(~kColorPending);
                if (pending_[tile] == 0) --pendingTiles_;
            }
            const int left = tx * kTileSize, right = std::min(end * kTileSize, target_.width);
            std::uint32_t* base = target_.color + std::size_t(top) * std::size_t(target_.colorPitch);
            if (left == 0 && right == target_.width && target_.colorPitch == target_.width) {
                Fill32(base, std::size_t(bottom - top) * std::size_t(target_.width), tileColor_[first]);
            } else {
                for (int y = top; y < bottom; ++y, base += target_.colorPitch)
                    Fill32(base + left, std::size_t(right - left), tileColor_[first]);
            }
            tx = end;
        }
    }
}

void TiledTarget::Settle() {
    SettleColor();
    if (pendingTiles_ == 0) return;
    for (std::size_t tile = 0; tile < pending_.size(); ++tile) {
        if (pending_[tile] == 0) continue;
        WriteDepth(tile);
        pending_[tile] = 0;
        --pendingTiles_;
    }
}

bool TiledTarget::Resolve(int sx, int sy, int sw, int sh, std::uint32_t* dst, int dw, int dh, int dstPitch) const {
    if (tilesX_ == 0 || dst == nullptr || dw <= 0 || dh <= 0 || dstPitch < dw) return false;
    if (sx < 0 || sy < 0 || sw <= 0 || sh <= 0 || sw > target_.width - sx || sh > target_.height - sy) return false;
    if (sw != dw || sh != dh) {
        for (int r = 0; r < dh; ++r) {
            const int y = sy + int((2 * std::int64_t(r) + 1) * sh / (2 * std::int64_t(dh)));
            const std::uint32_t* src = target_.color + std::size_t(y) * std::size_t(target_.colorPitch);
            const std::size_t tileRow = std::size_t(y / kTileSize) * std::size_t(tilesX_);
            std::uint32_t* out = dst + std::size_t(r) * std::size_t(dstPitch);
            for (int c = 0; c < dw; ++c) {
                const int x = sx + int((2 * std::int64_t(c) + 1) * sw / (2 * std::int64_t(dw)));
                const std::size_t tile = tileRow + std::size_t(x / kTileSize);
                out[c] = (pending_[tile] & kColorPending) != 0 ? tileColor_[tile] : src[x];
            }
        }
        return true;
    }
    // One to one. Every row of a band of tiles splits into the same runs
    // (neighbouring drawn tiles, to copy; neighbouring pending tiles of one
    // colour, to fill): they are found once per band and applied to each of
    // its rows.
    struct Run {
        int from, count;  // destination columns
        bool fill;
        std::uint32_t color;
    };
    Run runs[kMaxTargetSize / kTileSize + 1];
    for (int r = 0; r < dh;) {
        const int y = sy + r;
        const int bandEnd = std::min(dh, r + kTileSize - y % kTileSize);
        const std::size_t tileRow = std::size_t(y / kTileSize) * std::size_t(tilesX_);
        int runCount = 0;
        for (int c = 0; c < dw;) {
            const std::size_t tile = tileRow + std::size_t((sx + c) / kTileSize);
            const bool fill = (pending_[tile] & kColorPending) != 0;
            int n = std::min(kTileSize - (sx + c) % kTileSize, dw - c);
            for (std::size_t next = tile + 1; c + n < dw; ++next) {
                const bool nextFill = (pending_[next] & kColorPending) != 0;
                if (nextFill != fill || (fill && tileColor_[next] != tileColor_[tile])) break;
                n = std::min(n + kTileSize, dw - c);
            }
            runs[runCount++] = Run{c, n, fill, tileColor_[tile]};
            c += n;
        }
        for (; r < bandEnd; ++r) {
            const std::uint32_t* src = target_.color + std::size_t(sy + r) * std::size_t(target_.colorPitch) + sx;
            std::uint32_t* out = dst + std::size_t(r) * std::size_t(dstPitch);
            for (int k = 0; k < runCount; ++k) {
                const Run& run = runs[k];
                if (run.fill)
                    Fill32(out + run.from, std::size_t(run.count), run.color);
                else
                    std::memcpy(out + run.from, src + run.from, std::size_t(run.count) * sizeof *src);
            }
        }
    }
    return true;
}

namespace detail {

bool WideKernelsSupported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl");
}

}  // namespace detail

}  // namespace raster
