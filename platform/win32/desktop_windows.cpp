/*
 * Picks the desktop's window system from environment variables and opens it. ChooseDesktop is the
 * pure decision, taking the values as arguments, while UseDesktopWindows reads the environment,
 * tries the choice and, if allowed, the other system.
 */
#include "platform/win32/desktop_windows.h"

#include <cstdlib>
#include <cstring>

#include "platform/win32/sdl_windows.h"
#include "platform/win32/wayland_windows.h"

namespace win32 {
namespace {

// An empty variable counts as unset, so SDL_VIDEODRIVER="" still leaves the choice to the displays
// offered.
bool Set(const char* value) {
    return value != nullptr && *value != '\0';
}

}  // namespace

DesktopChoice ChooseDesktop(const char* sdlVideoDriver, const char* waylandDisplay, const char* waylandSocket,
                            const char* display) {
    // A named driver decides alone, without checking that a matching display is offered.
    if (Set(sdlVideoDriver))
        return std::strcmp(sdlVideoDriver, "wayland") == 0 ? DesktopChoice::Wayland : DesktopChoice::Sdl;
    const bool wayland = Set(waylandDisplay) || Set(waylandSocket);
    const bool x11 = Set(display);
    if (wayland && x11) return kWaylandFirst ? DesktopChoice::Wayland : DesktopChoice::Sdl;
    if (wayland) return DesktopChoice::Wayland;
    if (x11) return DesktopChoice::Sdl;
    return DesktopChoice::None;
}

bool UseDesktopWindows(std::string& whyNot, const LossHandlers& handlers) {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    const char* display = std::getenv("DISPLAY");
    const char* waylandDisplay = std::getenv("WAYLAND_DISPLAY");
    const char* waylandSocket = std::getenv("WAYLAND_SOCKET");
    // Where nothing was asked for by name, the other display is the fallback.
    const bool fallback = !Set(driver) && Set(display) && (Set(waylandDisplay) || Set(waylandSocket));
    switch (ChooseDesktop(driver, waylandDisplay, waylandSocket, display)) {
        case DesktopChoice::Wayland: {
            if (UseWaylandWindows(whyNot, handlers)) return true;
            if (!fallback) return false;
            // The second attempt gets its own string so the first reason survives; if both fail,
            // the caller reads the two joined by "; ".
            std::string x11WhyNot;
            if (UseSdlWindows(x11WhyNot, handlers)) return true;
            whyNot += "; " + x11WhyNot;
            return false;
        }
        case DesktopChoice::Sdl: {
            if (UseSdlWindows(whyNot, handlers)) return true;
            if (!fallback) return false;
            std::string waylandWhyNot;
            if (UseWaylandWindows(waylandWhyNot, handlers)) return true;
            whyNot += "; " + waylandWhyNot;
            return false;
        }
        case DesktopChoice::None: break;
    }
    // Reached only for None, since the other cases return by themselves.
    whyNot = "cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set";
    return false;
}

}  // namespace win32
