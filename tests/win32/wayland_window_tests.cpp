// The native Wayland window system under a real compositor (weston, started
// by tests/wayland/with_weston.sh). Runs only where WAYLAND_DISPLAY is set;
// elsewhere each test is skipped.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/headless.h"
#include "platform/win32/present.h"
#include "platform/win32/wayland_windows.h"
#include "platform/win32/win32.h"

namespace {

std::vector<MSG> gSeen;

LRESULT WaylandTestProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    gSeen.push_back(MSG{hwnd, message, wParam, lParam, 0, {0, 0}});
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

class WaylandWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("WAYLAND_DISPLAY");
        if (display == nullptr || *display == '\0')
            GTEST_SKIP() << "no WAYLAND_DISPLAY: no compositor to open windows on";
        std::string whyNot;
        ASSERT_TRUE(win32::UseWaylandWindows(whyNot)) << whyNot;
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = WaylandTestProc;
        wc.lpszClassName = L"WaylandTestClass";
        ASSERT_NE(RegisterClassExW(&wc), 0);
        gSeen.clear();
    }
    void TearDown() override { win32::UseHeadlessWindows(); }

    static HWND Create(int width, int height) {
        return CreateWindowExW(0, L"WaylandTestClass", L"Wayland test", WS_OVERLAPPEDWINDOW, 0, 0, width, height,
                               nullptr, nullptr, nullptr, nullptr);
    }
    static RECT Client(HWND hwnd) {
        RECT rc{};
        GetClientRect(hwnd, &rc);
        return rc;
    }
    static void Pump() {
        MSG msg{};
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    // Lends the window's buffer as soon as the compositor has one to give:
    // right after a present a compositor under load may still hold every
    // buffer, and a lend then fails, as it should, until one comes back.
    static bool Lend(HWND hwnd, win32::PresentBuffer& out) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            Pump();
            if (win32::BeginPresent(hwnd, 320, 240, out)) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // Fills `rect` of a lent buffer with `pixel`.
    static void Fill(const win32::PresentBuffer& b, const win32::PresentRect& r, std::uint32_t pixel) {
        for (int y = r.y; y < r.y + r.height; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(b.pixels + static_cast<std::ptrdiff_t>(y) * b.pitchBytes);
            for (int x = r.x; x < r.x + r.width; ++x) row[x] = pixel;
        }
    }
};

// The size asked for is the window's, frame included: the client area is
// what libdecor's title bar leaves of it, and WM_SIZE says so from creation.
TEST_F(WaylandWindowTest, ClientAreaIsWhatTheFrameLeaves) {
    const HWND hwnd = Create(640, 480);
    ASSERT_NE(hwnd, nullptr);
    const RECT rc = Client(hwnd);
    EXPECT_EQ(rc.right, 640);
    EXPECT_GT(rc.bottom, 400);
    EXPECT_LT(rc.bottom, 480);
    ShowWindow(hwnd, SW_SHOWNORMAL);
    Pump();
    bool sized = false;
    for (const MSG& m : gSeen)
        if (m.message == WM_SIZE && m.wParam == SIZE_RESTORED)
            sized = sized || m.lParam == MAKELPARAM(static_cast<WORD>(rc.right), static_cast<WORD>(rc.bottom));
    EXPECT_TRUE(sized) << "no WM_SIZE with the client size";
    DestroyWindow(hwnd);
}

// A hidden window lends nothing; a shown one lends its whole client area in
// XRGB8888, and a lend holds what the one before wrote: written in two
// presents, the picture is both.
TEST_F(WaylandWindowTest, LendsTheClientAreaAndKeepsWhatWasWritten) {
    const HWND hwnd = Create(320, 240);
    ASSERT_NE(hwnd, nullptr);
    win32::PresentBuffer lent;
    EXPECT_FALSE(win32::BeginPresent(hwnd, 320, 240, lent)) << "lent before being shown";
    ShowWindow(hwnd, SW_SHOWNORMAL);
    Pump();
    const RECT rc = Client(hwnd);
    ASSERT_TRUE(Lend(hwnd, lent));
    EXPECT_EQ(lent.width, rc.right);  // scale 1 here
    EXPECT_EQ(lent.height, rc.bottom);
    EXPECT_EQ(lent.format, win32::kX8R8G8B8);
    EXPECT_GE(lent.pitchBytes, lent.width * 4);
    EXPECT_FALSE(lent.holdsPrevious);
    const win32::PresentRect whole{0, 0, lent.width, lent.height};
    Fill(lent, whole, 0x00000000);
    const win32::PresentRect square{10, 20, 30, 40};
    Fill(lent, square, 0x00FF0000);
    win32::EndPresent(hwnd);

    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(Lend(hwnd, lent)) << "present " << i + 2;
        ASSERT_TRUE(lent.holdsPrevious) << "present " << i + 2;
        const win32::PresentRect other{100 + i, 50, 20, 20};
        Fill(lent, other, 0x00FFFFFF);
        win32::EndPresent(hwnd, std::span<const win32::PresentRect>(&other, 1));
    }
    win32::Image shown;
    ASSERT_TRUE(win32::LastPresentedImage(hwnd, shown));
    ASSERT_EQ(shown.width, rc.right);
    EXPECT_EQ(shown.at(10, 20), 0x00FF0000u) << "written by the first present";
    EXPECT_EQ(shown.at(39, 59), 0x00FF0000u);
    EXPECT_EQ(shown.at(102, 69), 0x00FFFFFFu) << "written by the last";
    EXPECT_EQ(shown.at(100, 50), 0x00FFFFFFu) << "written by the second";
    EXPECT_EQ(shown.at(5, 5), 0x00000000u);
    EXPECT_EQ(win32::PresentCount(hwnd), 4u);
    DestroyWindow(hwnd);
}

// A picture handed over (not lent) is stretched over the client area, nearest
// sample: the left half red, the right half blue.
TEST_F(WaylandWindowTest, PresentedPictureIsStretchedOverTheClientArea) {
    const HWND hwnd = Create(400, 300);
    ASSERT_NE(hwnd, nullptr);
    ShowWindow(hwnd, SW_SHOWNORMAL);
    Pump();
    const std::uint32_t pixels[2] = {0x00FF0000, 0x000000FF};
    ASSERT_TRUE(win32::PresentToWindow(hwnd, win32::PixelView{pixels, 2, 1, 2}));
    win32::Image shown;
    ASSERT_TRUE(win32::LastPresentedImage(hwnd, shown));
    const RECT rc = Client(hwnd);
    ASSERT_EQ(shown.width, rc.right);
    ASSERT_EQ(shown.height, rc.bottom);
    EXPECT_EQ(shown.at(0, 0), pixels[0]);
    EXPECT_EQ(shown.at(shown.width / 2 - 1, shown.height - 1), pixels[0]);
    EXPECT_EQ(shown.at(shown.width / 2, 0), pixels[1]);
    EXPECT_EQ(shown.at(shown.width - 1, shown.height - 1), pixels[1]);
    DestroyWindow(hwnd);
}

// Maximising is the compositor's to size: WM_SIZE says SIZE_MAXIMIZED with a
// larger client area, and lends follow it; restoring brings the size back.
TEST_F(WaylandWindowTest, MaximiseAndRestore) {
    const HWND hwnd = Create(320, 240);
    ASSERT_NE(hwnd, nullptr);
    ShowWindow(hwnd, SW_SHOWNORMAL);
    Pump();
    const RECT before = Client(hwnd);
    ShowWindow(hwnd, SW_SHOWMAXIMIZED);
    Pump();
    const RECT maximised = Client(hwnd);
    EXPECT_GT(maximised.right, before.right);
    EXPECT_GT(maximised.bottom, before.bottom);
    ASSERT_FALSE(gSeen.empty());
    bool said = false;
    for (const MSG& m : gSeen) said = said || (m.message == WM_SIZE && m.wParam == SIZE_MAXIMIZED);
    EXPECT_TRUE(said);
    win32::PresentBuffer lent;
    ASSERT_TRUE(Lend(hwnd, lent));
    EXPECT_EQ(lent.width, maximised.right);
    EXPECT_EQ(lent.height, maximised.bottom);
    win32::EndPresent(hwnd);
    ShowWindow(hwnd, SW_RESTORE);
    Pump();
    const RECT after = Client(hwnd);
    EXPECT_EQ(after.right, before.right);
    EXPECT_EQ(after.bottom, before.bottom);
    DestroyWindow(hwnd);
}

}  // namespace
