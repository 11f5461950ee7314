// The device's life: start-up for the program's window with the fixed
// presentation parameters and render states, and release at the end.
#include "device/device.h"

#include "platform/d3d9/d3d9.h"
#include "scene/program_state.h"

void StartDevice(HWND window) {
    programState.pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    // Without a Direct3D object there is no device; the caller sees pDevice
    // still null and says so.
    if (programState.pD3D == nullptr) {
        return;
    }

    D3DPRESENT_PARAMETERS d3dpp = {};
    d3dpp.BackBufferWidth = 800;
    d3dpp.BackBufferHeight = 600;
    d3dpp.BackBufferFormat = D3DFMT_X8R8G8B8;
    d3dpp.BackBufferCount = 0;
    d3dpp.MultiSampleType = D3DMULTISAMPLE_NONE;
    d3dpp.MultiSampleQuality = 0;
    d3dpp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    d3dpp.hDeviceWindow = window;
    d3dpp.Windowed = TRUE;
    d3dpp.EnableAutoDepthStencil = TRUE;
    d3dpp.AutoDepthStencilFormat = D3DFMT_D16;
    d3dpp.Flags = 0;
    d3dpp.FullScreen_RefreshRateInHz = 0;
    d3dpp.PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;

    // The same window is the focus window; vertices are processed in software.
    programState.pDevice = nullptr;
    if (FAILED(programState.pD3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                               D3DCREATE_SOFTWARE_VERTEXPROCESSING, &d3dpp, &programState.pDevice))) {
        programState.pDevice = nullptr;
    }
    if (programState.pDevice == nullptr) {
        return;
    }

    programState.pDevice->SetRenderState(D3DRS_LIGHTING, FALSE);
    programState.pDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    programState.pDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    programState.pDevice->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
    programState.pDevice->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
}

void StopDevice() {
    // The device first, then the Direct3D object that made it.
    if (programState.pDevice != nullptr) {
        programState.pDevice->Release();
        programState.pDevice = nullptr;
    }
    if (programState.pD3D != nullptr) {
        programState.pD3D->Release();
        programState.pD3D = nullptr;
    }
}
