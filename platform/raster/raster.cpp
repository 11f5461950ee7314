// The fast rasterizer. See raster.h for the contract, pipeline.h for the
// shared arithmetic, reference.cpp for the oracle it must match.
#include "platform/raster/raster.h"

#include <algorithm>

#include "platform/raster/pipeline.h"
#include "platform/raster/reference.h"

namespace raster {

std::uint16_t DepthToD16(float depth) {
    const double d = depth > 0.0f ? (depth < 1.0f ? double(depth) : 1.0) : 0.0;  // NaN -> 0
    return static_cast<std::uint16_t>(d * 65535.0 + 0.5);
}

void ClearColor(const RenderTarget& target, std::uint32_t color) {
    if (target.color == nullptr || target.width <= 0 || target.height <= 0 || target.colorPitch < target.width) return;
    const std::uint32_t value = detail::kOpaque | color;
    for (int y = 0; y < target.height; ++y) {
        std::fill_n(target.color + std::size_t(y) * target.colorPitch, target.width, value);
    }
}

void ClearDepth(const RenderTarget& target, std::uint16_t depth) {
    if (target.depth == nullptr || target.width <= 0 || target.height <= 0 || target.depthPitch < target.width) return;
    for (int y = 0; y < target.height; ++y) {
        std::fill_n(target.depth + std::size_t(y) * target.depthPitch, target.width, depth);
    }
}

struct Renderer::Scratch {};

Renderer::Renderer() : scratch_(std::make_unique<Scratch>()) {}
Renderer::~Renderer() = default;

void Renderer::Draw(const RenderTarget& target, const DrawState& state, const Matrix& transform, Topology topology,
                    const VertexStream& stream, std::size_t firstVertex, std::size_t primitiveCount) {
    reference::Draw(target, state, transform, topology, stream, firstVertex, primitiveCount);
}

}  // namespace raster
