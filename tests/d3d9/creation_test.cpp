// Direct3DCreate9 and CreateDevice: what is refused and why, and what a
// device made from unusual but valid parameters looks like.

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/d3d9/test_support.h"

namespace d3d9_test {
namespace {

// Needs to start with no live Direct3D object, so a test that ran earlier and leaked one would
// fail this one too.
TEST(Direct3DCreate9Test, OnlyTheSdkVersionGivesAnObject) {
    EXPECT_EQ(Direct3DCreate9(D3D_SDK_VERSION - 1), nullptr);
    EXPECT_EQ(Direct3DCreate9(0), nullptr);
    // A refused version must not leave a half-made object behind in the count.
    EXPECT_EQ(d3d9::CountLiveObjects().direct3d, 0);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    EXPECT_EQ(d3d9::CountLiveObjects().direct3d, 1);
    EXPECT_EQ(d3d->Release(), 0u);
    EXPECT_EQ(d3d9::CountLiveObjects().direct3d, 0);
}

// Everything CreateDevice is given, so that one case can spoil one part.
struct CreateArgs {
    UINT adapter = D3DADAPTER_DEFAULT;
    D3DDEVTYPE type = D3DDEVTYPE_HAL;
    // Null here and zeroed parameters below are placeholders: the test body fills in a live window
    // and the program's parameters before a case changes anything.
    HWND focus = nullptr;
    DWORD flags = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    D3DPRESENT_PARAMETERS pp{};
    // These two flags make the call pass a null pointer in place of the address of `pp` or of the
    // device variable, which a change to a value could not express.
    bool nullParams = false;
    bool nullOut = false;
};

// A case spoils one part of the program's parameters (or none: the rows
// that succeed show the rest of the call is sound).
struct CreateCase {
    const char* name;
    // Runs after the arguments are complete and before the call. The second argument is the handle
    // of a window already destroyed, for the cases that need one.
    std::function<void(CreateArgs&, HWND deadWindow)> spoil;
    // Written out although it could be derived from the reason, so that the test can hold the
    // refusal table against it.
    HRESULT expected;
    d3d9::Refusal reason;
};

// GoogleTest finds this overload by argument type. Without it a failing case would be shown as raw
// bytes, since the struct has no other printer.
void PrintTo(const CreateCase& c, std::ostream* os) {
    *os << c.name;
}

class CreateDeviceRefusalTest : public ::testing::TestWithParam<CreateCase> {};

// Starts from arguments that work, lets the case spoil them, then checks the result, the recorded
// reason, the out pointer and the live count. Objects are made anew for each case, so no refusal
// carries over.
TEST_P(CreateDeviceRefusalTest, GivesItsResultForItsReason) {
    const CreateCase& c = GetParam();
    HWND window = MakeWindow(40, 30);
    // Created and then destroyed, so the handle was once real. The made_up_window row covers a
    // value that never came from MakeWindow.
    HWND dead = MakeWindow(40, 30);
    DestroyWindow(dead);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);

    CreateArgs args;
    args.focus = window;
    args.pp = ProgramParameters(window, 40, 30);
    c.spoil(args, dead);
    // Starting from a non-null value proves that a failing call writes the null itself. With
    // nullOut the variable is not passed at all and keeps this value, hence the exception below.
    IDirect3DDevice9* device = reinterpret_cast<IDirect3DDevice9*>(0x1);  // must come back null
    const HRESULT hr = d3d->CreateDevice(args.adapter, args.type, args.focus, args.flags,
                                         args.nullParams ? nullptr : &args.pp, args.nullOut ? nullptr : &device);
    EXPECT_EQ(hr, c.expected);
    // The record is read from the Direct3D object, since a refused creation leaves no device to
    // ask.
    const d3d9::RefusalRecord refusal = d3d9::LastRefusal(d3d);
    EXPECT_EQ(refusal.id, c.reason);
    if (c.reason != d3d9::Refusal::None) {
        EXPECT_STREQ(refusal.call, "CreateDevice");
        // The table's HRESULT for the reason must agree with the one the case states, and so with
        // the one returned.
        EXPECT_EQ(d3d9::RefusalResult(c.reason), c.expected);
    }
    if (c.expected == D3D_OK) {
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(d3d9::CountLiveObjects().devices, 1);
        EXPECT_EQ(device->Release(), 0u);
    } else if (!args.nullOut) {
        EXPECT_EQ(device, nullptr);
    }
    EXPECT_EQ(d3d9::CountLiveObjects().devices, 0);
    // Reaching 0 shows that a device created in between has given back any reference it held on
    // this object.
    EXPECT_EQ(d3d->Release(), 0u);
    DestroyWindow(window);
}

using d3d9::Refusal;

// The largest side the rendering core draws.
constexpr UINT kLimit = 8192;

// The second adapter, the device type and similar rows change one value; a row changes two where
// one alone would still be valid or would not reach the intended check.
const CreateCase kCreateCases[] = {
    {"program_parameters", [](CreateArgs&, HWND) {}, D3D_OK, Refusal::None},
    {"null_out_pointer", [](CreateArgs& a, HWND) { a.nullOut = true; }, D3DERR_INVALIDCALL, Refusal::NullOutPointer},
    {"null_parameters", [](CreateArgs& a, HWND) { a.nullParams = true; }, D3DERR_INVALIDCALL,
     Refusal::NullPresentParameters},
    {"second_adapter", [](CreateArgs& a, HWND) { a.adapter = 1; }, D3DERR_INVALIDCALL, Refusal::UnknownAdapter},
    {"software_device_type", [](CreateArgs& a, HWND) { a.type = D3DDEVTYPE_SW; }, D3DERR_NOTAVAILABLE,
     Refusal::DeviceTypeNotAvailable},
    {"reference_device_type", [](CreateArgs& a, HWND) { a.type = D3DDEVTYPE_REF; }, D3D_OK, Refusal::None},
    {"no_vertex_processing", [](CreateArgs& a, HWND) { a.flags = 0; }, D3DERR_INVALIDCALL,
     Refusal::VertexProcessingNotOne},
    {"two_vertex_processings",
     [](CreateArgs& a, HWND) { a.flags = D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING; },
     D3DERR_INVALIDCALL, Refusal::VertexProcessingNotOne},
    {"no_window_at_all",
     [](CreateArgs& a, HWND) {
         // Both have to go: with a null device window alone, the focus window takes its place and
         // the call succeeds.
         a.focus = nullptr;
         a.pp.hDeviceWindow = nullptr;
     },
     D3DERR_INVALIDCALL, Refusal::NoDeviceWindow},
    {"destroyed_device_window", [](CreateArgs& a, HWND dead) { a.pp.hDeviceWindow = dead; }, D3DERR_INVALIDCALL,
     Refusal::NoDeviceWindow},
    {"destroyed_focus_window", [](CreateArgs& a, HWND dead) { a.focus = dead; }, D3DERR_INVALIDCALL,
     Refusal::FocusWindowNotLive},
    {"destroyed_focus_standing_in_for_device_window",
     [](CreateArgs& a, HWND dead) {
         // The dead focus window is also the device window here. The expected reason is
         // NoDeviceWindow, not FocusWindowNotLive, which fixes which of the two is reported when
         // both could apply.
         a.focus = dead;
         a.pp.hDeviceWindow = nullptr;
     },
     D3DERR_INVALIDCALL, Refusal::NoDeviceWindow},
    {"made_up_window", [](CreateArgs& a, HWND) { a.pp.hDeviceWindow = reinterpret_cast<HWND>(std::uintptr_t{0xDEAD}); },
     D3DERR_INVALIDCALL, Refusal::NoDeviceWindow},
    {"full_screen", [](CreateArgs& a, HWND) { a.pp.Windowed = FALSE; }, D3DERR_NOTAVAILABLE,
     Refusal::FullScreenNotAvailable},
    {"argb_back_buffer", [](CreateArgs& a, HWND) { a.pp.BackBufferFormat = D3DFMT_A8R8G8B8; }, D3DERR_NOTAVAILABLE,
     Refusal::BackBufferFormatNotAvailable},
    {"depth_format_as_back_buffer", [](CreateArgs& a, HWND) { a.pp.BackBufferFormat = D3DFMT_D16; },
     D3DERR_NOTAVAILABLE, Refusal::BackBufferFormatNotAvailable},
    {"d24s8_depth", [](CreateArgs& a, HWND) { a.pp.AutoDepthStencilFormat = static_cast<D3DFORMAT>(75); },
     D3DERR_NOTAVAILABLE, Refusal::DepthFormatNotAvailable},
    {"unknown_depth_format", [](CreateArgs& a, HWND) { a.pp.AutoDepthStencilFormat = D3DFMT_UNKNOWN; },
     D3DERR_NOTAVAILABLE, Refusal::DepthFormatNotAvailable},
    {"multisampling", [](CreateArgs& a, HWND) { a.pp.MultiSampleType = static_cast<D3DMULTISAMPLE_TYPE>(4); },
     D3DERR_NOTAVAILABLE, Refusal::MultisamplingNotAvailable},
    {"multisample_quality", [](CreateArgs& a, HWND) { a.pp.MultiSampleQuality = 1; }, D3DERR_NOTAVAILABLE,
     Refusal::MultisamplingNotAvailable},
    {"no_swap_effect", [](CreateArgs& a, HWND) { a.pp.SwapEffect = static_cast<D3DSWAPEFFECT>(0); }, D3DERR_INVALIDCALL,
     Refusal::UnknownSwapEffect},
    {"four_back_buffers", [](CreateArgs& a, HWND) { a.pp.BackBufferCount = 4; }, D3DERR_INVALIDCALL,
     Refusal::TooManyBackBuffers},
    {"made_up_interval", [](CreateArgs& a, HWND) { a.pp.PresentationInterval = 7; }, D3DERR_INVALIDCALL,
     Refusal::UnknownPresentationInterval},
    // The back buffer may be as large as the rendering core draws, and no larger.
    {"sides_at_the_limit",
     [](CreateArgs& a, HWND) {
         // The small height keeps the buffer at 8192 × 4 = 32768 pixels, so the limit on one side
         // is tried without a huge allocation.
         a.pp.BackBufferWidth = kLimit;
         a.pp.BackBufferHeight = 4;
     },
     D3D_OK, Refusal::None},
    {"width_past_the_limit", [](CreateArgs& a, HWND) { a.pp.BackBufferWidth = kLimit + 1; }, D3DERR_OUTOFVIDEOMEMORY,
     Refusal::BackBufferTooLarge},
    {"height_past_the_limit", [](CreateArgs& a, HWND) { a.pp.BackBufferHeight = kLimit + 1; }, D3DERR_OUTOFVIDEOMEMORY,
     Refusal::BackBufferTooLarge},
    {"both_sides_absurd",
     [](CreateArgs& a, HWND) {
         // At four bytes a pixel the size of this buffer would overflow even 64 bits, and both
         // sides are negative when read as signed 32-bit values. The sides must be compared with
         // the limit unsigned and before they are multiplied.
         a.pp.BackBufferWidth = 0xFFFFFFFFu;
         a.pp.BackBufferHeight = 0x80000000u;
     },
     D3DERR_OUTOFVIDEOMEMORY, Refusal::BackBufferTooLarge},
};

// The row's name becomes part of the test's name, so it must be unique in the table and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, CreateDeviceRefusalTest, ::testing::ValuesIn(kCreateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A stand-in Direct3D object: not the software one, so it has no record.
struct OtherDirect3D final : IDirect3D9 {
    // The object lives on the test's stack, so the counts are fixed and Release destroys nothing.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT CreateDevice(UINT, D3DDEVTYPE, HWND, DWORD, D3DPRESENT_PARAMETERS*, IDirect3DDevice9**) override {
        return D3DERR_NOTAVAILABLE;
    }
};

// Follows two separate records, one on the Direct3D object and one on the device, through
// refusals, a success and a clear.
TEST(RefusalRecordTest, TheLastRefusalStaysThroughSuccessesUntilCleared) {
    HWND window = MakeWindow(16, 16);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    EXPECT_EQ(d3d9::LastRefusal(d3d).id, Refusal::None) << "nothing refused yet";
    D3DPRESENT_PARAMETERS pp = ProgramParameters(window, 16, 16);
    IDirect3DDevice9* device = nullptr;
    EXPECT_EQ(d3d->CreateDevice(1, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device),
              D3DERR_INVALIDCALL);
    // The second refusal has a different reason from the first, so the check below can tell that
    // the later one replaced it.
    EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_SW, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device),
              D3DERR_NOTAVAILABLE);
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device), D3D_OK);
    EXPECT_EQ(d3d9::LastRefusal(d3d).id, Refusal::DeviceTypeNotAvailable) << "the later one, kept by the success";
    EXPECT_EQ(d3d9::LastRefusal(device).id, Refusal::None) << "the device keeps its own";

    // No scene was begun, so this is refused by the device. It must change the device's record and
    // leave the Direct3D object's as it was.
    EXPECT_EQ(device->EndScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(d3d9::LastRefusal(device).id, Refusal::SceneNotOpen);
    EXPECT_STREQ(d3d9::LastRefusal(device).call, "EndScene");
    EXPECT_EQ(d3d9::LastRefusal(d3d).id, Refusal::DeviceTypeNotAvailable);

    d3d9::ClearLastRefusal(d3d);
    d3d9::ClearLastRefusal(device);
    EXPECT_EQ(d3d9::LastRefusal(d3d).id, Refusal::None);
    EXPECT_EQ(d3d9::LastRefusal(device).id, Refusal::None);

    // Passed through the same interface type as the real object, so both functions must recognise
    // an implementation that keeps no record: clearing does nothing and reading gives None.
    OtherDirect3D other;
    d3d9::ClearLastRefusal(&other);
    EXPECT_EQ(d3d9::LastRefusal(&other).id, Refusal::None);
    // The cast picks the overload; a bare nullptr would fit the device pointer just as well.
    EXPECT_EQ(d3d9::LastRefusal(static_cast<IDirect3D9*>(nullptr)).id, Refusal::None);

    EXPECT_EQ(device->Release(), 0u);
    EXPECT_EQ(d3d->Release(), 0u);
    DestroyWindow(window);
}

// Every id has a distinct name, a sentence and a failing HRESULT; None has none.
TEST(RefusalTableTest, EveryIdIsNamedOnceWithAReasonAndAFailure) {
    EXPECT_STREQ(d3d9::RefusalName(Refusal::None), "None");
    EXPECT_EQ(d3d9::RefusalResult(Refusal::None), D3D_OK);
    std::vector<std::string> names;
    // None is id 0 and is checked above; the refusals are numbered from 1 to kRefusalCount without
    // gaps, so a plain loop reaches them all.
    for (int i = 1; i <= d3d9::kRefusalCount; ++i) {
        const auto id = static_cast<Refusal>(i);
        SCOPED_TRACE(d3d9::RefusalName(id));
        EXPECT_GT(std::strlen(d3d9::RefusalReason(id)), 10u);
        EXPECT_TRUE(FAILED(d3d9::RefusalResult(id)));
        // Copied into strings so that the sort below compares the text and not the addresses.
        names.emplace_back(d3d9::RefusalName(id));
    }
    // adjacent_find sees only equal neighbours, so the names must be sorted first for it to find a
    // duplicate.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    // A number outside the table reads as None rather than past its end.
    EXPECT_STREQ(d3d9::RefusalName(static_cast<Refusal>(d3d9::kRefusalCount + 1)), "None");
}

// Owns the Direct3D object, at most one device and the windows of a test. Tests obtain windows
// through Window and the device through Create, so that TearDown can release them.
class CreateDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d_, nullptr);
    }
    void TearDown() override {
        // The device goes before the object that made it, and the windows go last. A test whose
        // creation failed has no device and skips this step.
        if (device_ != nullptr) {
            EXPECT_EQ(device_->Release(), 0u);
        }
        EXPECT_EQ(d3d_->Release(), 0u);
        for (HWND w : windows_) DestroyWindow(w);
        EXPECT_EQ(d3d9::CountLiveObjects().devices, 0);
    }
    // Remembers the handle for TearDown, so a test must not destroy the window itself.
    HWND Window(int w, int h) {
        windows_.push_back(MakeWindow(w, h));
        return windows_.back();
    }
    // Takes the parameters by reference because CreateDevice writes the values it settled on back
    // into them. Call it once per test: a second device would overwrite `device_` and the first
    // would not be released.
    HRESULT Create(HWND focus, D3DPRESENT_PARAMETERS& pp) {
        return d3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, focus, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp,
                                  &device_);
    }
    // The size of what Present hands to `window`.
    std::pair<int, int> PresentedSize(HWND window) {
        const win32::Image image = PresentAndCapture(device_, window);
        return {image.width, image.height};
    }

    IDirect3D9* d3d_ = nullptr;
    IDirect3DDevice9* device_ = nullptr;
    std::vector<HWND> windows_;
};

TEST_F(CreateDeviceTest, ProgramParametersGiveTheSizeAskedForWhateverTheWindow) {
    HWND window = Window(300, 200);
    // Both sides differ from the 300 × 200 window, so a picture of 80 × 60 can have come only from
    // the parameters.
    D3DPRESENT_PARAMETERS pp = ProgramParameters(window, 80, 60);
    ASSERT_EQ(Create(window, pp), D3D_OK);
    EXPECT_EQ(PresentedSize(window), std::make_pair(80, 60));
    EXPECT_EQ(pp.BackBufferCount, 1u);  // written back as the device has it
}

TEST_F(CreateDeviceTest, ZeroSizeTakesTheClientAreaAndUnknownFormatBecomesXrgb) {
    HWND window = Window(72, 40);
    RECT client{};
    // The expected size is read from the window instead of being assumed to be 72 × 40, since what
    // counts is the client area.
    ASSERT_TRUE(GetClientRect(window, &client));
    D3DPRESENT_PARAMETERS pp = ProgramParameters(window, 0, 0);
    pp.BackBufferFormat = D3DFMT_UNKNOWN;
    ASSERT_EQ(Create(window, pp), D3D_OK);
    EXPECT_EQ(pp.BackBufferWidth, static_cast<UINT>(client.right - client.left));
    EXPECT_EQ(pp.BackBufferHeight, static_cast<UINT>(client.bottom - client.top));
    EXPECT_EQ(pp.BackBufferFormat, D3DFMT_X8R8G8B8);
    EXPECT_EQ(PresentedSize(window), std::make_pair(client.right - client.left, client.bottom - client.top));
}

TEST_F(CreateDeviceTest, NullDeviceWindowMeansTheFocusWindow) {
    HWND focus = Window(32, 32);
    // The 16 × 8 size differs from the 32 × 32 window, so the check covers the size as well as the
    // window chosen.
    D3DPRESENT_PARAMETERS pp = ProgramParameters(nullptr, 16, 8);
    ASSERT_EQ(Create(focus, pp), D3D_OK);
    EXPECT_EQ(PresentedSize(focus), std::make_pair(16, 8));
}

TEST_F(CreateDeviceTest, DeviceWindowNeedNotBeTheFocusWindow) {
    HWND focus = Window(32, 32);
    HWND target = Window(32, 32);
    D3DPRESENT_PARAMETERS pp = ProgramParameters(target, 16, 8);
    ASSERT_EQ(Create(focus, pp), D3D_OK);
    EXPECT_EQ(PresentedSize(target), std::make_pair(16, 8));
    win32::Image none;
    // The focus window must have received no picture; presents go to the device window when one is
    // given.
    EXPECT_FALSE(win32::LastPresentedImage(focus, none));
}

TEST_F(CreateDeviceTest, WithoutDepthBufferZBufferClearIsRefused) {
    HWND window = Window(16, 16);
    D3DPRESENT_PARAMETERS pp = ProgramParameters(window, 16, 16);
    pp.EnableAutoDepthStencil = FALSE;
    // The same value is refused in the d24s8_depth row, where the depth buffer is enabled.
    pp.AutoDepthStencilFormat = static_cast<D3DFORMAT>(75);  // ignored without a depth buffer
    ASSERT_EQ(Create(window, pp), D3D_OK);
    EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(TakeRefusal(device_), Refusal::ClearDepthWithoutDepthBuffer);
    // The refusal concerns depth alone: the colour target of the same device can still be cleared.
    EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
}

// The rendering core draws up to its limit: a device that wide is drawn to
// its last column, not created and then left blank.
TEST_F(CreateDeviceTest, ABackBufferAtTheLimitIsDrawnToItsLastColumn) {
    HWND window = Window(64, 64);
    // 8192 columns by 4 rows: the full width at the limit with few pixels to draw and compare.
    D3DPRESENT_PARAMETERS pp = ProgramParameters(window, kLimit, 4);
    ASSERT_EQ(Create(window, pp), D3D_OK);
    // Lighting is on by default in Direct3D 9 and would replace the vertex colours, so the quad
    // would not come out plain red.
    ASSERT_EQ(device_->SetRenderState(D3DRS_LIGHTING, FALSE), D3D_OK);
    const std::vector<Vertex> quad = FullScreenQuad(kRed, 0.5f);
    const UINT bytes = static_cast<UINT>(quad.size() * sizeof(Vertex));
    IDirect3DVertexBuffer9* buffer = nullptr;
    ASSERT_EQ(device_->CreateVertexBuffer(bytes, 0, kFvf, D3DPOOL_MANAGED, &buffer, nullptr), D3D_OK);
    void* data = nullptr;
    ASSERT_EQ(buffer->Lock(0, 0, &data, 0), D3D_OK);
    std::memcpy(data, quad.data(), bytes);
    ASSERT_EQ(buffer->Unlock(), D3D_OK);
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClearColor, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    ASSERT_EQ(device_->SetFVF(kFvf), D3D_OK);
    ASSERT_EQ(device_->SetStreamSource(0, buffer, 0, sizeof(Vertex)), D3D_OK);
    ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), D3D_OK);
    ASSERT_EQ(device_->EndScene(), D3D_OK);
    // Without this the device would still hold a reference and the Release below would not return
    // 0.
    ASSERT_EQ(device_->SetStreamSource(0, nullptr, 0, 0), D3D_OK);
    EXPECT_EQ(buffer->Release(), 0u);
    // The buffer is already gone when the picture is presented, so the draw must not need it any
    // more.
    const win32::Image image = PresentAndCapture(device_, window);
    ASSERT_EQ(image.width, static_cast<int>(kLimit));
    // The target was cleared to another colour, so a single column left undrawn would add its 4
    // pixels to this count.
    EXPECT_EQ(CountOtherThan(image, kRed), 0);
}

}  // namespace
}  // namespace d3d9_test
