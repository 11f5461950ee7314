#include "platform/d3d9/software_device.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>

#include "platform/d3d9/fvf.h"
#include "platform/d3d9/live_counters.h"
#include "platform/raster/transform.h"
#include "platform/win32/present.h"

namespace d3d9 {
namespace {

constexpr D3DMATRIX kIdentity = {{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}};

// Larger vertex buffers are refused with E_OUTOFMEMORY instead of attempted.
constexpr UINT kMaxVertexBufferBytes = 256u << 20;

// Transform states that exist in Direct3D 9 but mean nothing without
// texture stages or vertex blending: accepted and ignored.
constexpr DWORD kTexture0 = 16;
constexpr DWORD kTexture7 = 23;
constexpr DWORD kWorld1 = 257;
constexpr DWORD kWorld255 = 511;

// Usage flags whose combination Direct3D 9 checks.
constexpr DWORD kUsageDynamic = 0x00000200;

constexpr std::size_t kSmallestPoolClass = 256;

// The pool class whose storage fits `length`, or kPoolClasses when none does.
template <std::size_t Classes>
std::size_t PoolClass(std::size_t length) {
    std::size_t size = kSmallestPoolClass;
    for (std::size_t c = 0; c < Classes; ++c, size <<= 1) {
        if (length <= size) return c;
    }
    return Classes;
}

// The index of pixel (x, y) in rows of `pitch` pixels; all three are >= 0.
std::size_t PixelIndex(int x, int y, int pitch) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(pitch) + static_cast<std::size_t>(x);
}

// Clips one Clear rectangle to the target; false when nothing is left.
bool ClipRect(const D3DRECT& r, int width, int height, int& x, int& y, int& w, int& h) {
    const std::int64_t x1 = std::clamp<std::int64_t>(r.x1, 0, width);
    const std::int64_t y1 = std::clamp<std::int64_t>(r.y1, 0, height);
    const std::int64_t x2 = std::clamp<std::int64_t>(r.x2, 0, width);
    const std::int64_t y2 = std::clamp<std::int64_t>(r.y2, 0, height);
    if (x2 <= x1 || y2 <= y1) return false;
    x = static_cast<int>(x1);
    y = static_cast<int>(y1);
    w = static_cast<int>(x2 - x1);
    h = static_cast<int>(y2 - y1);
    return true;
}

}  // namespace

Device* Device::Create(IDirect3D9* parent, const DeviceConfig& config) {
    try {
        return new Device(parent, config);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

Device::Device(IDirect3D9* parent, const DeviceConfig& config)
    : parent_(parent), config_(config), world_(kIdentity), view_(kIdentity), projection_(kIdentity) {
    const std::size_t pixels = static_cast<std::size_t>(config.width) * static_cast<std::size_t>(config.height);
    // The buffers start as pending clears (black, depth 1.0), not written:
    // their pages are not touched until something is drawn there.
    color_.reset(new std::uint32_t[pixels]);
    if (config.depthBuffer) depth_.reset(new std::uint16_t[pixels]);
    target_.color = color_.get();
    target_.colorPitch = config.width;
    target_.depth = depth_.get();
    target_.depthPitch = config.width;
    target_.width = config.width;
    target_.height = config.height;
    tiles_ = raster::BinnedTarget(target_);
    tiles_.ClearColor(0, 0, config.width, config.height, 0u);
    tiles_.ClearDepth(0, 0, config.width, config.height, 0xFFFF);

    // Direct3D 9's defaults: cull counter-clockwise, Gouraud, solid, lighting
    // on, and z-buffering on exactly when an automatic depth buffer exists.
    drawState_.cull = raster::CullMode::CounterClockwise;
    drawState_.shade = raster::ShadeMode::Gouraud;
    drawState_.depthTest = config.depthBuffer;
    drawState_.lighting = true;
    UpdateTransform();

    parent_->AddRef();
    ++detail::Live().devices;
}

Device::~Device() {
    if (stream_ != nullptr) {
        VertexBuffer* bound = stream_;
        stream_ = nullptr;
        bound->bound_ = false;
        // Only a buffer nobody references can be bound here: every other one
        // would still hold this device.
        if (bound->refs_ == 0) Recycle(bound);
    }
    for (FreeList& list : pool_) {
        for (std::size_t i = 0; i < list.count; ++i) delete list.items[i];
        list.count = 0;
    }
    --detail::Live().devices;
    parent_->Release();
}

ULONG Device::AddRef() {
    return ++refs_;
}

ULONG Device::Release() {
    const ULONG count = --refs_;
    if (count == 0) delete this;
    return count;
}

HRESULT Device::Refuse(const char* call, Refusal id) {
    lastRefusal_ = RefusalRecord{id, call};
    return detail::ReportRefusal(call, id);
}

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) {
    // For the five states the program sets, a value Direct3D 9 does not
    // document is refused and the state keeps its value. Any other state
    // number is accepted and ignored.
    const auto refuse = [this] { return Refuse("SetRenderState", Refusal::RenderStateValueUnknown); };
    switch (State) {
        case D3DRS_ZENABLE:
            // No W-buffer here: D3DZB_USEW tests and writes z like D3DZB_TRUE.
            if (Value != D3DZB_FALSE && Value != D3DZB_TRUE && Value != D3DZB_USEW) return refuse();
            drawState_.depthTest = Value != D3DZB_FALSE;
            return D3D_OK;
        case D3DRS_FILLMODE:
            // Stored only: point and wireframe fill are drawn solid.
            if (Value != D3DFILL_POINT && Value != D3DFILL_WIREFRAME && Value != D3DFILL_SOLID) return refuse();
            return D3D_OK;
        case D3DRS_SHADEMODE:
            // Direct3D 9 documents D3DSHADE_PHONG as unsupported; it is accepted and shades as Gouraud.
            if (Value == D3DSHADE_FLAT) {
                drawState_.shade = raster::ShadeMode::Flat;
            } else if (Value == D3DSHADE_GOURAUD || Value == D3DSHADE_PHONG) {
                drawState_.shade = raster::ShadeMode::Gouraud;
            } else {
                return refuse();
            }
            return D3D_OK;
        case D3DRS_CULLMODE:
            if (Value == D3DCULL_NONE) {
                drawState_.cull = raster::CullMode::None;
            } else if (Value == D3DCULL_CW) {
                drawState_.cull = raster::CullMode::Clockwise;
            } else if (Value == D3DCULL_CCW) {
                drawState_.cull = raster::CullMode::CounterClockwise;
            } else {
                return refuse();
            }
            return D3D_OK;
        case D3DRS_LIGHTING:
            if (Value != FALSE && Value != TRUE) return refuse();
            drawState_.lighting = Value == TRUE;
            return D3D_OK;
    }
    return D3D_OK;
}

HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) {
    if (pMatrix == nullptr) return Refuse("SetTransform", Refusal::NullMatrix);
    switch (State) {
        case D3DTS_WORLD: world_ = *pMatrix; break;
        case D3DTS_VIEW: view_ = *pMatrix; break;
        case D3DTS_PROJECTION: projection_ = *pMatrix; break;
        default: {
            const DWORD state = State;
            if ((state >= kTexture0 && state <= kTexture7) || (state >= kWorld1 && state <= kWorld255)) {
                return D3D_OK;
            }
            return Refuse("SetTransform", Refusal::UnknownTransformState);
        }
    }
    UpdateTransform();
    return D3D_OK;
}

// Once per SetTransform, not per draw. A product with any element infinite,
// NaN or beyond float range marks the transform unusable: draws then draw
// nothing rather than garbage.
void Device::UpdateTransform() {
    combinedFinite_ = raster::CombineTransforms(world_.m, view_.m, projection_.m, combined_);
}

HRESULT Device::Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z, DWORD /*Stencil*/) {
    constexpr const char* kCall = "Clear";
    if (Count > 0 && pRects == nullptr) return Refuse(kCall, Refusal::ClearRectsMissing);
    if (Flags == 0 || (Flags & ~(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) != 0) {
        return Refuse(kCall, Refusal::ClearFlagsInvalid);
    }
    // D16 has no stencil bits.
    if ((Flags & D3DCLEAR_STENCIL) != 0) return Refuse(kCall, Refusal::ClearStencilWithoutStencil);
    const bool clearDepth = (Flags & D3DCLEAR_ZBUFFER) != 0;
    if (clearDepth) {
        if (depth_ == nullptr) return Refuse(kCall, Refusal::ClearDepthWithoutDepthBuffer);
        if (!(Z >= 0.0f && Z <= 1.0f)) return Refuse(kCall, Refusal::ClearDepthOutOfRange);  // NaN fails too
    }
    const bool clearColor = (Flags & D3DCLEAR_TARGET) != 0;
    const std::uint16_t depthValue = clearDepth ? raster::DepthToD16(Z) : 0;

    // Whole tiles are only marked; draws and Present write them when needed.
    auto clearPart = [&](int x, int y, int w, int h) {
        if (clearColor) tiles_.ClearColor(x, y, w, h, Color);
        if (clearDepth) tiles_.ClearDepth(x, y, w, h, depthValue);
    };
    if (Count == 0) {
        clearPart(0, 0, config_.width, config_.height);
        return D3D_OK;
    }
    for (DWORD i = 0; i < Count; ++i) {
        int x = 0, y = 0, w = 0, h = 0;
        if (ClipRect(pRects[i], config_.width, config_.height, x, y, w, h)) clearPart(x, y, w, h);
    }
    return D3D_OK;
}

HRESULT Device::BeginScene() {
    if (inScene_) return Refuse("BeginScene", Refusal::SceneOpen);
    inScene_ = true;
    return D3D_OK;
}

HRESULT Device::EndScene() {
    if (!inScene_) return Refuse("EndScene", Refusal::SceneNotOpen);
    inScene_ = false;
    return D3D_OK;
}

// Source and destination rectangles are allowed only with
// D3DSWAPEFFECT_COPY, as in Direct3D 9. The source rectangle is honoured
// (clipped to the back buffer); the destination rectangle is not: the
// picture always covers the whole client area. The dirty region is ignored.
HRESULT Device::Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                        const RGNDATA* /*pDirtyRegion*/) {
    constexpr const char* kCall = "Present";
    if (inScene_) return Refuse(kCall, Refusal::SceneOpen);
    if ((pSourceRect != nullptr || pDestRect != nullptr) && config_.swapEffect != D3DSWAPEFFECT_COPY) {
        return Refuse(kCall, Refusal::PresentRectsNeedCopy);
    }
    int x = 0, y = 0, w = config_.width, h = config_.height;
    if (pSourceRect != nullptr) {
        const D3DRECT r = {pSourceRect->left, pSourceRect->top, pSourceRect->right, pSourceRect->bottom};
        if (!ClipRect(r, config_.width, config_.height, x, y, w, h))
            return Refuse(kCall, Refusal::PresentSourceOutside);
    }
    const HWND window = hDestWindowOverride != nullptr ? hDestWindowOverride : config_.window;
    // Where the window lends its own memory, each tile is drawn and written
    // into it once, in the window's format (tiles of one clear colour the
    // window already shows from this device's last lend not at all), and
    // the window is told which rectangles changed. Else the window copies
    // the back buffer, into which everything binned is drawn first.
    win32::PresentBuffer lent;
    if (win32::BeginPresent(window, w, h, lent)) {
        const bool holdsLast = lent.holdsPrevious && window == lastLendWindow_ && lent.lend == lastLend_ + 1;
        const raster::Destination to{lent.pixels, lent.width, lent.height, lent.pitchBytes, lent.format};
        const bool written = tiles_.Resolve(x, y, w, h, to, holdsLast, &changed_);
        damage_.clear();
        for (const raster::Rect& r : changed_) damage_.push_back(win32::PresentRect{r.x, r.y, r.width, r.height});
        lastLendWindow_ = written ? window : nullptr;
        lastLend_ = lent.lend;
        win32::EndPresent(window, damage_);
        ++presents_;
        return D3D_OK;
    }
    tiles_.Settle();
    win32::PixelView view;
    view.pixels = color_.get() + PixelIndex(x, y, config_.width);
    view.width = w;
    view.height = h;
    view.pitch = config_.width;
    if (!win32::PresentToWindow(window, view)) return Refuse(kCall, Refusal::PresentWindowNotLive);
    ++presents_;
    return D3D_OK;
}

HRESULT Device::SetFVF(DWORD FVF) {
    // Any code is stored; only kDrawableFvf can be drawn.
    fvf_ = FVF;
    return D3D_OK;
}

HRESULT Device::CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                                   IDirect3DVertexBuffer9** ppVertexBuffer, HANDLE* pSharedHandle) {
    constexpr const char* kCall = "CreateVertexBuffer";
    if (ppVertexBuffer == nullptr) return Refuse(kCall, Refusal::NullOutPointer);
    *ppVertexBuffer = nullptr;
    // Shared handles are a Direct3D 9Ex feature; plain Direct3D 9 wants null.
    if (pSharedHandle != nullptr) return Refuse(kCall, Refusal::SharedHandleNotSupported);
    // Scratch memory cannot hold vertex buffers.
    if (Pool != D3DPOOL_DEFAULT && Pool != D3DPOOL_MANAGED && Pool != D3DPOOL_SYSTEMMEM) {
        return Refuse(kCall, Refusal::PoolCannotHoldVertexBuffers);
    }
    if ((Usage & kUsageDynamic) != 0 && Pool == D3DPOOL_MANAGED) return Refuse(kCall, Refusal::DynamicInManagedPool);
    if (!FvfIsValid(FVF)) return Refuse(kCall, Refusal::FvfInvalid);
    if (Length == 0 || Length < FvfVertexSize(FVF)) return Refuse(kCall, Refusal::BufferShorterThanVertex);
    if (Length > kMaxVertexBufferBytes) return Refuse(kCall, Refusal::BufferTooLarge);

    VertexBuffer* buffer = TakeBuffer(Length);
    if (buffer == nullptr) return Refuse(kCall, Refusal::BufferAllocationFailed);
    buffer->refs_ = 1;
    buffer->length_ = Length;
    buffer->fvf_ = FVF;
    buffer->locks_ = 0;
    buffer->bound_ = false;
    // Fresh contents are undefined in Direct3D 9; zeros make an unfilled
    // buffer draw nothing rather than an earlier buffer's vertices.
    std::memset(buffer->storage_.get(), 0, Length);
    ++detail::Live().vertexBuffers;
    detail::Live().vertexBufferBytes += Length;
    AddRef();
    *ppVertexBuffer = buffer;
    return D3D_OK;
}

VertexBuffer* Device::TakeBuffer(UINT length) {
    const std::size_t c = PoolClass<kPoolClasses>(length);
    if (c < kPoolClasses && pool_[c].count > 0) {
        FreeList& list = pool_[c];
        VertexBuffer* buffer = list.items[--list.count];
        pooledBytes_ -= buffer->capacity_;
        return buffer;
    }
    const std::size_t capacity = c < kPoolClasses ? kSmallestPoolClass << c : length;
    try {
        return new VertexBuffer(this, capacity);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void Device::OnBufferReleased(VertexBuffer* buffer) {
    if (!buffer->bound_) Recycle(buffer);
}

void Device::Recycle(VertexBuffer* buffer) {
    --detail::Live().vertexBuffers;
    detail::Live().vertexBufferBytes -= buffer->length_;
    buffer->length_ = 0;
    const std::size_t c = PoolClass<kPoolClasses>(buffer->capacity_);
    if (c < kPoolClasses && buffer->capacity_ == (kSmallestPoolClass << c) && pool_[c].count < kPoolDepth &&
        pooledBytes_ + buffer->capacity_ <= kPoolMaxBytes) {
        pool_[c].items[pool_[c].count++] = buffer;
        pooledBytes_ += buffer->capacity_;
        return;
    }
    delete buffer;
}

HRESULT Device::SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData, UINT OffsetInBytes,
                                UINT Stride) {
    constexpr const char* kCall = "SetStreamSource";
    // One stream: the fixed-function path the program uses reads stream 0 only.
    // Direct3D 9 has 16; binding another is refused here rather than ignored.
    if (StreamNumber != 0) return Refuse(kCall, Refusal::UnknownStream);
    VertexBuffer* buffer = nullptr;
    if (pStreamData != nullptr) {
        buffer = dynamic_cast<VertexBuffer*>(pStreamData);
        if (buffer == nullptr || buffer->device_ != this) return Refuse(kCall, Refusal::ForeignBuffer);
        const UINT vertexSize = FvfVertexSize(buffer->fvf_);
        if (Stride == 0 || Stride < vertexSize) return Refuse(kCall, Refusal::StrideTooSmall);
        if (OffsetInBytes > buffer->length_) return Refuse(kCall, Refusal::StreamOffsetPastEnd);
    }
    VertexBuffer* previous = stream_;
    if (buffer != nullptr) buffer->bound_ = true;
    stream_ = buffer;
    streamOffset_ = buffer != nullptr ? OffsetInBytes : 0;
    streamStride_ = buffer != nullptr ? Stride : 0;
    if (previous != nullptr && previous != buffer) {
        previous->bound_ = false;
        if (previous->refs_ == 0) Recycle(previous);
    }
    return D3D_OK;
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount) {
    constexpr const char* kCall = "DrawPrimitive";
    if (!inScene_) return Refuse(kCall, Refusal::SceneNotOpen);
    raster::Topology topology;
    std::uint64_t vertices = PrimitiveCount;  // 64-bit: neither sum below can wrap
    switch (PrimitiveType) {
        case D3DPT_TRIANGLELIST:
            topology = raster::Topology::TriangleList;
            vertices *= 3;
            break;
        case D3DPT_TRIANGLESTRIP:
            topology = raster::Topology::TriangleStrip;
            vertices += 2;
            break;
        case D3DPT_TRIANGLEFAN:
            topology = raster::Topology::TriangleFan;
            vertices += 2;
            break;
        // Points and lines are Direct3D 9 primitives the software device does
        // not draw: refused, where Direct3D 9 would draw them.
        case D3DPT_POINTLIST:
        case D3DPT_LINELIST:
        case D3DPT_LINESTRIP: return Refuse(kCall, Refusal::PointsAndLinesNotDrawn);
        default: return Refuse(kCall, Refusal::UnknownPrimitiveType);
    }
    if (PrimitiveCount == 0) return Refuse(kCall, Refusal::NoPrimitives);
    // Direct3D 9 draws any FVF; this device draws XYZ | DIFFUSE and refuses
    // the rest rather than guess at normals, lights and textures.
    if (fvf_ != kDrawableFvf) return Refuse(kCall, Refusal::FvfNotDrawable);
    if (stream_ == nullptr) return Refuse(kCall, Refusal::NoStreamSource);
    if (streamStride_ < kDrawableVertexSize) return Refuse(kCall, Refusal::StrideTooSmallToDraw);

    // Vertex i occupies [offset + i·stride, offset + i·stride + 16).
    const std::uint64_t length = stream_->length_;
    const std::uint64_t offset = streamOffset_;
    const std::uint64_t readable =
        length >= offset + kDrawableVertexSize ? (length - offset - kDrawableVertexSize) / streamStride_ + 1 : 0;
    if (StartVertex + vertices > readable) return Refuse(kCall, Refusal::DrawPastBufferEnd);

    if (!combinedFinite_) return D3D_OK;
    raster::VertexStream stream;
    stream.data = stream_->storage_.get() + offset;
    stream.stride = streamStride_;
    stream.count = static_cast<std::size_t>(readable);
    if (observer_) observer_(CoreDraw{combined_, drawState_, topology, stream, StartVertex, PrimitiveCount, presents_});
    renderer_.Draw(tiles_, drawState_, combined_, topology, stream, StartVertex, PrimitiveCount);
    return D3D_OK;
}

}  // namespace d3d9
