// The software Direct3D 9 device and its vertex buffers.
//
// A device and its buffers are used from one thread, as a Direct3D 9 device
// created without D3DCREATE_MULTITHREADED is; nothing here takes a lock, and
// their reference counts are plain integers.
//
// Lifetimes follow Direct3D 9: each vertex buffer with a reference holds one
// on its device, and the device holds one on its Direct3D object. Binding a
// buffer as a stream source holds it alive inside the device without
// changing its public count, so a buffer released while bound is freed when
// it is unbound or when the device dies.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/diagnostics.h"
#include "platform/d3d9/refusals.h"
#include "platform/raster/raster.h"
#include "platform/raster/target.h"
#include "platform/win32/present.h"

namespace d3d9 {

// What CreateDevice settled on after checking its arguments.
struct DeviceConfig {
    HWND window = nullptr;  // where Present shows the back buffer
    int width = 0;
    int height = 0;
    bool depthBuffer = false;  // a D16 depth buffer of the same size
    D3DSWAPEFFECT swapEffect = D3DSWAPEFFECT_DISCARD;
};

class Device;

class VertexBuffer final : public IDirect3DVertexBuffer9 {
public:
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) override;
    HRESULT Unlock() override;

private:
    friend class Device;
    VertexBuffer(Device* device, std::size_t capacity);
    ~VertexBuffer() = default;

    Device* const device_;
    ULONG refs_ = 0;
    const std::size_t capacity_;  // bytes of storage, >= length_
    std::unique_ptr<std::byte[]> storage_;
    UINT length_ = 0;
    DWORD fvf_ = 0;
    UINT locks_ = 0;
    bool bound_ = false;  // the device's stream source: kept alive while true
};

class Device final : public IDirect3DDevice9 {
public:
    // Makes the device, holding a reference on `parent`; null when its
    // buffers cannot be allocated.
    static Device* Create(IDirect3D9* parent, const DeviceConfig& config);

    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) override;
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) override;
    HRESULT Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z, DWORD Stencil) override;
    HRESULT BeginScene() override;
    HRESULT EndScene() override;
    HRESULT Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                    const RGNDATA* pDirtyRegion) override;
    HRESULT SetFVF(DWORD FVF) override;
    HRESULT CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                               IDirect3DVertexBuffer9** ppVertexBuffer, HANDLE* pSharedHandle) override;
    HRESULT SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData, UINT OffsetInBytes,
                            UINT Stride) override;
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount) override;

    // Records `call`'s refusal for `id` and returns the HRESULT it is refused with.
    HRESULT Refuse(const char* call, Refusal id);
    const RefusalRecord& LastRefusal() const { return lastRefusal_; }
    void ClearLastRefusal() { lastRefusal_ = RefusalRecord{}; }
    // See d3d9::ObserveCoreDraws.
    void ObserveCoreDraws(std::function<void(const CoreDraw&)> observer) { observer_ = std::move(observer); }

private:
    friend class VertexBuffer;

    Device(IDirect3D9* parent, const DeviceConfig& config);
    ~Device();

    // A buffer's public count reached zero: free it unless it is bound.
    void OnBufferReleased(VertexBuffer* buffer);
    // Returns a buffer's storage to the free list (or to the heap).
    void Recycle(VertexBuffer* buffer);
    VertexBuffer* TakeBuffer(UINT length);
    void UpdateTransform();

    // Free list of buffers by storage size class: 256 bytes << class. The
    // program makes and drops dozens of small buffers a frame; reusing their
    // storage keeps that free of heap traffic. Bounded in count and bytes.
    static constexpr std::size_t kPoolClasses = 13;  // 256 B .. 1 MiB
    static constexpr std::size_t kPoolDepth = 16;
    static constexpr std::size_t kPoolMaxBytes = std::size_t{4} << 20;
    struct FreeList {
        std::array<VertexBuffer*, kPoolDepth> items{};
        std::size_t count = 0;
    };

    ULONG refs_ = 1;
    IDirect3D9* const parent_;
    const DeviceConfig config_;

    std::unique_ptr<std::uint32_t[]> color_;  // X8R8G8B8, width × height
    std::unique_ptr<std::uint16_t[]> depth_;  // D16, or none
    raster::RenderTarget target_;
    raster::BinnedTarget tiles_;  // target_'s clears and draws, binned until presented
    raster::Renderer renderer_;
    raster::DrawState drawState_;

    D3DMATRIX world_;
    D3DMATRIX view_;
    D3DMATRIX projection_;
    raster::Matrix combined_{};  // world · view · projection
    bool combinedFinite_ = true;

    bool inScene_ = false;
    std::uint64_t presents_ = 0;     // successful Present calls
    HWND lastLendWindow_ = nullptr;  // the window whose lent memory the last Present wrote
    std::uint64_t lastLend_ = 0;     // and that lend's number
    // What a present wrote, kept to reuse their memory.
    std::vector<raster::Rect> changed_;
    std::vector<win32::PresentRect> damage_;
    DWORD fvf_ = 0;
    VertexBuffer* stream_ = nullptr;
    UINT streamOffset_ = 0;
    UINT streamStride_ = 0;

    std::array<FreeList, kPoolClasses> pool_{};
    std::size_t pooledBytes_ = 0;

    RefusalRecord lastRefusal_;
    std::function<void(const CoreDraw&)> observer_;
};

}  // namespace d3d9
