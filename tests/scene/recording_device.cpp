/*
 * Stands in for the Direct3D 9 objects without drawing: calls are stored in a Log with their name,
 * text and arguments. The Direct3D object creates the device and the device creates the buffers,
 * and they write to one log, so order can be checked across objects. Reference counts are kept by
 * hand while unique_ptrs own the objects, so a count of zero deletes nothing. Use after release
 * can therefore be noted in misuses instead of crashing the test. Noting a misuse usually does not
 * make the call fail.
 */
#include "tests/scene/recording_device.h"

#include <cstdio>

#include "platform/win32/present.h"

namespace recording {

namespace {

// The cast matches %llx whatever the width of uint64_t. The longest result is 18 characters and
// the terminator, well within the 32.
std::string Hex(std::uint64_t v) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
    return text;
}

// %g drops needless zeros, so a depth of 1.0f reads "1" in the recorded text.
std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// Addresses change from run to run, so only null or not null is written; tests can then compare
// the texts with fixed strings.
std::string Pointer(const void* p) {
    return p == nullptr ? "null" : "ptr";
}

void Add(Log& log, Call call) {
    log.calls.push_back(std::move(call));
}

Call Plain(const std::string& op) {
    Call call;
    call.op = op;
    call.text = op + "()";
    return call;
}

}  // namespace

std::vector<std::string> Log::Texts() const {
    std::vector<std::string> texts;
    for (const Call& call : calls) texts.push_back(call.text);
    return texts;
}

// The pointers lead into calls, so use them before the log is cleared or takes another call.
std::vector<const Call*> Log::Find(const std::string& op) const {
    std::vector<const Call*> found;
    for (const Call& call : calls) {
        if (call.op == op) found.push_back(&call);
    }
    return found;
}

// --- vertex buffer ---

RecordingVertexBuffer::RecordingVertexBuffer(Log& log, int id, UINT length) : log_(log), id_(id), bytes_(length) {}

// Not recorded as a call. Raising a count from zero is noted, and the bytes freed at zero do not
// come back.
ULONG RecordingVertexBuffer::AddRef() {
    if (references_ == 0) log_.misuses.push_back("AddRef of a released buffer");
    return ++references_;
}

// The program's way to give up a reference, so it is logged. The device uses Drop directly, which
// keeps its own releases out of the recorded sequence.
ULONG RecordingVertexBuffer::Release() {
    Call call;
    call.op = "Buffer.Release";
    call.text = "Buffer.Release()";
    call.buffer = id_;
    Add(log_, std::move(call));
    return Drop();
}

ULONG RecordingVertexBuffer::Drop() {
    // Returns before the decrement, as an unsigned count would wrap from 0 to its largest value
    // and the buffer would look alive.
    if (references_ == 0) {
        log_.misuses.push_back("Release of a released buffer");
        return 0;
    }
    if (--references_ == 0) {
        // Gone: its bytes go with it, as the real device frees them.
        bytes_.clear();
        // clear() alone keeps the allocated storage; this asks for it to be given back.
        bytes_.shrink_to_fit();
    }
    return references_;
}

// Recorded before any check, so refused locks appear in the log too. Locking a released or already
// locked buffer is only noted; a null ppbData or an offset beyond the bytes makes the call fail.
HRESULT RecordingVertexBuffer::Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) {
    Call call;
    call.op = "Buffer.Lock";
    call.text = "Buffer.Lock(" + std::to_string(OffsetToLock) + ", " + std::to_string(SizeToLock) + ", " +
                Pointer(ppbData) + ", " + std::to_string(Flags) + ")";
    call.args = {OffsetToLock, SizeToLock, ppbData != nullptr, Flags};
    call.buffer = id_;
    Add(log_, std::move(call));
    if (references_ == 0) log_.misuses.push_back("Lock of a released buffer");
    if (locked_) log_.misuses.push_back("Lock of a locked buffer");
    if (ppbData == nullptr || OffsetToLock > bytes_.size()) return D3DERR_INVALIDCALL;
    locked_ = true;
    *ppbData = bytes_.data() + OffsetToLock;
    return D3D_OK;
}

HRESULT RecordingVertexBuffer::Unlock() {
    Call call;
    call.op = "Buffer.Unlock";
    call.text = "Buffer.Unlock()";
    call.buffer = id_;
    Add(log_, std::move(call));
    // An unmatched unlock is noted but still returns D3D_OK, so the program runs on and the test
    // reports it at the end.
    if (!locked_) log_.misuses.push_back("Unlock of a buffer not locked");
    locked_ = false;
    return D3D_OK;
}

// --- device ---

RecordingDevice::RecordingDevice(std::shared_ptr<Log> log) : log_(std::move(log)) {}

RecordingDevice::~RecordingDevice() = default;

ULONG RecordingDevice::AddRef() {
    return ++references_;
}

ULONG RecordingDevice::Release() {
    Call call;
    call.op = "Device.Release";
    call.text = "Device.Release()";
    Add(*log_, std::move(call));
    if (references_ == 0) {
        log_->misuses.push_back("Release of a released device");
        return 0;
    }
    // The last release also ends the device's hold on the bound buffer. Clearing bound_ keeps that
    // reference from being dropped twice.
    if (--references_ == 0 && bound_ != nullptr) {
        // The device's own reference to the bound buffer goes with it.
        bound_->Drop();
        bound_ = nullptr;
    }
    return references_;
}

HRESULT RecordingDevice::SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) {
    Call call;
    call.op = "SetRenderState";
    call.text = "SetRenderState(" + std::to_string(State) + ", " + std::to_string(Value) + ")";
    call.args = {State, Value};
    Add(*log_, std::move(call));
    // The map holds the latest value for each state, while the log keeps the whole history.
    renderStates[State] = Value;
    return D3D_OK;
}

HRESULT RecordingDevice::SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) {
    Call call;
    call.op = "SetTransform";
    call.text = "SetTransform(" + std::to_string(State) + ", " + Pointer(pMatrix) + ")";
    call.args = {State};
    // The matrix is copied, since the caller may change its own afterwards. With null the earlier
    // matrix for that state stays in place and the call fails.
    if (pMatrix != nullptr) {
        call.matrix = *pMatrix;
        transforms[State] = *pMatrix;
    } else {
        log_->misuses.push_back("SetTransform without a matrix");
    }
    Add(*log_, std::move(call));
    return pMatrix == nullptr ? D3DERR_INVALIDCALL : D3D_OK;
}

HRESULT RecordingDevice::Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z,
                               DWORD Stencil) {
    Call call;
    call.op = "Clear";
    call.text = "Clear(" + std::to_string(Count) + ", " + Pointer(pRects) + ", " + Hex(Flags) + ", " + Hex(Color) +
                ", " + Number(Z) + ", " + std::to_string(Stencil) + ")";
    call.args = {Count, pRects != nullptr, Flags, Color, Stencil};
    call.z = Z;
    Add(*log_, std::move(call));
    return D3D_OK;
}

HRESULT RecordingDevice::BeginScene() {
    Add(*log_, Plain("BeginScene"));
    // Checked before the flag is set, otherwise every BeginScene would look nested.
    if (inScene_) log_->misuses.push_back("BeginScene inside a scene");
    inScene_ = true;
    return D3D_OK;
}

HRESULT RecordingDevice::EndScene() {
    Add(*log_, Plain("EndScene"));
    if (!inScene_) log_->misuses.push_back("EndScene outside a scene");
    inScene_ = false;
    return D3D_OK;
}

HRESULT RecordingDevice::Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                                 const RGNDATA* pDirtyRegion) {
    Call call;
    call.op = "Present";
    call.text = "Present(" + Pointer(pSourceRect) + ", " + Pointer(pDestRect) + ", " + Pointer(hDestWindowOverride) +
                ", " + Pointer(pDirtyRegion) + ")";
    Add(*log_, std::move(call));
    // The hook is optional and runs after the call is logged, so it already finds this Present in
    // the log.
    if (onPresent) onPresent();
    return D3D_OK;
}

HRESULT RecordingDevice::SetFVF(DWORD FVF) {
    Call call;
    call.op = "SetFVF";
    call.text = "SetFVF(" + Hex(FVF) + ")";
    call.args = {FVF};
    Add(*log_, std::move(call));
    return D3D_OK;
}

HRESULT RecordingDevice::CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                                            IDirect3DVertexBuffer9** ppVertexBuffer, HANDLE* pSharedHandle) {
    Call call;
    call.op = "CreateVertexBuffer";
    call.text = "CreateVertexBuffer(" + std::to_string(Length) + ", " + std::to_string(Usage) + ", " + Hex(FVF) + ", " +
                std::to_string(Pool) + ", " + Pointer(ppVertexBuffer) + ", " + Pointer(pSharedHandle) + ")";
    call.args = {Length, Usage, FVF, Pool};
    // A refused request is still logged, but adds no buffer and uses up no id. The caller's
    // pointer is set to null so that no old value is taken for a new buffer.
    if (failVertexBuffers || ppVertexBuffer == nullptr) {
        Add(*log_, std::move(call));
        if (ppVertexBuffer != nullptr) *ppVertexBuffer = nullptr;
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    // The id is the buffer's index in buffers_: the first gets 0, the next 1. Released buffers
    // stay in the list, so ids are not reused.
    const int id = static_cast<int>(buffers_.size());
    call.buffer = id;
    Add(*log_, std::move(call));
    // Held by unique_ptr, so the address given to the program stays valid when the list grows.
    buffers_.push_back(std::make_unique<RecordingVertexBuffer>(*log_, id, Length));
    *ppVertexBuffer = buffers_.back().get();
    return D3D_OK;
}

HRESULT RecordingDevice::SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData, UINT OffsetInBytes,
                                         UINT Stride) {
    // The cast requires a buffer made by a recording device; another implementation of the
    // interface must not be passed in.
    auto* buffer = static_cast<RecordingVertexBuffer*>(pStreamData);
    Call call;
    call.op = "SetStreamSource";
    call.text = "SetStreamSource(" + std::to_string(StreamNumber) + ", " + Pointer(pStreamData) + ", " +
                std::to_string(OffsetInBytes) + ", " + std::to_string(Stride) + ")";
    call.args = {StreamNumber, pStreamData != nullptr, OffsetInBytes, Stride};
    call.buffer = buffer == nullptr ? -1 : buffer->id();
    Add(*log_, std::move(call));
    // Like the real device: the bound buffer is held until another is bound.
    if (buffer != nullptr) buffer->AddRef();
    // The new buffer was referenced first. When a buffer whose only reference is the device's is
    // bound again, its count goes 1, 2, 1; the other order would reach 0 and free its bytes.
    if (bound_ != nullptr) bound_->Drop();
    bound_ = buffer;
    return D3D_OK;
}

HRESULT RecordingDevice::DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount) {
    Call call;
    call.op = "DrawPrimitive";
    call.text = "DrawPrimitive(" + std::to_string(PrimitiveType) + ", " + std::to_string(StartVertex) + ", " +
                std::to_string(PrimitiveCount) + ")";
    call.args = {PrimitiveType, StartVertex, PrimitiveCount};
    // A bound buffer can still be dead if the program released it too often and used up the
    // device's reference.
    if (bound_ == nullptr || bound_->references() == 0) {
        log_->misuses.push_back("DrawPrimitive with no live buffer bound");
    } else {
        call.buffer = bound_->id();
        // Taken at the draw, because the program may release the buffer straight afterwards and
        // the bytes are freed when the count reaches zero.
        call.bytes = bound_->bytes();
    }
    if (!inScene_) log_->misuses.push_back("DrawPrimitive outside a scene");
    Add(*log_, std::move(call));
    return D3D_OK;
}

// Goes by the count, since released buffers remain in buffers_. After a frame of 30 draws, each
// binding has dropped the buffer before it and only the last is held, which gives 1.
int RecordingDevice::LiveBuffers() const {
    int live = 0;
    for (const auto& buffer : buffers_) {
        if (buffer->references() > 0) ++live;
    }
    return live;
}

// --- Direct3D object ---

RecordingDirect3D::RecordingDirect3D(std::shared_ptr<Log> log) : log_(std::move(log)) {}

ULONG RecordingDirect3D::AddRef() {
    return ++references_;
}

// Only lowers the count. The device made by this object stays owned by device_, so tests can
// inspect both after release.
ULONG RecordingDirect3D::Release() {
    Add(*log_, Plain("Direct3D.Release"));
    if (references_ == 0) {
        log_->misuses.push_back("Release of a released Direct3D object");
        return 0;
    }
    return --references_;
}

HRESULT RecordingDirect3D::CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow, DWORD BehaviorFlags,
                                        D3DPRESENT_PARAMETERS* pPresentationParameters,
                                        IDirect3DDevice9** ppReturnedDeviceInterface) {
    Call call;
    call.op = "CreateDevice";
    call.text = "CreateDevice(" + std::to_string(Adapter) + ", " + std::to_string(DeviceType) + ", " +
                Pointer(hFocusWindow) + ", " + Hex(BehaviorFlags) + ", " + Pointer(pPresentationParameters) + ", " +
                Pointer(ppReturnedDeviceInterface) + ")";
    call.args = {Adapter, DeviceType, hFocusWindow != nullptr, BehaviorFlags};
    call.window = hFocusWindow;
    // Copies the structure, which may be a local variable of the caller and gone when a test looks
    // at it.
    if (pPresentationParameters != nullptr) call.params = *pPresentationParameters;
    Add(*log_, std::move(call));
    if (references_ == 0) log_->misuses.push_back("CreateDevice on a released Direct3D object");
    if (ppReturnedDeviceInterface == nullptr) return D3DERR_INVALIDCALL;
    // Chosen by the test. The call is already logged, and the caller gets null and an error, with
    // no device made.
    if (failCreateDevice) {
        *ppReturnedDeviceInterface = nullptr;
        return D3DERR_NOTAVAILABLE;
    }
    // Passes on the same log, so device calls follow the creation in one sequence. A second
    // successful call destroys the earlier device, and pointers to it become invalid.
    device_ = std::make_unique<RecordingDevice>(log_);
    if (presentToWindow) {
        // The handle is captured by value because the hook runs long after this call returns.
        // There is no drawn picture to show, so each Present passes on the same four zero pixels,
        // static so that their address stays valid.
        device_->onPresent = [hFocusWindow] {
            static const std::uint32_t black[4] = {0, 0, 0, 0};
            win32::PresentToWindow(hFocusWindow, win32::PixelView{black, 2, 2, 2});
        };
    }
    *ppReturnedDeviceInterface = device_.get();
    return D3D_OK;
}

}  // namespace recording
