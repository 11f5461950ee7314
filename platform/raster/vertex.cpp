// The baseline vertex and triangle kernels: plain scalar code, one vertex
// and one triangle at a time, straight from pipeline.h.
#include "platform/raster/vertex.h"

#include <algorithm>

namespace raster::detail {
namespace {

void Vertices(const VertexJob& job, std::size_t first, int n, VertexBatch& batch, int slot) {
    for (int k = 0; k < n; ++k) ProcessVertexAt(job, first + static_cast<std::size_t>(k), batch, slot + k);
}

void Triangles(const VertexBatch& b, Topology topology, int count, bool oddFirst, const TriangleJob& job,
               TriangleBatch& out) {
    out.fill = out.clip = 0;
    for (int t = 0; t < count; ++t) {
        const int a = topology == Topology::TriangleList ? 3 * t : topology == Topology::TriangleStrip ? t : 0;
        const int i = topology == Topology::TriangleList ? 3 * t + 1 : t + 1;
        const int c = i + 1;
        const std::uint32_t ca = b.code[a], cb = b.code[i], cc = b.code[c];
        const std::uint32_t any = ca | cb | cc;
        if ((any & kNonFinite) != 0 || (ca & cb & cc) != 0) continue;
        const std::uint64_t bit = std::uint64_t{1} << t;
        if (any != 0) {
            out.clip |= bit;
            continue;
        }
        const std::int64_t area = std::int64_t{b.X[i] - b.X[a]} * std::int64_t{b.Y[c] - b.Y[a]} -
                                  std::int64_t{b.X[c] - b.X[a]} * std::int64_t{b.Y[i] - b.Y[a]};
        const bool reversed = topology == Topology::TriangleStrip && ((t & 1) != 0) != oddFirst;
        if (area == 0 || CulledWinding(job.cull, (area > 0) != reversed)) continue;
        const std::int32_t minX = std::min({b.X[a], b.X[i], b.X[c]}), maxX = std::max({b.X[a], b.X[i], b.X[c]});
        const std::int32_t minY = std::min({b.Y[a], b.Y[i], b.Y[c]}), maxY = std::max({b.Y[a], b.Y[i], b.Y[c]});
        if (!BoxHoldsPixel(minX, maxX, minY, maxY, job.width, job.height)) continue;
        out.fill |= bit;
        out.area[t] = area;
    }
}

constexpr VertexKernels kBaseline{Vertices, Triangles};

}  // namespace

const VertexKernels& BaselineVertexKernels() {
    return kBaseline;
}

}  // namespace raster::detail
