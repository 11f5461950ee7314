#include "platform/win32/desktop_windows.h"

#include <stdlib.h>

#include <cstdlib>
#include <cstring>

#include "platform/win32/sdl_windows.h"
#include "platform/win32/wayland_windows.h"

namespace win32 {
namespace {

bool Set(const char* value) {
    return value != nullptr && *value != '\0';
}

}  // namespace

DesktopChoice ChooseDesktop(const char* sdlVideoDriver, const char* waylandDisplay, const char* waylandSocket,
                            const char* display) {
    if (Set(sdlVideoDriver))
        return std::strcmp(sdlVideoDriver, "wayland") == 0 ? DesktopChoice::Wayland : DesktopChoice::Sdl;
    if (Set(waylandDisplay) || Set(waylandSocket)) return DesktopChoice::Wayland;
    if (Set(display)) return DesktopChoice::Sdl;
    return DesktopChoice::None;
}

bool UseDesktopWindows(std::string& whyNot, void (*onDisplayLost)()) {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    const char* display = std::getenv("DISPLAY");
    switch (ChooseDesktop(driver, std::getenv("WAYLAND_DISPLAY"), std::getenv("WAYLAND_SOCKET"), display)) {
        case DesktopChoice::Wayland: {
            if (UseWaylandWindows(whyNot, onDisplayLost)) return true;
            if (Set(driver) || !Set(display)) return false;
            // Asked for by nobody: X11 is the next best, and X11 alone (SDL
            // would try Wayland again after it, with its own Wayland client).
            unsetenv("WAYLAND_DISPLAY");
            unsetenv("WAYLAND_SOCKET");
            std::string x11WhyNot;
            if (UseSdlWindows(x11WhyNot, onDisplayLost)) return true;
            whyNot += "; " + x11WhyNot;
            return false;
        }
        case DesktopChoice::Sdl: return UseSdlWindows(whyNot, onDisplayLost);
        case DesktopChoice::None: break;
    }
    whyNot = "cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set";
    return false;
}

}  // namespace win32
