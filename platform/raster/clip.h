// Clipping a triangle in homogeneous space, as the fast path does it.
// Internal to platform/raster (and its white-box tests); the reference
// clips with a loop of its own.
#pragma once

#include "platform/raster/pipeline.h"

namespace raster::detail {

// Sutherland–Hodgman on fixed-size arrays, against each plane of
// PlaneDistance in order that some vertex of the polygon is outside (the
// others would leave it as it is). Returns how many vertices `out` holds:
// fewer than 3 when nothing is left.
inline int ClipPolygon(const ClipVertex& a, const ClipVertex& b, const ClipVertex& c,
                       ClipVertex (&out)[kMaxClipVertices]) {
    ClipVertex other[kMaxClipVertices];
    ClipVertex* poly = out;
    ClipVertex* next = other;
    poly[0] = a;
    poly[1] = b;
    poly[2] = c;
    int n = 3;
    for (int plane = 0; plane < kPlaneCount && n >= 3; ++plane) {
        double d[kMaxClipVertices];
        bool anyOutside = false;
        for (int k = 0; k < n; ++k) {
            d[k] = PlaneDistance(poly[k], plane);
            anyOutside |= d[k] < 0;
        }
        if (!anyOutside) continue;
        int m = 0;
        for (int k = 0; k < n; ++k) {
            const int k1 = k + 1 == n ? 0 : k + 1;
            const bool in0 = d[k] >= 0, in1 = d[k1] >= 0;
            if (in0) next[m++] = poly[k];
            if (in0 != in1) {
                next[m++] = in0 ? Intersect(poly[k], poly[k1], d[k], d[k1], plane)
                                : Intersect(poly[k1], poly[k], d[k1], d[k], plane);
            }
        }
        ClipVertex* done = next;
        next = poly;
        poly = done;
        n = m;
    }
    if (poly != out)
        for (int k = 0; k < n; ++k) out[k] = poly[k];
    return n;
}

}  // namespace raster::detail
