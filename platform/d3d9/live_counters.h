// The counters behind CountLiveObjects. Plain integers: the stand-ins,
// windows included, are used from one thread.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/d3d9/diagnostics.h"

namespace d3d9::detail {

LiveObjects& Live();

// The observer ObserveCoreDraws installed, or an empty function.
const std::function<void(const CoreDraw&)>& CoreDrawObserver();

}  // namespace d3d9::detail
