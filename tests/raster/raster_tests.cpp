// Tests of the raster core: coverage and the fill rule, topologies, shading,
// culling, depth, clipping, hostile input, and the fast path against the
// reference rasterizer over many random draws.
//
// Set SPHERE_TEST_PNG_DIR to a folder to get the renders of the tests that
// draw a picture worth looking at as PNG files.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <new>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "platform/raster/clip.h"
#include "platform/raster/pipeline.h"
#include "platform/raster/raster.h"
#include "platform/raster/reference.h"
#include "platform/raster/target.h"
#include "platform/raster/vertex.h"
#include "tests/support/test_png.h"
#include "tools/capture/frame_capture.h"

#if defined(__GNUC__) && !defined(__clang__)
// The replaced operator new below pairs malloc with free; GCC's heuristic
// cannot see that and warns wherever the standard library deletes.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// Every allocation of the test program, counted, to check that drawing allocates nothing.
static std::atomic<long> g_allocations{0};
void* operator new(std::size_t n) {
    ++g_allocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

// Cases print the kernels they run by name.
namespace raster {
void PrintTo(Renderer::Instructions instructions, std::ostream* os) {
    switch (instructions) {
        case Renderer::Instructions::Widest: *os << "Widest"; break;
        case Renderer::Instructions::Avx512: *os << "Avx512"; break;
        case Renderer::Instructions::Avx2: *os << "Avx2"; break;
        case Renderer::Instructions::Avx2Narrow: *os << "Avx2Narrow"; break;
        case Renderer::Instructions::Baseline: *os << "Sse2"; break;
    }
}
}  // namespace raster

namespace {

using raster::CullMode;
using raster::DrawState;
using raster::Matrix;
using raster::ShadeMode;
using raster::Topology;

struct Vertex {
    float x, y, z;
    std::uint32_t color;
};

constexpr std::uint32_t kRgb = 0x00FFFFFF;
constexpr std::uint32_t kBackground = 0x00123456;

struct Target {
    Target(int w, int h, int slack = 0)
        : pitch(w + slack), color(std::size_t(pitch) * h, kBackground), depth(std::size_t(pitch) * h, 0xFFFF) {
        rt.color = color.data();
        rt.colorPitch = pitch;
        rt.depth = depth.data();
        rt.depthPitch = pitch;
        rt.width = w;
        rt.height = h;
    }
    std::uint32_t Rgb(int x, int y) const { return color[std::size_t(y) * pitch + x] & kRgb; }
    std::uint16_t Depth(int x, int y) const { return depth[std::size_t(y) * pitch + x]; }
    int Count(std::uint32_t rgb) const {
        int n = 0;
        for (int y = 0; y < rt.height; ++y)
            for (int x = 0; x < rt.width; ++x) n += Rgb(x, y) == rgb;
        return n;
    }
    int CountNot(std::uint32_t rgb) const { return rt.width * rt.height - Count(rgb); }
    void SavePng(const std::string& name) const { test_png::Save(name, color.data(), rt.width, rt.height, pitch); }
    int pitch;
    std::vector<std::uint32_t> color;
    std::vector<std::uint16_t> depth;
    raster::RenderTarget rt;
};

Matrix Identity() {
    Matrix m{};
    for (int i = 0; i < 4; ++i) m.m[i][i] = 1;
    return m;
}

// Maps screen pixels straight to clip space (w = 1, z passes through); exact
// for power-of-two targets.
Matrix ScreenMatrix(int w, int h) {
    Matrix m{};
    m.m[0][0] = 2.0f / w;
    m.m[3][0] = -1.0f;
    m.m[1][1] = -2.0f / h;
    m.m[3][1] = 1.0f;
    m.m[2][2] = 1.0f;
    m.m[3][3] = 1.0f;
    return m;
}

raster::VertexStream Stream(const std::vector<Vertex>& v) {
    return raster::VertexStream{reinterpret_cast<const std::byte*>(v.data()), sizeof(Vertex), v.size()};
}

DrawState State(CullMode cull, ShadeMode shade, bool depth = true) {
    DrawState s;
    s.cull = cull;
    s.shade = shade;
    s.depthTest = depth;
    return s;
}

void Draw(Target& t, const DrawState& st, const Matrix& m, Topology topo, const std::vector<Vertex>& v,
          std::size_t prims, std::size_t first = 0) {
    raster::Renderer r;
    r.Draw(t.rt, st, m, topo, Stream(v), first, prims);
}

// ---- Coverage and the fill rule ----------------------------------------------

TEST(RasterCoverage, SplitSquareFillsFifteenAndTen) {
    Target t(16, 16);
    std::vector<Vertex> v = {{0, 0, 0.5f, 0x0000FF}, {5, 0, 0.5f, 0}, {0, 5, 0.5f, 0},
                             {5, 0, 0.5f, 0x00FF00}, {5, 5, 0.5f, 0}, {0, 5, 0.5f, 0}};
    Draw(t, State(CullMode::None, ShadeMode::Flat), ScreenMatrix(16, 16), Topology::TriangleList, v, 2);
    EXPECT_EQ(t.Count(0x0000FF), 15);
    EXPECT_EQ(t.Count(0x00FF00), 10);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const bool inSquare = x < 5 && y < 5;
            EXPECT_EQ(t.Rgb(x, y) != kBackground, inSquare) << x << "," << y;
            if (inSquare) {
                EXPECT_EQ(t.Rgb(x, y), x + y < 5 ? 0x0000FFu : 0x00FF00u) << x << "," << y;
            }
        }
}

// Squares split along either diagonal, at sub-pixel offsets, drawn without
// depth test, each pixel counting how often it was hit: every pixel exactly
// once, and exactly the pixels whose centre lies in [x0, x1) × [y0, y1).
TEST(RasterCoverage, SplitSquaresAtSubPixelOffsetsHitEachPixelOnce) {
    const float offsets[] = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f / 256, 255.0f / 256, 0.125f, 0.3f};
    for (float ox : offsets) {
        for (float oy : offsets) {
            for (int diagonal = 0; diagonal < 2; ++diagonal) {
                for (int reverse = 0; reverse < 2; ++reverse) {
                    const float x0 = 3 + ox, y0 = 2 + oy, x1 = x0 + 7.5f, y1 = y0 + 6.25f;
                    Vertex a{x0, y0, 0, 0}, b{x1, y0, 0, 0}, c{x1, y1, 0, 0}, d{x0, y1, 0, 0};
                    std::vector<Vertex> tris =
                        diagonal ? std::vector<Vertex>{a, b, c, a, c, d} : std::vector<Vertex>{a, b, d, b, c, d};
                    if (reverse) std::swap(tris[1], tris[2]), std::swap(tris[4], tris[5]);
                    // Hit counter: draw each triangle alone, add up.
                    std::vector<int> hits(32 * 32, 0);
                    for (int k = 0; k < 2; ++k) {
                        Target t(32, 32);
                        std::vector<Vertex> one(tris.begin() + 3 * k, tris.begin() + 3 * k + 3);
                        for (auto& v : one) v.color = 0xFFFFFF;
                        Draw(t, State(CullMode::None, ShadeMode::Flat, false), ScreenMatrix(32, 32),
                             Topology::TriangleList, one, 1);
                        for (int y = 0; y < 32; ++y)
                            for (int x = 0; x < 32; ++x) hits[y * 32 + x] += t.Rgb(x, y) == 0xFFFFFF;
                    }
                    for (int y = 0; y < 32; ++y)
                        for (int x = 0; x < 32; ++x) {
                            const bool inside = x >= x0 && x < x1 && y >= y0 && y < y1;
                            ASSERT_EQ(hits[y * 32 + x], inside ? 1 : 0)
                                << "pixel " << x << "," << y << " offset " << ox << "," << oy << " diagonal "
                                << diagonal << " reverse " << reverse;
                        }
                }
            }
        }
    }
}

// A fan of thin triangles around a centre: every pixel of the covered disc
// exactly once (shared edges in every direction).
TEST(RasterCoverage, FanAroundAPointHitsEachPixelOnce) {
    const int n = 37;
    std::vector<Vertex> v = {{32.3f, 31.7f, 0, 0}};
    for (int k = 0; k <= n; ++k) {
        const double a = 2 * 3.141592653589793 * (k % n) / n;
        v.push_back({float(32.3 + 25 * std::cos(a)), float(31.7 + 25 * std::sin(a)), 0, 0});
    }
    std::vector<int> hits(64 * 64, 0);
    for (int k = 0; k < n; ++k) {
        Target t(64, 64);
        std::vector<Vertex> one = {v[0], v[k + 1], v[k + 2]};
        for (auto& x : one) x.color = 0xFFFFFF;
        Draw(t, State(CullMode::None, ShadeMode::Flat, false), ScreenMatrix(64, 64), Topology::TriangleList, one, 1);
        for (int i = 0; i < 64 * 64; ++i) hits[i] += (t.color[i] & kRgb) == 0xFFFFFF;
    }
    int covered = 0;
    for (int i = 0; i < 64 * 64; ++i) {
        ASSERT_LE(hits[i], 1) << "pixel " << i % 64 << "," << i / 64;
        covered += hits[i];
    }
    EXPECT_GT(covered, 1800);  // a disc of radius ~25 minus the polygon's chords
    // No hole inside the inscribed circle.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            if (std::hypot(x - 32.3, y - 31.7) < 24) {
                EXPECT_EQ(hits[y * 64 + x], 1) << x << "," << y;
            }
}

TEST(RasterCoverage, DegenerateTrianglesDrawNothing) {
    Target t(16, 16);
    std::vector<Vertex> v = {{1, 1, 0, 0xFF}, {8, 8, 0, 0xFF}, {4, 4, 0, 0xFF},   // collinear
                             {3, 3, 0, 0xFF}, {3, 3, 0, 0xFF}, {3, 3, 0, 0xFF},   // a point
                             {2, 5, 0, 0xFF}, {9, 5, 0, 0xFF}, {2, 5, 0, 0xFF}};  // a line
    Draw(t, State(CullMode::None, ShadeMode::Gouraud), ScreenMatrix(16, 16), Topology::TriangleList, v, 3);
    EXPECT_EQ(t.CountNot(kBackground), 0);
}

// ---- Topologies and flat colour ------------------------------------------------

// Flat shading takes the colour of the triangle's first vertex: list 3i,
// strip i, fan i + 1 (the fan's first vertex is v[0]). Each vertex gets a
// distinct colour; every pixel must carry one of the expected ones.
TEST(RasterShading, FlatColourIsTheFirstVertexOfEachTopology) {
    auto colorOf = [](int k) { return std::uint32_t(0x010101 * (k + 1) * 10); };
    {  // list: two disjoint triangles
        std::vector<Vertex> v = {{1, 1, 0, 0},  {10, 1, 0, 0}, {1, 10, 0, 0},
                                 {20, 1, 0, 0}, {30, 1, 0, 0}, {20, 10, 0, 0}};
        for (int k = 0; k < 6; ++k) v[k].color = colorOf(k);
        Target t(32, 16);
        Draw(t, State(CullMode::None, ShadeMode::Flat), ScreenMatrix(32, 16), Topology::TriangleList, v, 2);
        EXPECT_EQ(t.Rgb(3, 3), colorOf(0));
        EXPECT_EQ(t.Rgb(22, 3), colorOf(3));
        EXPECT_EQ(t.Count(colorOf(0)) + t.Count(colorOf(3)), t.CountNot(kBackground));
    }
    {  // strip: a row of quads, upper then lower vertex
        std::vector<Vertex> v;
        for (int k = 0; k < 4; ++k) {
            v.push_back({float(2 + 8 * k), 2, 0, 0});
            v.push_back({float(2 + 8 * k), 12, 0, 0});
        }
        for (int k = 0; k < 8; ++k) v[k].color = colorOf(k);
        Target t(32, 16);
        Draw(t, State(CullMode::None, ShadeMode::Flat), ScreenMatrix(32, 16), Topology::TriangleStrip, v, 6);
        // Triangle i covers near its own vertex i; the upper-left part of quad k is triangle 2k.
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(t.Rgb(3 + 8 * k, 3), colorOf(2 * k)) << k;
            EXPECT_EQ(t.Rgb(8 + 8 * k, 11), colorOf(2 * k + 1)) << k;
        }
        t.SavePng("flat_strip");
    }
    {  // fan: triangle i takes v[i + 1]
        std::vector<Vertex> v = {{16, 8, 0, 0}, {30, 8, 0, 0}, {16, 15, 0, 0},
                                 {2, 8, 0, 0},  {16, 1, 0, 0}, {30, 8, 0, 0}};
        for (int k = 0; k < 6; ++k) v[k].color = colorOf(k);
        Target t(32, 16);
        Draw(t, State(CullMode::None, ShadeMode::Flat), ScreenMatrix(32, 16), Topology::TriangleFan, v, 4);
        EXPECT_EQ(t.Rgb(20, 10), colorOf(1));  // lower right: triangle 0
        EXPECT_EQ(t.Rgb(12, 10), colorOf(2));  // lower left: triangle 1
        EXPECT_EQ(t.Rgb(12, 6), colorOf(3));   // upper left: triangle 2
        EXPECT_EQ(t.Rgb(20, 6), colorOf(4));   // upper right: triangle 3
        EXPECT_EQ(t.Count(colorOf(0)), 0);
    }
}

TEST(RasterShading, FlatColourSurvivesClipping) {
    // Vertex 0 lies behind the near plane: the clipped polygon keeps its colour.
    std::vector<Vertex> v = {{0, 0, -1, 0xAA5500}, {8, 0, 0.5f, 0x0000FF}, {0, 8, 0.5f, 0x00FF00}};
    Target t(16, 16);
    Draw(t, State(CullMode::None, ShadeMode::Flat), ScreenMatrix(16, 16), Topology::TriangleList, v, 1);
    EXPECT_GT(t.Count(0xAA5500), 0);
    EXPECT_EQ(t.Count(0xAA5500), t.CountNot(kBackground));
}

TEST(RasterShading, GouraudBlendsAndHitsVertexColours) {
    // A right triangle with red, green, blue corners at pixel centres.
    std::vector<Vertex> v = {{0, 0, 0, 0xFF0000}, {60, 0, 0, 0x00FF00}, {0, 60, 0, 0x0000FF}};
    Target t(64, 64);
    Draw(t, State(CullMode::None, ShadeMode::Gouraud), ScreenMatrix(64, 64), Topology::TriangleList, v, 1);
    EXPECT_EQ(t.Rgb(0, 0), 0xFF0000u);
    EXPECT_EQ(t.Rgb(30, 0), 0x808000u);  // 127.5, 127.5 rounded up
    EXPECT_EQ(t.Rgb(0, 30), 0x800080u);
    EXPECT_EQ(t.Rgb(20, 20), 0x555555u);  // a third each: 85
    // Every channel is monotone along the top edge.
    for (int x = 1; x < 60; ++x) {
        EXPECT_LE((t.Rgb(x, 0) >> 16) & 0xFF, (t.Rgb(x - 1, 0) >> 16) & 0xFF);
        EXPECT_GE((t.Rgb(x, 0) >> 8) & 0xFF, (t.Rgb(x - 1, 0) >> 8) & 0xFF);
    }
    t.SavePng("gouraud_rgb");
}

TEST(RasterShading, GouraudIsPerspectiveCorrect) {
    // A quad receding in depth, black at its near edge (x = -1, w = 1) and
    // blue at its far edge (x = 1, w = 4): clip = (2.5x + 1.5, 2.5y, w/2, w), w = 1.5x + 2.5.
    // The screen centre has x/w = 0, so x = -0.6, w = 1.6: colour is linear
    // in x, 20 % of the way to blue (51), not the 50 % of screen-linear.
    std::vector<Vertex> v = {
        {-1, -1, 0.5f, 0x000000}, {-1, 1, 0.5f, 0x000000}, {1, -1, 0.5f, 0x0000FF}, {1, 1, 0.5f, 0x0000FF}};
    Matrix m{};
    m.m[0][0] = 2.5f;
    m.m[3][0] = 1.5f;
    m.m[1][1] = 2.5f;
    m.m[0][2] = 0.75f;
    m.m[3][2] = 1.25f;
    m.m[0][3] = 1.5f;
    m.m[3][3] = 2.5f;
    Target t(64, 64);
    Draw(t, State(CullMode::None, ShadeMode::Gouraud), m, Topology::TriangleStrip, v, 2);
    EXPECT_EQ(t.Rgb(32, 32), 51u);
    // Along the centre row blue grows, ever faster.
    for (int x = 1; x < 64; ++x) EXPECT_GE(t.Rgb(x, 32), t.Rgb(x - 1, 32)) << x;
    t.SavePng("gouraud_perspective");
}

// ---- Culling ----------------------------------------------------------------------

TEST(RasterCulling, ModesAgainstWinding) {
    // Screen (0,0),(10,0),(0,10) runs clockwise on screen (y down).
    const std::vector<Vertex> cw = {{1, 1, 0, 0xFF}, {11, 1, 0, 0xFF}, {1, 11, 0, 0xFF}};
    const std::vector<Vertex> ccw = {cw[0], cw[2], cw[1]};
    struct Case {
        CullMode mode;
        bool drawCw, drawCcw;
    } cases[] = {
        {CullMode::None, true, true}, {CullMode::Clockwise, false, true}, {CullMode::CounterClockwise, true, false}};
    for (const auto& c : cases) {
        Target a(16, 16), b(16, 16);
        Draw(a, State(c.mode, ShadeMode::Flat), ScreenMatrix(16, 16), Topology::TriangleList, cw, 1);
        Draw(b, State(c.mode, ShadeMode::Flat), ScreenMatrix(16, 16), Topology::TriangleList, ccw, 1);
        EXPECT_EQ(a.Count(0xFF) > 0, c.drawCw) << int(c.mode);
        EXPECT_EQ(b.Count(0xFF) > 0, c.drawCcw) << int(c.mode);
    }
}

TEST(RasterCulling, StripOddTrianglesAreJudgedReversed) {
    // A strip of quads, upper vertex then lower: triangle 0 runs (1,2) ->
    // (1,12) -> (7,2), counter-clockwise on screen; triangle 1 runs
    // (1,12) -> (7,2) -> (7,12), clockwise as listed but judged reversed. So
    // the whole strip faces counter-clockwise: CW culling keeps all of it,
    // CCW culling none. Started one vertex later, it faces the other way.
    std::vector<Vertex> v;
    for (int k = 0; k < 5; ++k) {
        v.push_back({float(1 + 6 * k), 2, 0, 0xFF});
        v.push_back({float(1 + 6 * k), 12, 0, 0xFF});
    }
    for (std::size_t first : {0, 1}) {
        Target all(32, 16), cw(32, 16), ccw(32, 16);
        Draw(all, State(CullMode::None, ShadeMode::Flat), ScreenMatrix(32, 16), Topology::TriangleStrip, v, 7, first);
        Draw(cw, State(CullMode::Clockwise, ShadeMode::Flat), ScreenMatrix(32, 16), Topology::TriangleStrip, v, 7,
             first);
        Draw(ccw, State(CullMode::CounterClockwise, ShadeMode::Flat), ScreenMatrix(32, 16), Topology::TriangleStrip, v,
             7, first);
        EXPECT_GT(all.Count(0xFF), 200) << first;
        EXPECT_EQ(cw.Count(0xFF), first == 0 ? all.Count(0xFF) : 0) << first;
        EXPECT_EQ(ccw.Count(0xFF), first == 0 ? 0 : all.Count(0xFF)) << first;
    }
}

// ---- Depth -------------------------------------------------------------------------

TEST(RasterDepth, NearerWinsInEitherOrderWithTestOn) {
    const std::vector<Vertex> nearTri = {{0, 0, 0.25f, 0x00FF00}, {16, 0, 0.25f, 0}, {0, 16, 0.25f, 0}};
    const std::vector<Vertex> farTri = {{0, 0, 0.75f, 0xFF0000}, {16, 0, 0.75f, 0}, {0, 16, 0.75f, 0}};
    for (int order = 0; order < 2; ++order) {
        Target t(16, 16);
        const DrawState st = State(CullMode::None, ShadeMode::Flat, true);
        Draw(t, st, ScreenMatrix(16, 16), Topology::TriangleList, order ? farTri : nearTri, 1);
        Draw(t, st, ScreenMatrix(16, 16), Topology::TriangleList, order ? nearTri : farTri, 1);
        EXPECT_EQ(t.Rgb(3, 3), 0x00FF00u) << order;
        EXPECT_EQ(t.Count(0xFF0000), 0) << order;
        EXPECT_EQ(t.Depth(3, 3), raster::DepthToD16(0.25f));
    }
}

TEST(RasterDepth, EqualDepthPassesAndLastWinsWithTestOff) {
    const std::vector<Vertex> a = {{0, 0, 0.5f, 0x0000FF}, {16, 0, 0.5f, 0}, {0, 16, 0.5f, 0}};
    const std::vector<Vertex> b = {{0, 0, 0.9f, 0xFF0000}, {16, 0, 0.9f, 0}, {0, 16, 0.9f, 0}};
    {  // less-or-equal: the same depth again passes
        Target t(16, 16);
        Draw(t, State(CullMode::None, ShadeMode::Flat, true), ScreenMatrix(16, 16), Topology::TriangleList, a, 1);
        std::vector<Vertex> a2 = a;
        a2[0].color = 0x00FF00;
        Draw(t, State(CullMode::None, ShadeMode::Flat, true), ScreenMatrix(16, 16), Topology::TriangleList, a2, 1);
        EXPECT_EQ(t.Rgb(2, 2), 0x00FF00u);
    }
    {  // test off: the farther triangle drawn last wins, depth untouched
        Target t(16, 16);
        Draw(t, State(CullMode::None, ShadeMode::Flat, true), ScreenMatrix(16, 16), Topology::TriangleList, a, 1);
        Draw(t, State(CullMode::None, ShadeMode::Flat, false), ScreenMatrix(16, 16), Topology::TriangleList, b, 1);
        EXPECT_EQ(t.Rgb(2, 2), 0xFF0000u);
        EXPECT_EQ(t.Depth(2, 2), raster::DepthToD16(0.5f));
    }
    {  // test off on a fresh buffer: no depth written at all
        Target t(16, 16);
        Draw(t, State(CullMode::None, ShadeMode::Flat, false), ScreenMatrix(16, 16), Topology::TriangleList, b, 1);
        EXPECT_EQ(t.Rgb(2, 2), 0xFF0000u);
        for (auto d : t.depth) ASSERT_EQ(d, 0xFFFF);
    }
    {  // no depth buffer: draws, tests nothing
        Target t(16, 16);
        t.rt.depth = nullptr;
        Draw(t, State(CullMode::None, ShadeMode::Flat, true), ScreenMatrix(16, 16), Topology::TriangleList, b, 1);
        Draw(t, State(CullMode::None, ShadeMode::Flat, true), ScreenMatrix(16, 16), Topology::TriangleList, a, 1);
        EXPECT_EQ(t.Rgb(2, 2), 0x0000FFu);
    }
}

TEST(RasterDepth, D16Quantisation) {
    EXPECT_EQ(raster::DepthToD16(1.0f), 0xFFFF);
    EXPECT_EQ(raster::DepthToD16(0.0f), 0);
    EXPECT_EQ(raster::DepthToD16(0.5f), 32768);  // 32767.5 rounds up
    EXPECT_EQ(raster::DepthToD16(1.0f / 65535), 1);
    EXPECT_EQ(raster::DepthToD16(0.4f / 65535), 0);
    EXPECT_EQ(raster::DepthToD16(0.6f / 65535), 1);
    EXPECT_EQ(raster::DepthToD16(2.0f), 0xFFFF);
    EXPECT_EQ(raster::DepthToD16(-1.0f), 0);
    EXPECT_EQ(raster::DepthToD16(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(raster::DepthToD16(std::numeric_limits<float>::infinity()), 0xFFFF);
    // Drawn depth equals DepthToD16 of the constant z/w of a flat triangle.
    for (float z : {0.0f, 0.25f, 0.5f, 0.1f, 0.999f, 1.0f, 0.7071f}) {
        Target t(8, 8);
        std::vector<Vertex> v = {{0, 0, z, 0}, {8, 0, z, 0}, {0, 8, z, 0}};
        Draw(t, State(CullMode::None, ShadeMode::Flat, true), ScreenMatrix(8, 8), Topology::TriangleList, v, 1);
        EXPECT_EQ(t.Depth(1, 1), raster::DepthToD16(z)) << z;
    }
    // A ramp: depth interpolated linearly in z/w on screen.
    Target t(64, 8);
    std::vector<Vertex> v = {{0, 0, 0, 0}, {64, 0, 1, 0}, {0, 64, 0, 0}};
    Draw(t, State(CullMode::None, ShadeMode::Flat, true), ScreenMatrix(64, 8), Topology::TriangleList, v, 1);
    for (int x = 0; x < 56; ++x) EXPECT_EQ(t.Depth(x, 0), raster::DepthToD16(x / 64.0f)) << x;
}

// ---- Clipping ------------------------------------------------------------------------

// A perspective camera on the origin looking down +z, near 1, far 100.
Matrix Perspective(double fovY = 3.141592653589793 / 2, double aspect = 1.0) {
    const double ys = 1.0 / std::tan(fovY / 2), xs = ys / aspect, zn = 1, zf = 100;
    Matrix m{};
    m.m[0][0] = float(xs);
    m.m[1][1] = float(ys);
    m.m[2][2] = float(zf / (zf - zn));
    m.m[2][3] = 1;
    m.m[3][2] = float(-zn * zf / (zf - zn));
    return m;
}

TEST(RasterClipping, CrossingTheNearPlaneDrawsOnlyTheVisiblePart) {
    // A floor from z = -5 (behind the eye) to z = 20, y = -1.
    std::vector<Vertex> v = {{-3, -1, -5, 0xFF00}, {3, -1, -5, 0xFF00}, {-3, -1, 20, 0xFF00}, {3, -1, 20, 0xFF00}};
    Target t(64, 64);
    Draw(t, State(CullMode::None, ShadeMode::Flat), Perspective(), Topology::TriangleStrip, v, 2);
    t.SavePng("clip_near_floor");
    // Only the lower half of the screen (below the horizon) is floor.
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) ASSERT_EQ(t.Rgb(x, y), kBackground) << x << "," << y;
    // At the near plane (z = 1) the floor spans x = ±3, far beyond the screen's ±1: the bottom row is all floor.
    for (int x = 0; x < 64; ++x) EXPECT_EQ(t.Rgb(x, 63), 0xFF00u) << x;
    EXPECT_GT(t.Count(0xFF00), 500);
    // Every floor pixel has a depth in [0, 1] that grows towards the horizon.
    for (int y = 40; y < 63; ++y) EXPECT_GE(t.Depth(32, y), t.Depth(32, y + 1)) << y;
}

TEST(RasterClipping, BehindTheEyeDrawsNothing) {
    std::vector<Vertex> v = {{-3, -3, -2, 0xFF},   {3, -3, -2, 0xFF}, {0, 3, -4, 0xFF}, {-3, -3, -0.5f, 0xFF},
                             {3, -3, -0.5f, 0xFF}, {0, 3, 0.5f, 0xFF}};  // in front of the eye but nearer than near
    for (CullMode c : {CullMode::None, CullMode::Clockwise, CullMode::CounterClockwise}) {
        Target t(32, 32);
        Draw(t, State(c, ShadeMode::Gouraud), Perspective(), Topology::TriangleList, v, 2);
        EXPECT_EQ(t.CountNot(kBackground), 0);
        for (auto d : t.depth) ASSERT_EQ(d, 0xFFFF);
    }
}

TEST(RasterClipping, BeyondFarDrawsNothing) {
    std::vector<Vertex> v = {{-300, -300, 150, 0xFF}, {300, -300, 150, 0xFF}, {0, 300, 150, 0xFF}};
    Target t(32, 32);
    Draw(t, State(CullMode::None, ShadeMode::Flat), Perspective(), Topology::TriangleList, v, 1);
    EXPECT_EQ(t.CountNot(kBackground), 0);
}

TEST(RasterClipping, HugeTriangleIsClippedNotWrapped) {
    // Far larger than the guard band: covers the whole screen, one colour,
    // and the depth is that of the plane it lies in.
    for (float size : {1e3f, 1e6f, 1e9f, 1e20f, 1e30f}) {
        std::vector<Vertex> v = {
            {-size, -size, 10, 0x00FF00}, {size * 3, -size, 10, 0x00FF00}, {-size, size * 3, 10, 0x00FF00}};
        Target t(40, 24);
        Draw(t, State(CullMode::None, ShadeMode::Gouraud), Perspective(), Topology::TriangleList, v, 1);
        EXPECT_EQ(t.Count(0x00FF00), 40 * 24) << size;
        Target ref(40, 24);
        raster::reference::Draw(ref.rt, State(CullMode::None, ShadeMode::Gouraud), Perspective(),
                                Topology::TriangleList, Stream(v), 0, 1);
        EXPECT_EQ(t.color, ref.color) << size;
        EXPECT_EQ(t.depth, ref.depth) << size;
        const std::uint16_t expected = raster::DepthToD16(float((100.0 / 99) * (1 - 1 / 10.0)));
        for (int i = 0; i < 40 * 24; ++i) ASSERT_NEAR(t.depth[i], expected, 1) << size;
    }
    // Half-plane: a huge triangle whose edge passes through the screen centre.
    std::vector<Vertex> v = {{0, -1e7f, 10, 0xFF}, {1e8f, 0, 10, 0xFF}, {0, 1e7f, 10, 0xFF}};
    Target t(32, 32);
    Draw(t, State(CullMode::None, ShadeMode::Flat), Perspective(), Topology::TriangleList, v, 1);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) ASSERT_EQ(t.Rgb(x, y) == 0xFF, x >= 16) << x << "," << y;
}

// The program's own frames, captured once per view (the program runs
// headless to make each); a map, so that earlier frames stay where they are.
const capture::Frame& Captured(const capture::View& view, const char* name) {
    static std::map<std::string, capture::Frame> frames;
    const auto found = frames.find(name);
    if (found != frames.end()) return found->second;
    return frames.emplace(name, capture::CaptureFrame(view)).first->second;
}
const capture::Frame& InsideFrame() {
    return Captured(capture::InsideView(), "inside");
}

// Draws a captured frame's draws; `cull` replaces each draw's cull mode when given.
void DrawFrame(Target& t, const capture::Frame& frame, bool reference,
               raster::Renderer::Instructions instructions = raster::Renderer::Instructions::Widest,
               const CullMode* cull = nullptr) {
    raster::Renderer r(instructions);
    for (const capture::Draw& d : frame.draws) {
        DrawState st = d.state;
        if (cull != nullptr) st.cull = *cull;
        if (reference)
            raster::reference::Draw(t.rt, st, d.transform, d.topology, d.Stream(), d.firstVertex, d.primitiveCount);
        else
            r.Draw(t.rt, st, d.transform, d.topology, d.Stream(), d.firstVertex, d.primitiveCount);
    }
}

TEST(RasterClipping, EyeInsideAClosedMeshSeesOnlyItsInside) {
    // From inside the sphere (radius 5) every direction meets it: with
    // culling off every pixel is drawn, nearer than the far plane. With
    // counter-clockwise culling (outer faces kept) nothing is left.
    const capture::Frame& frame = InsideFrame();
    ASSERT_FALSE(frame.draws.empty());
    const int pixels = frame.width * frame.height;
    const CullMode none = CullMode::None, ccw = CullMode::CounterClockwise;
    Target t(frame.width, frame.height);
    DrawFrame(t, frame, false, raster::Renderer::Instructions::Widest, &none);
    t.SavePng("eye_inside_sphere");
    EXPECT_EQ(t.CountNot(kBackground), pixels);
    for (int i = 0; i < pixels; ++i) ASSERT_LT(t.depth[std::size_t(i)], 0xFFFF) << i;

    Target culled(frame.width, frame.height);
    DrawFrame(culled, frame, false, raster::Renderer::Instructions::Widest, &ccw);
    EXPECT_EQ(culled.CountNot(kBackground), 0);
}

// ---- Deferred clears --------------------------------------------------------------------

// A tiled target against a plain one given the same clears and draws: after
// Settle the buffers agree pixel for pixel and depth for depth, and before
// it Resolve shows the plain buffer's picture, at any size.
class BinnedTargetTest : public ::testing::Test {
protected:
    static constexpr int kTileW = raster::BinnedTarget::kTileWidth, kTileH = raster::BinnedTarget::kTileHeight;
    // Two tiles each way, the second ones partial; rows padded.
    static constexpr int kW = kTileW + 36, kH = kTileH + 6;
    Target plain{kW, kH, 3}, tiledBuffers{kW, kH, 3};
    raster::BinnedTarget tiled{tiledBuffers.rt};
    raster::Renderer renderer;

    void Clear(bool color, bool depth, int x, int y, int w, int h, std::uint32_t c, std::uint16_t z) {
        Target part(1, 1);
        part.rt = plain.rt;
        const int x0 = std::max(x, 0), y0 = std::max(y, 0), x1 = std::min(x + w, kW), y1 = std::min(y + h, kH);
        if (x0 < x1 && y0 < y1) {
            part.rt.color += std::size_t(y0) * plain.pitch + x0;
            part.rt.depth += std::size_t(y0) * plain.pitch + x0;
            part.rt.width = x1 - x0;
            part.rt.height = y1 - y0;
            if (color) raster::ClearColor(part.rt, c);
            if (depth) raster::ClearDepth(part.rt, z);
        }
        if (color) tiled.ClearColor(x, y, w, h, c);
        if (depth) tiled.ClearDepth(x, y, w, h, z);
    }

    void DrawFrame(const capture::Frame& frame) {
        for (const capture::Draw& d : frame.draws) {
            renderer.Draw(plain.rt, d.state, d.transform, d.topology, d.Stream(), d.firstVertex, d.primitiveCount);
            renderer.Draw(tiled, d.state, d.transform, d.topology, d.Stream(), d.firstVertex, d.primitiveCount);
        }
    }

    // Resolve against nearest sampling of the plain buffer, then Settle against the plain buffers.
    void Check(const char* step) {
        SCOPED_TRACE(step);
        struct Case {
            int sx, sy, sw, sh, dw, dh;
        } cases[] = {{0, 0, kW, kH, kW, kH},      {0, 0, kW, kH, 250, 131}, {0, 0, kW, kH, 37, 20},
                     {0, 0, kW, kH, 96, 67},      {13, 40, 60, 30, 60, 30}, {31, 31, 2, 2, 9, 5},
                     {kW - 1, kH - 1, 1, 1, 4, 3}};
        for (const Case& c : cases) {
            const int pitch = c.dw + 5;
            std::vector<std::uint32_t> out(std::size_t(pitch) * c.dh, 0xDEADBEEF);
            ASSERT_TRUE(tiled.Resolve(c.sx, c.sy, c.sw, c.sh, out.data(), c.dw, c.dh, pitch));
            for (int r = 0; r < c.dh; ++r) {
                for (int col = 0; col < pitch; ++col) {
                    const std::uint32_t got = out[std::size_t(r) * pitch + col];
                    if (col >= c.dw) {
                        ASSERT_EQ(got, 0xDEADBEEFu) << "wrote past the row";
                        continue;
                    }
                    const int x = c.sx + int((2 * col + 1) * c.sw / (2 * c.dw));
                    const int y = c.sy + int((2 * r + 1) * c.sh / (2 * c.dh));
                    ASSERT_EQ(got, plain.color[std::size_t(y) * plain.pitch + x])
                        << c.dw << "x" << c.dh << " at " << col << "," << r;
                }
            }
        }
        tiled.Settle();
        EXPECT_EQ(tiledBuffers.color, plain.color);
        EXPECT_EQ(tiledBuffers.depth, plain.depth);
    }
};

TEST_F(BinnedTargetTest, ClearsAndDrawsMatchAPlainTarget) {
    const capture::Frame& near = Captured(capture::CloseView(), "close");
    const capture::Frame& far = Captured(capture::DefaultView(), "default");
    ASSERT_FALSE(near.draws.empty());
    ASSERT_FALSE(far.draws.empty());
    Clear(true, true, 0, 0, kW, kH, 0x204060, 0xFFFF);
    Check("cleared");
    DrawFrame(far);
    Check("drawn");
    // Whole tiles, parts of tiles, a rectangle reaching past the target;
    // colour alone (depth persists), then depth alone.
    Clear(true, true, 0, 0, kW, kH, 0x000000, 0xFFFF);
    Clear(true, false, 20, 10, 50, 40, 0x00FF00, 0);
    Clear(false, true, kTileW, kTileH / 2, 32, 32, 0, 0x8000);
    Clear(true, true, kW - 10, kH - 10, 40, 40, 0x0000FF, 0x1234);
    DrawFrame(near);
    Check("partly cleared, drawn");
    Clear(true, false, 0, 0, kW, kH, 0x111111, 0);
    DrawFrame(far);  // against the depth left by the close frame
    Check("colour cleared, depth kept");
    Clear(false, true, 0, 0, kW, kH, 0, 0xFFFF);
    Check("depth cleared");
    DrawFrame(near);
    Check("drawn again");
}

// Renderers of different instruction sets drawing into one target in turn:
// the AVX-512 kernels keep a tile's depths in their own form, which the
// others must never read. Each frame is drawn over the last one's depth.
TEST_F(BinnedTargetTest, RenderersOfEveryInstructionSetShareATarget) {
    // Both reach every tile of this target.
    const capture::Frame& near = Captured(capture::CloseView(), "close");
    const capture::Frame& inside = InsideFrame();
    using Instructions = raster::Renderer::Instructions;
    raster::Renderer wide(Instructions::Avx512), baseline(Instructions::Baseline), avx2(Instructions::Avx2);
    const auto draw = [&](raster::Renderer& r, const capture::Frame& frame) {
        for (const capture::Draw& d : frame.draws) {
            renderer.Draw(plain.rt, d.state, d.transform, d.topology, d.Stream(), d.firstVertex, d.primitiveCount);
            r.Draw(tiled, d.state, d.transform, d.topology, d.Stream(), d.firstVertex, d.primitiveCount);
        }
    };
    Clear(true, true, 0, 0, kW, kH, 0x204060, 0xFFFF);
    draw(wide, near);
    draw(baseline, inside);
    Check("wide, then baseline");
    draw(wide, inside);
    Clear(true, false, 0, 0, kW, kH, 0x000000, 0);
    draw(avx2, near);
    draw(wide, near);
    Check("wide, AVX2, wide");
}

// Frames that reach every tile make whole-target clears eager for a while,
// frames that reach few make them deferred again; the picture and the depth
// must not depend on which. Runs of near and far frames, some clearing depth
// only every other frame, go through both ways and the switches between.
TEST_F(BinnedTargetTest, WholeClearsMatchWhetherWrittenAtOnceOrDeferred) {
    const capture::Frame& near = Captured(capture::CloseView(), "close");
    const capture::Frame& far = Captured(capture::DefaultView(), "default");
    struct Run {
        const capture::Frame* frame;
        int frames;
        bool depthEveryOther;
    } runs[] = {{&near, 20, false}, {&far, 20, false}, {&near, 3, false},
                {&far, 2, false},   {&near, 20, true}, {&far, 20, true}};
    int n = 0;
    for (const Run& run : runs) {
        for (int f = 0; f < run.frames; ++f, ++n) {
            SCOPED_TRACE(n);
            const bool depth = !run.depthEveryOther || f % 2 == 0;
            Clear(true, depth, 0, 0, kW, kH, 0x102030u + std::uint32_t(n), 0xFFFF);
            DrawFrame(*run.frame);
            std::vector<std::uint32_t> out(std::size_t(kW) * kH);
            ASSERT_TRUE(tiled.Resolve(0, 0, kW, kH, out.data(), kW, kH, kW));
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < kW; ++x)
                    ASSERT_EQ(out[std::size_t(y) * kW + x], plain.color[std::size_t(y) * plain.pitch + x])
                        << x << "," << y;
        }
    }
    Check("after the runs");
}

// Resolving frame after frame into memory that keeps the last picture: what
// is left alone is what the last resolve wrote, so every picture still
// matches the plain target's, one to one and stretched; and what is left
// alone is only what was one clear colour then and is the same now.
TEST_F(BinnedTargetTest, ResolveIntoMemoryThatKeptTheLastPicture) {
    const capture::Frame& near = Captured(capture::CloseView(), "close");
    const capture::Frame& far = Captured(capture::DefaultView(), "default");
    struct Geometry {
        int sx, sy, sw, sh, dw, dh;
    } geometries[] = {{0, 0, kW, kH, kW, kH},
                      {13, 7, 60, 50, 60, 50},
                      {0, 0, kW, kH, 157, 93},
                      {5, 0, 90, 70, 33, 61},
                      {0, 0, kW, kH, 96, 67}};
    for (const Geometry& g : geometries) {
        SCOPED_TRACE(testing::Message() << g.sw << "x" << g.sh << " -> " << g.dw << "x" << g.dh);
        const int pitch = g.dw + 3;
        std::vector<std::uint32_t> out(std::size_t(pitch) * g.dh, 0xDEADBEEF);
        const auto expectPlain = [&](int frame) {
            for (int r = 0; r < g.dh; ++r)
                for (int c = 0; c < g.dw; ++c) {
                    const int x = g.sx + int((2 * c + 1) * g.sw / (2 * g.dw));
                    const int y = g.sy + int((2 * r + 1) * g.sh / (2 * g.dh));
                    ASSERT_EQ(out[std::size_t(r) * pitch + c], plain.color[std::size_t(y) * plain.pitch + x])
                        << "frame " << frame << " at " << c << "," << r;
                }
        };
        // Same clear colour for runs of frames, then another; far frames
        // leave tiles pending, near ones draw over them.
        const std::uint32_t clears[] = {0x000000, 0x000000, 0x000000, 0x00FF00, 0x00FF00, 0x000000, 0x000000};
        const capture::Frame* frames[] = {&far, &far, &near, &far, &far, &far, &near};
        for (int f = 0; f < 7; ++f) {
            Clear(true, true, 0, 0, kW, kH, clears[f], 0xFFFF);
            DrawFrame(*frames[f]);
            ASSERT_TRUE(tiled.Resolve(g.sx, g.sy, g.sw, g.sh, out.data(), g.dw, g.dh, pitch, f > 0));
            expectPlain(f);
        }
        // Left alone: a pixel of a tile pending in the same colour again.
        // Written again: when the memory is not vouched for, or another
        // colour is pending. (The clears cover whole tiles but not the whole
        // target, so that they stay pending whatever the frames drew.)
        const std::size_t corner = 0;  // samples tile (0, 0)
        Clear(true, true, 0, 0, kTileW, kTileH, 0x000000, 0xFFFF);
        ASSERT_TRUE(tiled.Resolve(g.sx, g.sy, g.sw, g.sh, out.data(), g.dw, g.dh, pitch, true));
        out[corner] = 0x12345678;
        ASSERT_TRUE(tiled.Resolve(g.sx, g.sy, g.sw, g.sh, out.data(), g.dw, g.dh, pitch, true));
        EXPECT_EQ(out[corner], 0x12345678u);
        ASSERT_TRUE(tiled.Resolve(g.sx, g.sy, g.sw, g.sh, out.data(), g.dw, g.dh, pitch, false));
        EXPECT_EQ(out[corner], 0xFF000000u);
        out[corner] = 0x12345678;
        Clear(true, false, 0, 0, kTileW, kTileH, 0x0000FF, 0);
        ASSERT_TRUE(tiled.Resolve(g.sx, g.sy, g.sw, g.sh, out.data(), g.dw, g.dh, pitch, true));
        EXPECT_EQ(out[corner], 0xFF0000FFu);
        // A tile drawn in between is written again where it was drawn when
        // its clear is pending once more: here at the destination pixel that
        // samples source pixel (32, 32) or the next one sampled, which the
        // close view draws over.
        const auto first = [](int from, int n, int d, int at) {
            int k = 0;
            while (k + 1 < d && from + int((2 * k + 1) * n / (2 * d)) < at) ++k;
            return k;
        };
        const std::size_t drawn =
            std::size_t(first(g.sy, g.sh, g.dh, 32)) * std::size_t(pitch) + std::size_t(first(g.sx, g.sw, g.dw, 32));
        Clear(true, true, 0, 0, kTileW, kTileH, 0x000000, 0xFFFF);
        ASSERT_TRUE(tiled.Resolve(g.sx, g.sy, g.sw, g.sh, out.data(), g.dw, g.dh, pitch, true));
        DrawFrame(near);
        ASSERT_TRUE(tiled.Resolve(g.sx, g.sy, g.sw, g.sh, out.data(), g.dw, g.dh, pitch, true));
        EXPECT_NE(out[drawn], 0xFF000000u) << "the close view draws there";
        Clear(true, true, 0, 0, kTileW, kTileH, 0x000000, 0xFFFF);
        out[drawn] = 0x12345678;
        ASSERT_TRUE(tiled.Resolve(g.sx, g.sy, g.sw, g.sh, out.data(), g.dw, g.dh, pitch, true));
        EXPECT_EQ(out[drawn], 0xFF000000u);
        Clear(true, false, 0, 0, kTileW, kTileH, 0x0000FF, 0);
        // Other memory is written whole, whatever the caller says.
        std::vector<std::uint32_t> other(out.size(), 0xDEADBEEF);
        ASSERT_TRUE(tiled.Resolve(g.sx, g.sy, g.sw, g.sh, other.data(), g.dw, g.dh, pitch, true));
        EXPECT_EQ(other[corner], 0xFF0000FFu);
    }
}

// Destinations larger than the caches take another way (rows made in
// scratch and streamed out, enlarged rows spread in wide stores): the same
// pictures in every format, at any alignment, into memory that kept the
// last picture or not, and nothing written past a row's end.
TEST_F(BinnedTargetTest, LargeDestinationsMatchInEveryFormat) {
    const capture::Frame& near = Captured(capture::CloseView(), "close");
    const capture::Frame& far = Captured(capture::DefaultView(), "default");
    struct Case {
        const char* name;
        raster::PixelFormat format;
        int dw, dh;
        std::size_t offset;  // of the first pixel from an aligned address
    } cases[] = {{"X8R8G8B8", {}, 2900, 1450, 0},
                 {"X8B8G8R8", {4, 0x000000FF, 0x0000FF00, 0x00FF0000}, 2900, 1450, 4},
                 {"R5G6B5 off its alignment", {2, 0xF800, 0x07E0, 0x001F}, 2900, 2900, 1},
                 {"X8R8G8B8 narrower than the picture", {}, 90, 47000, 0}};
    constexpr std::byte kUntouched{0x5A};
    // Each instruction set's rows: gathered by permutes sixteen or eight
    // columns wide, or spread a source pixel at a time.
    using Instructions = raster::Renderer::Instructions;
    for (const Case& c : cases)
        for (const Instructions uses : {Instructions::Avx512, Instructions::Avx2, Instructions::Baseline}) {
            if (raster::Renderer::Supported(uses) != uses) continue;
            SCOPED_TRACE(::testing::Message() << c.name << ", instructions " << int(uses));
            tiled = raster::BinnedTarget(tiledBuffers.rt, uses);
            const int bpp = c.format.bytesPerPixel;
            const std::uint32_t used = c.format.red | c.format.green | c.format.blue;  // not the X bits
            const int pitch = c.dw * bpp + 8;
            ASSERT_GE(std::size_t(pitch) * std::size_t(c.dh), std::size_t{16} << 20) << "not larger than the caches";
            std::vector<std::byte> memory(c.offset + std::size_t(pitch) * std::size_t(c.dh) + 64, kUntouched);
            auto* const first = reinterpret_cast<std::byte*>(
                (reinterpret_cast<std::uintptr_t>(memory.data()) + 63) / 64 * 64 + c.offset);
            const raster::Destination to{first, c.dw, c.dh, pitch, c.format};
            const capture::Frame* frames[] = {&far, &near, &far};
            for (int f = 0; f < 3; ++f) {
                SCOPED_TRACE(f);
                Clear(true, true, 0, 0, kW, kH, 0x204060, 0xFFFF);
                DrawFrame(*frames[f]);
                ASSERT_TRUE(tiled.Resolve(0, 0, kW, kH, to, f > 0));
                for (int r = 0; r < c.dh; ++r) {
                    const std::byte* row = first + std::size_t(r) * std::size_t(pitch);
                    const int y = int((2 * r + 1) * kH / (2 * c.dh));
                    for (int col = 0; col < c.dw; ++col) {
                        std::uint32_t got = 0;
                        std::memcpy(&got, row + std::size_t(col) * std::size_t(bpp), std::size_t(bpp));
                        const int x = int((2 * col + 1) * kW / (2 * c.dw));
                        ASSERT_EQ(got & used,
                                  stretch::PackPixel(plain.color[std::size_t(y) * plain.pitch + x], c.format))
                            << "at " << col << "," << r;
                    }
                    for (int k = c.dw * bpp; k < pitch; ++k) ASSERT_EQ(row[k], kUntouched) << "past row " << r;
                }
                for (const std::byte* b = memory.data(); b < first; ++b)
                    ASSERT_EQ(*b, kUntouched) << "before the first row";
            }
        }
}

// A stretched resolve writes each tile its own way even where consecutive
// source columns run on from a pending tile into a drawn one.
TEST_F(BinnedTargetTest, StretchedResolveWritesDrawnAndPendingNeighboursEachTheirWay) {
    Clear(true, true, 0, 0, kW, kH, 0x204060, 0xFFFF);
    // A quad over tile (1, 0) alone, from its left edge: pixels x0..x0 + 31 × 0..31.
    constexpr float x0 = kTileW, x1 = kTileW + 32;
    const std::vector<Vertex> quad = {{x0, 0, 0.5f, 0x00FF00}, {x1, 0, 0.5f, 0},  {x0, 32, 0.5f, 0},
                                      {x1, 0, 0.5f, 0x00FF00}, {x1, 32, 0.5f, 0}, {x0, 32, 0.5f, 0}};
    const DrawState st = State(CullMode::None, ShadeMode::Flat);
    renderer.Draw(plain.rt, st, ScreenMatrix(kW, kH), Topology::TriangleList, Stream(quad), 0, 2);
    renderer.Draw(tiled, st, ScreenMatrix(kW, kH), Topology::TriangleList, Stream(quad), 0, 2);
    for (const int dw : {96, 99, 80, 150}) {
        SCOPED_TRACE(dw);
        const int dh = 40;
        std::vector<std::uint32_t> out(std::size_t(dw) * dh, 0xDEADBEEF);
        ASSERT_TRUE(tiled.Resolve(0, 0, kW, kH, out.data(), dw, dh, dw));
        for (int r = 0; r < dh; ++r)
            for (int c = 0; c < dw; ++c) {
                const int x = (2 * c + 1) * kW / (2 * dw), y = (2 * r + 1) * kH / (2 * dh);
                ASSERT_EQ(out[std::size_t(r) * dw + c], plain.color[std::size_t(y) * plain.pitch + x]) << c << "," << r;
            }
    }
}

// Random runs of clears (whole, tile-sized, any rectangle; colour, depth or
// both), draws (flat and Gouraud, depth test on and off), resolves (one to
// one or stretched, of the whole picture or a part, into memory that kept
// the last picture or not) and settles, on a binned target of several
// tiles and on a plain one: every resolve shows the plain picture, and
// settling leaves the same colour and depth. Some runs draw past the bins'
// bound within one draw. Each run prints its seed.
using Instructions = raster::Renderer::Instructions;
class BinnedTargetRandomTest : public ::testing::TestWithParam<Instructions> {};

TEST_P(BinnedTargetRandomTest, MatchesAPlainTargetThroughClearsDrawsAndResolves) {
    if (raster::Renderer(GetParam()).Uses() != GetParam()) GTEST_SKIP() << "this CPU has not these instructions";
    constexpr int kTileW = raster::BinnedTarget::kTileWidth, kTileH = raster::BinnedTarget::kTileHeight;
    constexpr int kW = 2 * kTileW + 60, kH = 3 * kTileH + 8;  // three tiles each way, the last ones partial
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        std::mt19937_64 rng(seed);
        const auto pick = [&](int n) { return int(rng() % unsigned(n)); };
        Target plain(kW, kH, 5), binnedBuffers(kW, kH, 5);
        raster::BinnedTarget binned(binnedBuffers.rt, GetParam());
        raster::Renderer renderer(GetParam());
        std::vector<std::uint32_t> window;  // kept from resolve to resolve while the geometry stays
        int geometry[6] = {-1, -1, -1, -1, -1, -1};
        const auto clear = [&](bool color, bool depth, int x, int y, int w, int h) {
            // Mostly one of two colours: a clear colour the window already shows.
            const std::uint32_t c = pick(4) == 0 ? std::uint32_t(rng()) & kRgb : pick(2) == 0 ? 0x000000u : 0x204060u;
            const auto z = std::uint16_t(rng());
            Target part(1, 1);
            part.rt = plain.rt;
            const int x0 = std::max(x, 0), y0 = std::max(y, 0), x1 = std::min(x + w, kW), y1 = std::min(y + h, kH);
            if (x0 < x1 && y0 < y1) {
                part.rt.color += std::size_t(y0) * plain.pitch + x0;
                part.rt.depth += std::size_t(y0) * plain.pitch + x0;
                part.rt.width = x1 - x0;
                part.rt.height = y1 - y0;
                if (color) raster::ClearColor(part.rt, c);
                if (depth) raster::ClearDepth(part.rt, z);
            }
            if (color) binned.ClearColor(x, y, w, h, c);
            if (depth) binned.ClearDepth(x, y, w, h, z);
        };
        for (int op = 0; op < 160 && !HasFailure(); ++op) {
            const int kind = pick(10);
            if (kind < 3) {
                const bool both = pick(2) == 0, color = both || pick(2) == 0;
                const int shape = pick(3);
                if (shape == 0)
                    clear(color, !color || both, 0, 0, kW, kH);
                else if (shape == 1)
                    clear(color, !color || both, kTileW * pick(4), kTileH * pick(5), kTileW * (1 + pick(2)),
                          kTileH * (1 + pick(3)));
                else
                    clear(color, !color || both, pick(kW + 40) - 20, pick(kH + 40) - 20, pick(kW), pick(kH));
            } else if (kind < 7) {
                // A long strip now and then: more triangles than the bins hold.
                // Else a list, or a short strip or fan of small triangles about
                // a point: neighbours, some across tiles' edges, filled two at a
                // time where they lie on either side of the edge they share
                // (where they fold over it, they overlap and may not be).
                const int shape = pick(40) == 0 ? 0 : 1 + pick(3);
                const bool longStrip = shape == 0, list = shape == 1;
                const std::size_t prims = longStrip ? 17000 : std::size_t(1 + pick(list ? 8 : 16));
                std::vector<Vertex> v(list ? 3 * prims : prims + 2);
                const int cx = pick(kW), cy = pick(kH);
                for (std::size_t k = 0; k < v.size(); ++k) {
                    if (longStrip) {
                        v[k] = Vertex{float(k % 2 == 0 ? 10 : kW - 10) + float(k % 7), float(k % (kH - 10)), 0.25f,
                                      std::uint32_t(rng())};
                    } else if (list) {
                        v[k] = Vertex{float(pick(kW + 100) - 50) + float(pick(256)) / 256.0f,
                                      float(pick(kH + 100) - 50) + float(pick(256)) / 256.0f,
                                      float(pick(1000)) / 1000.0f, std::uint32_t(rng())};
                    } else {
                        v[k] = Vertex{float(cx + pick(61) - 30) + float(pick(256)) / 256.0f,
                                      float(cy + pick(61) - 30) + float(pick(256)) / 256.0f,
                                      float(pick(1000)) / 1000.0f, std::uint32_t(rng())};
                    }
                }
                DrawState st = State(CullMode::None, pick(2) == 0 ? ShadeMode::Flat : ShadeMode::Gouraud, pick(4) != 0);
                const Topology topology = list         ? Topology::TriangleList
                                          : shape == 3 ? Topology::TriangleFan
                                                       : Topology::TriangleStrip;
                renderer.Draw(plain.rt, st, ScreenMatrix(kW, kH), topology, Stream(v), 0, prims);
                renderer.Draw(binned, st, ScreenMatrix(kW, kH), topology, Stream(v), 0, prims);
            } else if (kind < 9) {
                int sx = 0, sy = 0, sw = kW, sh = kH, dw = kW, dh = kH;
                if (pick(3) == 0) sx = pick(kW / 2), sy = pick(kH / 2), sw = 1 + pick(kW - sx), sh = 1 + pick(kH - sy);
                if (pick(2) == 0) dw = 1 + pick(2 * kW), dh = 1 + pick(2 * kH);
                if (pick(2) == 0) dw = sw, dh = sh;
                const int now[6] = {sx, sy, sw, sh, dw, dh};
                const bool same = std::equal(now, now + 6, geometry) && pick(4) != 0;
                if (!same) {
                    window.assign(std::size_t(dw) * std::size_t(dh), 0xDEADBEEF);
                    std::copy(now, now + 6, geometry);
                }
                ASSERT_TRUE(binned.Resolve(sx, sy, sw, sh, window.data(), dw, dh, dw, same));
                for (int r = 0; r < dh; ++r)
                    for (int c = 0; c < dw; ++c) {
                        const int x = sx + int((2 * c + 1) * sw / (2 * dw)), y = sy + int((2 * r + 1) * sh / (2 * dh));
                        ASSERT_EQ(window[std::size_t(r) * std::size_t(dw) + std::size_t(c)],
                                  plain.color[std::size_t(y) * plain.pitch + x])
                            << "op " << op << ": resolve " << sw << "x" << sh << "+" << sx << "+" << sy << " -> " << dw
                            << "x" << dh << " at " << c << "," << r;
                    }
            } else {
                binned.Settle();
                ASSERT_EQ(binnedBuffers.color, plain.color) << "op " << op << ": settled";
                ASSERT_EQ(binnedBuffers.depth, plain.depth) << "op " << op << ": settled";
            }
        }
        binned.Settle();
        EXPECT_EQ(binnedBuffers.color, plain.color);
        EXPECT_EQ(binnedBuffers.depth, plain.depth);
    }
}
INSTANTIATE_TEST_SUITE_P(Kernels, BinnedTargetRandomTest,
                         ::testing::Values(Instructions::Avx512, Instructions::Avx2, Instructions::Avx2Narrow,
                                           Instructions::Baseline),
                         [](const ::testing::TestParamInfo<Instructions>& info) {
                             return ::testing::PrintToString(info.param);
                         });

// Targets narrower than 8 pixels (a window shrunk to a sliver), resolved one
// to one into memory of their own width, frame after frame: the tile is
// drawn in that memory in place, rows fewer pixels apart than a row pair's
// lanes. Every picture matches the plain target's, and nothing lands past
// the last row.
TEST_P(BinnedTargetRandomTest, NarrowTargetsDrawnInPlaceMatchAPlainTarget) {
    if (raster::Renderer(GetParam()).Uses() != GetParam()) GTEST_SKIP() << "this CPU has not these instructions";
    std::mt19937_64 rng(77);
    const auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    for (const int w : {1, 5, 7}) {
        SCOPED_TRACE(::testing::Message() << w << " pixels wide");
        constexpr int kH = 40;
        Target plain(w, kH), binnedBuffers(w, kH);
        raster::BinnedTarget binned(binnedBuffers.rt, GetParam());
        raster::Renderer renderer(GetParam());
        constexpr std::uint32_t kGuard = 0xDEADBEEF;
        std::vector<std::uint32_t> window(std::size_t(w) * kH + 16, kGuard);  // guards past the last row
        for (int frame = 0; frame < 4; ++frame) {
            raster::ClearColor(plain.rt, 0x102030);
            raster::ClearDepth(plain.rt, 0xFFFF);
            binned.ClearColor(0, 0, w, kH, 0x102030);
            binned.ClearDepth(0, 0, w, kH, 0xFFFF);
            std::vector<Vertex> v(3 * 12);
            for (Vertex& p : v)
                p = Vertex{float(pick(w + 4) - 2) + float(pick(256)) / 256.0f, float(pick(kH + 4) - 2),
                           float(pick(1000)) / 1000.0f, std::uint32_t(rng())};
            const DrawState st = State(CullMode::None, frame % 2 == 0 ? ShadeMode::Flat : ShadeMode::Gouraud);
            // Strips too: neighbours are filled together.
            const Topology topology = frame < 2 ? Topology::TriangleList : Topology::TriangleStrip;
            renderer.Draw(plain.rt, st, ScreenMatrix(w, kH), topology, Stream(v), 0, 12);
            renderer.Draw(binned, st, ScreenMatrix(w, kH), topology, Stream(v), 0, 12);
            ASSERT_TRUE(binned.Resolve(0, 0, w, kH, window.data(), w, kH, w, frame > 0));
            for (int y = 0; y < kH; ++y)
                for (int x = 0; x < w; ++x)
                    ASSERT_EQ(window[std::size_t(y) * std::size_t(w) + std::size_t(x)],
                              plain.color[std::size_t(y) * plain.pitch + x])
                        << "frame " << frame << " at " << x << "," << y;
            for (std::size_t k = std::size_t(w) * kH; k < window.size(); ++k) ASSERT_EQ(window[k], kGuard);
        }
    }
}

// Two checks stand between neighbours and their fill together, here at
// their bounds (the walk of two triangles that each fit 32 bits over their
// own boxes seldom outgrows 32 bits over both, too seldom to draw it): each
// edge's values over the union of their boxes fit int32, and edge k of a and
// edge m of b are one edge run both ways, b's values the complement of a's.
TEST(BinnedNeighbours, AreFilledTogetherOnlyWithinTheirChecks) {
    namespace d = raster::detail;
    constexpr std::int32_t kMax = 2147483647;
    struct Fit {
        std::int32_t g, ga, gb;  // a's edge 1; its values over the union's 50 × 50 steps
        bool fits;
    };
    for (const Fit& c : {Fit{0, 1, 1, true}, Fit{kMax - 100, 1, 1, true}, Fit{kMax - 99, 1, 1, false},
                         Fit{-(kMax - 100), -1, -1, true}, Fit{0, 42949672, 0, true}, Fit{0, 0, -42949673, false}}) {
        // The union far larger than a's box: the triangles' own fits32 does not cover it.
        d::TriangleHead a{}, b{};
        a.box = d::PixelBox{10, 30, 20, 40};
        b.box = d::PixelBox{15, 60, 25, 70};
        a.g[1] = c.g, a.ga[1] = c.ga, a.gb[1] = c.gb;
        EXPECT_EQ(d::NeighboursFit(a, b, d::Union(a.box, b.box)), c.fits) << c.g << " " << c.ga << " " << c.gb;
    }

    d::TriangleHead a{}, b{};
    a.box = d::PixelBox{10, 30, 20, 40};
    b.box = d::PixelBox{12, 50, 18, 40};
    for (int k = 0; k < 3; ++k) a.g[k] = 100 * k + 7, a.ga[k] = 3 + k, a.gb[k] = -5 - k;
    // b's edge 1 is a's edge 2 the other way round: at b's corner, 2 right of
    // and 2 above a's, the complement of a's value there.
    b.g[1] = -1 - (a.g[2] + 2 * a.ga[2] - 2 * a.gb[2]), b.ga[1] = -a.ga[2], b.gb[1] = -a.gb[2];
    b.g[0] = 11, b.ga[0] = 1, b.gb[0] = 2;
    d::TriangleHead sameWay = b, offByOne = b;
    sameWay.ga[1] = a.ga[2], sameWay.gb[1] = a.gb[2];
    offByOne.g[1] += 1;
    EXPECT_TRUE(d::SharedEdges(a, 2, b, 1));
    EXPECT_FALSE(d::SharedEdges(a, 1, b, 1));
    EXPECT_FALSE(d::SharedEdges(a, 2, sameWay, 1));
    EXPECT_FALSE(d::SharedEdges(a, 2, offByOne, 1));
}

TEST_F(BinnedTargetTest, ResolveRefusesWhatIsNoRectangleOrDestination) {
    std::uint32_t out[16] = {};
    EXPECT_FALSE(tiled.Resolve(0, 0, kW + 1, kH, out, 4, 4, 4));
    EXPECT_FALSE(tiled.Resolve(-1, 0, 4, 4, out, 4, 4, 4));
    EXPECT_FALSE(tiled.Resolve(0, 0, 0, 4, out, 4, 4, 4));
    EXPECT_FALSE(tiled.Resolve(0, 0, 4, 4, nullptr, 4, 4, 4));
    EXPECT_FALSE(tiled.Resolve(0, 0, 4, 4, out, 4, 4, 3));
    EXPECT_FALSE(tiled.Resolve(0, 0, 4, 4, out, 0, 4, 4));
    raster::BinnedTarget none{raster::RenderTarget{}};
    EXPECT_FALSE(none.Resolve(0, 0, 1, 1, out, 1, 1, 1));
    none.ClearColor(0, 0, 1, 1, 0);  // no target: nothing happens
    none.Settle();
}

// ---- Hostile input ---------------------------------------------------------------------

TEST(RasterRobustness, NanAndInfinityDrawNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (float bad : {nan, inf, -inf}) {
        for (int which = 0; which < 3; ++which) {
            for (int coord = 0; coord < 3; ++coord) {
                std::vector<Vertex> v = {{1, 1, 0.5f, 0xFF}, {14, 1, 0.5f, 0xFF}, {1, 14, 0.5f, 0xFF}};
                (&v[which].x)[coord] = bad;
                Target t(16, 16);
                Draw(t, State(CullMode::None, ShadeMode::Gouraud), ScreenMatrix(16, 16), Topology::TriangleList, v, 1);
                EXPECT_EQ(t.CountNot(kBackground), 0) << bad << " " << which << " " << coord;
            }
        }
        // A bad matrix entry poisons every vertex.
        Matrix m = ScreenMatrix(16, 16);
        m.m[3][3] = bad;
        std::vector<Vertex> v = {{1, 1, 0.5f, 0xFF}, {14, 1, 0.5f, 0xFF}, {1, 14, 0.5f, 0xFF}};
        Target t(16, 16);
        Draw(t, State(CullMode::None, ShadeMode::Flat), m, Topology::TriangleList, v, 1);
        EXPECT_EQ(t.CountNot(kBackground), 0) << bad;
    }
    // In a strip only the triangles using the bad vertex vanish.
    std::vector<Vertex> v;
    for (int k = 0; k < 6; ++k) {
        v.push_back({float(1 + 5 * k), 1, 0, 0xFF});
        v.push_back({float(1 + 5 * k), 14, 0, 0xFF});
    }
    v[6].y = nan;  // used by triangles 4, 5, 6
    Target t(32, 16);
    Draw(t, State(CullMode::None, ShadeMode::Flat), ScreenMatrix(32, 16), Topology::TriangleStrip, v, 10);
    EXPECT_EQ(t.Rgb(3, 7), 0xFFu);
    EXPECT_EQ(t.Rgb(17, 7), kBackground);
    EXPECT_EQ(t.Rgb(24, 7), 0xFFu);
}

TEST(RasterRobustness, DegenerateMatricesAndEnormousCoordinates) {
    std::vector<Vertex> v = {{1e30f, -1e30f, 1e30f, 0xFF},
                             {-1e30f, 1e30f, 0.5f, 0xFF},
                             {1, 1e30f, -1e30f, 0xFF},
                             {0, 0, 0, 0xFF},
                             {1, 0, 0, 0xFF},
                             {0, 1, 0, 0xFF}};
    Matrix zero{};
    Matrix big{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) big.m[i][j] = (i + j) % 2 ? 1e30f : -3e29f;
    for (const Matrix& m : {zero, big, Identity(), Perspective()}) {
        for (Topology topo : {Topology::TriangleList, Topology::TriangleStrip, Topology::TriangleFan}) {
            Target t(24, 16);
            Draw(t, State(CullMode::None, ShadeMode::Gouraud), m, topo, v, 4);
            Target r(24, 16);
            raster::reference::Draw(r.rt, State(CullMode::None, ShadeMode::Gouraud), m, topo, Stream(v), 0, 4);
            EXPECT_EQ(t.color, r.color);
            EXPECT_EQ(t.depth, r.depth);
        }
    }
}

TEST(RasterRobustness, NullAndZeroSizedTargets) {
    std::vector<Vertex> v = {{-1, -1, 0.5f, 0xFF}, {1, -1, 0.5f, 0xFF}, {-1, 1, 0.5f, 0xFF}};
    raster::Renderer r;
    raster::RenderTarget empty;
    r.Draw(empty, DrawState{}, Identity(), Topology::TriangleList, Stream(v), 0, 1);
    raster::ClearColor(empty, 0);
    raster::ClearDepth(empty, 0);
    std::uint32_t pixel = 7;
    raster::RenderTarget zeroWide{&pixel, 0, nullptr, 0, 0, 5};
    r.Draw(zeroWide, DrawState{}, Identity(), Topology::TriangleList, Stream(v), 0, 1);
    raster::ClearColor(zeroWide, 0);
    EXPECT_EQ(pixel, 7u);
    raster::RenderTarget negative{&pixel, 1, nullptr, 0, -3, -3};
    r.Draw(negative, DrawState{}, Identity(), Topology::TriangleList, Stream(v), 0, 1);
    // One pixel, sampled at screen (0, 0), the target's top-left corner.
    // Screen (0, 1), (1, 1), (0, 0) has (0, 0) as a vertex whose edges are a
    // left one and a right one: not covered. Twice the size, it is.
    raster::RenderTarget one{&pixel, 1, nullptr, 0, 1, 1};
    DrawState st = State(CullMode::None, ShadeMode::Flat);
    r.Draw(one, st, Identity(), Topology::TriangleList, Stream(v), 0, 1);
    EXPECT_EQ(pixel, 7u);
    std::vector<Vertex> big = {{-2, -2, 0.5f, 0xFF}, {4, -2, 0.5f, 0xFF}, {-2, 4, 0.5f, 0xFF}};
    r.Draw(one, st, Identity(), Topology::TriangleList, Stream(big), 0, 1);
    EXPECT_EQ(pixel & kRgb, 0xFFu);
    // Null stream data.
    r.Draw(one, st, Identity(), Topology::TriangleList, raster::VertexStream{nullptr, 16, 3}, 0, 1);
}

TEST(RasterRobustness, PrimitivesPastTheStreamAreNotDrawn) {
    std::vector<Vertex> v = {{0, 0, 0, 0xFF}, {8, 0, 0, 0xFF}, {0, 8, 0, 0xFF}, {8, 8, 0, 0xFF}};
    for (Topology topo : {Topology::TriangleList, Topology::TriangleStrip, Topology::TriangleFan}) {
        for (std::size_t first : {std::size_t(0), std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(4),
                                  std::size_t(100), std::numeric_limits<std::size_t>::max()}) {
            for (std::size_t count :
                 {std::size_t(1), std::size_t(2), std::size_t(3), std::numeric_limits<std::size_t>::max()}) {
                Target a(16, 16), b(16, 16);
                Draw(a, State(CullMode::None, ShadeMode::Flat), ScreenMatrix(16, 16), topo, v, count, first);
                // Reference with an exact-length copy: anything read past would show as a difference.
                raster::reference::Draw(b.rt, State(CullMode::None, ShadeMode::Flat), ScreenMatrix(16, 16), topo,
                                        Stream(v), first, count);
                EXPECT_EQ(a.color, b.color) << int(topo) << " " << first << " " << count;
            }
        }
    }
    // Drawing one primitive more than the stream holds draws the ones that fit.
    Target t(16, 16);
    std::vector<Vertex> three(v.begin(), v.begin() + 3);
    Draw(t, State(CullMode::None, ShadeMode::Flat), ScreenMatrix(16, 16), Topology::TriangleStrip, three, 2);
    EXPECT_GT(t.Count(0xFF), 0);
}

TEST(RasterRobustness, StrideLargerThanAVertex) {
    struct Wide {
        float x, y, z;
        std::uint32_t color;
        float junk[3];
    };
    std::vector<Wide> w = {{1, 1, 0, 0xFF, {1e30f, 1e30f, 1e30f}}, {9, 1, 0, 0xFF, {}}, {1, 9, 0, 0xFF, {}}};
    Target t(16, 16);
    raster::Renderer r;
    r.Draw(t.rt, State(CullMode::None, ShadeMode::Flat), ScreenMatrix(16, 16), Topology::TriangleList,
           raster::VertexStream{reinterpret_cast<const std::byte*>(w.data()), sizeof(Wide), w.size()}, 0, 1);
    EXPECT_EQ(t.Count(0xFF), 36);  // x, y >= 1 (top and left edges keep ties), x + y < 10 (the diagonal does not)
}

TEST(RasterState, LightingMakesEveryPixelBlack) {
    std::vector<Vertex> v = {{0, 0, 0.5f, 0xFF8040}, {16, 0, 0.5f, 0x00FF00}, {0, 16, 0.5f, 0x0000FF}};
    for (ShadeMode shade : {ShadeMode::Flat, ShadeMode::Gouraud}) {
        Target t(16, 16);
        DrawState st = State(CullMode::None, shade);
        st.lighting = true;
        Draw(t, st, ScreenMatrix(16, 16), Topology::TriangleList, v, 1);
        EXPECT_EQ(t.Count(0), 136) << int(shade);  // x, y >= 0, x + y < 16
        EXPECT_EQ(t.color[0], 0xFF000000u);        // colour writes are opaque
    }
}

TEST(RasterRobustness, TargetsBeyondTheFixedPointRangeAreLeftAlone) {
    // 8193 pixels wide is more than the fixed-point format is sized for.
    std::vector<Vertex> v = {{-1, -1, 0.5f, 0xFF}, {3, -1, 0.5f, 0xFF}, {-1, 3, 0.5f, 0xFF}};
    Target t(8193, 2);
    Draw(t, State(CullMode::None, ShadeMode::Flat), Identity(), Topology::TriangleList, v, 1);
    EXPECT_EQ(t.CountNot(kBackground), 0);
    raster::ClearColor(t.rt, 0x00FF00);  // clears still work
    EXPECT_EQ(t.Count(0x00FF00), 8193 * 2);
    Target ok(8192, 2);
    Draw(ok, State(CullMode::None, ShadeMode::Flat), Identity(), Topology::TriangleList, v, 1);
    EXPECT_EQ(ok.Count(0xFF), 8192 * 2);
}

TEST(RasterState, DrawingAllocatesNothingOnceWarm) {
    const capture::Frame& frame = InsideFrame();  // inside: clipping too
    ASSERT_FALSE(frame.draws.empty());
    Target t(frame.width, frame.height);
    raster::Renderer r;
    auto draw = [&](ShadeMode shade) {
        for (const capture::Draw& d : frame.draws) {
            DrawState st = d.state;
            st.shade = shade;
            r.Draw(t.rt, st, d.transform, d.topology, d.Stream(), d.firstVertex, d.primitiveCount);
        }
        raster::ClearColor(t.rt, 0);
        raster::ClearDepth(t.rt, 0xFFFF);
    };
    draw(ShadeMode::Flat);  // warm up
    const long before = g_allocations.load();
    draw(ShadeMode::Flat);
    draw(ShadeMode::Gouraud);
    EXPECT_EQ(g_allocations.load(), before);
}

TEST(RasterClear, ClearsWholeTargetAndRespectsPitch) {
    Target t(13, 7, 3);
    std::fill(t.color.begin(), t.color.end(), 0x11111111u);
    std::fill(t.depth.begin(), t.depth.end(), 0x2222);
    raster::ClearColor(t.rt, 0x00ABCDEF);
    raster::ClearDepth(t.rt, 0x1234);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 16; ++x) {
            EXPECT_EQ(t.color[y * 16 + x], x < 13 ? 0xFFABCDEFu : 0x11111111u);
            EXPECT_EQ(t.depth[y * 16 + x], x < 13 ? 0x1234 : 0x2222);
        }
}

// ---- The clipper's arithmetic -----------------------------------------------------------

// The fast path's clipper (every plane some vertex is outside, with the
// arithmetic the reference shares): the vertices that come out must be
// finite with w > 0 (1/w is taken next) and inside the guard band.
// The set-up kernel computes a batch's triangles in lanes; it must leave
// every field of every triangle as the one-at-a-time set-up does, including
// the 64-bit edges and fits32 that only triangles beyond 32-bit reach use.
// Corners on the pixel grid and on shared values (ties, horizontal and
// vertical edges), near the fixed-point limit (the guard band) and anywhere.
TEST(RasterSetup, LanesMatchTheScalarSetUpFieldForField) {
    namespace d = raster::detail;
    if (!d::WideKernelsSupported()) GTEST_SKIP() << "this CPU has no AVX-512";
    const d::VertexKernels& kernels = d::WideVertexKernels();
    ASSERT_NE(kernels.setup, nullptr);
    std::mt19937_64 rng(20261215);
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    const std::int32_t limit = std::int32_t(d::kMaxFixed);
    std::size_t compared = 0, beyond32 = 0;
    for (int round = 0; round < 300; ++round) {
        const Topology topology = Topology(round % 3);
        const bool depth = (round / 3) % 2 != 0, gouraud = (round / 6) % 2 != 0;
        const int width = 1 + pick(2) * 799 + pick(9000) / (1 + pick(8)), height = 1 + pick(700);
        const int regime = pick(4);
        d::VertexBatch v{};
        for (int k = 0; k < d::kVertexBatch; ++k) {
            const auto n = std::size_t(k);
            auto coordinate = [&](int extent) -> std::int32_t {
                switch (regime) {
                    case 0: return std::int32_t(pick(extent + 2) * 256 - 256 + (pick(2) ? 128 : 0));  // ties
                    case 1: return std::int32_t(pick(2 * limit + 1) - limit);                         // guard band
                    case 2: return pick(4) == 0 ? (pick(2) ? limit : -limit) : std::int32_t(pick(extent * 256));
                    default: return std::int32_t(pick(extent * 512) - extent * 128);
                }
            };
            v.X[n] = coordinate(width);
            v.Y[n] = coordinate(height);
            if (k > 0 && pick(6) == 0) v.X[n] = v.X[n - 1];  // vertical and repeated edges
            if (k > 0 && pick(6) == 0) v.Y[n] = v.Y[n - 1];
            v.depth[n] = std::uniform_real_distribution<double>(-0.3, 1.3)(rng);
            v.q[n] = std::exp(std::uniform_real_distribution<double>(-7, 7)(rng));
            v.color[n] = std::uint32_t(rng());
            if (pick(3) == 0) v.color[n] = (v.color[n] & 0xFFFF00FFu) | ((v.color[n] & 0xFF) << 8);  // green = blue
        }
        const int count = topology == Topology::TriangleList ? d::kVertexBatch / 3 : d::kVertexBatch - 2;
        const d::TriangleJob job{CullMode::None, width, height};
        d::TriangleBatch tb{};
        kernels.triangles(v, topology, count, false, job, tb);
        d::SetupBatch lanes;
        kernels.setup(v, topology, tb, job, depth, gouraud, lanes);
        for (int t = 0; t < count; ++t) {
            if (((tb.fill >> t) & 1) == 0) continue;
            const d::Slots slots = d::TriangleSlots(topology, t);
            auto corner = [&](int slot) {
                const auto n = std::size_t(slot);
                d::ScreenVertex s{v.X[n], v.Y[n], v.depth[n], v.q[n], 0, 0, 0};
                if (gouraud) {
                    s.r = double((v.color[n] >> 16) & 0xFF);
                    s.g = double((v.color[n] >> 8) & 0xFF);
                    s.b = double(v.color[n] & 0xFF);
                }
                return s;
            };
            const d::ChannelRange colors =
                gouraud ? d::ChannelRange{0xFF103434u, 0xFF12C0C0u} : d::OneColor(0x00123456u);
            d::Triangle want;
            ASSERT_TRUE(d::ScalarSetUp(corner(slots.a), corner(slots.b), corner(slots.c), tb.area[t], width, height,
                                       depth, gouraud, colors, want));
            const d::Triangle got = d::SetUpAt(lanes, t, gouraud, colors);
            SCOPED_TRACE("round " + std::to_string(round) + " triangle " + std::to_string(t));
            EXPECT_EQ(
                std::make_tuple(got.box.i0, got.box.i1, got.box.j0, got.box.j1, got.fits32, got.blueIsGreen),
                std::make_tuple(want.box.i0, want.box.i1, want.box.j0, want.box.j1, want.fits32, want.blueIsGreen));
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(std::make_tuple(got.g[k], got.ga[k], got.gb[k], got.ea[k], got.eb[k], got.ec[k]),
                          std::make_tuple(want.g[k], want.ga[k], want.gb[k], want.ea[k], want.eb[k], want.ec[k]))
                    << "edge " << k;
            }
            EXPECT_EQ(std::make_tuple(got.z0, got.za, got.zb, got.colors.low, got.colors.high),
                      std::make_tuple(want.z0, want.za, want.zb, want.colors.low, want.colors.high));
            const d::Plane* gp[4] = {&got.q, &got.red, &got.green, &got.blue};
            const d::Plane* wp[4] = {&want.q, &want.red, &want.green, &want.blue};
            for (int p = 0; p < 4; ++p) EXPECT_EQ(std::memcmp(gp[p], wp[p], sizeof(d::Plane)), 0) << "plane " << p;
            if (::testing::Test::HasFailure()) return;
            ++compared;
            beyond32 += !want.fits32;
        }
    }
    EXPECT_GT(compared, 2000u);
    EXPECT_GT(beyond32, 100u);
}

// Vertices on w = 0, on z = 0 and z = w, tiny and enormous coordinates;
// interpolating from the far end of an edge would cancel to w = 0. (z/w
// may stray outside [0, 1] when 1e30 meets 1e-20: depth is clamped later.)
TEST(RasterClipper, ClippedVerticesHavePositiveFiniteW) {
    using raster::detail::ClipVertex;
    const double special[] = {0, 1e-20, -1e-20, 1e-300, 1e-18, 0.03, 0.5, 1, 2, 255, 1e3, 1e30, -0.03, -1, -1e30};
    std::mt19937_64 rng(11);
    auto pick = [&] {
        const double v = special[rng() % std::size(special)];
        return rng() % 4 == 0 ? v * std::uniform_real_distribution<double>(-2, 2)(rng) : v;
    };
    int clipped = 0;
    for (int k = 0; k < 300000; ++k) {
        ClipVertex poly[raster::detail::kMaxClipVertices];
        for (int i = 0; i < 3; ++i) {
            ClipVertex& v = poly[i];
            v = ClipVertex{pick(), pick(), pick(), pick(), 0, 0, 0};
            if (rng() % 3 == 0) v.w = 0;
            if (rng() % 4 == 0) v.z = rng() % 2 ? 0 : v.w;
        }
        ClipVertex out[raster::detail::kMaxClipVertices];
        const int n = raster::detail::ClipPolygon(poly[0], poly[1], poly[2], out);
        if (n < 3) continue;
        ++clipped;
        for (int i = 0; i < n; ++i) {
            const ClipVertex& v = out[i];
            ASSERT_TRUE(raster::detail::IsFinite(v)) << "case " << k;
            ASSERT_GT(v.w, 0.0) << "case " << k << " vertex " << i;
            const double g = raster::detail::kGuardBand * v.w * (1 + 1e-9);
            ASSERT_LE(std::abs(v.x), g) << "case " << k;
            ASSERT_LE(std::abs(v.y), g) << "case " << k;
        }
    }
    EXPECT_GT(clipped, 1000);
}

// ---- The fast path against the reference ----------------------------------------------------

struct RandomCase {
    std::uint64_t seed;
    int width, height, slack;
    Topology topology;
    DrawState state;
    bool depthBuffer;
    std::size_t stride;
};

std::string Describe(const RandomCase& c) {
    return "seed " + std::to_string(c.seed) + " (" + std::to_string(c.width) + "x" + std::to_string(c.height) +
           " topology " + std::to_string(int(c.topology)) + " cull " + std::to_string(int(c.state.cull)) + " shade " +
           std::to_string(int(c.state.shade)) + " depthTest " + std::to_string(c.state.depthTest) + " lighting " +
           std::to_string(c.state.lighting) + " depthBuffer " + std::to_string(c.depthBuffer) + ")";
}

// Draws the same random draw with both paths on identical buffers and
// compares every pixel and depth value. Returns how many colour values the
// draw changed.
std::size_t RunRandomCase(std::uint64_t seed, raster::Renderer::Instructions instructions) {
    std::mt19937_64 rng(seed);
    auto uni = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };

    RandomCase c{};
    c.seed = seed;
    const int sizes[] = {1, 2, 3, 5, 7, 8, 16, 17, 31, 32, 64, 67};
    c.width = sizes[pick(12)];
    c.height = sizes[pick(12)];
    c.slack = pick(3) == 0 ? pick(5) : 0;
    c.topology = Topology(pick(3));
    c.state.cull = CullMode(pick(3));
    c.state.shade = ShadeMode(pick(2));
    c.state.depthTest = pick(4) != 0;
    c.state.lighting = pick(8) == 0;
    c.depthBuffer = pick(8) != 0;
    c.stride = pick(3) == 0 ? 16 + 4 * pick(5) : 16;

    // Transform: screen-space (exact ties), random affine, random perspective, or wild.
    Matrix m{};
    const int kind = pick(5);
    if (kind == 0) {
        m = ScreenMatrix(c.width, c.height);
        m.m[2][2] = float(uni(-1, 1));
        m.m[3][2] = float(uni(0, 1));
    } else if (kind == 1) {
        for (auto& row : m.m)
            for (float& e : row) e = float(uni(-1.5, 1.5));
        m.m[0][3] = m.m[1][3] = m.m[2][3] = 0;
        m.m[3][3] = 1;
    } else if (kind == 2 || kind == 3) {
        // Rotation-ish view then perspective: vertices go behind the eye too.
        const double a = uni(0, 6.3), b = uni(0, 6.3);
        const double view[4][4] = {{std::cos(a), std::sin(a) * std::sin(b), std::sin(a) * std::cos(b), 0},
                                   {0, std::cos(b), -std::sin(b), 0},
                                   {-std::sin(a), std::cos(a) * std::sin(b), std::cos(a) * std::cos(b), 0},
                                   {uni(-2, 2), uni(-2, 2), uni(-1, 6), 1}};
        const double ys = uni(0.5, 3), xs = ys * uni(0.5, 1.5), zn = uni(0.05, 2), zf = zn + uni(1, 50);
        const double proj[4][4] = {
            {xs, 0, 0, 0}, {0, ys, 0, 0}, {0, 0, zf / (zf - zn), 1}, {0, 0, -zn * zf / (zf - zn), 0}};
        double all[4][4] = {};
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                for (int k = 0; k < 4; ++k) all[i][j] += view[i][k] * proj[k][j];
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) m.m[i][j] = float(all[i][j]);
    } else {
        for (auto& row : m.m)
            for (float& e : row) e = float(uni(-3, 3) * std::pow(10.0, uni(-3, 3)));
    }

    // Vertices.
    const std::size_t prims = 1 + pick(12);
    const std::size_t first = pick(3);
    std::size_t nverts = first + (c.topology == Topology::TriangleList ? 3 * prims : prims + 2);
    if (pick(10) == 0) nverts -= 1 + pick(3);  // the stream ends early
    const int vkind = pick(4);
    // A third of the draws take colours that have channels alike (the
    // sphere's red and white share red), which shading keeps as they are.
    const bool fewColours = pick(3) == 0;
    constexpr std::uint32_t kFew[3] = {0x00FF0000, 0x80FFFFFF, 0xFFFF8000};
    const double spread = kind == 0 ? std::max(c.width, c.height) * uni(0.3, 2.5) : uni(0.5, 8);
    std::vector<std::byte> bytes(nverts * c.stride);
    for (std::size_t k = 0; k < nverts; ++k) {
        float pos[3];
        if (kind == 0) {
            // Screen pixels, often on the pixel grid or on 1/256 steps, so ties happen.
            for (int d = 0; d < 2; ++d) {
                double p = uni(-0.3 * spread, spread);
                if (vkind == 0)
                    p = std::round(p);
                else if (vkind == 1)
                    p = std::round(p * 4) / 4;
                else if (vkind == 2)
                    p = std::round(p * 256) / 256;
                pos[d] = float(p);
            }
            pos[2] = float(uni(-0.3, 1.3));
        } else {
            for (float& p : pos) p = float(uni(-spread, spread));
            if (vkind == 0)
                for (float& p : pos) p = float(std::round(p * 2) / 2);
        }
        if (pick(200) == 0) pos[pick(3)] = pick(2) ? std::numeric_limits<float>::quiet_NaN() : 1e30f;
        if (k > 0 && pick(12) == 0) {
            // An earlier vertex again: shared edges, zero-length edges, degenerate triangles.
            std::memcpy(pos, bytes.data() + std::size_t(pick(int(k))) * c.stride, sizeof pos);
        }
        const std::uint32_t color = fewColours ? kFew[pick(3)] : std::uint32_t(rng());
        std::memcpy(bytes.data() + k * c.stride, pos, sizeof pos);
        std::memcpy(bytes.data() + k * c.stride + 12, &color, 4);
    }
    const raster::VertexStream stream{bytes.data(), c.stride, nverts};

    Target fast(c.width, c.height, c.slack), ref(c.width, c.height, c.slack);
    for (std::size_t i = 0; i < fast.color.size(); ++i) {
        fast.color[i] = ref.color[i] = std::uint32_t(rng());
        fast.depth[i] = ref.depth[i] = pick(3) == 0 ? 0xFFFF : std::uint16_t(rng());
    }
    if (!c.depthBuffer) fast.rt.depth = ref.rt.depth = nullptr;

    const std::vector<std::uint32_t> before = fast.color;
    raster::Renderer renderer(instructions);
    renderer.Draw(fast.rt, c.state, m, c.topology, stream, first, prims);
    raster::reference::Draw(ref.rt, c.state, m, c.topology, stream, first, prims);
    std::size_t changed = 0;
    for (std::size_t i = 0; i < fast.color.size(); ++i) changed += fast.color[i] != before[i];
    for (std::size_t i = 0; i < fast.color.size(); ++i) {
        if (fast.color[i] != ref.color[i] || fast.depth[i] != ref.depth[i]) {
            ADD_FAILURE() << Describe(c) << ": pixel " << i % fast.pitch << "," << i / fast.pitch << " fast "
                          << std::hex << fast.color[i] << "/" << fast.depth[i] << " reference " << ref.color[i] << "/"
                          << ref.depth[i];
            return 0;
        }
    }
    return changed;
}

// Each comparison runs once with each instruction set's kernels the CPU
// runs: AVX-512 and AVX2 (in groups of eight and of four) where present, and
// SSE2, which every x86-64 CPU has.
class RasterFastVsReference : public ::testing::TestWithParam<Instructions> {
protected:
    void SetUp() override {
        if (raster::Renderer(GetParam()).Uses() != GetParam()) GTEST_SKIP() << "this CPU has not these instructions";
    }
};
INSTANTIATE_TEST_SUITE_P(Kernels, RasterFastVsReference,
                         ::testing::Values(Instructions::Avx512, Instructions::Avx2, Instructions::Avx2Narrow,
                                           Instructions::Baseline),
                         [](const ::testing::TestParamInfo<Instructions>& info) {
                             return ::testing::PrintToString(info.param);
                         });

TEST_P(RasterFastVsReference, RandomDrawsArePixelIdentical) {
    // RASTER_SEED=n reruns one case; RASTER_CASES=n changes how many.
    if (const char* one = std::getenv("RASTER_SEED")) {
        RunRandomCase(std::strtoull(one, nullptr, 10), GetParam());
        return;
    }
    const char* env = std::getenv("RASTER_CASES");
    const int cases = env ? std::atoi(env) : 50000;
    // The comparison means something only if the draws do draw: about half
    // of them change pixels (the rest are culled, rejected, degenerate or
    // off the target, which must be compared as well).
    int drew = 0;
    std::size_t pixels = 0;
    for (int k = 0; k < cases && !HasFailure(); ++k) {
        const std::size_t changed = RunRandomCase(1000 + std::uint64_t(k), GetParam());
        drew += changed > 0;
        pixels += changed;
    }
    EXPECT_GT(drew, cases / 3);
    EXPECT_GT(pixels, std::size_t(cases) * 20);
    std::printf("compared %d draws, %d of which drew, %zu pixels written\n", cases, drew, pixels);
}

TEST_P(RasterFastVsReference, ChannelsStayInTheirVerticesRangeAtAnyDepthRange) {
    // Triangles whose w runs over eight or nine orders of magnitude: there
    // the quotient of an interpolated colour/w and 1/w strays from the
    // colour it stands for. Found by search, each drew channels outside
    // their vertices' range: red 0xFD where all three corners have 255 (the
    // sphere's red and white share red so), and channels the corners do not
    // share up to 147 steps beyond their range.
    struct Case {
        const char* name;
        std::vector<Vertex> v;
    };
    const Case cases[] = {
        {"red shared",
         {{4.29388456e-05f, 0.000257566251f, 0.000826967589f, 0xFF0000},
          {59090.9258f, 67758.8516f, 57550.4805f, 0xFFFFFF},
          {-42.2415543f, 72.7578735f, 136.351532f, 0xFF8000}}},
        {"nothing shared",
         {{-966465.625f, 409425.094f, 3009869.0f, 0xE86BE5},
          {-796486.875f, 1242069.62f, 1437667.75f, 0x9E62D3},
          {0.000140309203f, 0.000484217861f, 0.000689468172f, 0x144193}}},
    };
    Matrix m{};  // clip = (x, y, z / 2, z)
    m.m[0][0] = 1;
    m.m[1][1] = 1;
    m.m[2][2] = 0.5f;
    m.m[2][3] = 1;
    for (const Case& c : cases) {
        for (const bool depth : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (depth ? ", depth test" : ", no depth test"));
            Target fast(64, 32), ref(64, 32);
            const DrawState state = State(CullMode::None, ShadeMode::Gouraud, depth);
            raster::Renderer(GetParam()).Draw(fast.rt, state, m, Topology::TriangleList, Stream(c.v), 0, 1);
            raster::reference::Draw(ref.rt, state, m, Topology::TriangleList, Stream(c.v), 0, 1);
            int drawn = 0;
            for (int y = 0; y < 32; ++y) {
                for (int x = 0; x < 64; ++x) {
                    const std::uint32_t got = fast.Rgb(x, y);
                    ASSERT_EQ(ref.Rgb(x, y), got) << x << "," << y;
                    if (got == kBackground) continue;
                    ++drawn;
                    for (const int shift : {16, 8, 0}) {
                        const auto channel = [shift](std::uint32_t color) { return (color >> shift) & 0xFFu; };
                        const std::uint32_t a = channel(c.v[0].color), b = channel(c.v[1].color),
                                            d = channel(c.v[2].color);
                        ASSERT_GE(channel(got), std::min({a, b, d})) << x << "," << y << " shift " << shift;
                        ASSERT_LE(channel(got), std::max({a, b, d})) << x << "," << y << " shift " << shift;
                    }
                }
            }
            EXPECT_GT(drawn, 50);
        }
    }
}

TEST_P(RasterFastVsReference, LongDrawsArePixelIdenticalAcrossVertexBatches) {
    // Draws longer than the fast path's batch of vertices, which strips and
    // fans cross carrying shared vertices: the counts sit around the
    // boundaries (64 vertices: 62 strip or fan triangles, 21 list ones), a
    // non-finite vertex sits at one, the stream may start late, stride
    // past a vertex, lie off float alignment, or end before the draw does.
    struct Case {
        Topology topology;
        std::size_t prims;
        std::size_t first;
        long nonFinite;  // vertex index from `first`, -1 for none
        std::size_t stride;
        std::size_t missing;    // vertices the stream lacks at its end
        std::size_t shift = 0;  // bytes into its buffer the stream starts
    };
    const Case cases[] = {
        {Topology::TriangleStrip, 61, 0, -1, 16, 0},  {Topology::TriangleStrip, 62, 0, -1, 16, 0},
        {Topology::TriangleStrip, 63, 0, -1, 16, 0},  {Topology::TriangleStrip, 250, 3, -1, 16, 0},
        {Topology::TriangleStrip, 250, 0, 63, 16, 0}, {Topology::TriangleStrip, 250, 0, 64, 20, 0},
        {Topology::TriangleStrip, 250, 1, 65, 16, 7}, {Topology::TriangleStrip, 100, 0, -1, 16, 0, 2},
        {Topology::TriangleFan, 62, 0, -1, 16, 0},    {Topology::TriangleFan, 63, 0, -1, 16, 0},
        {Topology::TriangleFan, 250, 2, -1, 20, 0},   {Topology::TriangleFan, 250, 0, 63, 16, 0},
        {Topology::TriangleFan, 250, 0, 64, 16, 3},   {Topology::TriangleList, 21, 0, -1, 16, 0},
        {Topology::TriangleList, 22, 0, -1, 16, 0},   {Topology::TriangleList, 90, 1, 63, 16, 0},
        {Topology::TriangleList, 90, 0, 62, 24, 5},
    };
    for (const Case& c : cases) {
        for (std::uint64_t seed = 1; seed <= 2; ++seed) {
            std::mt19937_64 rng(seed);
            auto uni = [&](double lo, double hi) { return float(std::uniform_real_distribution<double>(lo, hi)(rng)); };
            const std::size_t needed = c.first + (c.topology == Topology::TriangleList ? 3 * c.prims : c.prims + 2);
            const std::size_t count = needed - c.missing;
            std::vector<std::byte> buffer(count * c.stride + c.shift);
            std::byte* const bytes = buffer.data() + c.shift;
            float corner[2] = {};  // a list triangle's first vertex
            for (std::size_t k = 0; k < count; ++k) {
                // Rings around the middle of a 128 × 128 target (strip: inner
                // and outer edge in turn; fan: rim round a hub at vertex 0),
                // or scattered small list triangles; depths cross both clip
                // planes now and then.
                const double angle = 0.07 * double(k);
                float pos[3];
                if (c.topology == Topology::TriangleList) {
                    if (k % 3 == 0) corner[0] = uni(-10, 138), corner[1] = uni(-10, 138);
                    pos[0] = corner[0] + (k % 3 == 0 ? 0 : uni(-24, 24));
                    pos[1] = corner[1] + (k % 3 == 0 ? 0 : uni(-24, 24));
                } else if (c.topology == Topology::TriangleFan && k == c.first) {
                    pos[0] = pos[1] = 64;
                } else {
                    const double r = c.topology == Topology::TriangleStrip && k % 2 == 1 ? 35 : 58;
                    pos[0] = float(64 + r * std::cos(angle)) + uni(-3, 3);
                    pos[1] = float(64 + r * std::sin(angle)) + uni(-3, 3);
                }
                pos[2] = uni(-0.15, 1.15);
                if (c.nonFinite >= 0 && k == c.first + std::size_t(c.nonFinite))
                    pos[k % 3] = std::numeric_limits<float>::quiet_NaN();
                const std::uint32_t color = std::uint32_t(rng());
                std::memcpy(bytes + k * c.stride, pos, sizeof pos);
                std::memcpy(bytes + k * c.stride + 12, &color, 4);
            }
            const raster::VertexStream stream{bytes, c.stride, count};
            // The strips and fans face one way: one cull mode draws them whole,
            // the other nothing, unless the reversal of odd strip triangles
            // slips at a boundary.
            for (CullMode cull : {CullMode::None, CullMode::Clockwise, CullMode::CounterClockwise}) {
                for (ShadeMode shade : {ShadeMode::Flat, ShadeMode::Gouraud}) {
                    SCOPED_TRACE(::testing::Message() << "topology " << int(c.topology) << " prims " << c.prims
                                                      << " non-finite " << c.nonFinite << " seed " << seed << " cull "
                                                      << int(cull) << " shade " << int(shade));
                    Target fast(128, 128), ref(128, 128);
                    raster::Renderer renderer(GetParam());
                    renderer.Draw(fast.rt, State(cull, shade), ScreenMatrix(128, 128), c.topology, stream, c.first,
                                  c.prims);
                    raster::reference::Draw(ref.rt, State(cull, shade), ScreenMatrix(128, 128), c.topology, stream,
                                            c.first, c.prims);
                    if (cull == CullMode::None) {
                        EXPECT_GT(fast.CountNot(kBackground), 400);  // the draws do draw
                    }
                    ASSERT_EQ(fast.color, ref.color);
                    ASSERT_EQ(fast.depth, ref.depth);
                }
            }
        }
    }
}

TEST_P(RasterFastVsReference, SphereFramesArePixelIdentical) {
    // The program's own frames: the default view, close up, Gouraud, from
    // inside the sphere (drawn with culling off, which the program's culling
    // would leave empty: clipping at every edge of the screen) and straight
    // above it (a degenerate view matrix: nothing to see), each also further
    // into the spin.
    struct Case {
        const char* name;
        capture::View view;
    };
    std::vector<Case> cases = {{"default", capture::DefaultView()},
                               {"close", capture::CloseView()},
                               {"gouraud", capture::GouraudView()},
                               {"inside", capture::InsideView()},
                               {"above", capture::AboveView()}};
    for (std::size_t k = 0, n = cases.size(); k < n; ++k) {
        Case later = cases[k];
        later.view.frame = 40;
        later.name = k == 0 ? "default40" : k == 1 ? "close40" : k == 2 ? "gouraud40" : k == 3 ? "inside40" : "above40";
        cases.push_back(later);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const capture::Frame& frame = Captured(c.view, c.name);
        ASSERT_FALSE(frame.draws.empty());
        const std::string name = c.name;
        const CullMode none = CullMode::None;
        const CullMode* cull = name.rfind("inside", 0) == 0 ? &none : nullptr;
        Target a(frame.width, frame.height), b(frame.width, frame.height);
        DrawFrame(a, frame, false, GetParam(), cull);
        DrawFrame(b, frame, true, GetParam(), cull);
        if (name.rfind("above", 0) != 0) {
            EXPECT_GT(a.CountNot(kBackground), 1000);
        }
        ASSERT_EQ(a.color, b.color);
        ASSERT_EQ(a.depth, b.depth);
        if (name == "default") a.SavePng("sphere_flat");
        if (name == "gouraud") a.SavePng("sphere_gouraud");
    }
}

}  // namespace
