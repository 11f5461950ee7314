/*
 * Builds a device on a headless window, draws vertex lists through it and hands back the pixels
 * that were presented. The fixture holds the window, the Direct3D object and the device;
 * CreateDeviceWith fills them in that order and ReleaseAll undoes them in reverse. DrawOnce runs a
 * whole frame, from clear to capture, on the current device. Direct3D results are checked where
 * the calls are made, and TearDown counts live objects last, so a test that keeps a reference
 * fails itself.
 */
#include "tests/d3d9/test_support.h"

#include <cstdlib>
#include <cstring>

#include "tests/support/test_png.h"

namespace d3d9_test {

d3d9::Refusal TakeRefusal(IDirect3DDevice9* device) {
    const d3d9::Refusal id = d3d9::LastRefusal(device).id;
    d3d9::ClearLastRefusal(device);
    return id;
}

HWND MakeWindow(int width, int height) {
    // Registered on every call: a test that starts the Win32 state afresh
    // (UseHeadlessWindows) unregisters every class. A second registration
    // of a class that exists fails harmlessly.
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"D3d9TestWindow";
    RegisterClassExW(&wc);
    HWND window = CreateWindowExW(0, L"D3d9TestWindow", L"d3d9 test", WS_OVERLAPPEDWINDOW, 0, 0, width, height, nullptr,
                                  nullptr, nullptr, nullptr);
    // Not ASSERT: gtest's fatal checks return without a value, so they only compile in void
    // functions. After a failure the null handle is still returned.
    EXPECT_NE(window, nullptr);
    return window;
}

D3DPRESENT_PARAMETERS ProgramParameters(HWND window, UINT width, UINT height) {
    D3DPRESENT_PARAMETERS pp{};
    pp.BackBufferWidth = width;
    pp.BackBufferHeight = height;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = window;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D16;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;
    return pp;
}

win32::Image PresentAndCapture(IDirect3DDevice9* device, HWND window) {
    win32::Image image;
    EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_TRUE(win32::LastPresentedImage(window, image));
    return image;
}

int CountOtherThan(const win32::Image& image, std::uint32_t background) {
    int count = 0;
    // Both sides are masked, so a pixel 0x00203040 equals the background 0xFF203040 and is not
    // counted.
    for (std::uint32_t p : image.pixels) count += Rgb(p) != Rgb(background) ? 1 : 0;
    return count;
}

void MaybeWritePng(const win32::Image& image, const std::string& name) {
    test_png::Save(name, image.pixels.data(), image.width, image.height, image.width);
}

void DeviceTest::CreateDeviceWith(bool depth) {
    // SetUp has already made a device when a test calls this; overwriting the pointers without
    // releasing them would leak it.
    ReleaseAll();
    window_ = MakeWindow(kSize, kSize);
    d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
    // A fatal failure leaves only this function, so a test body that called it runs on with a null
    // device_.
    ASSERT_NE(d3d_, nullptr);
    D3DPRESENT_PARAMETERS pp = ProgramParameters(window_, kSize, kSize);
    pp.EnableAutoDepthStencil = depth ? TRUE : FALSE;
    ASSERT_EQ(d3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window_, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp,
                                 &device_),
              D3D_OK);
    ASSERT_NE(device_, nullptr);
}

void DeviceTest::ReleaseAll() {
    if (device_ != nullptr) {
        // Release returns the references left. The device goes before d3d_ because a Direct3D 9
        // device refers to the object that created it.
        EXPECT_EQ(device_->Release(), 0u);
    }
    if (d3d_ != nullptr) {
        EXPECT_EQ(d3d_->Release(), 0u);
    }
    if (window_ != nullptr) DestroyWindow(window_);
    // Nulled so that a second call, such as TearDown's, does nothing.
    device_ = nullptr;
    d3d_ = nullptr;
    window_ = nullptr;
}

void DeviceTest::TearDown() {
    ReleaseAll();
    const d3d9::LiveObjects live = d3d9::CountLiveObjects();
    EXPECT_EQ(live.direct3d, 0);
    EXPECT_EQ(live.devices, 0);
    EXPECT_EQ(live.vertexBuffers, 0);
    EXPECT_EQ(live.vertexBufferBytes, 0);
}

IDirect3DVertexBuffer9* DeviceTest::MakeBuffer(const std::vector<Vertex>& vertices) {
    const UINT bytes = static_cast<UINT>(vertices.size() * sizeof(Vertex));
    IDirect3DVertexBuffer9* buffer = nullptr;
    EXPECT_EQ(device_->CreateVertexBuffer(bytes, 0, kFvf, D3DPOOL_MANAGED, &buffer, nullptr), D3D_OK);
    if (buffer == nullptr) return nullptr;
    void* data = nullptr;
    EXPECT_EQ(buffer->Lock(0, 0, &data, 0), D3D_OK);
    // Skipped when Lock failed, so the test reports that instead of crashing.
    if (data != nullptr) std::memcpy(data, vertices.data(), bytes);
    EXPECT_EQ(buffer->Unlock(), D3D_OK);
    return buffer;
}

void DeviceTest::PlainColours() {
    // Overrides Direct3D 9's defaults, lighting on and counter-clockwise culling. The states
    // belong to the current device, so set them again after CreateDeviceWith.
    ASSERT_EQ(device_->SetRenderState(D3DRS_LIGHTING, FALSE), D3D_OK);
    ASSERT_EQ(device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
}

win32::Image DeviceTest::DrawOnce(D3DPRIMITIVETYPE type, const std::vector<Vertex>& vertices, UINT primitives) {
    EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClearColor, 1.0f, 0), D3D_OK);
    IDirect3DVertexBuffer9* buffer = MakeBuffer(vertices);
    EXPECT_EQ(device_->BeginScene(), D3D_OK);
    EXPECT_EQ(device_->SetFVF(kFvf), D3D_OK);
    EXPECT_EQ(device_->SetStreamSource(0, buffer, 0, sizeof(Vertex)), D3D_OK);
    EXPECT_EQ(device_->DrawPrimitive(type, 0, primitives), D3D_OK);
    EXPECT_EQ(device_->EndScene(), D3D_OK);
    // Unbound first, so that the device no longer holds the buffer when it is released.
    EXPECT_EQ(device_->SetStreamSource(0, nullptr, 0, 0), D3D_OK);
    if (buffer != nullptr) buffer->Release();
    return Capture();
}

std::vector<Vertex> ClockwiseTriangle(D3DCOLOR a, D3DCOLOR b, D3DCOLOR c, float z) {
    // On the 64-pixel target x maps to (x + 1) · 32 and y to (1 - y) · 32, so (-0.5, -0.5) lands
    // on (16, 48).
    return {{-0.5f, -0.5f, z, a}, {0.0f, 0.5f, z, b}, {0.5f, -0.5f, z, c}};
}

std::vector<Vertex> CounterClockwiseTriangle(D3DCOLOR color, float z) {
    // The same corners with the last two swapped, which reverses the winding.
    return {{-0.5f, -0.5f, z, color}, {0.5f, -0.5f, z, color}, {0.0f, 0.5f, z, color}};
}

std::vector<Vertex> FullScreenQuad(D3DCOLOR color, float z) {
    // Six vertices, so pass 2 primitives; both triangles share the diagonal from (-1, 1) to (1,
    // -1).
    return {{-1, -1, z, color}, {-1, 1, z, color}, {1, -1, z, color},
            {1, -1, z, color},  {-1, 1, z, color}, {1, 1, z, color}};
}

}  // namespace d3d9_test
