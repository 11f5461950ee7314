// The vertex and triangle stage in batches, and its kernels for each
// instruction set. Internal to platform/raster: raster.cpp assembles a draw
// into batches of vertices (strips and fans carry the vertices they share
// from one batch to the next), the kernels transform, outcode and project a
// batch and then judge its triangles, and raster.cpp clips or sets up the
// survivors in submission order.
//
// Every kernel computes exactly what pipeline.h says, operation for
// operation (TransformPosition, IsFinite, the outcodes, Project, Snap,
// DoubleArea): the fast path must match the reference to the bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/raster/pipeline.h"
#include "platform/raster/traverse.h"

namespace raster::detail {

// Vertices a batch holds; a multiple of 8 (one AVX-512 register of doubles).
inline constexpr int kVertexBatch = 64;

// A vertex's code: bit k set when it is outside plane k of PlaneDistance,
// or only kNonFinite when a clip coordinate is not finite.
inline constexpr std::uint32_t kNonFinite = 0x80;

// One batch of vertices as structure of arrays, by slot. The screen values
// (X, Y, depth, q) are meaningful only where code is 0.
struct alignas(64) VertexBatch {
    double x[kVertexBatch], y[kVertexBatch], z[kVertexBatch], w[kVertexBatch];  // clip space
    double depth[kVertexBatch];                                                 // z/w
    double q[kVertexBatch];                                                     // 1/w
    std::int32_t X[kVertexBatch], Y[kVertexBatch];                              // snapped, fixed point
    std::uint32_t color[kVertexBatch];                                          // after lighting
    std::uint32_t code[kVertexBatch];
};

// What a draw's vertices are processed with.
struct VertexJob {
    DoubleMatrix m;
    VertexStream stream;
    double halfWidth, halfHeight;
    bool lighting;
};

// How a draw's triangles are judged.
struct TriangleJob {
    CullMode cull;
    int width, height;  // the target's
};

// The triangles of a batch, by their index t in the batch: bit t of `fill`
// when the triangle is inside every plane, survives the cull (area[t] is
// its DoubleArea, non-zero) and its bounding box holds a pixel of the
// target (BoxOf is not empty); bit t of `clip` when it has a
// vertex outside some plane but not all three outside one (ClipAndFill
// decides). Triangles with a non-finite vertex are in neither.
struct TriangleBatch {
    std::uint64_t fill, clip;
    std::int64_t area[kVertexBatch];
};

// Triangle t of a batch takes slots (3t, 3t+1, 3t+2) in a list,
// (t, t+1, t+2) in a strip and (0, t+1, t+2) in a fan.
struct Slots {
    int a, b, c;
};
inline Slots TriangleSlots(Topology topology, int t) {
    const int a = topology == Topology::TriangleList ? 3 * t : topology == Topology::TriangleStrip ? t : 0;
    const int b = topology == Topology::TriangleList ? 3 * t + 1 : t + 1;
    return Slots{a, b, b + 1};
}

// The triangles of a batch set up in lanes: the fields of their Triangle
// records (traverse.h), by the triangle's index in the batch, for the
// triangles of TriangleBatch::fill. Fields the draw does not use (the depth
// plane without a depth test, the planes of 1/w and colour/w without
// Gouraud shading) are left as they are.
struct alignas(64) SetupBatch {
    // Each triangle's record head (Triangle's first kHeadFields words: box,
    // g, ga, gb, z0, za, zb; the depth plane 0 without a depth test), as
    // the record has it: the lanes transposed.
    alignas(64) std::int32_t head[kVertexBatch][kHeadFields];
    std::int64_t ea[3][kVertexBatch], eb[3][kVertexBatch], ec[3][kVertexBatch];
    float plane[4][3][kVertexBatch];  // q, red, green, blue; a, b, c
    std::uint64_t fits32;             // bit t: Triangle::fits32 of triangle t
};

// The set-up of one triangle (area2 = DoubleArea(v0, v1, v2), not 0) on a
// target of width × height, one at a time: what `setup` below computes in
// lanes. False when its box holds no pixel of the target.
bool ScalarSetUp(const ScreenVertex& v0, const ScreenVertex& v1, const ScreenVertex& v2, std::int64_t area2, int width,
                 int height, bool depth, bool gouraud, ChannelRange colors, Triangle& out);

// Triangle t of a batch as the set-up kernel left it, with zeros where the
// draw has no use for a field (as ScalarSetUp leaves them).
inline Triangle SetUpAt(const SetupBatch& s, int t, bool gouraud, ChannelRange colors) {
    const auto n = static_cast<std::size_t>(t);
    Triangle r;
    static_assert(sizeof s.head[n] == sizeof(TriangleHead));
    std::memcpy(static_cast<TriangleHead*>(&r), s.head[n], sizeof s.head[n]);  // box, g, ga, gb, z0, za, zb
    r.fits32 = ((s.fits32 >> n) & 1) != 0;
    for (std::size_t k = 0; k < 3; ++k) {
        r.ea[k] = s.ea[k][n];
        r.eb[k] = s.eb[k][n];
        r.ec[k] = s.ec[k][n];
    }
    // Plane by plane, not through an array of pointers to them: GCC stores
    // such an array two pointers at a time and loads each back alone, a
    // load the store cannot hand on (a sixth of a frame's set-up waited on it).
    const auto plane = [&](std::size_t p) {
        return gouraud ? Plane{s.plane[p][0][n], s.plane[p][1][n], s.plane[p][2][n]} : Plane{};
    };
    r.q = plane(0);
    r.red = plane(1);
    r.green = plane(2);
    r.blue = plane(3);
    r.colors = colors;
    r.blueIsGreen = gouraud && BlueIsGreen(r.green, r.blue, colors);
    return r;
}

struct VertexKernels {
    // Fetches vertices first .. first + n - 1 of job.stream into slots
    // slot .. slot + n - 1 (slot + n <= kVertexBatch).
    void (*vertices)(const VertexJob& job, std::size_t first, int n, VertexBatch& batch, int slot);
    // Judges triangles 0 .. count - 1 (count <= kVertexBatch - 2); `oddFirst`
    // when the batch's triangle 0 is an odd strip triangle (judged reversed).
    void (*triangles)(const VertexBatch& batch, Topology topology, int count, bool oddFirst, const TriangleJob& job,
                      TriangleBatch& out);
    // Sets up the triangles of `triangles.fill` (with the depth plane when
    // `depth`, the Gouraud planes when `gouraud`) exactly as raster.cpp's
    // scalar set-up does; null where the instruction set has no such kernel.
    void (*setup)(const VertexBatch& batch, Topology topology, const TriangleBatch& triangles, const TriangleJob& job,
                  bool depth, bool gouraud, SetupBatch& out);
};

// SSE2: every x86-64 CPU.
const VertexKernels& BaselineVertexKernels();
// AVX-512 (F, BW, VL, DQ): only where WideKernelsSupported().
const VertexKernels& WideVertexKernels();

// Whether a triangle of winding `clockwise` (after strip reversal) is culled.
inline bool CulledWinding(CullMode cull, bool clockwise) {
    return (cull == CullMode::Clockwise && clockwise) || (cull == CullMode::CounterClockwise && !clockwise);
}

}  // namespace raster::detail
