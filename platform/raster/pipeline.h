// The definitions both rasterizers share: the arithmetic that decides where
// a vertex lands and what value an attribute takes at a pixel. Internal to
// platform/raster.
//
// What is shared is deliberately only arithmetic (formulas whose every float
// operation must happen in the same order for the two paths to agree to the
// bit) and the validation of a target. Control flow -- primitive assembly,
// rejection, which planes to clip against, culling, coverage, the fill rule,
// traversal and the buffer writes -- is written separately in reference.cpp
// and raster.cpp, and the test suite checks that the two agree pixel for
// pixel.
#pragma once

#include <emmintrin.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/raster/raster.h"

namespace raster::detail {

// ---- Fixed point -----------------------------------------------------------

// Screen positions are snapped to 1/256 pixel before any coverage decision.
inline constexpr int kSubPixelBits = 8;
inline constexpr std::int64_t kSubPixelScale = std::int64_t{1} << kSubPixelBits;

// raster.h's kMaxTargetSize = 2^13 bounds the target; together with
// kGuardBand it bounds every fixed-point value.
static_assert(kMaxTargetSize == 8192, "the bounds below assume targets of at most 2^13 pixels");

// Guard band: x and y are clipped against |x| <= G·w, |y| <= G·w only, and
// the target then scissors. |x/w| <= G gives |sx| <= (G + 1)·W/2 <= 256·4096
// = 2^20 pixels, i.e. |X| <= 2^28 in fixed point (kMaxFixed adds a margin for
// rounding in the clipper). Then in int64:
//   edge deltas          |dX|, |dY|          <= 2^29
//   doubled areas        |dX1·dY2 - dX2·dY1| <= 2^59 (a clipped polygon, up
//                        to 8 fan triangles, sums to < 2^62)
//   edge functions       |dX·(256j - Y0) - dY·(256i - X0)| <= 2^59 for any
//                        pixel (i, j) of the target (|256i| <= 2^21)
// all well inside int64.
inline constexpr double kGuardBand = 255.0;
inline constexpr double kMaxFixed = double(std::int64_t{1} << 28) + 1024.0;

// The one home of the pixel-centre convention: pixel (i, j) is sampled at
// screen point (i + kPixelCentre, j + kPixelCentre). Direct3D 9 samples at
// integer coordinates, so 0 (Direct3D 10 and OpenGL would say 0.5). The
// projection subtracts it so that everything after samples at integers.
inline constexpr double kPixelCentre = 0.0;

// w must exceed this after clipping, so that 1/w is finite. The z >= 0 and
// z <= w planes already imply w >= 0; this removes the single point w = 0.
inline constexpr double kMinW = 1e-20;

// ---- Vertices ----------------------------------------------------------------

// Clip-space vertex, in double (the whole vertex pipeline is double).
// Colour channels 0..255 as doubles so the clipper can interpolate them.
struct ClipVertex {
    double x, y, z, w;
    double r, g, b;
};

// After projection: snapped fixed-point screen position (sample points at
// integer multiples of kSubPixelScale), depth z/w and 1/w.
struct ScreenVertex {
    std::int32_t X, Y;
    double z;  // z/w
    double q;  // 1/w
    double r, g, b;
};

// Reads vertex `index` of the stream: float x, y, z then A8R8G8B8.
inline void FetchVertex(const VertexStream& s, std::size_t index, float pos[3], std::uint32_t& color) {
    const std::byte* p = s.data + index * s.stride;
    std::memcpy(pos, p, 3 * sizeof(float));
    std::memcpy(&color, p + 3 * sizeof(float), sizeof(std::uint32_t));
}

// The transform in double (exact: every float is a double).
struct DoubleMatrix {
    double m[4][4];
    explicit DoubleMatrix(const Matrix& f) {
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) m[i][j] = f.m[i][j];
    }
};

// clip = (x, y, z, 1) · M, row vectors, evaluated left to right in double.
inline void TransformPosition(const DoubleMatrix& d, const float pos[3], ClipVertex& v) {
    const double x = pos[0], y = pos[1], z = pos[2];
    const auto& m = d.m;
    v.x = x * m[0][0] + y * m[1][0] + z * m[2][0] + m[3][0];
    v.y = x * m[0][1] + y * m[1][1] + z * m[2][1] + m[3][1];
    v.z = x * m[0][2] + y * m[1][2] + z * m[2][2] + m[3][2];
    v.w = x * m[0][3] + y * m[1][3] + z * m[2][3] + m[3][3];
}

// Lighting on with no lights and no ambient: every vertex shades to black.
inline std::uint32_t ShadedColor(std::uint32_t color, bool lighting) {
    return lighting ? 0u : color;
}

inline void SetColor(ClipVertex& v, std::uint32_t color) {
    v.r = double((color >> 16) & 0xFF);
    v.g = double((color >> 8) & 0xFF);
    v.b = double(color & 0xFF);
}

// x - x is 0 for every finite x and NaN for infinities and NaN.
inline bool IsFinite(const ClipVertex& v) {
    return ((v.x - v.x) + (v.y - v.y)) + ((v.z - v.z) + (v.w - v.w)) == 0;
}

// ---- Clip planes -------------------------------------------------------------

// Signed distances, inside when >= 0, in the fixed order both clippers use.
inline constexpr int kPlaneCount = 7;
inline double PlaneDistance(const ClipVertex& v, int plane) {
    switch (plane) {
        case 0: return v.z;                      // near: z >= 0
        case 1: return v.w - v.z;                // far: z <= w
        case 2: return v.w - kMinW;              // w > 0
        case 3: return kGuardBand * v.w - v.x;   // guard band, right
        case 4: return kGuardBand * v.w + v.x;   // guard band, left
        case 5: return kGuardBand * v.w - v.y;   // guard band, top
        default: return kGuardBand * v.w + v.y;  // guard band, bottom
    }
}

// Most vertices a triangle can have after clipping against every plane.
inline constexpr int kMaxClipVertices = 3 + kPlaneCount;

// The point where edge in→out crosses `plane`, interpolated from the nearer
// endpoint: from `in` when the crossing lies in the first half of the edge,
// else from `out`. Either way it depends only on the edge, not on the
// direction a triangle walks it, so an edge shared by two triangles is cut
// at the same point (no cracks); and a short step from the nearer end
// cannot cancel: w = in.w + t·(out.w - in.w) with t ≈ 1 and out.w tiny
// can come out as exactly 0. The coordinate the plane
// bounds is then set onto the plane exactly: with coordinates far larger
// than w (a huge triangle) interpolation alone lands thousands of units off,
// and the corners where two planes meet would wander.
inline ClipVertex Intersect(const ClipVertex& in, const ClipVertex& out, double dIn, double dOut, int plane) {
    const double t = dIn / (dIn - dOut);  // in -> out, dIn >= 0 > dOut
    const bool fromIn = t <= 0.5;
    const ClipVertex& a = fromIn ? in : out;
    const ClipVertex& b = fromIn ? out : in;
    const double u = fromIn ? t : dOut / (dOut - dIn);  // out -> in
    ClipVertex v;
    v.x = a.x + u * (b.x - a.x);
    v.y = a.y + u * (b.y - a.y);
    v.z = a.z + u * (b.z - a.z);
    v.w = a.w + u * (b.w - a.w);
    v.r = a.r + u * (b.r - a.r);
    v.g = a.g + u * (b.g - a.g);
    v.b = a.b + u * (b.b - a.b);
    switch (plane) {
        case 0: v.z = 0; break;
        case 1: v.z = v.w; break;
        case 2: v.w = kMinW; break;
        case 3: v.x = kGuardBand * v.w; break;
        case 4: v.x = -kGuardBand * v.w; break;
        case 5: v.y = kGuardBand * v.w; break;
        default: v.y = -kGuardBand * v.w; break;
    }
    return v;
}

// ---- Viewport and snapping ------------------------------------------------------

// floor(v + 0.5) for |v| < 2^62 without a libm call.
inline std::int64_t RoundHalfUp(double v) {
    const double h = v + 0.5;
    std::int64_t t = static_cast<std::int64_t>(h);  // truncates toward zero
    if (static_cast<double>(t) > h) --t;
    return t;
}

// v clamped to [-limit, limit], NaN to -limit: never undefined to convert.
inline double ClampFinite(double v, double limit) {
    v = v > -limit ? v : -limit;
    return v < limit ? v : limit;
}

inline std::int32_t Snap(double screen) {
    return static_cast<std::int32_t>(RoundHalfUp(ClampFinite(screen * double(kSubPixelScale), kMaxFixed)));
}

// sx = (1 + x/w)·W/2, sy = (1 - y/w)·H/2, depth = z/w; w > 0 here.
inline ScreenVertex Project(const ClipVertex& v, double halfWidth, double halfHeight) {
    const double iw = 1.0 / v.w;
    ScreenVertex s;
    s.X = Snap((1.0 + v.x * iw) * halfWidth - kPixelCentre);
    s.Y = Snap((1.0 - v.y * iw) * halfHeight - kPixelCentre);
    s.z = v.z * iw;
    s.q = iw;
    s.r = v.r;
    s.g = v.g;
    s.b = v.b;
    return s;
}

// Twice the signed area in fixed point; > 0 means clockwise on screen (y down).
inline std::int64_t DoubleArea(const ScreenVertex& a, const ScreenVertex& b, const ScreenVertex& c) {
    return std::int64_t{b.X - a.X} * std::int64_t{c.Y - a.Y} - std::int64_t{c.X - a.X} * std::int64_t{b.Y - a.Y};
}

// ---- Attribute planes -----------------------------------------------------------

// Planes are anchored at the triangle's origin pixel: the top-left corner
// of its bounding box, clipped to the target (both paths compute it here).
inline int CeilPixel(std::int32_t fixed) {
    return (fixed + int(kSubPixelScale) - 1) >> kSubPixelBits;
}

// floor(n / d) for d > 0 (C++ division truncates toward zero).
inline std::int64_t FloorDiv(std::int64_t n, std::int64_t d) {
    std::int64_t q = n / d;
    if (q * d > n) --q;
    return q;
}

// A rectangle of pixels, bounds included: columns i0..i1, rows j0..j1.
struct PixelBox {
    int i0 = 0, i1 = -1, j0 = 0, j1 = -1;
    bool empty() const { return i0 > i1 || j0 > j1; }
};

inline PixelBox Intersect(const PixelBox& a, const PixelBox& b) {
    return PixelBox{a.i0 > b.i0 ? a.i0 : b.i0, a.i1 < b.i1 ? a.i1 : b.i1, a.j0 > b.j0 ? a.j0 : b.j0,
                    a.j1 < b.j1 ? a.j1 : b.j1};
}

// The smallest box holding both (either may be empty).
inline PixelBox Union(const PixelBox& a, const PixelBox& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return PixelBox{a.i0 < b.i0 ? a.i0 : b.i0, a.i1 > b.i1 ? a.i1 : b.i1, a.j0 < b.j0 ? a.j0 : b.j0,
                    a.j1 > b.j1 ? a.j1 : b.j1};
}

// The pixels whose sample points (multiples of 256) lie in the box of
// snapped points [minX, maxX] × [minY, maxY], clipped to a width × height
// target: empty when the box falls between pixel centres or off the target.
inline PixelBox BoxOf(std::int32_t minX, std::int32_t maxX, std::int32_t minY, std::int32_t maxY, int width,
                      int height) {
    PixelBox b;
    b.i0 = CeilPixel(minX) > 0 ? CeilPixel(minX) : 0;
    b.j0 = CeilPixel(minY) > 0 ? CeilPixel(minY) : 0;
    b.i1 = (maxX >> kSubPixelBits) < width - 1 ? maxX >> kSubPixelBits : width - 1;
    b.j1 = (maxY >> kSubPixelBits) < height - 1 ? maxY >> kSubPixelBits : height - 1;
    return b;
}

inline int ClampInt(std::int64_t v, int lo, int hi) {
    return v < lo ? lo : (v > hi ? hi : static_cast<int>(v));
}

// Depth is an integer plane, so that stepping it is exact:
//   Z(i, j) = z00 + b·(j - oy) + a·(i - ox)   (int64; a, b, z00 rounded once)
// in units of 2^-12 D16 step, with the rounding half (2^11) and the bias of
// SSE2's signed pack (-32768 · 2^12) folded into z00. The stored value is
//   D16 = clamp(int32(Z) >> 12, -32768, 32767) + 32768,
// int32(Z) being Z modulo 2^32. For every covered pixel of a sane triangle
// Z fits in int32 (it lies between the vertex depths, give or take 2^12 for
// the rounded gradients over 2^13 pixels), so the wrap never acts and the
// fast path may step in 32-bit lanes; it is part of the definition only so
// that the two paths agree even on absurd slivers.
inline constexpr int kDepthFractionBits = 12;
inline constexpr double kDepthScale = 65535.0 * double(1 << kDepthFractionBits);
inline constexpr std::int64_t kDepthBias =
    (std::int64_t{1} << (kDepthFractionBits - 1)) - (std::int64_t{32768} << kDepthFractionBits);

struct DepthPlane {
    std::int64_t z00, a, b;
};

// An attribute over the screen in float: f(i, j) = (c + b·(j - oy)) + a·(i - ox),
// evaluated in exactly that order by both paths (perspective-correct colour).
struct Plane {
    float a, b, c;
};

struct TriangleSetup {
    int ox, oy;        // plane origin: the bounding box's top-left pixel, clipped to the target
    DepthPlane depth;  // z/w
    Plane q;           // 1/w, scaled so the largest vertex value is 1
    Plane r, g, b;     // colour/w, same scale, channel units 0..255
};

inline float ClampToFloat(double v) {
    constexpr double kLimit = 1e30;  // keeps every plane value finite in float
    return static_cast<float>(v < -kLimit ? -kLimit : (v > kLimit ? kLimit : v));
}

inline std::int64_t RoundClamped(double v, double limit) {
    return RoundHalfUp(ClampFinite(v, limit));
}

// Gradients (per pixel) and value at the origin of the plane through
// (v0, f0), (v1, f1), (v2, f2); perPixel = PerPixel(DoubleArea(v0, v1, v2)),
// the area not 0.
struct PlaneTerms {
    double a, b, c;
};
inline double PerPixel(double area2) {
    return double(kSubPixelScale) / area2;
}
inline PlaneTerms PlaneThrough(const ScreenVertex& v0, const ScreenVertex& v1, const ScreenVertex& v2, double perPixel,
                               double f0, double f1, double f2, int ox, int oy) {
    const double dx1 = double(v1.X - v0.X), dy1 = double(v1.Y - v0.Y);
    const double dx2 = double(v2.X - v0.X), dy2 = double(v2.Y - v0.Y);
    const double df1 = f1 - f0, df2 = f2 - f0;
    const double a = (df1 * dy2 - df2 * dy1) * perPixel;
    const double b = (df2 * dx1 - df1 * dx2) * perPixel;
    const double scale = 1.0 / double(kSubPixelScale);
    const double c = f0 + a * (double(ox) - double(v0.X) * scale) + b * (double(oy) - double(v0.Y) * scale);
    return PlaneTerms{a, b, c};
}

inline Plane MakePlane(const ScreenVertex& v0, const ScreenVertex& v1, const ScreenVertex& v2, double perPixel,
                       double f0, double f1, double f2, int ox, int oy) {
    const PlaneTerms t = PlaneThrough(v0, v1, v2, perPixel, f0, f1, f2, ox, oy);
    return Plane{ClampToFloat(t.a), ClampToFloat(t.b), ClampToFloat(t.c)};
}

// Gradients beyond 2^40 (2^28 D16 steps per pixel) only occur on slivers
// that cover a pixel or so; the clamps keep every int64 sum below 2^62.
inline DepthPlane MakeDepthPlane(const ScreenVertex& v0, const ScreenVertex& v1, const ScreenVertex& v2,
                                 double perPixel, int ox, int oy) {
    const PlaneTerms t =
        PlaneThrough(v0, v1, v2, perPixel, v0.z * kDepthScale, v1.z * kDepthScale, v2.z * kDepthScale, ox, oy);
    constexpr double kGradientLimit = double(std::int64_t{1} << 40);
    constexpr double kValueLimit = double(std::int64_t{1} << 61);
    return DepthPlane{RoundClamped(t.c, kValueLimit) + kDepthBias, RoundClamped(t.a, kGradientLimit),
                      RoundClamped(t.b, kGradientLimit)};
}

// The planes of one triangle, in its assembled vertex order (not
// re-oriented), anchored at pixel (ox, oy). Planes not asked for are left zero.
inline TriangleSetup SetupPlanes(const ScreenVertex& v0, const ScreenVertex& v1, const ScreenVertex& v2,
                                 std::int64_t area2, int ox, int oy, bool depth, bool gouraud) {
    TriangleSetup s{};
    s.ox = ox;
    s.oy = oy;
    const double perPixel = PerPixel(double(area2));  // one division for every plane
    if (depth) s.depth = MakeDepthPlane(v0, v1, v2, perPixel, ox, oy);
    if (gouraud) {
        // Perspective-correct: interpolate colour/w and 1/w, divide per pixel.
        // 1/w is rescaled per triangle (the quotient does not change) so that
        // no plane value can overflow whatever w is.
        double qmax = v0.q > v1.q ? v0.q : v1.q;
        qmax = qmax > v2.q ? qmax : v2.q;
        const double k = 1.0 / qmax;
        const double q0 = v0.q * k, q1 = v1.q * k, q2 = v2.q * k;
        s.q = MakePlane(v0, v1, v2, perPixel, q0, q1, q2, ox, oy);
        s.r = MakePlane(v0, v1, v2, perPixel, v0.r * q0, v1.r * q1, v2.r * q2, ox, oy);
        s.g = MakePlane(v0, v1, v2, perPixel, v0.g * q0, v1.g * q1, v2.g * q2, ox, oy);
        // Equal channels at every vertex make the same plane (grey and the
        // sphere's red and white vertices have equal green and blue).
        if (v0.b == v0.g && v1.b == v1.g && v2.b == v2.g)
            s.b = s.g;
        else
            s.b = MakePlane(v0, v1, v2, perPixel, v0.b * q0, v1.b * q1, v2.b * q2, ox, oy);
    }
    return s;
}

// The same, anchored at the top-left pixel of the triangle's bounding box
// clipped to the target.
inline TriangleSetup SetupTriangle(const ScreenVertex& v0, const ScreenVertex& v1, const ScreenVertex& v2,
                                   std::int64_t area2, int width, int height, bool depth, bool gouraud) {
    const std::int32_t minX = v0.X < v1.X ? (v0.X < v2.X ? v0.X : v2.X) : (v1.X < v2.X ? v1.X : v2.X);
    const std::int32_t minY = v0.Y < v1.Y ? (v0.Y < v2.Y ? v0.Y : v2.Y) : (v1.Y < v2.Y ? v1.Y : v2.Y);
    return SetupPlanes(v0, v1, v2, area2, ClampInt(CeilPixel(minX), 0, width - 1),
                       ClampInt(CeilPixel(minY), 0, height - 1), depth, gouraud);
}

// ---- Per-pixel values --------------------------------------------------------------
// The fill kernels (raster_sse2.cpp, raster_avx2.cpp, raster_avx512.cpp) perform these same
// operations lane by lane.

// The stored value of a depth plane value, given modulo 2^32.
inline std::uint16_t QuantiseDepth(std::uint32_t z) {
    std::int32_t t = static_cast<std::int32_t>(z) >> kDepthFractionBits;
    t = t < -32768 ? -32768 : (t > 32767 ? 32767 : t);
    return static_cast<std::uint16_t>(t + 32768);
}

// The depth plane's stored value at (ox + di, oy + dj).
inline std::uint16_t DepthAt(const DepthPlane& p, int di, int dj) {
    return QuantiseDepth(static_cast<std::uint32_t>(p.z00 + p.b * dj + p.a * di));
}

inline float PlaneRow(const Plane& p, int dj) {
    return p.c + p.b * static_cast<float>(dj);
}
inline float PlaneAt(float row, const Plane& p, int di) {
    return row + p.a * static_cast<float>(di);
}

// w at a pixel from the 1/w plane: one division per pixel, shared by the
// three channels.
inline float Reciprocal(float q) {
    return 1.0f / q;
}

// One colour channel from colour/w times w, held in [low, high] (NaN to
// low), rounded to 8 bits. low and high are whole numbers in 0..255: the
// channel's range over the triangle's vertices (ChannelRange).
inline std::uint32_t QuantiseChannel(float numerator, float w, float low, float high) {
    const float v = numerator * w;
    float t = v > low ? v : low;
    t = t < high ? t : high;
    return static_cast<std::uint32_t>(static_cast<int>(t + 0.5f));
}

// Colour writes store opaque pixels: X8R8G8B8 ignores the top byte; we fill
// it with 0xFF so a buffer read as A8R8G8B8 is opaque.
inline constexpr std::uint32_t kOpaque = 0xFF000000u;

// Each colour channel's least and greatest value over a Gouraud triangle's
// vertices, as two opaque colours. Inside the triangle a pixel's colour is
// a mean of the vertices' colours with weights >= 0, so every channel lies
// in its range; the quotient of colour/w and 1/w only comes near that mean,
// and far from it where the planes' values nearly cancel (a depth range of
// millions), so each channel is held in its range. A channel the vertices
// share keeps its one value; a triangle whose vertices have one colour
// (low == high) is that colour everywhere.
struct ChannelRange {
    std::uint32_t low, high;
};
inline ChannelRange ChannelRangeOf(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    const __m128i x = _mm_cvtsi32_si128(static_cast<int>(a)), y = _mm_cvtsi32_si128(static_cast<int>(b));
    const __m128i z = _mm_cvtsi32_si128(static_cast<int>(c));
    const auto low = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_min_epu8(_mm_min_epu8(x, y), z)));
    const auto high = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_max_epu8(_mm_max_epu8(x, y), z)));
    return {kOpaque | low, kOpaque | high};
}

// Whether blue comes out as green at every pixel of a Gouraud triangle:
// their planes are the same bits and their ranges the same (the sphere's
// red and white vertices), so the fills work the channel out once for both.
inline bool BlueIsGreen(const Plane& green, const Plane& blue, const ChannelRange& colors) {
    const auto bits = [](float f) { return std::bit_cast<std::uint32_t>(f); };
    const auto same = [](std::uint32_t color) { return ((color >> 8) & 0xFFu) == (color & 0xFFu); };
    return same(colors.low) && same(colors.high) &&
           ((bits(green.a) ^ bits(blue.a)) | (bits(green.b) ^ bits(blue.b)) | (bits(green.c) ^ bits(blue.c))) == 0;
}

// A flat triangle's colour, opaque, as its range.
inline ChannelRange OneColor(std::uint32_t color) {
    const std::uint32_t opaque = kOpaque | (color & 0xFFFFFFu);
    return {opaque, opaque};
}

// A channel of a packed colour (shift 16 red, 8 green, 0 blue) as a float.
inline float ChannelOf(std::uint32_t color, int shift) {
    return static_cast<float>((color >> shift) & 0xFFu);
}

inline bool TargetIsDrawable(const RenderTarget& t) {
    return t.color != nullptr && t.width > 0 && t.height > 0 && t.width <= kMaxTargetSize &&
           t.height <= kMaxTargetSize && t.colorPitch >= t.width && (t.depth == nullptr || t.depthPitch >= t.width);
}

// How many primitives of a draw can be read from the stream: those that would
// read past stream.count are not drawn.
inline std::size_t DrawablePrimitives(Topology topology, const VertexStream& s, std::size_t first, std::size_t count) {
    if (s.data == nullptr || first >= s.count) return 0;
    const std::size_t avail = s.count - first;
    std::size_t most = 0;
    if (topology == Topology::TriangleList) {
        most = avail / 3;
    } else {
        most = avail >= 3 ? avail - 2 : 0;
    }
    return count < most ? count : most;
}

}  // namespace raster::detail
