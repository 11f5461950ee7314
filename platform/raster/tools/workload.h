// A frame-like workload for timing and testing the raster core without the
// layers above it: the checkered sphere of the program (radius 5, 30 slices,
// 30 stacks: 2 fans and 28 strips, 1,740 triangles), seen from an eye at
// (0, 10, -20) through a 45-degree perspective with near 1 and far 100.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/raster/raster.h"

namespace raster::workload {

// Handed to the renderer as raw bytes with sizeof(Vertex) as the stride, so the order and size of
// the fields are part of the stream's layout.
struct Vertex {
    float x, y, z;
    std::uint32_t color;
};

struct Piece {
    Topology topology;
    CullMode cull;  // the cull mode the program has in force for this piece
    std::vector<Vertex> vertices;
    std::size_t primitives;
};

inline std::vector<Piece> Sphere(float radius = 5.0f, int slices = 30, int stacks = 30,
                                 std::uint32_t color1 = 0xFFFFFFFF, std::uint32_t color2 = 0xFFFF0000) {
    std::vector<Piece> pieces;
    const float latStep = float(3.141592653589793 / stacks);
    const double ringStep = 6.283185307179586 / slices;
    // A point at latitude phi and longitude theta, with the poles on the z axis. The colour is
    // left 0 for the caller to set.
    auto ring = [&](float phi, float theta) {
        const float rho = std::cos(phi) * radius, h = std::sin(phi) * radius;
        return Vertex{std::cos(theta) * rho, std::sin(theta) * rho, h, 0};
    };
    for (int cap = 0; cap < 2; ++cap) {
        Piece p{Topology::TriangleFan, CullMode::CounterClockwise, {}, std::size_t(slices)};
        // The cap's ring lies one latitude step from its pole: with 30 stacks, at 84 degrees for
        // the first cap and -84 for the second.
        const float phi = cap == 0 ? float(1.5707963267948966 - latStep) : float(latStep - 1.5707963267948966);
        p.vertices.push_back({0, 0, cap == 0 ? radius : -radius, color1});
        float theta = 0;
        // One point more than there are slices, so the last repeats the first angle and closes the
        // fan: 30 slices give a centre and 31 ring points, which make 30 triangles.
        for (int k = 1; k <= slices + 1; ++k) {
            Vertex v = ring(phi, theta);
            v.color = k % 2 ? color2 : color1;
            p.vertices.push_back(v);
            // The second cap runs the other way round, because it is seen from the opposite side;
            // this gives both caps the same winding from outside.
            theta = float(cap == 0 ? theta + ringStep : theta - ringStep);
        }
        pieces.push_back(std::move(p));
    }
    // Each strip spans phi to phi + latStep. The first starts two steps below the pole, so its
    // upper edge is the first cap's ring; with 30 stacks the lower edges go from 78 to -84
    // degrees, 28 strips.
    float phi = float(1.5707963267948966 - 2.0 * latStep);
    while (double(phi) > -1.5707963267948966) {
        Piece p{Topology::TriangleStrip, CullMode::CounterClockwise, {}, std::size_t(2 * slices)};
        const float phiHigh = phi + latStep;
        float theta = 0;
        // Each step adds an upper and a lower point, and j == slices closes the band: 62 vertices
        // for 60 triangles with 30 slices.
        for (int j = 0; j <= slices; ++j) {
            Vertex hi = ring(phiHigh, theta), lo = ring(phi, theta);
            hi.color = lo.color = j % 2 ? color1 : color2;
            p.vertices.push_back(hi);
            p.vertices.push_back(lo);
            theta = float(theta + ringStep);
        }
        pieces.push_back(std::move(p));
        // Swaps the by-value parameters so the next band starts with the other colour, which makes
        // the checkered pattern.
        std::swap(color1, color2);
        phi = phi - latStep;
    }
    return pieces;
}

// Row-vector 4x4 product a·b in double.
inline void Multiply(double out[4][4], const double a[4][4], const double b[4][4]) {
    // The product is built in a local, so `out` may be the same array as `a` or `b`.
    double r[4][4] = {};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) r[i][j] += a[i][k] * b[k][j];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) out[i][j] = r[i][j];
}

// World (rotation about y by `angle` radians) · LookAtLH(eye, origin, +y) ·
// PerspectiveFovLH(pi/4, aspect, zn, zf).
inline Matrix SphereTransform(double angle, double eyeX = 0, double eyeY = 10, double eyeZ = -20,
                              double aspect = 800.0 / 600.0, double zn = 1.0, double zf = 100.0) {
    const double c = std::cos(angle), s = std::sin(angle);
    const double world[4][4] = {{c, 0, -s, 0}, {0, 1, 0, 0}, {s, 0, c, 0}, {0, 0, 0, 1}};
    double z[3] = {-eyeX, -eyeY, -eyeZ};
    auto norm = [](double v[3]) {
        const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (l > 0) v[0] /= l, v[1] /= l, v[2] /= l;
    };
    norm(z);
    // The eye must not lie on the y axis: x would then have no length, norm would leave it zero
    // and the view would collapse.
    double x[3] = {z[2], 0, -z[0]};  // up × z with up = (0, 1, 0)
    norm(x);
    // z × x, already of unit length because both are unit vectors at right angles. For the default
    // eye, z is about (0, -0.447, 0.894), x is (1, 0, 0) and y is (0, 0.894, 0.447).
    const double y[3] = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
    const double e[3] = {eyeX, eyeY, eyeZ};
    auto dot = [](const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    const double view[4][4] = {
        {x[0], y[0], z[0], 0}, {x[1], y[1], z[1], 0}, {x[2], y[2], z[2], 0}, {-dot(x, e), -dot(y, e), -dot(z, e), 1}};
    const double ys = 1.0 / std::tan(3.141592653589793 / 8), xs = ys / aspect;
    // The 1 in the third row copies view z into w. Depth z/w then runs from 0 at zn to 1 at zf;
    // the defaults give ys of about 2.414 and xs of about 1.811.
    const double proj[4][4] = {
        {xs, 0, 0, 0}, {0, ys, 0, 0}, {0, 0, zf / (zf - zn), 1}, {0, 0, -zn * zf / (zf - zn), 0}};
    double wv[4][4], all[4][4];
    Multiply(wv, world, view);
    Multiply(all, wv, proj);
    Matrix m;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) m.m[i][j] = float(all[i][j]);
    return m;
}

// The stream is built from the vector's own data pointer, so `v` must stay alive and unresized
// while the stream is in use.
inline VertexStream StreamOf(const std::vector<Vertex>& v) {
    return VertexStream{reinterpret_cast<const std::byte*>(v.data()), sizeof(Vertex), v.size()};
}

}  // namespace raster::workload
