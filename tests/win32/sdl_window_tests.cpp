// The SDL2 window system under a real X server. Runs only where DISPLAY is
// set; elsewhere each test is skipped. Keys are sent with xdotool when it is
// installed (the test that needs it is skipped otherwise).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/win32/headless.h"
#include "platform/win32/present.h"
#include "platform/win32/sdl_windows.h"
#include "platform/win32/win32.h"

namespace {

std::vector<MSG> gSeen;

LRESULT SdlTestProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    gSeen.push_back(MSG{hwnd, message, wParam, lParam, 0, {0, 0}});
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

constexpr std::uint32_t kRed = 0x00FF0000;
constexpr std::uint32_t kBlue = 0x000000FF;

class SdlWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0') GTEST_SKIP() << "no DISPLAY: no X server to open windows on";
        std::string whyNot;
        // An X server whose last client just left may be resetting, and
        // refuses connections for a moment: the previous test was that client.
        bool open = false;
        for (int attempt = 0; attempt < 40 && !open; ++attempt) {
            if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            open = win32::UseSdlWindows(whyNot);
        }
        ASSERT_TRUE(open) << whyNot;
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = SdlTestProc;
        wc.lpszClassName = L"SdlTestClass";
        ASSERT_NE(RegisterClassExW(&wc), 0);
        gSeen.clear();
    }
    void TearDown() override { win32::UseHeadlessWindows(); }

    static HWND Create(LPCWSTR title, int width, int height) {
        return CreateWindowExW(0, L"SdlTestClass", title, WS_OVERLAPPEDWINDOW, 0, 0, width, height, nullptr, nullptr,
                               nullptr, nullptr);
    }

    // A picture of two pixels, red then blue, presented until `done` says so
    // or `frames` presents have gone by (paced: about a second per 60).
    template <class Done>
    static void PresentAndPump(HWND hwnd, int frames, Done done) {
        const std::uint32_t pixels[2] = {kRed, kBlue};
        for (int i = 0; i < frames && !done(); ++i) {
            MSG msg{};
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
            if (!IsWindow(hwnd)) return;
            win32::PresentToWindow(hwnd, win32::PixelView{pixels, 2, 1, 2});
        }
    }

    static RECT Client(HWND hwnd) {
        RECT rc{};
        GetClientRect(hwnd, &rc);
        return rc;
    }
};

TEST_F(SdlWindowTest, WindowShowsPresentsAndGoes) {
    HWND hwnd = Create(L"win32 test \u00e9\u20ac", 320, 240);
    ASSERT_NE(hwnd, nullptr);
    ASSERT_EQ(gSeen.size(), 2u);
    EXPECT_EQ(gSeen[0].message, static_cast<UINT>(WM_CREATE));
    EXPECT_EQ(gSeen[1].message, static_cast<UINT>(WM_SIZE));

    gSeen.clear();
    ShowWindow(hwnd, SW_SHOWNORMAL);
    ASSERT_EQ(gSeen.size(), 1u);
    EXPECT_EQ(gSeen[0].message, static_cast<UINT>(WM_SIZE));
    EXPECT_EQ(gSeen[0].wParam, SIZE_RESTORED);
    const RECT rc = Client(hwnd);
    EXPECT_GT(rc.right, 0);
    EXPECT_GT(rc.bottom, 0);
    // The outer size was asked for: the client area is that or less.
    EXPECT_LE(rc.right, 320);
    EXPECT_LE(rc.bottom, 240);
    EXPECT_EQ(LOWORD(gSeen[0].lParam), rc.right);
    EXPECT_EQ(HIWORD(gSeen[0].lParam), rc.bottom);

    // A few paced frames, reading whatever the desktop sends meanwhile.
    gSeen.clear();
    PresentAndPump(hwnd, 10, [] { return false; });
    EXPECT_EQ(win32::PresentCount(hwnd), 10u);
    for (const MSG& m : gSeen) {
        EXPECT_EQ(m.hwnd, hwnd);
        if (m.message == WM_SIZE && m.wParam != SIZE_MINIMIZED) {
            EXPECT_EQ(LOWORD(m.lParam), Client(hwnd).right);
            EXPECT_EQ(HIWORD(m.lParam), Client(hwnd).bottom);
        }
    }

    // The picture covers the whole client area, stretched: red left, blue right.
    win32::Image shown;
    ASSERT_TRUE(win32::LastPresentedImage(hwnd, shown));
    const RECT now = Client(hwnd);
    ASSERT_EQ(shown.width, now.right);
    ASSERT_EQ(shown.height, now.bottom);
    EXPECT_EQ(shown.at(0, 0) & 0xFFFFFF, kRed);
    EXPECT_EQ(shown.at(shown.width / 2 - 1, shown.height - 1) & 0xFFFFFF, kRed);
    EXPECT_EQ(shown.at(shown.width / 2, 0) & 0xFFFFFF, kBlue);
    EXPECT_EQ(shown.at(shown.width - 1, shown.height - 1) & 0xFFFFFF, kBlue);

    EXPECT_TRUE(DestroyWindow(hwnd));
    EXPECT_FALSE(IsWindow(hwnd));
    const std::uint32_t pixel = 0;
    EXPECT_FALSE(win32::PresentToWindow(hwnd, win32::PixelView{&pixel, 1, 1, 1}));
}

// The frame is there from creation: CreateWindowExW's and ShowWindow's WM_SIZE
// carry the final client size, and no other follows. SPHERE_TEST_WINDOW_MANAGER=1
// says a window manager with a frame runs (the client is then smaller than asked).
TEST_F(SdlWindowTest, FrameIsKnownFromCreation) {
    const char* wm = std::getenv("SPHERE_TEST_WINDOW_MANAGER");
    const bool framed = wm != nullptr && std::string(wm) == "1";
    HWND hwnd = Create(L"win32 frame test", 800, 600);
    ASSERT_NE(hwnd, nullptr);
    ShowWindow(hwnd, SW_SHOWNORMAL);
    PresentAndPump(hwnd, 30, [] { return false; });
    const RECT rc = Client(hwnd);
    if (framed) {
        EXPECT_LT(rc.right * rc.bottom, 800 * 600);
        EXPECT_GT(rc.right, 700);
        EXPECT_GT(rc.bottom, 500);
    } else {
        EXPECT_EQ(rc.right, 800);
        EXPECT_EQ(rc.bottom, 600);
    }
    std::vector<LPARAM> sizes;
    for (const MSG& m : gSeen)
        if (m.message == WM_SIZE) sizes.push_back(m.lParam);
    EXPECT_EQ(sizes, (std::vector<LPARAM>{MAKELPARAM(static_cast<WORD>(rc.right), static_cast<WORD>(rc.bottom)),
                                          MAKELPARAM(static_cast<WORD>(rc.right), static_cast<WORD>(rc.bottom))}));
}

// A desktop window lends its surface at the client size; what is written there
// is what the window shows. Minimised, it has nothing to lend.
TEST_F(SdlWindowTest, LentSurfaceIsTheClientArea) {
    HWND hwnd = Create(L"win32 lend test", 320, 240);
    ASSERT_NE(hwnd, nullptr);
    ShowWindow(hwnd, SW_SHOWNORMAL);
    PresentAndPump(hwnd, 3, [] { return false; });
    const RECT rc = Client(hwnd);
    win32::PresentBuffer buffer;
    ASSERT_TRUE(win32::BeginPresent(hwnd, 800, 600, buffer));
    EXPECT_EQ(buffer.width, rc.right);
    EXPECT_EQ(buffer.height, rc.bottom);
    // In the window's own format (depth 16, 24 or 30).
    ASSERT_TRUE(win32::IsWritableFormat(buffer.format));
    const int bytes = buffer.format.bytesPerPixel;
    ASSERT_GE(buffer.pitchBytes, bytes * buffer.width);
    for (int y = 0; y < buffer.height; ++y)
        for (int x = 0; x < buffer.width; ++x) {
            const std::uint32_t v = win32::PackPixel(x < 10 ? kBlue : kRed, buffer.format);
            std::memcpy(buffer.pixels + y * buffer.pitchBytes + bytes * x, &v, static_cast<std::size_t>(bytes));
        }
    const std::uint64_t before = win32::PresentCount(hwnd);
    win32::EndPresent(hwnd);
    EXPECT_EQ(win32::PresentCount(hwnd), before + 1);
    win32::Image shown;
    ASSERT_TRUE(win32::LastPresentedImage(hwnd, shown));
    ASSERT_EQ(shown.width, buffer.width);
    EXPECT_EQ(shown.at(9, shown.height - 1) & 0xFFFFFF, kBlue);
    EXPECT_EQ(shown.at(10, 0) & 0xFFFFFF, kRed);

    ShowWindow(hwnd, SW_SHOWMINIMIZED);
    EXPECT_FALSE(win32::BeginPresent(hwnd, 800, 600, buffer));
}

// The surface lent again at the same size still holds what was written into
// it, and is vouched for; after a resize it is a new surface, and is not.
TEST_F(SdlWindowTest, LentSurfaceHoldsTheLastPictureUntilResized) {
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
    HWND hwnd = Create(L"win32 lend resize test", 320, 240);
    ASSERT_NE(hwnd, nullptr);
    ShowWindow(hwnd, SW_SHOWNORMAL);
    PresentAndPump(hwnd, 3, [] { return false; });

    // A pixel's colour at (x, y) of the lent memory, in the window's own format.
    auto at = [](const win32::PresentBuffer& b, int x, int y) {
        std::uint32_t v = 0;
        std::memcpy(&v, b.pixels + y * b.pitchBytes + b.format.bytesPerPixel * x,
                    static_cast<std::size_t>(b.format.bytesPerPixel));
        return win32::UnpackPixel(v, b.format);
    };
    auto fill = [](const win32::PresentBuffer& b, std::uint32_t colour) {
        const std::uint32_t v = win32::PackPixel(colour, b.format);
        for (int y = 0; y < b.height; ++y)
            for (int x = 0; x < b.width; ++x)
                std::memcpy(b.pixels + y * b.pitchBytes + b.format.bytesPerPixel * x, &v,
                            static_cast<std::size_t>(b.format.bytesPerPixel));
    };

    win32::PresentBuffer first;
    ASSERT_TRUE(win32::BeginPresent(hwnd, 800, 600, first));
    fill(first, kBlue);
    win32::EndPresent(hwnd);
    win32::PresentBuffer again;
    ASSERT_TRUE(win32::BeginPresent(hwnd, 800, 600, again));
    EXPECT_TRUE(again.holdsPrevious);
    EXPECT_EQ(again.lend, first.lend + 1);
    EXPECT_EQ(at(again, 0, 0), kBlue);
    EXPECT_EQ(at(again, again.width - 1, again.height - 1), kBlue);
    win32::EndPresent(hwnd, {});  // nothing changed

    gSeen.clear();
    ASSERT_EQ(std::system("xdotool search --name '^win32 lend resize test$' windowsize --sync 200 100 2>/dev/null"), 0);
    auto resized = [] {
        for (const MSG& m : gSeen)
            if (m.message == WM_SIZE && LOWORD(m.lParam) == 200 && HIWORD(m.lParam) == 100) return true;
        return false;
    };
    for (int i = 0; i < 120 && !resized(); ++i) {
        MSG msg{};
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(resized());
    win32::PresentBuffer after;
    ASSERT_TRUE(win32::BeginPresent(hwnd, 800, 600, after));
    EXPECT_FALSE(after.holdsPrevious);
    EXPECT_EQ(after.width, 200);
    EXPECT_EQ(after.height, 100);
    win32::EndPresent(hwnd);
}

// The server is sent only the rectangles a present says it changed; memory
// it has not shown yet (a new size) is sent whole whatever the present says.
TEST_F(SdlWindowTest, OnlyTheChangedRectanglesReachTheScreen) {
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
    HWND hwnd = Create(L"win32 damage test", 200, 150);
    ASSERT_NE(hwnd, nullptr);
    ShowWindow(hwnd, SW_SHOWNORMAL);
    PresentAndPump(hwnd, 3, [] { return false; });

    // Fills the lent memory with `colour` and ends the present saying only `changed` changed.
    auto presentAll = [&](std::uint32_t colour, std::span<const win32::PresentRect> changed) {
        win32::PresentBuffer b;
        ASSERT_TRUE(win32::BeginPresent(hwnd, 800, 600, b));
        const std::uint32_t v = win32::PackPixel(colour, b.format);
        for (int y = 0; y < b.height; ++y)
            for (int x = 0; x < b.width; ++x)
                std::memcpy(b.pixels + y * b.pitchBytes + b.format.bytesPerPixel * x, &v,
                            static_cast<std::size_t>(b.format.bytesPerPixel));
        win32::EndPresent(hwnd, changed);
    };
    auto shownCount = [&](std::uint32_t colour) {
        win32::Image shown;
        EXPECT_TRUE(win32::LastPresentedImage(hwnd, shown));
        int n = 0;
        for (std::uint32_t p : shown.pixels) n += (p & 0xFFFFFF) == colour;
        return n;
    };
    const RECT rc = Client(hwnd);
    const int all = rc.right * rc.bottom;

    const win32::PresentRect whole{0, 0, rc.right, rc.bottom};
    presentAll(kBlue, std::span<const win32::PresentRect>(&whole, 1));
    EXPECT_EQ(shownCount(kBlue), all);
    presentAll(kRed, {});
    EXPECT_EQ(shownCount(kBlue), all) << "nothing changed, nothing sent";
    const win32::PresentRect two[] = {{5, 5, 10, 4}, {30, 20, 3, 7}};
    presentAll(kRed, two);
    EXPECT_EQ(shownCount(kRed), 10 * 4 + 3 * 7);
    EXPECT_EQ(shownCount(kBlue), all - 10 * 4 - 3 * 7);

    gSeen.clear();
    ASSERT_EQ(std::system("xdotool search --name '^win32 damage test$' windowsize --sync 150 100 2>/dev/null"), 0);
    for (int i = 0; i < 120 && Client(hwnd).right != 150; ++i) {
        MSG msg{};
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(Client(hwnd).right, 150);
    presentAll(kRed, two);
    EXPECT_EQ(shownCount(kRed), 150 * Client(hwnd).bottom) << "a new size goes whole";
}

TEST_F(SdlWindowTest, TinyAndMinimisedWindowsPresentWithoutHarm) {
    HWND tiny = Create(L"tiny", 0, -3);
    ASSERT_NE(tiny, nullptr);
    ShowWindow(tiny, SW_SHOWNORMAL);
    HWND small = Create(L"minimised", 64, 48);
    ASSERT_NE(small, nullptr);
    ShowWindow(small, SW_SHOWMINIMIZED);
    EXPECT_EQ(Client(small).right, 0);
    PresentAndPump(tiny, 3, [] { return false; });
    PresentAndPump(small, 3, [] { return false; });
    EXPECT_EQ(win32::PresentCount(tiny), 3u);
    EXPECT_EQ(win32::PresentCount(small), 3u);

    // Far larger than any desktop: cut down to one, and still drawn.
    HWND huge = Create(L"huge", 100000, 100000);
    ASSERT_NE(huge, nullptr);
    ShowWindow(huge, SW_SHOWNORMAL);
    PresentAndPump(huge, 2, [] { return false; });
    const RECT rc = Client(huge);
    EXPECT_GT(rc.right, 0);
    EXPECT_LE(rc.right, 16384);
    EXPECT_LE(rc.bottom, 16384);
    win32::Image shown;
    ASSERT_TRUE(win32::LastPresentedImage(huge, shown));
    EXPECT_EQ(shown.at(0, 0) & 0xFFFFFF, kRed);
}

TEST_F(SdlWindowTest, KeysAndResizesArriveAsMessages) {
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
    HWND hwnd = Create(L"win32 key test", 300, 200);
    ASSERT_NE(hwnd, nullptr);
    ShowWindow(hwnd, SW_SHOWNORMAL);
    PresentAndPump(hwnd, 5, [] { return false; });

    gSeen.clear();
    // NumLock is off on a fresh X server: the numpad's 9 is Page Up, without the extended flag.
    ASSERT_EQ(std::system("xdotool search --name '^win32 key test$' windowfocus --sync "
                          "key Prior F3 a KP_Prior semicolon Caps_Lock Caps_Lock alt+F5 2>/dev/null"),
              0);
    auto keys = [] {
        std::vector<MSG> out;
        for (const MSG& m : gSeen)
            if (m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN) out.push_back(m);
        return out;
    };
    PresentAndPump(hwnd, 120, [&] { return keys().size() >= 9; });
    const std::vector<std::pair<UINT, WPARAM>> expected = {
        {WM_KEYDOWN, VK_PRIOR},   {WM_KEYDOWN, VK_F3},      {WM_KEYDOWN, 'A'},
        {WM_KEYDOWN, VK_PRIOR},   {WM_KEYDOWN, VK_OEM_1},   {WM_KEYDOWN, VK_CAPITAL},
        {WM_KEYDOWN, VK_CAPITAL}, {WM_SYSKEYDOWN, VK_MENU}, {WM_SYSKEYDOWN, VK_F5}};
    std::vector<std::pair<UINT, WPARAM>> got;
    for (const MSG& m : keys()) got.emplace_back(m.message, m.wParam);
    EXPECT_EQ(got, expected);
    if (keys().size() >= 4) {
        EXPECT_NE(keys()[0].lParam & (1 << 24), 0);  // the dedicated Page Up
        EXPECT_EQ(keys()[3].lParam & (1 << 24), 0);  // the numpad's
    }

    gSeen.clear();
    ASSERT_EQ(std::system("xdotool search --name '^win32 key test$' windowsize --sync 250 150 2>/dev/null"), 0);
    auto resized = [] {
        for (const MSG& m : gSeen)
            if (m.message == WM_SIZE && LOWORD(m.lParam) == 250 && HIWORD(m.lParam) == 150) return true;
        return false;
    };
    PresentAndPump(hwnd, 120, resized);
    EXPECT_TRUE(resized());
    EXPECT_EQ(Client(hwnd).right, 250);
    EXPECT_EQ(Client(hwnd).bottom, 150);

    // With no window manager to take it, Alt+F4 reaches DefWindowProcW, which closes.
    ASSERT_EQ(std::system("xdotool search --name '^win32 key test$' windowfocus --sync key alt+F4 2>/dev/null"), 0);
    PresentAndPump(hwnd, 120, [&] { return !IsWindow(hwnd); });
    EXPECT_FALSE(IsWindow(hwnd));
}

// Runs everywhere: it takes the display away.
TEST(SdlWindowsWithoutDisplay, RefuseWithOneLineAndLeaveHeadlessWindows) {
    struct Saved {
        const char* name;
        std::string value;
        bool set;
    };
    std::vector<Saved> saved;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER"}) {
        const char* v = std::getenv(name);
        saved.push_back({name, v != nullptr ? v : "", v != nullptr});
    }
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");

    for (const char* display : {"", ":987"}) {
        SCOPED_TRACE(testing::Message() << "DISPLAY=\"" << display << "\"");
        setenv("DISPLAY", display, 1);
        std::string whyNot;
        EXPECT_FALSE(win32::UseSdlWindows(whyNot));
        EXPECT_FALSE(whyNot.empty());
        EXPECT_EQ(whyNot.find('\n'), std::string::npos);

        // The in-memory window system is in place.
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = SdlTestProc;
        wc.lpszClassName = L"AfterRefusal";
        ASSERT_NE(RegisterClassExW(&wc), 0);
        HWND hwnd = CreateWindowExW(0, L"AfterRefusal", L"x", 0, 0, 0, 8, 8, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(hwnd, nullptr);
        const std::uint32_t pixel = kRed;
        EXPECT_TRUE(win32::PresentToWindow(hwnd, win32::PixelView{&pixel, 1, 1, 1}));
        win32::Image image;
        EXPECT_TRUE(win32::LastPresentedImage(hwnd, image));  // only the in-memory windows keep the picture as given
        EXPECT_EQ(image.width, 1);
    }

    for (const Saved& s : saved) {
        if (s.set)
            setenv(s.name, s.value.c_str(), 1);
        else
            unsetenv(s.name);
    }
    win32::UseHeadlessWindows();
}

}  // namespace
