// sphere-snapshot: the program's scene drawn headless, through the program's
// own start-up, window procedure and frame routine, written as a PNG file.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/startup_failure.h"
#include "app/terminal_text.h"
#include "device/device.h"
#include "platform/win32/headless.h"
#include "platform/win32/present.h"
#include "scene/program_state.h"
#include "scene/scene.h"
#include "tools/png/png_write.h"
#include "tools/snapshot_options.h"

namespace {

constexpr const char* kToolName = "sphere-snapshot";

// Takes every waiting message to the window procedure, as the main loop does.
void TakeMessages() {
    MSG msg = {};
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

int Render(const snapshot::Options& options) {
    win32::UseHeadlessWindows();

    HWND window = nullptr;
    StartupFailure failure = StartupFailure::NoWindow;
    if (!StartProgram(nullptr, SW_SHOWNORMAL, &window, &failure)) {
        return ReportStartupFailure(kToolName, failure);
    }

    for (int frame = 1; frame <= options.frames; ++frame) {
        // As a user who resizes and presses keys and then sees the next frame.
        if (frame == options.frames) {
            if (options.size) {
                PostMessageW(
                    window, WM_SIZE, SIZE_RESTORED,
                    MAKELPARAM(static_cast<WORD>(options.size->width), static_cast<WORD>(options.size->height)));
            }
            for (WPARAM key : options.keys) {
                PostMessageW(window, WM_KEYDOWN, key, 1);
            }
        }
        TakeMessages();
        DrawFrame();
    }

    win32::Image image;
    const bool presented = win32::LastPresentedImage(window, image);
    StopDevice();
    DestroyWindow(window);
    TakeMessages();
    if (!presented) {
        std::fprintf(stderr, "%s: no frame was presented\n", kToolName);
        return 1;
    }

    std::string error;
    if (!png::WriteXrgb(options.out, image.pixels.data(), image.width, image.height, image.width, error)) {
        std::fprintf(stderr, "%s: cannot write %s: %s\n", kToolName, EscapeForTerminal(options.out).c_str(),
                     error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Past the file size limit, or into a pipe whose reader has gone, a write
    // fails with its errno and the tool says so, rather than being killed
    // with the file half written.
    std::signal(SIGXFSZ, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);

    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    snapshot::Options options;
    std::string error;
    if (!snapshot::ParseOptions(args, options, error)) {
        std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kToolName, error.c_str(), kToolName);
        return 2;
    }
    if (options.help) {
        // A failed write (a closed pipe, a full disk) is a failed command.
        const bool printed = std::fputs(snapshot::Usage().c_str(), stdout) >= 0 && std::fflush(stdout) == 0;
        return printed ? 0 : 1;
    }
    return Render(options);
}
