#include "platform/d3d9/live_counters.h"

#include "platform/d3d9/diagnostics.h"

#include <utility>

namespace d3d9 {
namespace detail {

LiveCounters& Live() {
    // Constant-initialised, so it is ready before any static constructor runs.
    static constinit LiveCounters counters;
    return counters;
}

std::function<void(const CoreDraw&)>& Observer() {
    static std::function<void(const CoreDraw&)> observer;
    return observer;
}

const std::function<void(const CoreDraw&)>& CoreDrawObserver() {
    return Observer();
}

}  // namespace detail

void ObserveCoreDraws(std::function<void(const CoreDraw&)> observer) {
    detail::Observer() = std::move(observer);
}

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
