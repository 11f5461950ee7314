// WinMain: the window, the device, the first projection, and the main loop
// that alternates between emptying the message queue and drawing a frame.
#include "app/app.h"
#include "app/startup_failure.h"
#include "device/device.h"
#include "scene/program_state.h"
#include "scene/scene.h"

namespace {

// A start-up that failed after the window was made: the window goes, and the
// quit message its destruction posts is taken here so that it is not left
// waiting in the queue.
void CloseWindowAfterFailure(HWND window) {
    DestroyWindow(window);
    MSG msg = {};
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
}

}  // namespace

bool StartProgram(HINSTANCE instance, int showCommand, HWND* window, StartupFailure* failure) {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(WNDCLASSEXW);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = MainWindowProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = L"WindowClass";
    // Not examined: a class left registered by an earlier start in this
    // process serves the window just as well.
    RegisterClassExW(&wc);

    // 800 x 600 is the outer size, frame and caption included.
    *window = CreateWindowExW(0, L"WindowClass", L"Our Direct3D Program", WS_OVERLAPPEDWINDOW, 0, 0, 800, 600, nullptr,
                              nullptr, instance, nullptr);
    if (*window == nullptr) {
        *failure = StartupFailure::NoWindow;
        return false;
    }

    ShowWindow(*window, showCommand);

    StartDevice(*window);
    if (programState.pDevice == nullptr) {
        *failure = programState.pD3D == nullptr ? StartupFailure::NoDirect3D : StartupFailure::NoDevice;
        StopDevice();
        CloseWindowAfterFailure(*window);
        *window = nullptr;
        return false;
    }

    // The back buffer's aspect, not the client area's.
    SetProjection(800, 600);
    return true;
}

WPARAM RunMainLoop() {
    // Holds no message, and so no quit message, before the first one is taken.
    MSG msg = {};
    for (;;) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (msg.message == WM_QUIT) {
            break;
        }
        DrawFrame();
    }
    return msg.wParam;
}

int WinMain(HINSTANCE instance, HINSTANCE /*previousInstance*/, LPSTR /*commandLine*/, int showCommand) {
    HWND window = nullptr;
    StartupFailure failure = StartupFailure::NoWindow;
    if (!StartProgram(instance, showCommand, &window, &failure)) {
        return ReportStartupFailure("checkered-sphere", failure);
    }
    const WPARAM quitCode = RunMainLoop();
    StopDevice();
    return static_cast<int>(quitCode);
}
