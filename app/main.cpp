// The program on Linux: real windows through SDL2, then the Windows entry point.
#include <cstdlib>
#include <new>
#include <string>

#include "app/app.h"
#include "app/startup_failure.h"
#include "platform/win32/sdl_windows.h"

namespace {

const char PROGRAM[] = "checkered-sphere";

// Called by the window system when the display goes away; there is no way on.
[[noreturn]] void OnDisplayLost()
{
    std::_Exit(ReportStartupFailure(PROGRAM, StartupFailure::DisplayLost));
}

}  // namespace

int main()
{
    // Memory running out anywhere, at start-up or while drawing, ends the
    // program with its one line rather than with the C++ runtime's abort.
    try {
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
