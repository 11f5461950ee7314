// Measures what presenting costs: opens a desktop window through the Win32
// calls, presents an 800 × 600 checkerboard for a few seconds (paced to the
// display), and prints frames per second and the process's CPU use.
// Not a test: run it by hand under the X server in question, e.g.
//   scripts/with-own-display.sh build/win32_present_cpu 10 800 600

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win32/present.h"
#include "platform/win32/sdl_windows.h"
#include "platform/win32/win32.h"

namespace {

// Adds user and system time for the whole process, all threads included. The total runs from
// process start, so only the difference of two calls is meaningful.
double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// Destroying the window posts WM_QUIT, which the loop in main sees and takes as its signal to stop
// before the time is up.
LRESULT Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const int width = argc > 2 ? std::atoi(argv[2]) : 800;
    const int height = argc > 3 ? std::atoi(argv[3]) : 600;
    std::string whyNot;
    if (!win32::UseSdlWindows(whyNot)) {
        std::fprintf(stderr, "win32_present_cpu: %s\n", whyNot.c_str());
        return 1;
    }
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = L"PresentCpu";
    RegisterClassExW(&wc);
    HWND hwnd = CreateWindowExW(0, L"PresentCpu", L"present cost", WS_OVERLAPPEDWINDOW, 0, 0, width, height, nullptr,
                                nullptr, nullptr, nullptr);
    ShowWindow(hwnd, SW_SHOWNORMAL);

    // The picture stays 800 × 600 whatever window size was asked for. Squares are 40 pixels wide:
    // (0,0) gives 0 and is white, (40,0) gives 1 and is red, (40,40) gives 2 and is white again.
    std::vector<std::uint32_t> pixels(800 * 600);
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 800; ++x)
            pixels[static_cast<std::size_t>(y) * 800 + static_cast<std::size_t>(x)] =
                ((x / 40 + y / 40) % 2) != 0 ? 0xFF0000 : 0xFFFFFF;
    const win32::PixelView view{pixels.data(), 800, 600, 800};

    // Both baselines are taken after the window and picture exist, so set-up cost stays out of the
    // result.
    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    int frames = 0;
    MSG msg{};
    bool quit = false;
    while (!quit && std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() < seconds) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) quit = true;
            DispatchMessageW(&msg);
        }
        if (!win32::PresentToWindow(hwnd, view)) break;
        ++frames;
    }
    // Measured again rather than taken from `seconds`, since the loop can end early on a quit or a
    // failed present, and its last frame can overrun.
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = CpuSeconds() - cpu0;
    RECT rc{};
    GetClientRect(hwnd, &rc);
    // For example, 600 frames and 0.5 s of CPU in 10 s print 60.0/s and 5.00%. Several busy
    // threads can push the share above 100%.
    std::printf("client %ldx%ld: %d frames in %.2f s (%.1f/s), CPU %.3f s = %.2f%% of one core\n",
                static_cast<long>(rc.right), static_cast<long>(rc.bottom), frames, wall, frames / wall, cpu,
                100.0 * cpu / wall);
    return 0;
}
