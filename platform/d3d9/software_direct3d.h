// The software device's Direct3D object, made without Direct3DCreate9.
// Which object Direct3DCreate9 hands out is chosen where an executable is
// linked: the software entry (direct3d_create9.cpp) hands out this one, a
// test entry may hand out another.
#pragma once

#include "platform/d3d9/d3d9.h"

namespace d3d9 {

// As Direct3DCreate9: null when `SDKVersion` is not D3D_SDK_VERSION or
// memory runs out.
IDirect3D9* CreateSoftwareDirect3D(UINT SDKVersion);

}  // namespace d3d9
