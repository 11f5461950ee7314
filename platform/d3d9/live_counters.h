// The counters behind CountLiveObjects. Atomic because reference counts may
// be dropped from any thread, even though a device itself is single-threaded.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/d3d9/diagnostics.h"

namespace d3d9::detail {

struct LiveCounters {
    std::atomic<std::int64_t> direct3d{0};
    std::atomic<std::int64_t> devices{0};
    std::atomic<std::int64_t> vertexBuffers{0};
    std::atomic<std::int64_t> vertexBufferBytes{0};
};

LiveCounters& Live();

// The observer ObserveCoreDraws installed, or an empty function.
const std::function<void(const CoreDraw&)>& CoreDrawObserver();

}  // namespace d3d9::detail
