// The program's entry into Direct3D 9 when it runs on the software device.
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/software_direct3d.h"

IDirect3D9* Direct3DCreate9(UINT SDKVersion) {
    return d3d9::CreateSoftwareDirect3D(SDKVersion);
}
