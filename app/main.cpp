// The program on Linux: real windows through SDL2, then the Windows entry point.
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <string>

#include "app/app.h"
#include "app/startup_failure.h"
#include "platform/win32/sdl_windows.h"

namespace {

const char PROGRAM[] = "checkered-sphere";

// Made before the display is opened: when the display goes away memory may
// be short too, so the handler only writes what is ready.
std::string displayLostLine;

// Called by the window system when the display goes away; there is no way on.
[[noreturn]] void OnDisplayLost() {
    const ssize_t written = write(STDERR_FILENO, displayLostLine.data(), displayLostLine.size());
    (void)written;
    std::_Exit(1);
}

}  // namespace

int main() {
    // Memory running out anywhere, at start-up or while drawing, ends the
    // program with its one line rather than with the C++ runtime's abort.
    try {
        displayLostLine = StartupFailureLine(PROGRAM, StartupFailure::DisplayLost) + "\n";
        std::string whyNot;
        if (!win32::UseSdlWindows(whyNot, OnDisplayLost)) {
            return ReportStartupFailure(PROGRAM, StartupFailure::NoDisplay, whyNot);
        }
        // No command line is read; the window is shown as a normal window.
        char commandLine[] = "";
        return WinMain(nullptr, nullptr, commandLine, SW_SHOWNORMAL);
    } catch (const std::bad_alloc&) {
        return ReportStartupFailure(PROGRAM, StartupFailure::NoMemory);
    }
}
