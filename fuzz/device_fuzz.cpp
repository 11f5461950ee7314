// libFuzzer target over the device API: every input is a format version byte
// and a little program of calls (see device_ops.h) on the software device with
// headless windows.
//
// Besides crashes and sanitizer reports, a run stops (abort) on:
//  - objects left alive after everything the input made has been released;
//  - AddRef/Release returning a count other than the references outstanding;
//  - Lock accepting a range outside the buffer, DrawPrimitive accepting a
//    draw that reads past its stream's buffer, or a stream source taking a
//    buffer of another device (pooled storage hides such reads from ASan);
//  - a presented pixel that neither stayed as it was nor could have come from
//    what was drawn or cleared since the last look (garbage on screen).
//
// FUZZ_TRACE=1 in the environment prints every call and its result.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "device/device.h"
#include "fuzz/device_ops.h"
#include "fuzz/fuzz_input.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/diagnostics.h"
#include "platform/d3dx9/d3dx9.h"
#include "platform/raster/raster.h"
#include "platform/win32/headless.h"
#include "platform/win32/present.h"
#include "platform/win32/win32.h"
#include "scene/program_state.h"
#include "scene/scene.h"

namespace {

using fuzz::Input;
using fuzz::Op;

// A slot number is an input byte modulo one of these counts, so no byte is out of range, and small
// counts make operations meet on the same object often. More than one device slot is needed for
// the check that a stream refuses a buffer of another device.
constexpr int kD3dSlots = 2;
constexpr int kDeviceSlots = 3;
constexpr int kBufferSlots = 8;
constexpr int kWindowSlots = 2;

// Lengths above this are only asked for when the device must refuse them
// (above its 256 MiB limit): eight slots of 1 MiB keep an input's memory small.
constexpr std::uint32_t kLargestBuffer = 1u << 20;
// CreateVertexBuffer treats a successful creation above this length as a finding. Requests past it
// are passed on unreduced, so the refusal itself is exercised.
constexpr std::uint32_t kDeviceBufferLimit = 256u << 20;

// Pixel-triangles an input may draw: primitive count times target area,
// counted only for draws the stream can feed. Keeps every input far below
// the one-second timeout without hiding any argument check.
constexpr std::uint64_t kDrawBudget = 40'000'000;

// A position of three floats takes bytes 0 to 11 and the diffuse colour bytes 12 to 15, which
// gives the 16 bytes of kVertexSize. Store calls and AllowVertexColours rely on this layout.
constexpr std::uint32_t kDrawableFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE;
constexpr std::uint32_t kVertexSize = 16;

// The environment is read once, on the first call, and the answer is kept for the whole process.
// Any value turns tracing on, even an empty one, because just the presence of the variable is
// tested.
bool Tracing() {
    static const bool on = std::getenv("FUZZ_TRACE") != nullptr;
    return on;
}

// Arguments are evaluated by the caller even when tracing is off, so they must not have effects a
// run depends on. The format reaches fprintf as a plain pointer, so each call must match its
// conversions to the argument types by hand.
template <typename... Args>
void Trace(const char* format, Args... args) {
    if (Tracing()) {
        std::fprintf(stderr, format, args...);
        std::fputc('\n', stderr);
    }
}

// abort raises a signal that libFuzzer reports as a crash, keeping the input that led to it. The
// message goes out first because nothing runs after the abort.
[[noreturn]] void Finding(const char* what) {
    std::fprintf(stderr, "device-fuzz finding: %s\n", what);
    std::fflush(stderr);
    std::abort();
}

// Unlike assert, this stays active in every build type. Use it for rules the device must keep
// whatever the input asks; results that may rightly go either way are just traced.
void Check(bool ok, const char* what) {
    if (!ok) Finding(what);
}

// ---- Values -----------------------------------------------------------------

float PickFloat(Input& in) {
    static const float kSpecial[] = {0.0f,
                                     -0.0f,
                                     1.0f,
                                     -1.0f,
                                     0.5f,
                                     2.0f,
                                     5.0f,
                                     10.0f,
                                     20.0f,
                                     100.0f,
                                     1e-7f,
                                     1e-30f,
                                     1e30f,
                                     -1e30f,
                                     FLT_MAX,
                                     -FLT_MAX,
                                     std::numeric_limits<float>::infinity(),
                                     -std::numeric_limits<float>::infinity(),
                                     std::numeric_limits<float>::quiet_NaN(),
                                     std::numeric_limits<float>::denorm_min(),
                                     0.7853982f,
                                     1.5707964f,
                                     3.1415927f,
                                     65535.0f,
                                     1e6f,
                                     -1e6f};
    // One byte picks the form, and the value follows. Case 1 gives eighths from -16 to 15.875
    // (byte 0xF8 is -8, so -1.0), case 2 gives quarters from -8192 to 8191.75, and the last takes
    // any 32-bit pattern, NaNs and denormals included.
    switch (in.U8() % 4) {
        case 0: return kSpecial[in.U8() % (sizeof(kSpecial) / sizeof(kSpecial[0]))];
        case 1: return static_cast<float>(static_cast<std::int8_t>(in.U8())) / 8.0f;
        case 2: return static_cast<float>(static_cast<std::int16_t>(in.U16())) * 0.25f;
        default: {
            const std::uint32_t bits = in.U32();
            float f;
            std::memcpy(&f, &bits, sizeof f);
            return f;
        }
    }
}

// The three reads are separate statements because C++ leaves the order of evaluating function
// arguments open. Written inside the constructor call, the same input could give x, y and z in
// another order under another compiler.
D3DXVECTOR3 PickVector(Input& in) {
    const float x = PickFloat(in);
    const float y = PickFloat(in);
    const float z = PickFloat(in);
    return D3DXVECTOR3(x, y, z);
}

// The program's projection for a client size, as SetProjection builds it.
D3DXMATRIX ProgramProjection(int width, int height) {
    // Keep this in step with SetProjection, which sends its matrix straight to the device and so
    // cannot be called for the value alone. A height of 0 is passed through on purpose: 800 by 0
    // gives an infinite aspect, 0 by 0 a NaN.
    D3DXMATRIX m;
    const float aspect = static_cast<float>(static_cast<double>(width) / static_cast<double>(height));
    D3DXMatrixPerspectiveFovLH(&m, 0.7853982f, aspect, 1.0f, 100.0f);
    return m;
}

// The mask keeps the side within 0 to 65535, the range a 16-bit half of a size message can carry,
// so neither side is ever negative.
int PickClientSide(Input& in) {
    const std::uint32_t v = in.Pick({800, 600, 0, 1, 65535, 2, 7});
    return static_cast<int>(v & 0xFFFF);
}

// Starts from the identity, which is what remains when a case changes nothing. How many input
// bytes are used depends on the case chosen, and depth counts the products already entered.
D3DXMATRIX PickMatrix(Input& in, int depth) {
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    switch (in.U8() % 11) {
        case 0: break;
        case 1:
            for (auto& row : m.m)
                for (float& v : row) v = PickFloat(in);
            break;
        // All sixteen elements share one value, so the four rows are equal; an infinity or a NaN
        // picked here fills the whole matrix.
        case 2: {
            const float v = PickFloat(in);
            for (auto& row : m.m)
                for (float& e : row) e = v;
            break;
        }
        case 3: {
            const D3DXVECTOR3 eye = PickVector(in);
            const D3DXVECTOR3 at = PickVector(in);
            const D3DXVECTOR3 up = PickVector(in);
            D3DXMatrixLookAtLH(&m, &eye, &at, &up);
            break;
        }
        case 4: {
            const float fovy = PickFloat(in);
            const float aspect = PickFloat(in);
            const float zn = PickFloat(in);
            const float zf = PickFloat(in);
            D3DXMatrixPerspectiveFovLH(&m, fovy, aspect, zn, zf);
            break;
        }
        // Goes through the program's own formula rather than free parameters, so the matrices the
        // program can really produce, those of zero-height windows included, come up often.
        case 5: {
            const int width = PickClientSide(in);
            const int height = PickClientSide(in);
            m = ProgramProjection(width, height);
            break;
        }
        case 6: D3DXMatrixRotationY(&m, PickFloat(in)); break;
        case 7: {
            // Singular: a row repeated, or a column of zeros.
            for (auto& row : m.m)
                for (float& v : row) v = PickFloat(in);
            const unsigned a = in.U8() % 4;
            const unsigned b = in.U8() % 4;
            if (in.Bool()) {
                for (int j = 0; j < 4; ++j) m.m[a][j] = m.m[b][j];
            } else {
                for (auto& row : m.m) row[a] = 0.0f;
            }
            break;
        }
        case 8: {
            // The program's view: eye at the camera offsets from (0, 10, -20),
            // looking at the origin; offsets reach a million either way.
            const float ox = static_cast<float>(in.Pick({0, 1, 20, 1000000, static_cast<std::uint32_t>(-1000000)}));
            const float oy =
                static_cast<float>(static_cast<std::int32_t>(in.Pick({0, static_cast<std::uint32_t>(-10)})));
            const float oz = static_cast<float>(static_cast<std::int32_t>(in.Pick({0, 20, 19, 1000000})));
            // The offsets can make the view degenerate. With ox 0, oy -10 and oz 20 the eye is (0,
            // 0, 0), the very point looked at; with ox 0, oy 0 and oz 20 it is (0, 10, 0), looking
            // straight down along the up vector.
            const D3DXVECTOR3 eye(static_cast<float>(ox + 0.0), static_cast<float>(oy + 10.0),
                                  static_cast<float>(oz - 20.0));
            const D3DXVECTOR3 at(0.0f, 0.0f, 0.0f);
            const D3DXVECTOR3 up(0.0f, 1.0f, 0.0f);
            D3DXMatrixLookAtLH(&m, &eye, &at, &up);
            break;
        }
        case 9: {
            // A factor of a product cannot be a product itself: at depth 1 this case leaves the
            // identity. That bounds the recursion at two factors, however the input continues.
            if (depth > 0) break;
            const D3DXMATRIX a = PickMatrix(in, depth + 1);
            const D3DXMATRIX b = PickMatrix(in, depth + 1);
            D3DXMatrixMultiply(&m, &a, &b);
            break;
        }
        default:
            // One element of the identity replaced.
            m.m[in.U8() % 4][in.U8() % 4] = PickFloat(in);
            break;
    }
    return m;
}

// The list holds both ends of the 32-bit range, and -1 and 0x80000000 turn negative in the
// conversion. A rectangle from them can be empty, inverted, or so wide that right minus left does
// not fit in a LONG.
LONG PickLong(Input& in) {
    return static_cast<LONG>(in.Pick({0, 1, 5, 100, static_cast<std::uint32_t>(-1), 0x7FFFFFFF, 0x80000000, 64}));
}

// ---- What the harness knows ---------------------------------------------------

// A buffer's bytes as the harness wrote them: zeros when created.
struct BufferData {
    // Held through a shared_ptr by the buffer's slot and by each device whose stream is set to it.
    // Writes made after binding are therefore visible through the stream, and the bytes outlast
    // the slot's own release.
    UINT length = 0;
    DWORD fvf = 0;
    std::vector<std::uint8_t> bytes;
};

// The pointer already points at the first locked byte, while offset says where that byte lies in
// the whole buffer. Store needs both, one for each copy. The size is the resolved length, so a
// request of 0 is recorded as the bytes it really covers.
struct LockedRange {
    std::uint8_t* pointer;
    UINT offset;
    UINT size;
};

// An empty slot has refs 0, a null pointer and device -1. The locks form a stack: Lock pushes a
// range and a successful Unlock takes the newest away.
struct BufferSlot {
    IDirect3DVertexBuffer9* p = nullptr;
    ULONG refs = 0;  // held by the harness
    int device = -1;
    std::shared_ptr<BufferData> data;
    std::vector<LockedRange> locks;
};

// Per-channel bounds of colours a draw may have written.
struct ColourBox {
    // Index 0 is red, 1 green and 2 blue, and both ends are included. Shading interpolates between
    // vertex colours, so each channel of a drawn pixel stays between the lowest and the highest
    // value among the vertices.
    std::uint8_t lo[3];
    std::uint8_t hi[3];
};

// A slot can be occupied with refs 0: the harness has given back its own references, but a living
// buffer still keeps the device. Such a device is not called, and its slot is not reused, until
// Settle finds the last buffer gone.
struct DeviceSlot {
    IDirect3DDevice9* p = nullptr;
    ULONG refs = 0;
    // Index of the Direct3D slot that made this device; DevicesHolding uses it to count the
    // reference the device keeps on its maker.
    int d3d = -1;
    HWND window = nullptr;
    int width = 0;
    int height = 0;
    // Stream 0 as the harness set it; unknown after the program's own code drew.
    bool streamKnown = true;
    // Shares the bytes with the buffer's slot instead of copying them. Once ReleaseBuffer has
    // emptied that slot, draws from the still bound stream can be checked against its length and
    // colours through this pointer.
    std::shared_ptr<BufferData> stream;
    UINT streamOffset = 0;
    UINT streamStride = 0;
    // The back buffer as last seen through Present, and what may have
    // changed it since.
    std::vector<std::uint32_t> seen;
    // These colours and the boxes are permissions, not demands: a clear or a draw may change no
    // pixel at all. AllowClearColour and AllowBox fill them, and Look empties them after each
    // comparison.
    std::vector<std::uint32_t> clearColours;
    std::vector<ColourBox> boxes;
    bool unbounded = false;  // too much happened to say what may be there
};

struct D3dSlot {
    IDirect3D9* p = nullptr;
    ULONG refs = 0;
};

// Plays an input as a series of calls while keeping its own model of references, buffer bytes and
// possible colours, and compares the device's answers with that model. Operations read their
// arguments before they test the slots, so a skipped call uses up the same bytes as one that runs;
// Write is the exception, reading its data after it has found a lock. After dropping references,
// Settle must bring the slots up to date before another operation picks from them.
class Harness {
public:
    explicit Harness(Input& in) : in_(in) {}

    // Runs once for each input, many times in one process, so the registration has to succeed
    // every time or the run stops. Headless mode is chosen before the first window call.
    void Run() {
        win32::UseHeadlessWindows();
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = L"DeviceFuzzWindow";
        Check(RegisterClassExW(&wc) != 0, "cannot register the window class");
        // Window slot 0 is filled from the start, so a device can be made without a CreateWindow
        // operation first. Slot 1 stays null until the input fills it.
        MakeWindow(0, 320, 240);

        // The cap bounds the work of a long input whose operations take few bytes. Reaching it
        // ends the run in the normal way, through ReleaseEverything.
        int steps = 0;
        while (!in_.Empty() && steps++ < 4096) Step(static_cast<Op>(in_.U8() % fuzz::kOpCount));
        ReleaseEverything();
    }

private:
    // ---- Liveness model -------------------------------------------------------
    ULONG BuffersHolding(int device) const {
        // A living buffer holds exactly one reference on its device, however many references the
        // buffer itself has. Four references to one buffer still add just 1 here.
        ULONG n = 0;
        for (const BufferSlot& b : buffers_) n += (b.refs > 0 && b.device == device) ? 1 : 0;
        return n;
    }
    // This is the count the device's AddRef and Release are expected to report. With 2 references
    // held by the harness and 3 living buffers it is 5.
    ULONG DeviceCount(int d) const { return devices_[d].refs + BuffersHolding(d); }
    bool DeviceAlive(int d) const { return devices_[d].p != nullptr && DeviceCount(d) > 0; }
    // A living device holds one reference on the Direct3D object that made it. A device kept alive
    // by its buffers alone counts too, because DeviceAlive includes them.
    ULONG DevicesHolding(int d3d) const {
        ULONG n = 0;
        for (int d = 0; d < kDeviceSlots; ++d) n += (DeviceAlive(d) && devices_[d].d3d == d3d) ? 1 : 0;
        return n;
    }
    ULONG D3dCount(int i) const { return d3ds_[i].refs + DevicesHolding(i); }

    // Forgets objects whose last reference is gone.
    void Settle() {
        // Without this, a slot would keep a pointer to a destroyed object, and the creating
        // operations would refuse the slot for good, since they test the pointer. A device still
        // held by a buffer keeps its slot, so the buffer's device index cannot come to mean a
        // newer device.
        for (int d = 0; d < kDeviceSlots; ++d) {
            if (devices_[d].p != nullptr && !DeviceAlive(d)) devices_[d] = DeviceSlot{};
        }
        for (int i = 0; i < kD3dSlots; ++i) {
            if (d3ds_[i].p != nullptr && D3dCount(i) == 0) d3ds_[i] = D3dSlot{};
        }
    }

    // A device the harness holds a reference to, or -1.
    int PickDevice() {
        // Tests the harness's own references, not whether the device is alive: one kept only by
        // its buffers must not be called through a pointer already given back. The byte is
        // consumed either way.
        const int d = in_.U8() % kDeviceSlots;
        return devices_[d].refs > 0 ? d : -1;
    }
    int PickBuffer() {
        const int b = in_.U8() % kBufferSlots;
        return buffers_[b].refs > 0 ? b : -1;
    }

    HWND PickWindow() {
        // The choices cover windows that may or may not exist, a null handle, the handle of the
        // window destroyed last, and two made-up values. The slots and the stale handle can be
        // null as well, until windows have been made and destroyed.
        switch (in_.U8() % 6) {
            case 0: return windows_[0];
            case 1: return windows_[1];
            case 2: return nullptr;
            case 3: return stale_;
            case 4: return reinterpret_cast<HWND>(std::uintptr_t{1});
            default: return reinterpret_cast<HWND>(~std::uintptr_t{0});
        }
    }

    void MakeWindow(int slot, int width, int height) {
        // An occupied slot keeps its window, so a handle is never overwritten without having been
        // destroyed. If creation fails, the slot stays null and can be tried again.
        if (windows_[slot] != nullptr) return;
        windows_[slot] = CreateWindowExW(0, L"DeviceFuzzWindow", L"device fuzz", WS_OVERLAPPEDWINDOW, 0, 0, width,
                                         height, nullptr, nullptr, nullptr, nullptr);
        Trace("CreateWindow(%d x %d) -> %p", width, height, static_cast<void*>(windows_[slot]));
    }

    // ---- Operations --------------------------------------------------------------
    void Step(Op op) {
        switch (op) {
            case Op::CreateDirect3D: CreateDirect3D(); break;
            case Op::CreateDevice: CreateDevice(); break;
            case Op::AddRef: AddRefOrRelease(true); break;
            case Op::Release: AddRefOrRelease(false); break;
            case Op::SetRenderState: SetRenderState(); break;
            case Op::SetTransform: SetTransform(); break;
            case Op::Clear: Clear(); break;
            case Op::BeginScene: Scene(true); break;
            case Op::EndScene: Scene(false); break;
            case Op::Present: Present(); break;
            case Op::SetFvf: SetFvf(); break;
            case Op::CreateVertexBuffer: CreateVertexBuffer(); break;
            case Op::Lock: LockOp(); break;
            case Op::Write: Write(); break;
            case Op::Unlock: UnlockOp(); break;
            case Op::SetStreamSource: SetStreamSourceOp(); break;
            case Op::DrawPrimitive: DrawPrimitiveOp(); break;
            case Op::CreateWindow: {
                const int slot = in_.U8() % kWindowSlots;
                // The remainder keeps the side within 0 to 65535. After that, 640 and below and
                // 65535 itself pass unchanged, while a side of 1000 is folded to 1000 % 641 = 359.
                const int width = static_cast<int>(in_.Pick({320, 0, 1, 2, 5, 64, 640, 65535}) % 65536);
                const int height = static_cast<int>(in_.Pick({240, 0, 1, 3, 5, 48, 480, 65535}) % 65536);
                // Sides between 641 and 65534 would only make back buffers too big to clear fast.
                MakeWindow(slot, width > 640 && width < 65535 ? width % 641 : width,
                           height > 640 && height < 65535 ? height % 641 : height);
                break;
            }
            case Op::DestroyWindow: {
                const int slot = in_.U8() % kWindowSlots;
                if (windows_[slot] != nullptr) {
                    const BOOL ok = DestroyWindow(windows_[slot]);
                    Trace("DestroyWindow(%p) -> %d", static_cast<void*>(windows_[slot]), ok);
                    // The dead handle is kept so that PickWindow can offer it later to
                    // CreateDevice and Present. Devices made for this window are not touched, so
                    // they go on with a window that no longer exists.
                    stale_ = windows_[slot];
                    windows_[slot] = nullptr;
                }
                break;
            }
            case Op::Piece: Piece(); break;
            case Op::Frame: Frame(); break;
            case Op::Sphere: Sphere(); break;
            case Op::Projection: Projection(); break;
            case Op::kCount: break;
        }
    }

    void CreateDirect3D() {
        const int slot = in_.U8() % kD3dSlots;
        const UINT version = in_.Pick({D3D_SDK_VERSION, 0, 31, 33});
        if (d3ds_[slot].p != nullptr) return;
        IDirect3D9* d3d = Direct3DCreate9(version);
        Trace("Direct3DCreate9(%u) -> %p", version, static_cast<void*>(d3d));
        // The test runs both ways: the right version must give an object, and another version must
        // give none.
        Check((d3d != nullptr) == (version == D3D_SDK_VERSION), "Direct3DCreate9 answered the wrong SDK version");
        if (d3d != nullptr) d3ds_[slot] = D3dSlot{d3d, 1};
    }

    void CreateDevice() {
        const int d3d = in_.U8() % kD3dSlots;
        const int slot = in_.U8() % kDeviceSlots;
        const UINT adapter = in_.Pick({D3DADAPTER_DEFAULT, 1});
        const auto type =
            static_cast<D3DDEVTYPE>(in_.Pick({D3DDEVTYPE_HAL, D3DDEVTYPE_REF, D3DDEVTYPE_SW, D3DDEVTYPE_NULLREF, 0}));
        const HWND focus = PickWindow();
        const DWORD behaviour = in_.Pick(
            {D3DCREATE_SOFTWARE_VERTEXPROCESSING, D3DCREATE_HARDWARE_VERTEXPROCESSING, D3DCREATE_MIXED_VERTEXPROCESSING,
             D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING, 0});
        D3DPRESENT_PARAMETERS pp{};
        // Sides up to 512, or past the rendering core's largest target,
        // which the device must refuse; never in between, where clears and
        // draws would only be slow. The program's 800 x 600 comes as
        // 200 x 150, the same shape.
        constexpr UINT kLargest = static_cast<UINT>(raster::kMaxTargetSize);
        auto side = [&](UINT program) {
            // A side of 600, within the core's limit, becomes 600 % 513 = 87. Sides past the limit
            // stay as they are, so the device gets to see them and refuse them.
            const UINT v = in_.Pick({program, 0, 1, 2, 3, 17, 256, kLargest + 1, 65535, 0xFFFFFFFF});
            return v > 512 && v <= kLargest ? v % 513 : v;
        };
        pp.BackBufferWidth = side(200);
        pp.BackBufferHeight = side(150);
        pp.BackBufferFormat =
            static_cast<D3DFORMAT>(in_.Pick({D3DFMT_X8R8G8B8, D3DFMT_UNKNOWN, D3DFMT_A8R8G8B8, D3DFMT_D16}));
        pp.BackBufferCount = in_.Pick({0, 1, 3, 4});
        pp.MultiSampleType = static_cast<D3DMULTISAMPLE_TYPE>(in_.Pick({D3DMULTISAMPLE_NONE, 1}));
        pp.MultiSampleQuality = in_.Pick({0});
        pp.SwapEffect =
            static_cast<D3DSWAPEFFECT>(in_.Pick({D3DSWAPEFFECT_DISCARD, D3DSWAPEFFECT_FLIP, D3DSWAPEFFECT_COPY, 0, 4}));
        pp.hDeviceWindow = PickWindow();
        pp.Windowed = static_cast<BOOL>(in_.Pick({TRUE, FALSE}));
        pp.EnableAutoDepthStencil = static_cast<BOOL>(in_.Pick({TRUE, FALSE}));
        pp.AutoDepthStencilFormat = static_cast<D3DFORMAT>(in_.Pick({D3DFMT_D16, D3DFMT_UNKNOWN, D3DFMT_X8R8G8B8}));
        pp.Flags = in_.Pick({0});
        pp.FullScreen_RefreshRateInHz = in_.Pick({0, 60});
        pp.PresentationInterval =
            in_.Pick({D3DPRESENT_INTERVAL_DEFAULT, D3DPRESENT_INTERVAL_ONE, D3DPRESENT_INTERVAL_IMMEDIATE, 2});
        const int nulls = in_.U8() % 8;  // 6: null parameters, 7: null result pointer
        // Tests the device slot's pointer rather than its refs, because a device held only by its
        // buffers still occupies the slot. All arguments have been read by now, so leaving here
        // does not shift the meaning of the bytes that follow.
        if (d3ds_[d3d].refs == 0 || devices_[slot].p != nullptr) return;

        // CreateDevice may write the sizes it settled on back into the parameters, so the
        // requested ones are saved first. A side asked as 0 leaves the choice to the device; any
        // other side must come back unchanged, or the model's back buffer size would be wrong.
        const UINT askedWidth = pp.BackBufferWidth;
        const UINT askedHeight = pp.BackBufferHeight;
        IDirect3DDevice9* device = nullptr;
        const HRESULT hr = d3ds_[d3d].p->CreateDevice(adapter, type, focus, behaviour, nulls == 6 ? nullptr : &pp,
                                                      nulls == 7 ? nullptr : &device);
        Trace("CreateDevice(%u x %u, swap %u, depth %d) -> 0x%08x %p", askedWidth, askedHeight,
              static_cast<unsigned>(pp.SwapEffect), pp.EnableAutoDepthStencil, static_cast<unsigned>(hr),
              static_cast<void*>(device));
        // Both null cases must fail, and they return before the slot is filled, so a refused call
        // leaves the model as it was.
        if (nulls >= 6) {
            Check(FAILED(hr), "CreateDevice succeeded with a null pointer argument");
            return;
        }
        Check(SUCCEEDED(hr) == (device != nullptr), "CreateDevice result and returned device disagree");
        if (device == nullptr) return;
        Check(askedWidth == 0 || pp.BackBufferWidth == askedWidth, "CreateDevice changed a given width");
        Check(askedHeight == 0 || pp.BackBufferHeight == askedHeight, "CreateDevice changed a given height");
        // A refusal of a size past the limit ends above (no device), whatever
        // its HRESULT; a device made must be one the rendering core can target.
        Check(pp.BackBufferWidth >= 1 && pp.BackBufferWidth <= static_cast<UINT>(raster::kMaxTargetSize) &&
                  pp.BackBufferHeight >= 1 && pp.BackBufferHeight <= static_cast<UINT>(raster::kMaxTargetSize),
              "CreateDevice accepted a back buffer size out of range");
        DeviceSlot& s = devices_[slot];
        s.p = device;
        s.refs = 1;
        s.d3d = d3d;
        // Follows Direct3D's rule that the focus window is used when no device window is given.
        // Look needs this handle to find the picture when Present is called without an override.
        s.window = pp.hDeviceWindow != nullptr ? pp.hDeviceWindow : focus;
        s.width = static_cast<int>(pp.BackBufferWidth);
        s.height = static_cast<int>(pp.BackBufferHeight);
        // A new back buffer holds nothing drawn: black, or the zeros it was made of.
        s.seen.assign(static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height), 0u);
    }

    void AddRefOrRelease(bool addRef) {
        const unsigned kind = in_.U8() % 3;
        const int slot = in_.U8();
        if (kind == 0) {
            D3dSlot& s = d3ds_[slot % kD3dSlots];
            if (s.refs == 0) return;
            // The expected count comes from the model before either side changes. With 1 reference
            // of the harness and 2 living devices it is 3, so a Release must return 2 although the
            // harness then holds none.
            const ULONG before = D3dCount(slot % kD3dSlots);
            const ULONG got = addRef ? s.p->AddRef() : s.p->Release();
            s.refs += addRef ? 1 : -1;
            Trace("IDirect3D9::%s -> %u", addRef ? "AddRef" : "Release", got);
            Check(got == (addRef ? before + 1 : before - 1), "IDirect3D9 AddRef/Release returned a wrong count");
        } else if (kind == 1) {
            const int d = slot % kDeviceSlots;
            DeviceSlot& s = devices_[d];
            if (s.refs == 0) return;
            const ULONG before = DeviceCount(d);
            const ULONG got = addRef ? s.p->AddRef() : s.p->Release();
            // refs is unsigned, so adding -1 works through wraparound and gives one less. The test
            // for 0 above keeps it from going below zero.
            s.refs += addRef ? 1 : -1;
            Trace("IDirect3DDevice9::%s -> %u", addRef ? "AddRef" : "Release", got);
            Check(got == (addRef ? before + 1 : before - 1), "IDirect3DDevice9 AddRef/Release returned a wrong count");
        } else {
            const int b = slot % kBufferSlots;
            if (buffers_[b].refs == 0) return;
            if (addRef) {
                const ULONG got = buffers_[b].p->AddRef();
                ++buffers_[b].refs;
                Trace("IDirect3DVertexBuffer9::AddRef -> %u", got);
                Check(got == buffers_[b].refs, "vertex buffer AddRef returned a wrong count");
            } else {
                ReleaseBuffer(b);
            }
        }
        // A release may have ended a buffer, with it the device it was keeping, and with that the
        // Direct3D object. The slots of devices and Direct3D objects that ended are emptied here.
        Settle();
    }

    // The caller must have checked that refs is above 0, and must call Settle afterwards, since
    // the end of a buffer can be the end of its device. The expected count is the harness's own,
    // so a stream binding must not show in the returned value.
    void ReleaseBuffer(int b) {
        BufferSlot& s = buffers_[b];
        const ULONG got = s.p->Release();
        --s.refs;
        Trace("IDirect3DVertexBuffer9::Release -> %u", got);
        Check(got == s.refs, "vertex buffer Release returned a wrong count");
        if (s.refs == 0) {
            // Its storage may be reused at once: no lock of it may be written.
            s.locks.clear();
            s.p = nullptr;
            s.device = -1;
            s.data.reset();
        }
    }

    void SetRenderState() {
        const int d = PickDevice();
        // Valid states are mixed with numbers outside the list the program uses, and values are
        // not matched to their state. The result is traced but not checked; what counts here is
        // the effect on later draws.
        const auto state = static_cast<D3DRENDERSTATETYPE>(
            in_.Pick({D3DRS_CULLMODE, D3DRS_ZENABLE, D3DRS_FILLMODE, D3DRS_SHADEMODE, D3DRS_LIGHTING, 0, 255}));
        const DWORD value = in_.Pick({D3DCULL_NONE, D3DCULL_CW, D3DCULL_CCW, 0, 1, 2, 3, 4, 0xFFFFFFFF});
        if (d < 0) return;
        const HRESULT hr = devices_[d].p->SetRenderState(state, value);
        Trace("SetRenderState(%u, %u) -> 0x%08x", static_cast<unsigned>(state), value, static_cast<unsigned>(hr));
    }

    void SetTransform() {
        const int d = PickDevice();
        const auto state = static_cast<D3DTRANSFORMSTATETYPE>(
            in_.Pick({D3DTS_WORLD, D3DTS_VIEW, D3DTS_PROJECTION, 0, 16, 23, 24, 257, 511, 512}));
        // One remainder in sixteen passes a null matrix. The matrix is picked regardless, so the
        // bytes after it mean the same in both cases.
        const bool null = in_.U8() % 16 == 15;
        const D3DXMATRIX m = PickMatrix(in_, 0);
        if (d < 0) return;
        const HRESULT hr = devices_[d].p->SetTransform(state, null ? nullptr : &m);
        Trace("SetTransform(%u, %s [%g %g %g %g / .. / %g %g %g %g]) -> 0x%08x", static_cast<unsigned>(state),
              null ? "null" : "", static_cast<double>(m._11), static_cast<double>(m._12), static_cast<double>(m._13),
              static_cast<double>(m._14), static_cast<double>(m._41), static_cast<double>(m._42),
              static_cast<double>(m._43), static_cast<double>(m._44), static_cast<unsigned>(hr));
    }

    void Clear() {
        const int d = PickDevice();
        const DWORD count = in_.Pick({0, 1, 2, 3, 100});
        D3DRECT rects[4];
        const bool nullRects = in_.U8() % 8 == 7;
        // Four rectangles are always read, whatever count says. Values inside braces are evaluated
        // from left to right, so the order of these reads is fixed, unlike that of function
        // arguments.
        for (D3DRECT& r : rects) r = D3DRECT{PickLong(in_), PickLong(in_), PickLong(in_), PickLong(in_)};
        const DWORD flags =
            in_.Pick({D3DCLEAR_TARGET, D3DCLEAR_ZBUFFER, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCLEAR_STENCIL, 0, 8});
        const D3DCOLOR colour = in_.Pick({0xFF000000, 0x00FFFFFF, 0x00FF0000, 0xFF203040});
        const float z = PickFloat(in_);
        if (d < 0) return;
        // Counts beyond the rectangles at hand pass null, as a caller must then.
        const bool enough = count <= 4 && !nullRects;
        const HRESULT hr =
            devices_[d].p->Clear(count, enough ? (count == 0 ? nullptr : rects) : nullptr, flags, colour, z, 0);
        Trace("Clear(%u, %s, 0x%x, 0x%08x, %g) -> 0x%08x", count, enough && count > 0 ? "rects" : "null", flags, colour,
              static_cast<double>(z), static_cast<unsigned>(hr));
        // The colour is allowed anywhere in the picture, even if the rectangles cover a part of it
        // or nothing. That keeps the model simple and never reports a correct clear. A depth-only
        // clear adds no colour.
        if (SUCCEEDED(hr) && (flags & D3DCLEAR_TARGET) != 0) AllowClearColour(devices_[d], colour);
    }

    // Begin and end are called in whatever order the input gives, unpaired or nested, and the
    // device's answer is accepted as it is.
    void Scene(bool begin) {
        const int d = PickDevice();
        if (d < 0) return;
        const HRESULT hr = begin ? devices_[d].p->BeginScene() : devices_[d].p->EndScene();
        Trace("%s -> 0x%08x", begin ? "BeginScene" : "EndScene", static_cast<unsigned>(hr));
    }

    void Present() {
        const int d = PickDevice();
        const unsigned rects = in_.U8() % 4;  // bit 0: source, bit 1: destination
        RECT source{PickLong(in_), PickLong(in_), PickLong(in_), PickLong(in_)};
        RECT dest{PickLong(in_), PickLong(in_), PickLong(in_), PickLong(in_)};
        const bool override = in_.U8() % 4 == 3;
        const HWND window = override ? PickWindow() : nullptr;
        if (d < 0) return;
        const HRESULT hr = devices_[d].p->Present((rects & 1) != 0 ? &source : nullptr,
                                                  (rects & 2) != 0 ? &dest : nullptr, window, nullptr);
        Trace("Present(%s, %s, %p) -> 0x%08x", (rects & 1) != 0 ? "source" : "null", (rects & 2) != 0 ? "dest" : "null",
              static_cast<void*>(window), static_cast<unsigned>(hr));
        // Look compares the picture with the whole back buffer, so it runs only when no source
        // rectangle was given. After a partial Present the allowed colours stay, to be used up by
        // the next full one.
        if (SUCCEEDED(hr) && (rects & 1) == 0) Look(devices_[d], window != nullptr ? window : devices_[d].window);
    }

    void SetFvf() {
        const int d = PickDevice();
        const DWORD fvf = in_.Pick({kDrawableFvf, D3DFVF_XYZ, 0, 0x142, 0x44});
        if (d < 0) return;
        const HRESULT hr = devices_[d].p->SetFVF(fvf);
        Trace("SetFVF(0x%x) -> 0x%08x", fvf, static_cast<unsigned>(hr));
    }

    void CreateVertexBuffer() {
        const int d = PickDevice();
        const int b = in_.U8() % kBufferSlots;
        UINT length = in_.Pick({16 * 32, 0, 1, 15, 16, 17, 48, 256, 257, 4096, 65536, kLargestBuffer,
                                kDeviceBufferLimit, kDeviceBufferLimit + 1, 0xFFFFFFFF});
        // A length from just above 1 MiB up to the limit is folded into 1 to 1 MiB, so 1 MiB + 16
        // becomes 17. Lengths past the limit are left alone, because the device is expected to
        // refuse them.
        if (length > kLargestBuffer && length <= kDeviceBufferLimit) length = length % kLargestBuffer + 1;
        // The value 512 stands for a whole number of vertices chosen by a further byte: 0 gives 16
        // bytes, one vertex, and 255 gives 4096 bytes, 256 vertices.
        if (length == 16 * 32) length = 16 * (1 + in_.U8());
        const DWORD usage = in_.Pick({0, 0x200, 0x8});
        const DWORD fvf = in_.Pick({kDrawableFvf, D3DFVF_XYZ, 0, 0x142, 0x2001, 0x4042, 0x0F42, 0x0842});
        const auto pool =
            static_cast<D3DPOOL>(in_.Pick({D3DPOOL_MANAGED, D3DPOOL_DEFAULT, D3DPOOL_SYSTEMMEM, D3DPOOL_SCRATCH, 4}));
        const unsigned nulls = in_.U8() % 8;  // 6: a shared handle, 7: null result pointer
        if (d < 0) return;
        if (buffers_[b].refs > 0) {
            // The slot's old buffer goes first, all its references at once.
            while (buffers_[b].refs > 0) ReleaseBuffer(b);
            // The old buffer may have belonged to another device and been the last thing holding
            // it, so the slots have to be brought up to date before the new buffer is made.
            Settle();
            if (devices_[d].refs == 0) return;
        }
        HANDLE shared = nullptr;
        IDirect3DVertexBuffer9* buffer = nullptr;
        const HRESULT hr = devices_[d].p->CreateVertexBuffer(length, usage, fvf, pool, nulls == 7 ? nullptr : &buffer,
                                                             nulls == 6 ? &shared : nullptr);
        Trace("CreateVertexBuffer(%u, 0x%x, 0x%x, %u) -> 0x%08x %p", length, usage, fvf, static_cast<unsigned>(pool),
              static_cast<unsigned>(hr), static_cast<void*>(buffer));
        if (nulls >= 6) {
            Check(FAILED(hr), "CreateVertexBuffer succeeded with a shared handle or no result pointer");
            return;
        }
        Check(SUCCEEDED(hr) == (buffer != nullptr), "CreateVertexBuffer result and returned buffer disagree");
        if (buffer == nullptr) return;
        // Holds for every buffer that enters a slot, so later code can take length - 1 without
        // wrapping.
        Check(length > 0 && length <= kDeviceBufferLimit, "CreateVertexBuffer accepted a length out of range");
        BufferSlot& s = buffers_[b];
        s.p = buffer;
        s.refs = 1;
        s.device = d;
        s.data = std::make_shared<BufferData>();
        s.data->length = length;
        s.data->fvf = fvf;
        // The device's buffer is taken to start as zeros too. Vertices that were never written
        // therefore count as black when AllowVertexColours works out the colours of a draw.
        s.data->bytes.assign(length, 0);
        s.locks.clear();
    }

    // Locks and records the range; false when refused.
    bool Lock(int b, UINT offset, UINT size, DWORD flags) {
        BufferSlot& s = buffers_[b];
        void* pointer = nullptr;
        const HRESULT hr = s.p->Lock(offset, size, &pointer, flags);
        Trace("Lock(%u, %u, 0x%x) of %u bytes -> 0x%08x", offset, size, flags, s.data->length,
              static_cast<unsigned>(hr));
        Check(SUCCEEDED(hr) == (pointer != nullptr), "Lock result and returned pointer disagree");
        if (FAILED(hr)) return false;
        const std::uint64_t length = s.data->length;
        // A size of 0 means everything from the offset to the end: 48 bytes locked at 16 give a
        // span of 32. An offset at or past the end gives 0, which the check below rejects. The
        // sums are 64-bit, so offset 0xFFFFFFFF plus 1 does not wrap to 0.
        const std::uint64_t span = size == 0 ? (offset < length ? length - offset : 0) : size;
        Check(offset < length && span > 0 && offset + span <= length, "Lock accepted a range outside the buffer");
        s.locks.push_back(LockedRange{static_cast<std::uint8_t*>(pointer), offset, static_cast<UINT>(span)});
        return true;
    }

    void LockOp() {
        const int b = PickBuffer();
        const unsigned offsetChoice = in_.U8() % 9;
        const unsigned sizeChoice = in_.U8() % 8;
        const UINT anyOffset = in_.U32();
        const UINT anySize = in_.U32();
        const DWORD flags = in_.Pick({0, 0x2000, 0x1000, 0x10});
        if (b < 0) return;
        const UINT length = buffers_[b].data->length;
        // The edges depend on the buffer's length, so the bytes read above are just indexes into
        // these tables. When offset exceeds length, length - offset wraps: 16 - 17 gives
        // 0xFFFFFFFF, which serves as one more oversized request.
        const UINT offsets[] = {0, 1, 15, 16, length - 1, length, length + 1, 0xFFFFFFFF, anyOffset};
        const UINT offset = offsets[offsetChoice];
        const UINT sizes[] = {0, 1, 16, length, length - offset, length - offset + 1, 0xFFFFFFFF, anySize};
        Lock(b, offset, sizes[sizeChoice], flags);
    }

    void Unlock(int b) {
        BufferSlot& s = buffers_[b];
        const HRESULT hr = s.p->Unlock();
        Trace("Unlock -> 0x%08x", static_cast<unsigned>(hr));
        // Just the newest range is forgotten; older locks remain open to Write. An Unlock without
        // a lock is still sent to the device, and then there is nothing to take away here.
        if (SUCCEEDED(hr) && !s.locks.empty()) s.locks.pop_back();
    }

    void UnlockOp() {
        const int b = PickBuffer();
        if (b >= 0) Unlock(b);
    }

    // Stores bytes into a locked range and the harness's copy alike.
    static void Store(BufferSlot& s, const LockedRange& lock, UINT at, const void* bytes, UINT count) {
        // Anything past the end of the range is cut off: 12 bytes at position 12 of a 16-byte lock
        // store 4. Comparing count with size - at, after at is known to be smaller, avoids a sum
        // that could overflow. Both copies must get the same bytes, or the colour bounds would no
        // longer describe what the device draws.
        if (at >= lock.size) return;
        if (count > lock.size - at) count = lock.size - at;
        std::memcpy(lock.pointer + at, bytes, count);
        std::memcpy(s.data->bytes.data() + lock.offset + at, bytes, count);
    }

    void Write() {
        const int b = PickBuffer();
        const unsigned which = in_.U8();
        const unsigned how = in_.U8() % 4;
        // A multiple of the vertex size plus 0 to 3 bytes, so writes land both on vertex starts
        // and slightly off them.
        const UINT at = 16 * in_.Pick({0, 1, 2}) + in_.U8() % 4;
        if (b < 0 || buffers_[b].locks.empty()) {
            return;
        }
        BufferSlot& s = buffers_[b];
        // The list is known not to be empty here, so the remainder is defined. Any open lock can
        // be chosen, not just the newest, which gives writes through overlapping ranges in any
        // order.
        const LockedRange lock = s.locks[which % s.locks.size()];
        switch (how) {
            case 0: {
                // Bytes of the input, as they come.
                std::uint8_t raw[256];
                // The request is 1 to 256 bytes, which is exactly what the array can hold.
                const UINT n = static_cast<UINT>(in_.Bytes(raw, 1 + in_.U8()));
                Store(s, lock, at, raw, n);
                break;
            }
            case 1: {
                // Vertices at small coordinates with chosen colours.
                const unsigned n = 1 + in_.U8() % 16;
                for (unsigned i = 0; i < n; ++i) {
                    // The bytes give x and y from -8 to 7.9375 in sixteenths and z from 0 to just
                    // under 4 in sixty-fourths, sizes at which triangles are likely to be visible
                    // under ordinary transforms.
                    const float v[3] = {static_cast<float>(static_cast<std::int8_t>(in_.U8())) / 16.0f,
                                        static_cast<float>(static_cast<std::int8_t>(in_.U8())) / 16.0f,
                                        static_cast<float>(in_.U8()) / 64.0f};
                    const std::uint32_t colour = in_.Pick({0xFFFFFFFF, 0xFFFF0000, 0x00FF0000, 0xFF00FF00});
                    Store(s, lock, at + 16 * i, v, 12);
                    Store(s, lock, at + 16 * i + 12, &colour, 4);
                }
                break;
            }
            case 2: {
                // One position of chosen values, special ones included.
                const float v[3] = {PickFloat(in_), PickFloat(in_), PickFloat(in_)};
                // Twelve bytes cover the position alone, so with an aligned start the vertex keeps
                // its old colour.
                Store(s, lock, at, v, 12);
                break;
            }
            default: {
                // The whole range: a ring of vertices about the origin.
                const float scale = PickFloat(in_);
                const float z = PickFloat(in_);
                const std::uint32_t colours[2] = {in_.Pick({0x00FFFFFF, 0xFF0000FF}), in_.Pick({0x00FF0000})};
                // Vertices are counted from the start of the locked range, not of the buffer, so a
                // lock at an odd offset writes them shifted. A trailing partial vertex is filled
                // as far as it goes: with 40 bytes the third vertex gets 8, and its colour is
                // dropped by Store.
                for (UINT i = 0; 16 * i < lock.size; ++i) {
                    const double angle = 0.2 * i;
                    const float v[3] = {static_cast<float>(std::cos(angle) * scale),
                                        static_cast<float>(std::sin(angle) * scale), z};
                    Store(s, lock, 16 * i, v, 12);
                    Store(s, lock, 16 * i + 12, &colours[i % 2], 4);
                }
                break;
            }
        }
    }

    void SetStreamSource(int d, UINT stream, int b, UINT offset, UINT stride) {
        DeviceSlot& s = devices_[d];
        IDirect3DVertexBuffer9* buffer = b >= 0 ? buffers_[b].p : nullptr;
        const HRESULT hr = s.p->SetStreamSource(stream, buffer, offset, stride);
        Trace("SetStreamSource(%u, %p, %u, %u) -> 0x%08x", stream, static_cast<void*>(buffer), offset, stride,
              static_cast<unsigned>(hr));
        // A refused call leaves the previous stream in the model, since the device is expected to
        // keep its old binding too.
        if (FAILED(hr)) return;
        if (b >= 0) {
            Check(buffers_[b].device == d, "SetStreamSource took a buffer of another device");
            Check(offset <= buffers_[b].data->length, "SetStreamSource took an offset past the buffer");
        }
        // A successful call makes the stream known again after Frame or Sphere, and from then on
        // draws are checked once more. Index -1 stands for a null buffer and leaves no stream to
        // read from.
        s.streamKnown = true;
        s.stream = b >= 0 ? buffers_[b].data : nullptr;
        s.streamOffset = offset;
        s.streamStride = stride;
    }

    void SetStreamSourceOp() {
        const int d = PickDevice();
        const UINT stream = in_.Pick({0, 1, 16});
        const int b = in_.U8() % (kBufferSlots + 1);  // one past the slots: null
        const unsigned offsetChoice = in_.U8() % 8;
        const UINT anyOffset = in_.U32();
        const UINT stride = in_.Pick({kVertexSize, 0, 1, 12, 15, 17, 32, 0xFFFFFFFF});
        if (d < 0) return;
        // The order of the two tests matters: b can equal kBufferSlots, one past the array, and
        // must not be used as an index then.
        const bool null = b == kBufferSlots || buffers_[b].refs == 0;
        const UINT length = null ? 0 : buffers_[b].data->length;
        // With no buffer the length is 0 and length - 16 wraps to 0xFFFFFFF0, a huge offset sent
        // along with a null buffer.
        const UINT offsets[] = {0, 1, 16, length - 16, length, length + 1, 0xFFFFFFFF, anyOffset};
        SetStreamSource(d, stream, null ? -1 : b, offsets[offsetChoice], stride);
    }

    static std::uint64_t VerticesFor(D3DPRIMITIVETYPE type, UINT count) {
        switch (type) {
            // The product is formed in 64 bits. For a count of 0x55555556 it is 0x100000002, where
            // 32 bits would give 2 and make an impossible draw look like a tiny one.
            case D3DPT_TRIANGLELIST: return 3ull * count;
            case D3DPT_TRIANGLESTRIP:
            case D3DPT_TRIANGLEFAN: return count + 2ull;
            default: return 0;
        }
    }

    // Whether vertices [start, start + n) of the stream lie inside its buffer.
    static bool Readable(const DeviceSlot& s, std::uint64_t start, std::uint64_t n) {
        if (!s.stream || n == 0) return false;
        // Computes the end of the last vertex read: offset 0, stride 16, start 1 and three
        // vertices end at 0 + 3 * 16 + 16 = 64 bytes. Index times stride can pass 64 bits when
        // both are near their limits, hence the 128-bit arithmetic.
        const unsigned __int128 last = static_cast<unsigned __int128>(s.streamOffset) +
                                       static_cast<unsigned __int128>(start + n - 1) * s.streamStride + kVertexSize;
        return last <= s.stream->length;
    }

    void DrawPrimitive(int d, D3DPRIMITIVETYPE type, UINT start, UINT count) {
        DeviceSlot& s = devices_[d];
        const std::uint64_t area = static_cast<std::uint64_t>(s.width) * static_cast<std::uint64_t>(s.height);
        const bool feedable = s.streamKnown && Readable(s, start, VerticesFor(type, count));
        // The count is cut for draws the stream can feed, and others go to the device untouched so
        // it must judge the real arguments. With a full budget and a 200 x 150 target, 40,000,000
        // / 30,000 leaves at most 1333 primitives. At least one is drawn even when the budget is
        // used up.
        if (feedable && static_cast<std::uint64_t>(count) * area > budget_) {
            // Fewer primitives from the same start still read inside the buffer.
            count = static_cast<UINT>(std::max<std::uint64_t>(1, budget_ / std::max<std::uint64_t>(area, 1)));
        }
        // Taking the smaller of the two keeps the unsigned budget from wrapping round to a huge
        // value.
        if (feedable) budget_ -= std::min<std::uint64_t>(budget_, static_cast<std::uint64_t>(count) * area);

        const HRESULT hr = s.p->DrawPrimitive(type, start, count);
        Trace("DrawPrimitive(%u, %u, %u) -> 0x%08x", static_cast<unsigned>(type), start, count,
              static_cast<unsigned>(hr));
        if (FAILED(hr)) return;
        // After the program's own code has run, the bound stream is not known, so neither the
        // range nor the colours of this draw can be judged. The next Look then skips its pixel
        // check.
        if (!s.streamKnown) {
            s.unbounded = true;
            return;
        }
        // Counted again because the primitive count may have been cut since the first test.
        // Passing the range check is also what lets AllowVertexColours read the harness's copy
        // without leaving it.
        const std::uint64_t n = VerticesFor(type, count);
        Check(n > 0, "DrawPrimitive accepted a primitive type it cannot draw, or a count of zero");
        Check(Readable(s, start, n), "DrawPrimitive accepted a draw that reads past its stream's buffer");
        AllowVertexColours(s, start, n);
    }

    void DrawPrimitiveOp() {
        const int d = PickDevice();
        const auto type =
            static_cast<D3DPRIMITIVETYPE>(in_.Pick({D3DPT_TRIANGLESTRIP, D3DPT_TRIANGLELIST, D3DPT_TRIANGLEFAN,
                                                    D3DPT_POINTLIST, D3DPT_LINELIST, D3DPT_LINESTRIP, 0, 7}));
        // Starts near the top of the 32-bit range make start plus vertex count wrap in 32-bit
        // arithmetic, which the device has to notice.
        const UINT start = in_.Pick({0, 1, 2, 3, 0xFFFFFFFF, 0xFFFFFFFE, 0x80000000});
        UINT count = in_.Pick({1, 2, 3, 0, 0xFFFFFFFF, 0xFFFFFFFE, 0x55555556, 0x80000000});
        // A count of 3 stands for one read from the input, 0 to 255.
        if (count == 3) count = in_.U8();
        if (d < 0) return;
        DrawPrimitive(d, type, start, count);
    }

    // The program's way with one piece: a fresh buffer, filled whole, bound,
    // drawn from, released right after the draw.
    void Piece() {
        const int d = PickDevice();
        const int b = in_.U8() % kBufferSlots;
        const UINT vertices = in_.Pick({32, 0, 1, 2, 3, 62, 4096});
        const auto type =
            static_cast<D3DPRIMITIVETYPE>(in_.Pick({D3DPT_TRIANGLEFAN, D3DPT_TRIANGLESTRIP, D3DPT_TRIANGLELIST}));
        // The first choices fit together: 30 fan triangles use 32 vertices, 60 strip triangles use
        // 62, and 20 list triangles use 60. Other combinations ask for more than the buffer holds,
        // which the device must refuse.
        const UINT count = in_.Pick({30, 60, 1, 2, 20, 0});
        const float scale = PickFloat(in_);
        const float z = PickFloat(in_);
        const bool cull = in_.Bool();
        // At most 65536 vertices pass, which keeps the byte length within 1 MiB and the
        // multiplication by 16 from overflowing.
        if (d < 0 || vertices > kLargestBuffer / kVertexSize) return;
        while (buffers_[b].refs > 0) ReleaseBuffer(b);
        Settle();
        if (devices_[d].refs == 0) return;

        IDirect3DVertexBuffer9* buffer = nullptr;
        const HRESULT hr = devices_[d].p->CreateVertexBuffer(vertices * kVertexSize, 0, kDrawableFvf, D3DPOOL_MANAGED,
                                                             &buffer, nullptr);
        Trace("piece: CreateVertexBuffer(%u) -> 0x%08x", vertices * kVertexSize, static_cast<unsigned>(hr));
        if (FAILED(hr)) return;
        BufferSlot& s = buffers_[b];
        s.p = buffer;
        s.refs = 1;
        s.device = d;
        s.data = std::make_shared<BufferData>();
        s.data->length = vertices * kVertexSize;
        s.data->fvf = kDrawableFvf;
        s.data->bytes.assign(s.data->length, 0);
        if (Lock(b, 0, 0, 0)) {
            const LockedRange lock = s.locks.back();
            for (UINT i = 0; i < vertices; ++i) {
                // Dividing by vertices - 1 brings the last vertex round to the angle of the first,
                // closing the ring: with 32 vertices, index 31 is at a full turn. The lower bound
                // of 1 avoids a division by zero for a single vertex.
                const double angle = 6.283185307179586 * i / std::max<UINT>(vertices - 1, 1);
                const float v[3] = {static_cast<float>(std::cos(angle) * scale),
                                    static_cast<float>(std::sin(angle) * scale), i == 0 ? z : z * 0.5f};
                const std::uint32_t colour = i % 2 == 0 ? 0x00FFFFFF : 0x00FF0000;
                Store(s, lock, 16 * i, v, 12);
                Store(s, lock, 16 * i + 12, &colour, 4);
            }
            Unlock(b);
        }
        // The cull mode is not put back, so it stays in force for later draws on this device.
        if (cull) devices_[d].p->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
        SetStreamSource(d, 0, b, 0, kVertexSize);
        DrawPrimitive(d, type, 0, count);
        // The buffer is given back while it is still bound to stream 0. Later draws then depend on
        // the device keeping the bound data usable, and are checked through the copy the device
        // slot shares.
        ReleaseBuffer(b);
        Settle();
    }

    // The program's own routines, run on a device of the input's.
    template <typename F>
    void AsProgram(int d, F routine) {
        // The pointer is lent without adding a reference. Whatever the routine creates or holds
        // must be balanced by the time it returns, since later counts and the final check for
        // living objects expect no extra ones. Clearing it afterwards keeps a device that ends
        // later from being reached through programState.
        programState.pDevice = devices_[d].p;
        routine();
        programState.pDevice = nullptr;
    }

    void Frame() {
        const int d = PickDevice();
        const float offsets[3] = {PickFloat(in_), PickFloat(in_), PickFloat(in_)};
        const float spin = PickFloat(in_);
        if (d < 0) return;
        DeviceSlot& s = devices_[d];
        const std::uint64_t cost = 4 * static_cast<std::uint64_t>(s.width) * static_cast<std::uint64_t>(s.height);
        // The number of triangles inside the routine cannot be cut from here, so the frame is
        // charged a flat four times the target area and left out when that is more than remains. A
        // 200 x 150 device pays 120,000.
        if (cost > budget_) return;
        budget_ -= cost;
        programState.camOffsetX = offsets[0];
        programState.camOffsetY = offsets[1];
        programState.camOffsetZ = offsets[2];
        programState.spinAngle = spin;
        Trace("DrawFrame(offsets %g %g %g, spin %g)", static_cast<double>(offsets[0]), static_cast<double>(offsets[1]),
              static_cast<double>(offsets[2]), static_cast<double>(spin));
        AsProgram(d, [] { DrawFrame(); });
        // Red, white and what shading makes between them; its clears are black.
        AllowBox(s, ColourBox{{255, 0, 0}, {255, 255, 255}});
        AllowClearColour(s, 0xFF000000);
        // The routine binds buffers of its own, so the recorded stream no longer describes the
        // device. It stays unknown until the next accepted SetStreamSource.
        s.streamKnown = false;
        s.stream.reset();
    }

    void Sphere() {
        const int d = PickDevice();
        const float radius = PickFloat(in_);
        // The mask turns -1 into 65535, and the test below then leaves out anything above 64, so
        // the routine gets counts from 0 to 64.
        const int slices = static_cast<int>(in_.Pick({30, 0, 1, 2, 3, 64, static_cast<std::uint32_t>(-1)}) & 0xFFFF);
        const int stacks = static_cast<int>(in_.Pick({30, 0, 1, 2, 3, 64, static_cast<std::uint32_t>(-1)}) & 0xFFFF);
        const D3DCOLOR one = in_.Pick({0x00FFFFFF, 0xFF00FF00});
        const D3DCOLOR two = in_.Pick({0x00FF0000, 0xFF0000FF});
        if (d < 0 || slices > 64 || stacks > 64) return;
        DeviceSlot& s = devices_[d];
        const std::uint64_t cost = 4 * static_cast<std::uint64_t>(s.width) * static_cast<std::uint64_t>(s.height);
        if (cost > budget_) return;
        budget_ -= cost;
        programState.cellColor1 = one;
        programState.cellColor2 = two;
        Trace("DrawCheckeredSphere(%g, %d, %d)", static_cast<double>(radius), slices, stacks);
        AsProgram(d, [&] { DrawCheckeredSphere(radius, slices, stacks); });
        ColourBox box{};
        for (int c = 0; c < 3; ++c) {
            // Shifts of 16, 8 and 0 take red, green and blue in turn. For 0x00FFFFFF and
            // 0x00FF0000 the box runs from (255, 0, 0) to (255, 255, 255): any shade between white
            // and red.
            const auto a = static_cast<std::uint8_t>(one >> (16 - 8 * c));
            const auto b = static_cast<std::uint8_t>(two >> (16 - 8 * c));
            box.lo[c] = std::min(a, b);
            box.hi[c] = std::max(a, b);
        }
        AllowBox(s, box);
        s.streamKnown = false;
        s.stream.reset();
    }

    void Projection() {
        const int d = PickDevice();
        const int width = PickClientSide(in_);
        const int height = PickClientSide(in_);
        if (d < 0) return;
        Trace("SetProjection(%d, %d)", width, height);
        // Nothing is checked here, as the routine returns no result. The matrix stays set on the
        // device, so its effect shows in later draws, infinite or NaN aspects included.
        AsProgram(d, [&] { SetProjection(width, height); });
    }

    // ---- What may be on screen ---------------------------------------------------
    static void AllowClearColour(DeviceSlot& s, D3DCOLOR colour) {
        // The alpha byte is forced to full because presented pixels are opaque: a clear with
        // 0x00FF0000 shows as 0xFFFF0000, and that is the value Look will compare.
        const std::uint32_t pixel = 0xFF000000u | colour;
        for (std::uint32_t c : s.clearColours)
            if (c == pixel) return;
        // Repeated colours take no space. A ninth different one since the last look gives up on
        // bounding this picture instead of letting the list grow.
        if (s.clearColours.size() >= 8) {
            s.unbounded = true;
            return;
        }
        s.clearColours.push_back(pixel);
    }

    static void AllowBox(DeviceSlot& s, const ColourBox& box) {
        // Boxes stay separate while there are few, because a pixel must fit one of them in all
        // three channels, and separate boxes are tighter than their union.
        if (s.boxes.size() < 8) {
            s.boxes.push_back(box);
            return;
        }
        // Beyond eight draws, one box over all: looser, still a bound.
        ColourBox& all = s.boxes.back();
        for (int c = 0; c < 3; ++c) {
            all.lo[c] = std::min(all.lo[c], box.lo[c]);
            all.hi[c] = std::max(all.hi[c], box.hi[c]);
        }
    }

    void AllowVertexColours(DeviceSlot& s, std::uint64_t start, std::uint64_t n) {
        // The box starts inside out, with lo at 255 and hi at 0, so the first vertex sets both
        // ends. The caller must have found the range Readable, since the bytes are read here
        // without a further check.
        ColourBox box{{255, 255, 255}, {0, 0, 0}};
        const std::uint8_t* bytes = s.stream->bytes.data();
        for (std::uint64_t i = start; i < start + n; ++i) {
            const std::uint8_t* v = bytes + s.streamOffset + i * s.streamStride;
            // A8R8G8B8 stored little-endian: B, G, R, A.
            const std::uint8_t rgb[3] = {v[14], v[13], v[12]};
            for (int c = 0; c < 3; ++c) {
                box.lo[c] = std::min(box.lo[c], rgb[c]);
                box.hi[c] = std::max(box.hi[c], rgb[c]);
            }
        }
        AllowBox(s, box);
    }

    static bool Allowed(const DeviceSlot& s, std::uint32_t pixel) {
        if ((pixel >> 24) != 0xFF) return false;  // every write stores an opaque pixel
        if (pixel == 0xFF000000u) return true;    // lighting on draws black
        for (std::uint32_t c : s.clearColours)
            if (c == pixel) return true;
        const std::uint8_t rgb[3] = {static_cast<std::uint8_t>(pixel >> 16), static_cast<std::uint8_t>(pixel >> 8),
                                     static_cast<std::uint8_t>(pixel)};
        // All three channels have to fit the same box. The additions are done as int, so 255 + 1
        // is 256 and does not wrap to 0; with a lower bound of 255 a value of 254 still passes.
        for (const ColourBox& box : s.boxes) {
            bool inside = true;
            // One step of slack for rounding in perspective-correct shading.
            for (int c = 0; c < 3; ++c) inside = inside && rgb[c] + 1 >= box.lo[c] && rgb[c] <= box.hi[c] + 1;
            if (inside) return true;
        }
        return false;
    }

    // What `window` shows is this device's whole back buffer, just presented.
    void Look(DeviceSlot& s, HWND window) {
        win32::Image image;
        Check(win32::LastPresentedImage(window, image), "a successful Present left the window no picture");
        // Must come before the loop, which uses an index into the picture for s.seen as well.
        Check(image.width == s.width && image.height == s.height,
              "the presented picture is not the back buffer's size");
        std::size_t changed = 0;
        if (!s.unbounded) {
            for (std::size_t i = 0; i < image.pixels.size(); ++i) {
                const std::uint32_t pixel = image.pixels[i];
                changed += pixel != s.seen[i] ? 1 : 0;
                // A pixel that kept its value needs no explanation, so just the changed ones are
                // tested. In a picture 200 wide, index 650 is reported as pixel (50, 3).
                if (pixel != s.seen[i] && !Allowed(s, pixel)) {
                    std::fprintf(stderr, "pixel (%d, %d) = 0x%08x, was 0x%08x\n", static_cast<int>(i % s.width),
                                 static_cast<int>(i / s.width), pixel, s.seen[i]);
                    Finding("a presented pixel is neither as it was nor anything drawn or cleared since");
                }
            }
        }
        Trace("  looked: %zu of %zu pixels changed%s", changed, image.pixels.size(),
              s.unbounded ? " (not checked)" : "");
        // The new picture becomes the base of the next comparison, even when this one was not
        // checked. The permissions must be emptied with it, or colours of old draws would excuse
        // wrong pixels later.
        s.seen = std::move(image.pixels);
        s.clearColours.clear();
        s.boxes.clear();
        s.unbounded = false;
    }

    // ---- The end of an input -------------------------------------------------------
    void ReleaseEverything() {
        // Buffers go first, then devices, then Direct3D objects, each checked against the model on
        // the way down. With the buffers gone, a device's count is just what the harness holds, so
        // its last Release must return 0.
        for (int b = 0; b < kBufferSlots; ++b) {
            while (buffers_[b].refs > 0) ReleaseBuffer(b);
        }
        Settle();
        for (int d = 0; d < kDeviceSlots; ++d) {
            while (devices_[d].refs > 0) {
                // Worked out before the call, because the model's count falls as soon as refs is
                // lowered.
                const ULONG expected = DeviceCount(d) - 1;
                const ULONG got = devices_[d].p->Release();
                --devices_[d].refs;
                Check(got == expected, "IDirect3DDevice9 Release returned a wrong count");
            }
        }
        Settle();
        for (int i = 0; i < kD3dSlots; ++i) {
            while (d3ds_[i].refs > 0) {
                const ULONG expected = D3dCount(i) - 1;
                const ULONG got = d3ds_[i].p->Release();
                --d3ds_[i].refs;
                Check(got == expected, "IDirect3D9 Release returned a wrong count");
            }
        }
        Settle();
        // The device layer's own tally is the last word: it would also show an object the model
        // never knew of, such as one a program routine failed to release. It must be back at zero
        // because the next input runs in the same process.
        const d3d9::LiveObjects live = d3d9::CountLiveObjects();
        if (live.direct3d != 0 || live.devices != 0 || live.vertexBuffers != 0 || live.vertexBufferBytes != 0) {
            std::fprintf(stderr, "live after release: direct3d %lld, devices %lld, vertex buffers %lld (%lld bytes)\n",
                         static_cast<long long>(live.direct3d), static_cast<long long>(live.devices),
                         static_cast<long long>(live.vertexBuffers), static_cast<long long>(live.vertexBufferBytes));
            Finding("objects left alive after every reference was released");
        }
    }

    // Borrowed from the caller, which must keep it alive as long as the harness.
    Input& in_;
    D3dSlot d3ds_[kD3dSlots];
    DeviceSlot devices_[kDeviceSlots];
    BufferSlot buffers_[kBufferSlots];
    HWND windows_[kWindowSlots] = {};
    HWND stale_ = nullptr;
    // Shared by all devices and drawing operations of one input, and never refilled during it.
    std::uint64_t budget_ = kDrawBudget;
};

}  // namespace

// The first byte is the format version, so the calls start at data + 1. Readable must turn away an
// empty input, as size - 1 would wrap otherwise. A new harness for each input starts with empty
// slots and a full budget.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Another version's bytes mean other calls: not run, and not kept by libFuzzer.
    if (!fuzz::Readable(data, size)) return -1;
    Input in(data + 1, size - 1);
    Harness harness(in);
    harness.Run();
    return 0;
}
