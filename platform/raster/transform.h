// World · view · projection as one matrix, the way the software device
// combines it: the products in double, rounded to float once at the end.
#pragma once

#include "platform/raster/raster.h"

namespace raster {

// out = world · view · projection (row vectors). False, with out zeroed where
// an element is not finite or beyond float range: such a transform must draw
// nothing rather than garbage.
bool CombineTransforms(const float world[4][4], const float view[4][4], const float projection[4][4], Matrix& out);

}  // namespace raster
