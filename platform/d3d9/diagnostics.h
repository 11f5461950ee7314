// What the software device can tell about itself, for tests, the soak run,
// the benchmarks and anyone tracing a program that ignores return codes:
// counts of live objects, and the last call each object refused.
#pragma once

#include <cstdint>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/refusals.h"

namespace d3d9 {

struct LiveObjects {
    std::int64_t direct3d = 0;
    std::int64_t devices = 0;
    std::int64_t vertexBuffers = 0;
    std::int64_t vertexBufferBytes = 0;
};

LiveObjects CountLiveObjects();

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
