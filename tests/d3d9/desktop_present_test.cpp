// The device presenting into a real desktop window (SDL on an X server of the
// test's own, scripts/with-own-display.sh): the window lends its surface at
// the client size, and the device's resolve stretches the 800 x 600 back
// buffer over it, nearest sample under each window pixel's centre, writing
// cleared tiles as fills and drawn ones as copies. Skipped without DISPLAY.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/stretch/nearest.h"
#include "platform/win32/headless.h"
#include "platform/win32/sdl_windows.h"
#include "tests/d3d9/test_support.h"

namespace {

using namespace d3d9_test;

TEST(DesktopPresent, TheBackBufferIsStretchedOverTheClientArea) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "no DISPLAY: no X server to open windows on";
    std::string whyNot;
    ASSERT_TRUE(win32::UseSdlWindows(whyNot)) << whyNot;

    struct Size {
        int width, height;
    };
    // Smaller than the back buffer (columns dropped), larger (columns
    // repeated), and one of neither's proportions.
    for (const Size size : {Size{500, 300}, Size{1000, 700}, Size{333, 611}}) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
        HWND window = MakeWindow(size.width, size.height);
        ASSERT_NE(window, nullptr);
        ShowWindow(window, SW_SHOWNORMAL);
        IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
        D3DPRESENT_PARAMETERS pp = ProgramParameters(window, 800, 600);
        IDirect3DDevice9* device = nullptr;
        ASSERT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING,
                                    &pp, &device),
                  D3D_OK);
        device->SetRenderState(D3DRS_LIGHTING, FALSE);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);

        // Blue, the left half cleared red by rectangle, and a green band
        // drawn across rows 150 to 449 (a quad from y = 0.5 to -0.5).
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBlue, 1.0f, 0);
        const D3DRECT left{0, 0, 400, 600};
        device->Clear(1, &left, D3DCLEAR_TARGET, kRed, 1.0f, 0);
        const std::vector<Vertex> band = {{-1, -0.5f, 0.5f, kGreen}, {-1, 0.5f, 0.5f, kGreen}, {1, -0.5f, 0.5f, kGreen},
                                          {1, -0.5f, 0.5f, kGreen},  {-1, 0.5f, 0.5f, kGreen}, {1, 0.5f, 0.5f, kGreen}};
        IDirect3DVertexBuffer9* buffer = nullptr;
        ASSERT_EQ(
            device->CreateVertexBuffer(UINT(band.size() * sizeof(Vertex)), 0, kFvf, D3DPOOL_MANAGED, &buffer, nullptr),
            D3D_OK);
        void* data = nullptr;
        ASSERT_EQ(buffer->Lock(0, 0, &data, 0), D3D_OK);
        std::memcpy(data, band.data(), band.size() * sizeof(Vertex));
        buffer->Unlock();
        device->SetFVF(kFvf);
        device->SetStreamSource(0, buffer, 0, sizeof(Vertex));
        device->BeginScene();
        device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2);
        device->EndScene();
        buffer->Release();

        // Twice: the second present writes only what changed since the first.
        for (int present = 0; present < 2; ++present) {
            const win32::Image shown = PresentAndCapture(device, window);
            RECT client{};
            GetClientRect(window, &client);
            ASSERT_EQ(shown.width, client.right);
            ASSERT_EQ(shown.height, client.bottom);
            int wrong = 0;
            for (int r = 0; r < shown.height; ++r) {
                const int y = stretch::NearestSample(r, 600, shown.height);
                for (int c = 0; c < shown.width; ++c) {
                    const int x = stretch::NearestSample(c, 800, shown.width);
                    const std::uint32_t expected = y >= 150 && y < 450 ? kGreen : (x < 400 ? kRed : kBlue);
                    wrong += Rgb(shown.at(c, r)) != Rgb(expected);
                }
            }
            EXPECT_EQ(wrong, 0) << "present " << present;
            MaybeWritePng(shown,
                          "d3d9_desktop_present_" + std::to_string(size.width) + "x" + std::to_string(size.height));
        }
        device->Release();
        d3d->Release();
        DestroyWindow(window);
    }
    win32::UseHeadlessWindows();
}

}  // namespace
