// The Direct3D object: creates software devices after checking their
// presentation parameters the way Direct3D 9 does for a windowed device.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <new>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/live_counters.h"
#include "platform/d3d9/software_device.h"
#include "platform/d3d9/software_direct3d.h"
#include "platform/win32/win32.h"

namespace d3d9 {
namespace {

// Back buffers larger than this on either side are refused, not allocated.
constexpr LONG kMaxBackBufferSide = 16384;
// Direct3D 9 allows at most three back buffers.
constexpr UINT kMaxBackBufferCount = 3;

constexpr DWORD kVertexProcessingFlags =
    D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MIXED_VERTEXPROCESSING;

bool IsLiveWindow(HWND window) {
    return window != nullptr && IsWindow(window) != FALSE;
}

class Direct3D9 final : public IDirect3D9 {
public:
    Direct3D9() { ++detail::Live().direct3d; }

    ULONG AddRef() override { return refs_.fetch_add(1) + 1; }

    ULONG Release() override {
        const ULONG count = refs_.fetch_sub(1) - 1;
        if (count == 0) delete this;
        return count;
    }

    HRESULT CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow, DWORD BehaviorFlags,
                         D3DPRESENT_PARAMETERS* pPresentationParameters,
                         IDirect3DDevice9** ppReturnedDeviceInterface) override;

private:
    ~Direct3D9() { --detail::Live().direct3d; }

    std::atomic<ULONG> refs_{1};
};

HRESULT Direct3D9::CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow, DWORD BehaviorFlags,
                                D3DPRESENT_PARAMETERS* pPresentationParameters,
                                IDirect3DDevice9** ppReturnedDeviceInterface) {
    if (ppReturnedDeviceInterface == nullptr) return D3DERR_INVALIDCALL;
    *ppReturnedDeviceInterface = nullptr;
    D3DPRESENT_PARAMETERS* const pp = pPresentationParameters;
    if (pp == nullptr) return D3DERR_INVALIDCALL;

    // One adapter; the software device stands in for HAL and REF alike.
    if (Adapter != D3DADAPTER_DEFAULT) return D3DERR_INVALIDCALL;
    if (DeviceType != D3DDEVTYPE_HAL && DeviceType != D3DDEVTYPE_REF) return D3DERR_NOTAVAILABLE;
    // Exactly one kind of vertex processing must be asked for.
    const DWORD vertexProcessing = BehaviorFlags & kVertexProcessingFlags;
    if (vertexProcessing != D3DCREATE_SOFTWARE_VERTEXPROCESSING &&
        vertexProcessing != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
        vertexProcessing != D3DCREATE_MIXED_VERTEXPROCESSING) {
        return D3DERR_INVALIDCALL;
    }

    // A null device window means the focus window. A windowed device needs
    // no focus window, but one given must be live.
    const HWND window = pp->hDeviceWindow != nullptr ? pp->hDeviceWindow : hFocusWindow;
    if (!IsLiveWindow(window)) return D3DERR_INVALIDCALL;
    if (hFocusWindow != nullptr && !IsLiveWindow(hFocusWindow)) return D3DERR_INVALIDCALL;

    // Only windowed devices: there is no display mode to switch.
    if (pp->Windowed == FALSE) return D3DERR_NOTAVAILABLE;
    if (pp->SwapEffect != D3DSWAPEFFECT_DISCARD && pp->SwapEffect != D3DSWAPEFFECT_FLIP &&
        pp->SwapEffect != D3DSWAPEFFECT_COPY) {
        return D3DERR_INVALIDCALL;
    }
    if (pp->BackBufferCount > kMaxBackBufferCount) return D3DERR_INVALIDCALL;
    if (pp->MultiSampleType != D3DMULTISAMPLE_NONE || pp->MultiSampleQuality != 0) return D3DERR_NOTAVAILABLE;
    if (pp->PresentationInterval != D3DPRESENT_INTERVAL_DEFAULT &&
        pp->PresentationInterval != D3DPRESENT_INTERVAL_ONE &&
        pp->PresentationInterval != D3DPRESENT_INTERVAL_IMMEDIATE) {
        return D3DERR_INVALIDCALL;
    }
    // A windowed device takes the desktop's format: UNKNOWN becomes X8R8G8B8.
    if (pp->BackBufferFormat != D3DFMT_UNKNOWN && pp->BackBufferFormat != D3DFMT_X8R8G8B8) {
        return D3DERR_NOTAVAILABLE;
    }
    if (pp->EnableAutoDepthStencil != FALSE && pp->AutoDepthStencilFormat != D3DFMT_D16) {
        return D3DERR_NOTAVAILABLE;
    }

    // A zero width or height takes the client area's.
    std::int64_t width = pp->BackBufferWidth;
    std::int64_t height = pp->BackBufferHeight;
    if (width == 0 || height == 0) {
        RECT client = {0, 0, 0, 0};
        if (GetClientRect(window, &client) == FALSE) return D3DERR_INVALIDCALL;
        // A minimised window has no client area; a 1 × 1 buffer stands in.
        if (width == 0) width = std::max<std::int64_t>(1, std::int64_t{client.right} - client.left);
        if (height == 0) height = std::max<std::int64_t>(1, std::int64_t{client.bottom} - client.top);
    }
    if (width > kMaxBackBufferSide || height > kMaxBackBufferSide) return D3DERR_OUTOFVIDEOMEMORY;

    DeviceConfig config;
    config.window = window;
    config.width = static_cast<int>(width);
    config.height = static_cast<int>(height);
    config.depthBuffer = pp->EnableAutoDepthStencil != FALSE;
    config.swapEffect = pp->SwapEffect;
    const HRESULT hr = Device::Create(this, config, ppReturnedDeviceInterface);
    if (FAILED(hr)) return hr;

    // The parameters come back as the device has them, as Direct3D 9 does.
    pp->BackBufferWidth = static_cast<UINT>(width);
    pp->BackBufferHeight = static_cast<UINT>(height);
    pp->BackBufferFormat = D3DFMT_X8R8G8B8;
    if (pp->BackBufferCount == 0) pp->BackBufferCount = 1;
    return D3D_OK;
}

}  // namespace

IDirect3D9* CreateSoftwareDirect3D(UINT SDKVersion) {
    if (SDKVersion != D3D_SDK_VERSION) return nullptr;
    try {
        return new Direct3D9();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace d3d9
