#include "platform/d3d9/live_counters.h"

#include "platform/d3d9/diagnostics.h"

namespace d3d9 {
namespace detail {

LiveCounters& Live() {
    // Constant-initialised, so it is ready before any static constructor runs.
    static constinit LiveCounters counters;
    return counters;
}

}  // namespace detail

LiveObjects CountLiveObjects() {
    const detail::LiveCounters& live = detail::Live();
    LiveObjects out;
    out.direct3d = live.direct3d.load();
    out.devices = live.devices.load();
    out.vertexBuffers = live.vertexBuffers.load();
    out.vertexBufferBytes = live.vertexBufferBytes.load();
    return out;
}

}  // namespace d3d9
