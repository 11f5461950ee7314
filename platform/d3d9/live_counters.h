// The counters behind CountLiveObjects. Plain integers: the stand-ins,
// windows included, are used from one thread.
#pragma once

#include <cstdint>

#include "platform/d3d9/diagnostics.h"

namespace d3d9::detail {

LiveObjects& Live();

}  // namespace d3d9::detail
