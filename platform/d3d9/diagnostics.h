// Counts of live software-device objects, for tests, the soak run and the
// benchmarks: anything created and not yet freed is counted here.
#pragma once

#include <cstdint>

namespace d3d9 {

struct LiveObjects {
    std::int64_t direct3d = 0;
    std::int64_t devices = 0;
    std::int64_t vertexBuffers = 0;
    std::int64_t vertexBufferBytes = 0;
};

LiveObjects CountLiveObjects();

}  // namespace d3d9
