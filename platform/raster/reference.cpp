// The reference rasterizer. See reference.h. Written for obviousness, not
// speed; the arithmetic definitions come from pipeline.h, everything else is
// done here independently of raster.cpp.
#include "platform/raster/reference.h"

#include <algorithm>

#include "platform/raster/pipeline.h"

namespace raster::reference {
namespace {

using detail::ClipVertex;
using detail::ScreenVertex;

// Top-left rule for an edge of a clockwise (on screen, y down) triangle:
// a top edge is horizontal and runs left to right, a left edge runs upwards.
bool IsTopLeft(std::int64_t dx, std::int64_t dy) {
    return dy < 0 || (dy == 0 && dx > 0);
}

// Edge function of edge p→q at sample point (px, py), all fixed point:
// positive on the inside of a clockwise triangle.
std::int64_t Edge(const ScreenVertex& p, const ScreenVertex& q, std::int64_t px, std::int64_t py) {
    return std::int64_t{q.X - p.X} * (py - p.Y) - std::int64_t{q.Y - p.Y} * (px - p.X);
}

bool Inside(const ScreenVertex& p, const ScreenVertex& q, std::int64_t px, std::int64_t py) {
    const std::int64_t e = Edge(p, q, px, py);
    return e > 0 || (e == 0 && IsTopLeft(std::int64_t{q.X - p.X}, std::int64_t{q.Y - p.Y}));
}

void FillTriangle(const RenderTarget& t, bool depthOn, bool gouraud, std::uint32_t flatColor,
                  detail::ChannelRange range, const ScreenVertex& v0, const ScreenVertex& v1, const ScreenVertex& v2,
                  std::int64_t area2) {
    const detail::TriangleSetup s = detail::SetupTriangle(v0, v1, v2, area2, t.width, t.height, true, gouraud);
    // Walk the edges clockwise.
    const ScreenVertex& a = v0;
    const ScreenVertex& b = area2 > 0 ? v1 : v2;
    const ScreenVertex& c = area2 > 0 ? v2 : v1;

    const std::int64_t scale = detail::kSubPixelScale;
    auto ceilDiv = [](std::int64_t n, std::int64_t d) { return n >= 0 ? (n + d - 1) / d : -((-n) / d); };
    auto floorDiv = [](std::int64_t n, std::int64_t d) { return n >= 0 ? n / d : -((-n + d - 1) / d); };
    const std::int64_t minX = std::min({a.X, b.X, c.X}), maxX = std::max({a.X, b.X, c.X});
    const std::int64_t minY = std::min({a.Y, b.Y, c.Y}), maxY = std::max({a.Y, b.Y, c.Y});
    const std::int64_t i0 = std::max<std::int64_t>(ceilDiv(minX, scale), 0);
    const std::int64_t i1 = std::min<std::int64_t>(floorDiv(maxX, scale), t.width - 1);
    const std::int64_t j0 = std::max<std::int64_t>(ceilDiv(minY, scale), 0);
    const std::int64_t j1 = std::min<std::int64_t>(floorDiv(maxY, scale), t.height - 1);

    for (std::int64_t j = j0; j <= j1; ++j) {
        for (std::int64_t i = i0; i <= i1; ++i) {
            const std::int64_t px = i * scale, py = j * scale;
            if (!Inside(a, b, px, py) || !Inside(b, c, px, py) || !Inside(c, a, px, py)) continue;

            const int di = int(i) - s.ox, dj = int(j) - s.oy;
            const std::uint16_t depth = detail::DepthAt(s.depth, di, dj);
            std::uint16_t* zp = t.depth ? t.depth + j * t.depthPitch + i : nullptr;
            if (depthOn) {
                if (depth > *zp) continue;  // less-or-equal passes
                *zp = depth;
            }
            std::uint32_t color = flatColor;
            if (gouraud) {
                const float q = detail::Reciprocal(detail::PlaneAt(detail::PlaneRow(s.q, dj), s.q, di));
                const auto channel = [&](const detail::Plane& p, int shift) {
                    return detail::QuantiseChannel(detail::PlaneAt(detail::PlaneRow(p, dj), p, di), q,
                                                   detail::ChannelOf(range.low, shift),
                                                   detail::ChannelOf(range.high, shift));
                };
                color = detail::kOpaque | channel(s.r, 16) << 16 | channel(s.g, 8) << 8 | channel(s.b, 0);
            }
            t.color[j * t.colorPitch + i] = color;
        }
    }
}

}  // namespace

void Draw(const RenderTarget& target, const DrawState& state, const Matrix& transform, Topology topology,
          const VertexStream& stream, std::size_t firstVertex, std::size_t primitiveCount) {
    if (!detail::TargetIsDrawable(target) || stream.data == nullptr) return;
    const bool depthOn = state.depthTest && target.depth != nullptr;
    const bool gouraud = state.shade == ShadeMode::Gouraud;
    const double halfW = target.width * 0.5, halfH = target.height * 0.5;

    for (std::size_t p = 0; p < primitiveCount; ++p) {
        // Assemble.
        std::size_t index[3];
        switch (topology) {
            case Topology::TriangleList:
                index[0] = 3 * p;
                index[1] = 3 * p + 1;
                index[2] = 3 * p + 2;
                break;
            case Topology::TriangleStrip:
                index[0] = p;
                index[1] = p + 1;
                index[2] = p + 2;
                break;
            case Topology::TriangleFan:
                index[0] = 0;
                index[1] = p + 1;
                index[2] = p + 2;
                break;
        }
        if (firstVertex >= stream.count || index[2] >= stream.count - firstVertex) return;

        // Transform.
        ClipVertex poly[detail::kMaxClipVertices];
        std::uint32_t flatColor = 0;
        std::uint32_t shaded[3];
        bool finite = true;
        for (int k = 0; k < 3; ++k) {
            float pos[3];
            std::uint32_t color;
            detail::FetchVertex(stream, firstVertex + index[k], pos, color);
            detail::TransformPosition(detail::DoubleMatrix(transform), pos, poly[k]);
            shaded[k] = detail::ShadedColor(color, state.lighting);
            detail::SetColor(poly[k], shaded[k]);
            finite = finite && detail::IsFinite(poly[k]);
            // Flat shading's vertex: the first of the triangle, but v[i + 1] of a fan.
            if (k == (topology == Topology::TriangleFan ? 1 : 0)) flatColor = state.lighting ? 0u : color;
        }
        if (!finite) continue;

        // A triangle wholly outside one plane has no visible part. (Clipping
        // it would say the same in exact arithmetic; in floating point, with
        // coordinates like 1e30, it could leave a sliver of rounding noise.)
        bool outside = false;
        for (int plane = 0; plane < detail::kPlaneCount; ++plane) {
            outside =
                outside || (detail::PlaneDistance(poly[0], plane) < 0 && detail::PlaneDistance(poly[1], plane) < 0 &&
                            detail::PlaneDistance(poly[2], plane) < 0);
        }
        if (outside) continue;

        // Clip against every plane (Sutherland-Hodgman).
        int n = 3;
        for (int plane = 0; plane < detail::kPlaneCount && n >= 3; ++plane) {  // fewer than 3: no area left
            ClipVertex out[detail::kMaxClipVertices];
            int m = 0;
            for (int k = 0; k < n; ++k) {
                const ClipVertex& cur = poly[k];
                const ClipVertex& next = poly[(k + 1) % n];
                const double dc = detail::PlaneDistance(cur, plane);
                const double dn = detail::PlaneDistance(next, plane);
                if (dc >= 0) out[m++] = cur;
                if ((dc >= 0) != (dn >= 0)) {
                    out[m++] = dc >= 0 ? detail::Intersect(cur, next, dc, dn, plane)
                                       : detail::Intersect(next, cur, dn, dc, plane);
                }
            }
            n = m;
            std::copy(out, out + m, poly);
        }
        if (n < 3) continue;

        // Project, judge the winding of the whole polygon, cull.
        ScreenVertex sv[detail::kMaxClipVertices];
        for (int k = 0; k < n; ++k) sv[k] = detail::Project(poly[k], halfW, halfH);
        std::int64_t area = 0;
        for (int k = 1; k + 1 < n; ++k) area += detail::DoubleArea(sv[0], sv[k], sv[k + 1]);
        if (area == 0) continue;
        bool clockwise = area > 0;
        if (topology == Topology::TriangleStrip && p % 2 == 1) clockwise = !clockwise;
        if (state.cull == CullMode::Clockwise && clockwise) continue;
        if (state.cull == CullMode::CounterClockwise && !clockwise) continue;

        // Fan out the polygon; triangles that snapping turned over are dropped.
        const std::uint32_t flat = detail::kOpaque | (flatColor & 0xFFFFFFu);
        const detail::ChannelRange range = detail::ChannelRangeOf(shaded[0], shaded[1], shaded[2]);
        for (int k = 1; k + 1 < n; ++k) {
            const std::int64_t a2 = detail::DoubleArea(sv[0], sv[k], sv[k + 1]);
            if (a2 == 0 || (a2 > 0) != (area > 0)) continue;
            FillTriangle(target, depthOn, gouraud, flat, range, sv[0], sv[k], sv[k + 1], a2);
        }
    }
}

}  // namespace raster::reference
