/*
 * Forwards diagnostic requests to the software device behind a public interface pointer, and holds
 * the one set of live-object counters that constructors, destructors and buffer recycling update.
 */
#include "platform/d3d9/diagnostics.h"

#include <utility>

#include "platform/d3d9/live_counters.h"
#include "platform/d3d9/software_device.h"

namespace d3d9 {
namespace detail {

LiveObjects& Live() {
    // Constant-initialised, so it is ready before any static constructor runs.
    static constinit LiveObjects counters;
    return counters;
}

}  // namespace detail

void ObserveCoreDraws(IDirect3DDevice9* device, std::function<void(const CoreDraw&)> observer) {
    if (auto* software = dynamic_cast<Device*>(device)) software->ObserveCoreDraws(std::move(observer));
}

LiveObjects CountLiveObjects() {
    // Returned by value: a snapshot that later creations and releases do not change.
    return detail::Live();
}

RefusalRecord LastRefusal(IDirect3DDevice9* device) {
    // The cast also yields null for a null `device`, which then reads as Refusal::None.
    const auto* software = dynamic_cast<const Device*>(device);
    return software != nullptr ? software->LastRefusal() : RefusalRecord{};
}

void ClearLastRefusal(IDirect3DDevice9* device) {
    if (auto* software = dynamic_cast<Device*>(device)) software->ClearLastRefusal();
}

}  // namespace d3d9
