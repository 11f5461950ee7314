// What tests, the soak run, the benchmarks and tools may ask of the software
// device beyond the Direct3D 9 API: counts of live objects, and the draws it
// hands to the rendering core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/raster/raster.h"

namespace d3d9 {

struct LiveObjects {
    std::int64_t direct3d = 0;
    std::int64_t devices = 0;
    std::int64_t vertexBuffers = 0;
    std::int64_t vertexBufferBytes = 0;
};

// Anything created and not yet freed.
LiveObjects CountLiveObjects();

// A draw as a software device hands it to the rendering core.
struct CoreDraw {
    raster::Matrix transform;  // world · view · projection, as combined for the core
    raster::DrawState state;
    raster::Topology topology;
    raster::VertexStream stream;  // the vertex buffer's bytes: valid during the call only
    std::size_t firstVertex = 0;
    std::size_t primitiveCount = 0;
    std::uint64_t presents = 0;  // how many times this device had presented before the draw
};

// Calls `observer` with every draw any software device hands to the core,
// just before it does, on the drawing thread; an empty observer stops it.
// Draws the device refuses, or skips for a transform that is not finite,
// never reach the core and are not seen.
void ObserveCoreDraws(std::function<void(const CoreDraw&)> observer);

}  // namespace d3d9
