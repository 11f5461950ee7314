// Direct3DCreate9 and CreateDevice: what is refused, and what a device made
// from unusual but valid parameters looks like.

#include <functional>

#include "tests/d3d9/test_support.h"

namespace d3d9_test {
namespace {

TEST(Direct3DCreate9Test, OnlyTheSdkVersionGivesAnObject) {
    EXPECT_EQ(Direct3DCreate9(D3D_SDK_VERSION - 1), nullptr);
    EXPECT_EQ(Direct3DCreate9(0), nullptr);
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
    HWND focus = nullptr;
    DWORD flags = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    D3DPRESENT_PARAMETERS pp{};
    bool nullParams = false;
    bool nullOut = false;
};

struct BadCreateCase {
    const char* name;
    std::function<void(CreateArgs&, HWND deadWindow)> spoil;
    HRESULT expected;
};

void PrintTo(const BadCreateCase& c, std::ostream* os) {
    *os << c.name;
}

class CreateDeviceRefusalTest : public ::testing::TestWithParam<BadCreateCase> {};

TEST_P(CreateDeviceRefusalTest, RefusesAndMakesNothing) {
    const BadCreateCase& c = GetParam();
    HWND window = MakeWindow(40, 30);
    HWND dead = MakeWindow(40, 30);
    DestroyWindow(dead);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);

    CreateArgs args;
    args.focus = window;
    args.pp = ProgramParameters(window, 40, 30);
    c.spoil(args, dead);
    IDirect3DDevice9* device = reinterpret_cast<IDirect3DDevice9*>(0x1);  // must come back null
    const HRESULT hr = d3d->CreateDevice(args.adapter, args.type, args.focus, args.flags,
                                         args.nullParams ? nullptr : &args.pp, args.nullOut ? nullptr : &device);
    EXPECT_EQ(hr, c.expected) << c.name;
    if (!args.nullOut) {
        EXPECT_EQ(device, nullptr) << c.name;
    }
    EXPECT_EQ(d3d9::CountLiveObjects().devices, 0) << c.name;
    EXPECT_EQ(d3d->Release(), 0u) << c.name;
    DestroyWindow(window);
}

const BadCreateCase kBadCreateCases[] = {
    {"null_out_pointer", [](CreateArgs& a, HWND) { a.nullOut = true; }, D3DERR_INVALIDCALL},
    {"null_parameters", [](CreateArgs& a, HWND) { a.nullParams = true; }, D3DERR_INVALIDCALL},
    {"second_adapter", [](CreateArgs& a, HWND) { a.adapter = 1; }, D3DERR_INVALIDCALL},
    {"software_device_type", [](CreateArgs& a, HWND) { a.type = D3DDEVTYPE_SW; }, D3DERR_NOTAVAILABLE},
    {"no_vertex_processing", [](CreateArgs& a, HWND) { a.flags = 0; }, D3DERR_INVALIDCALL},
    {"two_vertex_processings",
     [](CreateArgs& a, HWND) { a.flags = D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING; },
     D3DERR_INVALIDCALL},
    {"no_window_at_all",
     [](CreateArgs& a, HWND) {
         a.focus = nullptr;
         a.pp.hDeviceWindow = nullptr;
     },
     D3DERR_INVALIDCALL},
    {"destroyed_device_window", [](CreateArgs& a, HWND dead) { a.pp.hDeviceWindow = dead; }, D3DERR_INVALIDCALL},
    {"destroyed_focus_window", [](CreateArgs& a, HWND dead) { a.focus = dead; }, D3DERR_INVALIDCALL},
    {"destroyed_focus_standing_in_for_device_window",
     [](CreateArgs& a, HWND dead) {
         a.focus = dead;
         a.pp.hDeviceWindow = nullptr;
     },
     D3DERR_INVALIDCALL},
    {"made_up_window", [](CreateArgs& a, HWND) { a.pp.hDeviceWindow = reinterpret_cast<HWND>(std::uintptr_t{0xDEAD}); },
     D3DERR_INVALIDCALL},
    {"full_screen", [](CreateArgs& a, HWND) { a.pp.Windowed = FALSE; }, D3DERR_NOTAVAILABLE},
    {"argb_back_buffer", [](CreateArgs& a, HWND) { a.pp.BackBufferFormat = D3DFMT_A8R8G8B8; }, D3DERR_NOTAVAILABLE},
    {"depth_format_as_back_buffer", [](CreateArgs& a, HWND) { a.pp.BackBufferFormat = D3DFMT_D16; },
     D3DERR_NOTAVAILABLE},
    {"d24s8_depth", [](CreateArgs& a, HWND) { a.pp.AutoDepthStencilFormat = static_cast<D3DFORMAT>(75); },
     D3DERR_NOTAVAILABLE},
    {"unknown_depth_format", [](CreateArgs& a, HWND) { a.pp.AutoDepthStencilFormat = D3DFMT_UNKNOWN; },
     D3DERR_NOTAVAILABLE},
    {"multisampling", [](CreateArgs& a, HWND) { a.pp.MultiSampleType = static_cast<D3DMULTISAMPLE_TYPE>(4); },
     D3DERR_NOTAVAILABLE},
    {"no_swap_effect", [](CreateArgs& a, HWND) { a.pp.SwapEffect = static_cast<D3DSWAPEFFECT>(0); },
     D3DERR_INVALIDCALL},
    {"four_back_buffers", [](CreateArgs& a, HWND) { a.pp.BackBufferCount = 4; }, D3DERR_INVALIDCALL},
    {"made_up_interval", [](CreateArgs& a, HWND) { a.pp.PresentationInterval = 7; }, D3DERR_INVALIDCALL},
    {"width_past_limit", [](CreateArgs& a, HWND) { a.pp.BackBufferWidth = 16385; }, D3DERR_OUTOFVIDEOMEMORY},
    {"both_sides_absurd",
     [](CreateArgs& a, HWND) {
         a.pp.BackBufferWidth = 0xFFFFFFFFu;
         a.pp.BackBufferHeight = 0x80000000u;
     },
     D3DERR_OUTOFVIDEOMEMORY},
};

INSTANTIATE_TEST_SUITE_P(Table, CreateDeviceRefusalTest, ::testing::ValuesIn(kBadCreateCases),
                         [](const auto& info) { return std::string(info.param.name); });

class CreateDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d_, nullptr);
    }
    void TearDown() override {
        if (device_ != nullptr) {
            EXPECT_EQ(device_->Release(), 0u);
        }
        EXPECT_EQ(d3d_->Release(), 0u);
        for (HWND w : windows_) DestroyWindow(w);
        EXPECT_EQ(d3d9::CountLiveObjects().devices, 0);
    }
    HWND Window(int w, int h) {
        windows_.push_back(MakeWindow(w, h));
        return windows_.back();
    }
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
    D3DPRESENT_PARAMETERS pp = ProgramParameters(window, 80, 60);
    ASSERT_EQ(Create(window, pp), D3D_OK);
    EXPECT_EQ(PresentedSize(window), std::make_pair(80, 60));
    EXPECT_EQ(pp.BackBufferCount, 1u);  // written back as the device has it
}

TEST_F(CreateDeviceTest, ZeroSizeTakesTheClientAreaAndUnknownFormatBecomesXrgb) {
    HWND window = Window(72, 40);
    RECT client{};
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
    EXPECT_FALSE(win32::LastPresentedImage(focus, none));
}

TEST_F(CreateDeviceTest, WithoutDepthBufferZBufferClearIsRefused) {
    HWND window = Window(16, 16);
    D3DPRESENT_PARAMETERS pp = ProgramParameters(window, 16, 16);
    pp.EnableAutoDepthStencil = FALSE;
    pp.AutoDepthStencilFormat = static_cast<D3DFORMAT>(75);  // ignored without a depth buffer
    ASSERT_EQ(Create(window, pp), D3D_OK);
    EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
}

}  // namespace
}  // namespace d3d9_test
