// The fast rasterizer. See raster.h for the contract, pipeline.h for the
// arithmetic shared with the reference (reference.cpp), which this must match
// pixel for pixel.
//
// Per draw: each vertex is fetched, transformed, outcoded and projected
// once, in batches on the stack (vertex.h), so strips and fans share
// vertices and nothing is allocated; a batch's triangles are then judged
// together (outcode reject, cull, no pixel in the box). The survivors with
// every vertex inside are set up together where the instruction set has a
// set-up kernel (vertex.h): the exact edge functions (top-left rule folded in
// as a bias) and planes of a detail::Triangle. Then per survivor, in
// submission order: clipping and a set-up of its own when a vertex is
// outside (or without a set-up kernel), and the triangle goes to the
// instruction set's fill kernel (traverse.h) or to the bins for a later fill
// (target.h); flat neighbours in a strip or fan go to the bins as a pair,
// filled in one walk where the kernel set has a kernel for it.
#include "platform/raster/raster.h"

#if !defined(__SSE2__)
#error "platform/raster's fast path is written for SSE2 (the x86-64 baseline)"
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/raster/clip.h"
#include "platform/raster/fill.h"
#include "platform/raster/pipeline.h"
#include "platform/raster/target.h"
#include "platform/raster/traverse.h"
#include "platform/raster/vertex.h"

namespace raster {

std::uint16_t DepthToD16(float depth) {
    const double d = depth > 0.0f ? (depth < 1.0f ? double(depth) : 1.0) : 0.0;  // NaN -> 0
    return static_cast<std::uint16_t>(d * 65535.0 + 0.5);
}

namespace {

// Clears a plain target's colour or depth buffer.
template <class Pixel>
void ClearBuffer(Pixel* buffer, int pitch, const RenderTarget& target, Pixel value) {
    if (buffer == nullptr || target.width <= 0 || target.height <= 0 || pitch < target.width) return;
    detail::FillRect(buffer, std::size_t(pitch), std::size_t(target.width), std::size_t(target.height), value);
}

}  // namespace

void ClearColor(const RenderTarget& target, std::uint32_t color) {
    ClearBuffer(target.color, target.colorPitch, target, detail::kOpaque | color);
}

void ClearDepth(const RenderTarget& target, std::uint16_t depth) {
    ClearBuffer(target.depth, target.depthPitch, target, depth);
}

namespace {

using detail::ClipVertex;
using detail::ScreenVertex;

#if defined(__GNUC__)
#define RASTER_INLINE inline __attribute__((always_inline))
#else
#define RASTER_INLINE inline
#endif

struct DrawContext {
    RenderTarget t;
    detail::FillTarget whole;  // the target's buffers, for the kernels
    double halfW, halfH;
    CullMode cull;
    detail::FillFn fill;
    detail::FillFn flatFill;        // the flat kernel with the same depth test
    detail::PickFn pick, flatPick;  // their choices by a part's width
    BinnedTarget* bins;             // null for a plain target
    bool depth;                     // the fill tests depth
    // The flat kernels for two neighbours at once, by chunks (binned, and
    // where the kernel set has them; else null).
    const detail::NeighboursFn* neighbours;
};

// A set-up triangle goes to the bins, or straight to the fill kernel. One
// whose vertices all have one colour is shaded in that colour: a flat fill.
RASTER_INLINE void Hand(const DrawContext& ctx, const detail::Triangle& t) {
    const bool flat = t.colors.low == t.colors.high;
    const detail::FillFn fill = flat ? ctx.flatFill : ctx.fill;
    if (ctx.bins != nullptr)
        ctx.bins->Add(t, fill, flat ? ctx.flatPick : ctx.pick, ctx.depth);
    else
        fill(ctx.whole, t, t.box);
}

// Sets up one triangle with area2 = DoubleArea(v0, v1, v2) != 0 on a target
// of width × height; false when its box holds no pixel of the target.
// `colors`: its colour (flat) or each channel's range over its vertices (Gouraud).
template <bool kDepth, bool kGouraud>
bool MakeTriangle(const ScreenVertex& v0, const ScreenVertex& v1, const ScreenVertex& v2, std::int64_t area2, int width,
                  int height, detail::ChannelRange colors, detail::Triangle& t) {
    constexpr int kBits = detail::kSubPixelBits;
    // Bounding box in pixels (samples at integer multiples of 256), clipped to the target.
    const std::int32_t minX = std::min({v0.X, v1.X, v2.X}), maxX = std::max({v0.X, v1.X, v2.X});
    const std::int32_t minY = std::min({v0.Y, v1.Y, v2.Y}), maxY = std::max({v0.Y, v1.Y, v2.Y});
    t.box = detail::BoxOf(minX, maxX, minY, maxY, width, height);
    if (t.box.empty()) return false;  // between pixel centres, or off the target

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
    t.colors = colors;
    t.blueIsGreen = kGouraud && detail::BlueIsGreen(t.green, t.blue, colors);
    return true;
}

// Sets up one triangle and hands it on.
template <bool kDepth, bool kGouraud>
void FillTriangle(const DrawContext& ctx, const ScreenVertex& v0, const ScreenVertex& v1, const ScreenVertex& v2,
                  std::int64_t area2, detail::ChannelRange colors) {
    detail::Triangle t;
    if (MakeTriangle<kDepth, kGouraud>(v0, v1, v2, area2, ctx.t.width, ctx.t.height, colors, t)) Hand(ctx, t);
}

// ---- Vertices and triangles --------------------------------------------------------------

// A triangle with a vertex outside some plane: clip (only against the planes
// that some vertex of the polygon is outside), project, cull, fan out.
template <bool kDepth, bool kGouraud>
void ClipAndFill(const DrawContext& ctx, const ClipVertex& a, const ClipVertex& b, const ClipVertex& c, bool reversed,
                 detail::ChannelRange colors) {
    ClipVertex poly[detail::kMaxClipVertices];
    const int n = detail::ClipPolygon(a, b, c, poly);
    if (n < 3) return;
    ScreenVertex sv[detail::kMaxClipVertices];
    for (int k = 0; k < n; ++k) sv[k] = detail::Project(poly[k], ctx.halfW, ctx.halfH);
    std::int64_t area = 0;
    for (int k = 1; k + 1 < n; ++k) area += detail::DoubleArea(sv[0], sv[k], sv[k + 1]);
    if (area == 0 || detail::CulledWinding(ctx.cull, (area > 0) != reversed)) return;
    for (int k = 1; k + 1 < n; ++k) {
        const std::int64_t a2 = detail::DoubleArea(sv[0], sv[k], sv[k + 1]);
        if (a2 == 0 || (a2 > 0) != (area > 0)) continue;  // turned over by snapping
        FillTriangle<kDepth, kGouraud>(ctx, sv[0], sv[k], sv[k + 1], a2, colors);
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
                   const detail::SetupBatch* setUp, Topology topology, std::size_t firstTriangle) {
    for (std::uint64_t left = tb.fill | tb.clip; left != 0; left &= left - 1) {
        const int t = __builtin_ctzll(left);
        const auto [a, b, c] = detail::TriangleSlots(topology, t);
        // Flat: the colour of list v[3i], strip v[i], fan v[i+1].
        const auto flatColor = [&](int triangle) {
            const detail::Slots slots = detail::TriangleSlots(topology, triangle);
            return detail::OneColor(v.color[topology == Topology::TriangleFan ? slots.b : slots.a]);
        };
        // Gouraud: each channel's range.
        const detail::ChannelRange colors =
            kGouraud ? detail::ChannelRangeOf(v.color[a], v.color[b], v.color[c]) : flatColor(t);
        const bool inside = ((tb.fill >> t) & 1) != 0;  // else it needs clipping
        if constexpr (!kGouraud) {
            // Flat neighbours in a strip or fan, set up in lanes, whose third
            // vertices lie on either side of the edge they share (their areas'
            // signs say so): they cover no pixel in common, so they are binned
            // to be filled together, which walks their rows once.
            const bool next = t + 1 < 64 && ((tb.fill >> (t + 1)) & (left >> (t + 1)) & 1) != 0;
            const bool fan = topology == Topology::TriangleFan;
            if (inside && next && setUp != nullptr && ctx.neighbours != nullptr && topology != Topology::TriangleList &&
                ((setUp->fits32 >> t) & 3) == 3 && ((tb.area[t] > 0) == (tb.area[t + 1] > 0)) == fan) {
                detail::Neighbours n;
                std::memcpy(&n.a, setUp->head[t], sizeof n.a);
                std::memcpy(&n.b, setUp->head[t + 1], sizeof n.b);
                n.colorA = colors.low;
                n.colorB = flatColor(t + 1).low;
                n.fill = ctx.flatFill;
                // Which of each one's edges is the shared one: the set-up runs
                // the edges from the first vertex, clockwise. SharedEdges
                // makes sure.
                n.sharedA = fan ? (tb.area[t] > 0 ? 2 : 0) : 1;
                n.sharedB = tb.area[t + 1] > 0 ? 0 : 2;
                // Filled together where that costs less: a chunk of a row of
                // the two costs about one and a half of one triangle's (their
                // five edges, two depths), and the fill saved about 24 of one
                // triangle's (measured: pairing all, those whose union walks
                // more chunks than the two apart made the close view 4 %
                // slower). Wider pairs are filled apart: wide triangles' own
                // fills skip the chunks they miss.
                const detail::PixelBox both = detail::Union(n.a.box, n.b.box);
                const auto walk = [](const detail::PixelBox& box) {  // chunks × rows
                    return ((box.i1 - box.i0 + 16) / 16) * (box.j1 - box.j0 + 1);
                };
                if (both.i1 - both.i0 < 16 * detail::kNeighbourChunks &&
                    3 * walk(both) <= 2 * (walk(n.a.box) + walk(n.b.box)) + 3 * 16 &&
                    detail::NeighboursFit(n.a, n.b, both) && detail::SharedEdges(n.a, n.sharedA, n.b, n.sharedB)) {
                    ctx.bins->AddNeighbours(n, ctx.flatPick, ctx.neighbours, ctx.depth);
                    left &= left - 1;  // the second is drawn
                    continue;
                }
            }
        }
        if (inside && setUp != nullptr) {
            Hand(ctx, detail::SetUpAt(*setUp, t, kGouraud, colors));
        } else if (inside) {
            FillTriangle<kDepth, kGouraud>(ctx, ScreenAt<kGouraud>(v, a), ScreenAt<kGouraud>(v, b),
                                           ScreenAt<kGouraud>(v, c), tb.area[t], colors);
        } else {
            const bool reversed = topology == Topology::TriangleStrip && ((firstTriangle + std::size_t(t)) & 1) != 0;
            ClipAndFill<kDepth, kGouraud>(ctx, ClipAt<kGouraud>(v, a), ClipAt<kGouraud>(v, b), ClipAt<kGouraud>(v, c),
                                          reversed, colors);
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
    detail::SetupBatch setUp;
    const bool lanes = kernels.setup != nullptr;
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
        if (lanes && tb.fill != 0) kernels.setup(v, topology, tb, judge, kDepth, kGouraud, setUp);
        DrawSurvivors<kDepth, kGouraud>(ctx, v, tb, lanes ? &setUp : nullptr, topology, drawn);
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

namespace {

const detail::Kernels& KernelsFor(Renderer::Instructions uses);
const detail::Kernels& TileKernelsFor(Renderer::Instructions uses);

}  // namespace

Renderer::Instructions Renderer::Supported(Instructions asked) {
    using I = Renderer::Instructions;
    if ((asked == I::Widest || asked == I::Avx512) && detail::WideKernelsSupported()) return I::Avx512;
    if (asked == I::Baseline || !detail::Avx2KernelsSupported()) return I::Baseline;
    if (asked == I::Avx2Narrow || (asked != I::Avx2 && detail::SplitsWideInstructions())) return I::Avx2Narrow;
    return I::Avx2;
}

namespace {

const detail::Kernels& KernelsFor(Renderer::Instructions uses) {
    switch (uses) {
        case Renderer::Instructions::Avx512: return detail::WideKernels();
        case Renderer::Instructions::Avx2: return detail::Avx2Kernels();
        case Renderer::Instructions::Avx2Narrow: return detail::Avx2NarrowKernels();
        default: return detail::BaselineKernels();
    }
}

// Tile buffers are the binned target's own: the AVX-512 kernels keep their
// depths flipped (Kernels::depthFlip), the others as they are.
const detail::Kernels& TileKernelsFor(Renderer::Instructions uses) {
    return uses == Renderer::Instructions::Avx512 ? detail::WideTileKernels() : KernelsFor(uses);
}

}  // namespace

Renderer::Renderer(Instructions instructions)
    : uses_(Supported(instructions)), kernels_(&KernelsFor(uses_)), tileKernels_(&TileKernelsFor(uses_)) {}

void Renderer::Draw(const RenderTarget& target, const DrawState& state, const Matrix& transform, Topology topology,
                    const VertexStream& stream, std::size_t firstVertex, std::size_t primitiveCount) {
    DrawInto(target, nullptr, state, transform, topology, stream, firstVertex, primitiveCount);
}

void Renderer::Draw(BinnedTarget& target, const DrawState& state, const Matrix& transform, Topology topology,
                    const VertexStream& stream, std::size_t firstVertex, std::size_t primitiveCount) {
    DrawInto(target.target(), &target, state, transform, topology, stream, firstVertex, primitiveCount);
}

void Renderer::DrawInto(const RenderTarget& target, BinnedTarget* bins, const DrawState& state, const Matrix& transform,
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
    const detail::Kernels& kernels = bins != nullptr ? *tileKernels_ : *kernels_;
    if (bins != nullptr) bins->UseDepthFlip(kernels.depthFlip);
    const DrawContext ctx{
        target,
        whole,
        target.width * 0.5,
        target.height * 0.5,
        state.cull,
        kernels.fill[depth][gouraud],
        kernels.fill[depth][false],
        kernels.pick[depth][gouraud],
        kernels.pick[depth][false],
        bins,
        depth,
        bins != nullptr && kernels.neighbours[depth][0] != nullptr ? kernels.neighbours[depth] : nullptr};
    // The vertex kernels go with the fill kernels the constructor chose
    // (AVX2 has no vertex kernels of its own: SSE2's double lanes serve it).
    const detail::VertexKernels& vk =
        uses_ == Instructions::Avx512 ? detail::WideVertexKernels() : detail::BaselineVertexKernels();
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

namespace detail {

bool ScalarSetUp(const ScreenVertex& v0, const ScreenVertex& v1, const ScreenVertex& v2, std::int64_t area2, int width,
                 int height, bool depth, bool gouraud, detail::ChannelRange colors, Triangle& out) {
    if (depth) {
        return gouraud ? MakeTriangle<true, true>(v0, v1, v2, area2, width, height, colors, out)
                       : MakeTriangle<true, false>(v0, v1, v2, area2, width, height, colors, out);
    }
    return gouraud ? MakeTriangle<false, true>(v0, v1, v2, area2, width, height, colors, out)
                   : MakeTriangle<false, false>(v0, v1, v2, area2, width, height, colors, out);
}

bool Avx2KernelsSupported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

bool SplitsWideInstructions() {
    // Zen and Zen+ (family 17h below model 30h) carry out 256-bit
    // instructions as two 128-bit halves; Zen 2 and later do not.
    __builtin_cpu_init();
    return __builtin_cpu_is("znver1");
}

bool WideKernelsSupported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
}

}  // namespace detail

}  // namespace raster
