// The fast rasterizer. See raster.h for the contract, pipeline.h for the
// arithmetic shared with the reference (reference.cpp), which this must match
// pixel for pixel.
//
// Per draw: each vertex is fetched, transformed, outcoded and projected
// once, in batches on the stack (vertex.h), so strips and fans share
// vertices and nothing is allocated; a batch's triangles are then judged
// together (outcode reject, cull, no pixel in the box). Per survivor, in
// submission order: clipping only when a vertex is outside, then set-up of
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
#include <new>

#include "platform/raster/pipeline.h"
#include "platform/raster/traverse.h"
#include "platform/raster/vertex.h"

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
    detail::FillTarget whole;  // the target's buffers, for the kernels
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
    t.box = detail::BoxOf(minX, maxX, minY, maxY, ctx.t.width, ctx.t.height);
    if (t.box.empty()) return;  // between pixel centres, or off the target

    // Edge k runs p[k] -> p[k+1] of the clockwise triangle; its function
    // E(i, j) = a·i + b·j + c at pixel (i, j) is positive inside. Top-left
    // rule as a bias: an edge that is neither top nor left loses its ties
    // (E = 0) by subtracting 1, so coverage is E >= 0 on every edge.
    const ScreenVertex* p[3] = {&v0, area2 > 0 ? &v1 : &v2, area2 > 0 ? &v2 : &v1};
    const std::int64_t w = t.box.i1 - t.box.i0 + 1, h = t.box.j1 - t.box.j0 + 1;
    std::int64_t reach = 0;  // the largest |floor(E / 256)| the traversal can form
    for (int k = 0; k < 3; ++k) {
        const ScreenVertex& P = *p[k];
        const ScreenVertex& Q = *p[k == 2 ? 0 : k + 1];
        const std::int64_t dx = Q.X - P.X, dy = Q.Y - P.Y;
        const bool topLeft = dy < 0 || (dy == 0 && dx > 0);
        t.ea[k] = -detail::kSubPixelScale * dy;
        t.eb[k] = detail::kSubPixelScale * dx;
        t.ec[k] = dy * P.X - dx * P.Y - (topLeft ? 0 : 1);
        const std::int64_t g = (t.ea[k] * t.box.i0 + t.eb[k] * t.box.j0 + t.ec[k]) >> kBits;  // floor
        t.g[k] = static_cast<std::int32_t>(g);
        t.ga[k] = static_cast<std::int32_t>(-dy);
        t.gb[k] = static_cast<std::int32_t>(dx);
        reach = std::max(
            reach, std::abs(g) + std::abs(dy) * (w + detail::kBlockWidth) + std::abs(dx) * (h + detail::kBlockHeight));
    }
    t.fits32 = reach < (std::int64_t{1} << 31);

    const detail::TriangleSetup s = detail::SetupPlanes(v0, v1, v2, area2, t.box.i0, t.box.j0, kDepth, kGouraud);
    t.z0 = static_cast<std::uint32_t>(s.depth.z00);
    t.za = static_cast<std::uint32_t>(s.depth.a);
    t.zb = static_cast<std::uint32_t>(s.depth.b);
    t.q = s.q;
    t.red = s.r;
    t.green = s.g;
    t.blue = s.b;
    t.flat = flat;
    if (ctx.tiles != nullptr) ctx.tiles->Touch(t.box.i0, t.box.i1, t.box.j0, t.box.j1);
    ctx.fill(ctx.whole, t, t.box);
}

#if defined(__GNUC__)
#define RASTER_INLINE inline __attribute__((always_inline))
#else
#define RASTER_INLINE inline
#endif

// ---- Vertices and triangles --------------------------------------------------------------

// A triangle with a vertex outside some plane: clip (only against the planes
// that some vertex of the polygon is outside), project, cull, fan out.
template <bool kDepth, bool kGouraud>
void ClipAndFill(const DrawContext& ctx, const ClipVertex& a, const ClipVertex& b, const ClipVertex& c, bool reversed,
                 std::uint32_t flat) {
    ClipVertex bufA[detail::kMaxClipVertices], bufB[detail::kMaxClipVertices];
    ClipVertex* poly = bufA;
    ClipVertex* out = bufB;
    poly[0] = a;
    poly[1] = b;
    poly[2] = c;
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
    if (area == 0 || detail::CulledWinding(ctx.cull, (area > 0) != reversed)) return;
    for (int k = 1; k + 1 < n; ++k) {
        const std::int64_t a2 = detail::DoubleArea(sv[0], sv[k], sv[k + 1]);
        if (a2 == 0 || (a2 > 0) != (area > 0)) continue;  // turned over by snapping
        FillTriangle<kDepth, kGouraud>(ctx, sv[0], sv[k], sv[k + 1], a2, flat);
    }
}

// Colour channels 0..255 as doubles for Gouraud; flat shading reads the
// colour word only.
template <bool kGouraud>
RASTER_INLINE void SetChannels(double& r, double& g, double& b, std::uint32_t color) {
    if constexpr (kGouraud) {
        r = double((color >> 16) & 0xFF);
        g = double((color >> 8) & 0xFF);
        b = double(color & 0xFF);
    } else {
        r = g = b = 0;
    }
}

template <bool kGouraud>
RASTER_INLINE ClipVertex ClipAt(const detail::VertexBatch& v, int slot) {
    const auto s = static_cast<std::size_t>(slot);
    ClipVertex c;
    c.x = v.x[s];
    c.y = v.y[s];
    c.z = v.z[s];
    c.w = v.w[s];
    SetChannels<kGouraud>(c.r, c.g, c.b, v.color[s]);
    return c;
}

template <bool kGouraud>
RASTER_INLINE ScreenVertex ScreenAt(const detail::VertexBatch& v, int slot) {
    const auto s = static_cast<std::size_t>(slot);
    ScreenVertex c;
    c.X = v.X[s];
    c.Y = v.Y[s];
    c.z = v.depth[s];
    c.q = v.q[s];
    SetChannels<kGouraud>(c.r, c.g, c.b, v.color[s]);
    return c;
}

// Copies slot `from` of a batch to slot `to`: the vertices a strip or fan
// shares with the next batch.
void CarrySlot(detail::VertexBatch& v, int from, int to) {
    const auto f = static_cast<std::size_t>(from), t = static_cast<std::size_t>(to);
    v.x[t] = v.x[f];
    v.y[t] = v.y[f];
    v.z[t] = v.z[f];
    v.w[t] = v.w[f];
    v.depth[t] = v.depth[f];
    v.q[t] = v.q[f];
    v.X[t] = v.X[f];
    v.Y[t] = v.Y[f];
    v.color[t] = v.color[f];
    v.code[t] = v.code[f];
}

// Draws a batch's survivors in submission order (less-or-equal depth ties
// go to the later triangle); the batch's triangle 0 is triangle
// `firstTriangle` of the draw.
template <bool kDepth, bool kGouraud>
void DrawSurvivors(const DrawContext& ctx, const detail::VertexBatch& v, const detail::TriangleBatch& tb,
                   Topology topology, std::size_t firstTriangle) {
    for (std::uint64_t left = tb.fill | tb.clip; left != 0; left &= left - 1) {
        const int t = __builtin_ctzll(left);
        const int a = topology == Topology::TriangleList ? 3 * t : topology == Topology::TriangleStrip ? t : 0;
        const int b = topology == Topology::TriangleList ? 3 * t + 1 : t + 1;
        const int c = b + 1;
        // The flat colour: list v[3i], strip v[i], fan v[i+1].
        const int provoking = topology == Topology::TriangleFan ? b : a;
        const std::uint32_t flat = detail::kOpaque | (v.color[provoking] & 0xFFFFFFu);
        if (((tb.fill >> t) & 1) != 0) {
            FillTriangle<kDepth, kGouraud>(ctx, ScreenAt<kGouraud>(v, a), ScreenAt<kGouraud>(v, b),
                                           ScreenAt<kGouraud>(v, c), tb.area[t], flat);
        } else {
            const bool reversed = topology == Topology::TriangleStrip && ((firstTriangle + std::size_t(t)) & 1) != 0;
            ClipAndFill<kDepth, kGouraud>(ctx, ClipAt<kGouraud>(v, a), ClipAt<kGouraud>(v, b), ClipAt<kGouraud>(v, c),
                                          reversed, flat);
        }
    }
}

// Each vertex is fetched, transformed, outcoded and projected once, a batch
// at a time; a strip carries its last two vertices into the next batch, a
// fan its hub (slot 0 throughout) and its last vertex.
template <bool kDepth, bool kGouraud>
void DrawPrimitives(const DrawContext& ctx, const detail::VertexKernels& kernels, const Matrix& transform,
                    Topology topology, const VertexStream& stream, std::size_t first, std::size_t count,
                    bool lighting) {
    constexpr int kBatch = detail::kVertexBatch;
    const detail::VertexJob job{detail::DoubleMatrix(transform), stream, ctx.halfW, ctx.halfH, lighting};
    const detail::TriangleJob judge{ctx.cull, ctx.t.width, ctx.t.height};
    detail::VertexBatch v;
    detail::TriangleBatch tb;
    const bool list = topology == Topology::TriangleList;
    const std::size_t vertices = list ? 3 * count : count + 2;
    const int capacity = list ? kBatch - kBatch % 3 : kBatch;
    std::size_t fetched = 0, drawn = 0;
    int carried = 0;  // slots kept from the previous batch
    while (drawn < count) {
        const int n = int(std::min<std::size_t>(vertices - fetched, std::size_t(capacity - carried)));
        kernels.vertices(job, first + fetched, n, v, carried);
        fetched += std::size_t(n);
        const int slots = carried + n;
        const int triangles = list ? slots / 3 : slots - 2;
        kernels.triangles(v, topology, triangles, (drawn & 1) != 0, judge, tb);
        DrawSurvivors<kDepth, kGouraud>(ctx, v, tb, topology, drawn);
        drawn += std::size_t(triangles);
        if (topology == Topology::TriangleStrip) {
            CarrySlot(v, slots - 2, 0);
            CarrySlot(v, slots - 1, 1);
            carried = 2;
        } else if (topology == Topology::TriangleFan) {
            CarrySlot(v, slots - 1, 1);
            carried = 2;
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
    const detail::FillTarget whole{target.color, target.colorPitch, depth ? target.depth : nullptr, target.depthPitch,
                                   detail::PixelBox{0, target.width - 1, 0, target.height - 1}};
    const DrawContext ctx{
        target, whole, target.width * 0.5, target.height * 0.5, state.cull, kernels_->fill[depth][gouraud], tiles};
    // The vertex kernels go with the fill kernels the constructor chose.
    const detail::VertexKernels& vk =
        UsesWideInstructions() ? detail::WideVertexKernels() : detail::BaselineVertexKernels();
    if (depth) {
        if (gouraud)
            DrawPrimitives<true, true>(ctx, vk, transform, topology, stream, firstVertex, count, state.lighting);
        else
            DrawPrimitives<true, false>(ctx, vk, transform, topology, stream, firstVertex, count, state.lighting);
    } else {
        if (gouraud)
            DrawPrimitives<false, true>(ctx, vk, transform, topology, stream, firstVertex, count, state.lighting);
        else
            DrawPrimitives<false, false>(ctx, vk, transform, topology, stream, firstVertex, count, state.lighting);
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

bool TiledTarget::Resolve(int sx, int sy, int sw, int sh, std::uint32_t* dst, int dw, int dh, int dstPitch,
                          bool destinationHoldsLast) {
    if (tilesX_ == 0 || dst == nullptr || dw <= 0 || dh <= 0 || dstPitch < dw) return false;
    if (sx < 0 || sy < 0 || sw <= 0 || sh <= 0 || sw > target_.width - sx || sh > target_.height - sy) return false;
    const Shown now{sx, sy, sw, sh, dw, dh, dstPitch, dst};
    const bool same = destinationHoldsLast && now == shown_ && shownColor_.size() == pending_.size();
    // What each tile is written as: nothing (the destination already shows
    // it), its pending colour, or its pixels.
    enum Kind : std::uint8_t { kSkip, kFill, kCopy };
    const auto kind = [&](std::size_t tile) {
        if ((pending_[tile] & kColorPending) == 0) return kCopy;
        return same && shownColor_[tile] == tileColor_[tile] ? kSkip : kFill;
    };
    struct Run {
        int from, count;  // destination columns
        Kind kind;
        std::uint32_t color;
    };
    // A run per tile column at most, in destination columns.
    Run runs[kMaxTargetSize / kTileSize + 1];
    if (sw == dw && sh == dh) {
        // One to one. Every row of a band of tiles splits into the same runs
        // (neighbouring tiles written the same way, and filled with one
        // colour): they are found once per band and applied to each of its rows.
        for (int r = 0; r < dh;) {
            const int y = sy + r;
            const int bandEnd = std::min(dh, r + kTileSize - y % kTileSize);
            const std::size_t tileRow = std::size_t(y / kTileSize) * std::size_t(tilesX_);
            int runCount = 0;
            for (int c = 0; c < dw;) {
                const std::size_t tile = tileRow + std::size_t((sx + c) / kTileSize);
                const Kind k = kind(tile);
                int n = std::min(kTileSize - (sx + c) % kTileSize, dw - c);
                for (std::size_t next = tile + 1; c + n < dw; ++next) {
                    if (kind(next) != k || (k == kFill && tileColor_[next] != tileColor_[tile])) break;
                    n = std::min(n + kTileSize, dw - c);
                }
                runs[runCount++] = Run{c, n, k, tileColor_[tile]};
                c += n;
            }
            for (; r < bandEnd; ++r) {
                const std::uint32_t* src = target_.color + std::size_t(sy + r) * std::size_t(target_.colorPitch) + sx;
                std::uint32_t* out = dst + std::size_t(r) * std::size_t(dstPitch);
                for (int k = 0; k < runCount; ++k) {
                    const Run& run = runs[k];
                    if (run.kind == kFill)
                        Fill32(out + run.from, std::size_t(run.count), run.color);
                    else if (run.kind == kCopy)
                        std::memcpy(out + run.from, src + run.from, std::size_t(run.count) * sizeof *src);
                }
            }
        }
    } else {
        // Stretched, by the plan of its columns.
        bool planned = true;
        try {
            plan_.Make(sx, sw, dw, kTileSize);
        } catch (const std::bad_alloc&) {
            planned = false;
        }
        for (int r = 0; r < dh; ++r) {
            const int y = sy + stretch::NearestSample(r, sh, dh);
            const std::uint32_t* src = target_.color + std::size_t(y) * std::size_t(target_.colorPitch);
            const std::size_t tileRow = std::size_t(y / kTileSize) * std::size_t(tilesX_);
            std::uint32_t* out = dst + std::size_t(r) * std::size_t(dstPitch);
            if (!planned) {
                for (int c = 0; c < dw; ++c) {
                    const int x = sx + stretch::NearestSample(c, sw, dw);
                    const std::size_t tile = tileRow + std::size_t(x / kTileSize);
                    out[c] = (pending_[tile] & kColorPending) != 0 ? tileColor_[tile] : src[x];
                }
                continue;
            }
            for (std::size_t k = 0; k < plan_.bands(); ++k) {
                const int c0 = plan_.bandColumn(k), c1 = plan_.bandColumn(k + 1);
                if (c0 == c1) continue;
                const std::size_t tile = tileRow + std::size_t(plan_.firstBand()) + k;
                const Kind how = kind(tile);
                if (how == kFill) {
                    Fill32(out + c0, std::size_t(c1 - c0), tileColor_[tile]);
                } else if (how == kCopy && plan_.gather()) {
                    for (int c = c0; c < c1; ++c) out[c] = src[plan_.source(c)];
                } else if (how == kCopy) {
                    for (std::size_t run = plan_.bandRun(k); run < plan_.bandRun(k + 1); ++run) {
                        const stretch::ColumnPlan::Run& n = plan_.runs()[run];
                        std::memcpy(out + n.to, src + n.from, std::size_t(n.length) * sizeof *src);
                    }
                }
            }
        }
    }
    // Remember what the destination shows now.
    shownColor_.resize(pending_.size());
    for (std::size_t tile = 0; tile < pending_.size(); ++tile)
        shownColor_[tile] = (pending_[tile] & kColorPending) != 0 ? tileColor_[tile] : 0;
    shown_ = now;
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
