// The program on Linux: real windows through SDL2, then the Windows entry point.
#include <string>

#include "app/app.h"
#include "app/startup_failure.h"
#include "platform/win32/sdl_windows.h"

int main()
{
    std::string whyNot;
    if (!win32::UseSdlWindows(whyNot)) {
        return ReportStartupFailure("checkered-sphere", StartupFailure::NoDisplay, whyNot);
    }
    // No command line is read; the window is shown as a normal window.
    char commandLine[] = "";
    return WinMain(nullptr, nullptr, commandLine, SW_SHOWNORMAL);
}
