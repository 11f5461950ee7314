// The Direct3D object: creates software devices after checking their
// presentation parameters the way Direct3D 9 does for a windowed device.

#include <algorithm>
#include <cstdint>
#include <new>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/diagnostics.h"
#include "platform/d3d9/live_counters.h"
#include "platform/d3d9/software_device.h"
#include "platform/d3d9/software_direct3d.h"
#include "platform/raster/raster.h"
#include "platform/win32/win32.h"

namespace d3d9 {
namespace {

// Back buffers the rendering core cannot draw into are refused, not
// allocated: past this side it would draw nothing at all.
constexpr std::int64_t kMaxBackBufferSide = raster::kMaxTargetSize;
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

    ULONG AddRef() override { return ++refs_; }

    ULONG Release() override {
        const ULONG count = --refs_;
        if (count == 0) delete this;
        return count;
    }

    HRESULT CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow, DWORD BehaviorFlags,
                         D3DPRESENT_PARAMETERS* pPresentationParameters,
                         IDirect3DDevice9** ppReturnedDeviceInterface) override;

    const RefusalRecord& LastRefusal() const { return lastRefusal_; }
    void ClearLastRefusal() { lastRefusal_ = RefusalRecord{}; }

private:
    ~Direct3D9() { --detail::Live().direct3d; }

    HRESULT Refuse(Refusal id) {
        lastRefusal_ = RefusalRecord{id, "CreateDevice"};
        return detail::ReportRefusal("CreateDevice", id);
    }

    // Plain, as the device's: the stand-ins are used from one thread.
    ULONG refs_ = 1;
    RefusalRecord lastRefusal_;
};

HRESULT Direct3D9::CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow, DWORD BehaviorFlags,
                                D3DPRESENT_PARAMETERS* pPresentationParameters,
                                IDirect3DDevice9** ppReturnedDeviceInterface) {
    if (ppReturnedDeviceInterface == nullptr) return Refuse(Refusal::NullOutPointer);
    *ppReturnedDeviceInterface = nullptr;
    D3DPRESENT_PARAMETERS* const pp = pPresentationParameters;
    if (pp == nullptr) return Refuse(Refusal::NullPresentParameters);

    // One adapter; the software device stands in for HAL and REF alike.
    if (Adapter != D3DADAPTER_DEFAULT) return Refuse(Refusal::UnknownAdapter);
    if (DeviceType != D3DDEVTYPE_HAL && DeviceType != D3DDEVTYPE_REF) return Refuse(Refusal::DeviceTypeNotAvailable);
    // Exactly one kind of vertex processing must be asked for. Other flags
    // are accepted and not honoured; D3DCREATE_MULTITHREADED among them: the
    // device, like the windows it presents to, is used from one thread.
    const DWORD vertexProcessing = BehaviorFlags & kVertexProcessingFlags;
    if (vertexProcessing != D3DCREATE_SOFTWARE_VERTEXPROCESSING &&
        vertexProcessing != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
        vertexProcessing != D3DCREATE_MIXED_VERTEXPROCESSING) {
        return Refuse(Refusal::VertexProcessingNotOne);
    }

    // A null device window means the focus window. A windowed device needs
    // no focus window, but one given must be live.
    const HWND window = pp->hDeviceWindow != nullptr ? pp->hDeviceWindow : hFocusWindow;
    if (!IsLiveWindow(window)) return Refuse(Refusal::NoDeviceWindow);
    if (hFocusWindow != nullptr && !IsLiveWindow(hFocusWindow)) return Refuse(Refusal::FocusWindowNotLive);

    // Only windowed devices: there is no display mode to switch.
    if (pp->Windowed == FALSE) return Refuse(Refusal::FullScreenNotAvailable);
    if (pp->SwapEffect != D3DSWAPEFFECT_DISCARD && pp->SwapEffect != D3DSWAPEFFECT_FLIP &&
        pp->SwapEffect != D3DSWAPEFFECT_COPY) {
        return Refuse(Refusal::UnknownSwapEffect);
    }
    if (pp->BackBufferCount > kMaxBackBufferCount) return Refuse(Refusal::TooManyBackBuffers);
    if (pp->MultiSampleType != D3DMULTISAMPLE_NONE || pp->MultiSampleQuality != 0) {
        return Refuse(Refusal::MultisamplingNotAvailable);
    }
    if (pp->PresentationInterval != D3DPRESENT_INTERVAL_DEFAULT &&
        pp->PresentationInterval != D3DPRESENT_INTERVAL_ONE &&
        pp->PresentationInterval != D3DPRESENT_INTERVAL_IMMEDIATE) {
        return Refuse(Refusal::UnknownPresentationInterval);
    }
    // A windowed device takes the desktop's format: UNKNOWN becomes X8R8G8B8.
    if (pp->BackBufferFormat != D3DFMT_UNKNOWN && pp->BackBufferFormat != D3DFMT_X8R8G8B8) {
        return Refuse(Refusal::BackBufferFormatNotAvailable);
    }
    if (pp->EnableAutoDepthStencil != FALSE && pp->AutoDepthStencilFormat != D3DFMT_D16) {
        return Refuse(Refusal::DepthFormatNotAvailable);
    }

    // A zero width or height takes the client area's.
    std::int64_t width = pp->BackBufferWidth;
    std::int64_t height = pp->BackBufferHeight;
    if (width == 0 || height == 0) {
        RECT client = {0, 0, 0, 0};
        if (GetClientRect(window, &client) == FALSE) return Refuse(Refusal::ClientAreaUnreadable);
        // A minimised window has no client area; a 1 × 1 buffer stands in.
        if (width == 0) width = std::max<std::int64_t>(1, std::int64_t{client.right} - client.left);
        if (height == 0) height = std::max<std::int64_t>(1, std::int64_t{client.bottom} - client.top);
    }
    // A buffer the driver cannot make is OUTOFVIDEOMEMORY in Direct3D 9.
    if (width > kMaxBackBufferSide || height > kMaxBackBufferSide) return Refuse(Refusal::BackBufferTooLarge);

    DeviceConfig config;
    config.window = window;
    config.width = static_cast<int>(width);
    config.height = static_cast<int>(height);
    config.depthBuffer = pp->EnableAutoDepthStencil != FALSE;
    config.swapEffect = pp->SwapEffect;
    Device* const device = Device::Create(this, config);
    if (device == nullptr) return Refuse(Refusal::BackBufferAllocationFailed);
    *ppReturnedDeviceInterface = device;

    // The parameters come back as the device has them, as Direct3D 9 does.
    pp->BackBufferWidth = static_cast<UINT>(width);
    pp->BackBufferHeight = static_cast<UINT>(height);
    pp->BackBufferFormat = D3DFMT_X8R8G8B8;
    if (pp->BackBufferCount == 0) pp->BackBufferCount = 1;
    return D3D_OK;
}

}  // namespace

RefusalRecord LastRefusal(IDirect3D9* direct3d) {
    const auto* object = dynamic_cast<const Direct3D9*>(direct3d);
    return object != nullptr ? object->LastRefusal() : RefusalRecord{};
}

void ClearLastRefusal(IDirect3D9* direct3d) {
    if (auto* object = dynamic_cast<Direct3D9*>(direct3d)) object->ClearLastRefusal();
}

IDirect3D9* CreateSoftwareDirect3D(UINT SDKVersion) {
    if (SDKVersion != D3D_SDK_VERSION) return nullptr;
    try {
        return new Direct3D9();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace d3d9
