// What the software device can tell about itself, for tests, the soak run,
// the benchmarks, tools, and anyone tracing a program that ignores return
// codes: counts of live objects, the last call each object refused, and the
// draws it hands to the rendering core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/raster/raster.h"

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/refusals.h"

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

// Calls `observer` with every draw `device` hands to the core from now on,
// just before it does, on the drawing thread; an empty observer stops it.
// Draws the device refuses, or skips for a transform that is not finite,
// never reach the core and are not seen. Does nothing for a device that is
// not a software device (a test double).
void ObserveCoreDraws(IDirect3DDevice9* device, std::function<void(const CoreDraw&)> observer);

// The last call the device refused since it was made or last cleared; calls
// that succeed leave it as it is. Refusals of its vertex buffers' Lock and
// Unlock are the device's. Refusal::None for a device that is not a
// software device (a test double).
RefusalRecord LastRefusal(IDirect3DDevice9* device);
void ClearLastRefusal(IDirect3DDevice9* device);

// The same for the Direct3D object, whose only refusing call is CreateDevice.
RefusalRecord LastRefusal(IDirect3D9* direct3d);
void ClearLastRefusal(IDirect3D9* direct3d);

}  // namespace d3d9
