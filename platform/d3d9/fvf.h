// Sizes of flexible-vertex-format vertices, from the documented FVF layout.
#pragma once

#include "platform/d3d9/d3d9.h"

namespace d3d9 {

// The bytes one vertex of `fvf` occupies; 0 for FVF 0 (a buffer with no
// declared format) and for codes with reserved or contradictory bits.
UINT FvfVertexSize(DWORD fvf);

// Whether `fvf` is a code FvfVertexSize can measure (0 included).
bool FvfIsValid(DWORD fvf);

// The one format the software device draws: position then diffuse colour.
inline constexpr DWORD kDrawableFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE;
inline constexpr UINT kDrawableVertexSize = 16;

}  // namespace d3d9
