// The reference rasterizer: Renderer::Draw's semantics in the plainest form,
// the oracle the fast path must match pixel for pixel (colour and depth).
// Slow on purpose: every triangle is clipped against every plane, every
// pixel of the bounding box gets an exact int64 edge-function test with the
// top-left rule spelt out. Not for production drawing.
#pragma once

#include "platform/raster/raster.h"

namespace raster::reference {

void Draw(const RenderTarget& target, const DrawState& state, const Matrix& transform, Topology topology,
          const VertexStream& stream, std::size_t firstVertex, std::size_t primitiveCount);

}  // namespace raster::reference
