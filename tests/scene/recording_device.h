// A recording stand-in for the Direct3D 9 objects: every call is logged with
// its arguments, vertex buffers keep their bytes, and each draw keeps a copy
// of the buffer it read. Tests of the program's code read the log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9.h"

namespace recording {

struct Call {
    std::string op;                   // "Clear", "SetRenderState", "Buffer.Lock", ...
    std::string text;                 // op and arguments, e.g. "SetRenderState(22, 3)"
    std::vector<std::uint64_t> args;  // integer arguments in order (pointers: 0 null, 1 not null)
    float z = 0.0f;                   // Clear: the depth
    D3DMATRIX matrix{};               // SetTransform: the matrix
    D3DPRESENT_PARAMETERS params{};   // CreateDevice: the presentation parameters
    HWND window = nullptr;            // CreateDevice: the focus window
    int buffer = -1;                  // the buffer concerned (Buffer.*, SetStreamSource, DrawPrimitive)
    std::vector<std::byte> bytes;     // DrawPrimitive: the bound buffer's bytes at the draw
};

struct Log {
    std::vector<Call> calls;
    // Calls that break the rules of the objects: a released buffer used, a
    // draw with no buffer bound, a lock of a locked buffer, ...
    std::vector<std::string> misuses;

    std::vector<std::string> Texts() const;
    std::vector<const Call*> Find(const std::string& op) const;
};

class RecordingVertexBuffer final : public IDirect3DVertexBuffer9 {
public:
    RecordingVertexBuffer(Log& log, int id, UINT length);

    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) override;
    HRESULT Unlock() override;

    // The device's own release of a buffer it held bound; not a call of the program.
    ULONG Drop();

    int id() const { return id_; }
    ULONG references() const { return references_; }
    const std::vector<std::byte>& bytes() const { return bytes_; }

private:
    Log& log_;
    int id_;
    ULONG references_ = 1;
    bool locked_ = false;
    std::vector<std::byte> bytes_;
};

class RecordingDevice final : public IDirect3DDevice9 {
public:
    explicit RecordingDevice(std::shared_ptr<Log> log = std::make_shared<Log>());
    ~RecordingDevice();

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

    Log& log() { return *log_; }
    ULONG references() const { return references_; }
    // The value a render state was last set to; none when never set.
    std::map<DWORD, DWORD> renderStates;
    std::map<DWORD, D3DMATRIX> transforms;
    // Buffers created and still referenced by anyone (the program or the binding).
    int LiveBuffers() const;
    int CreatedBuffers() const { return static_cast<int>(buffers_.size()); }
    // When set, CreateVertexBuffer fails as an exhausted device would.
    bool failVertexBuffers = false;
    // Called on Present, e.g. to hand a picture to a window.
    std::function<void()> onPresent;

private:
    std::shared_ptr<Log> log_;
    ULONG references_ = 1;
    bool inScene_ = false;
    std::vector<std::unique_ptr<RecordingVertexBuffer>> buffers_;
    RecordingVertexBuffer* bound_ = nullptr;
};

class RecordingDirect3D final : public IDirect3D9 {
public:
    explicit RecordingDirect3D(std::shared_ptr<Log> log = std::make_shared<Log>());

    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow, DWORD BehaviorFlags,
                         D3DPRESENT_PARAMETERS* pPresentationParameters,
                         IDirect3DDevice9** ppReturnedDeviceInterface) override;

    Log& log() { return *log_; }
    ULONG references() const { return references_; }
    RecordingDevice* device() { return device_.get(); }
    // When set, CreateDevice fails as it does for a window it cannot draw into.
    bool failCreateDevice = false;
    // When set, the device's Present hands a small picture to the focus window,
    // so that the window system counts presents as it does for the real device.
    bool presentToWindow = false;

private:
    std::shared_ptr<Log> log_;
    ULONG references_ = 1;
    std::unique_ptr<RecordingDevice> device_;
};

}  // namespace recording
