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
    const bool wayland = Set(waylandDisplay) || Set(waylandSocket);
    const bool x11 = Set(display);
    if (wayland && x11) return kWaylandFirst ? DesktopChoice::Wayland : DesktopChoice::Sdl;
    if (wayland) return DesktopChoice::Wayland;
    if (x11) return DesktopChoice::Sdl;
    return DesktopChoice::None;
}

namespace {

// SDL on X11 alone: with WAYLAND_DISPLAY set SDL would go on to its own
// Wayland client when X11 fails. The variables are put back afterwards.
bool UseX11Alone(std::string& whyNot, void (*onDisplayLost)()) {
    std::string saved[2];
    bool had[2] = {false, false};
    const char* names[2] = {"WAYLAND_DISPLAY", "WAYLAND_SOCKET"};
    for (int i = 0; i < 2; ++i) {
        if (const char* v = std::getenv(names[i])) {
            saved[i] = v;
            had[i] = true;
            unsetenv(names[i]);
        }
    }
    const bool opened = UseSdlWindows(whyNot, onDisplayLost);
    for (int i = 0; i < 2; ++i)
        if (had[i]) setenv(names[i], saved[i].c_str(), 1);
    return opened;
}

}  // namespace

bool UseDesktopWindows(std::string& whyNot, void (*onDisplayLost)()) {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    const char* display = std::getenv("DISPLAY");
    const char* waylandDisplay = std::getenv("WAYLAND_DISPLAY");
    const char* waylandSocket = std::getenv("WAYLAND_SOCKET");
    // Where nothing was asked for by name, the other display is the fallback.
    const bool fallback = !Set(driver) && Set(display) && (Set(waylandDisplay) || Set(waylandSocket));
    switch (ChooseDesktop(driver, waylandDisplay, waylandSocket, display)) {
        case DesktopChoice::Wayland: {
            if (UseWaylandWindows(whyNot, onDisplayLost)) return true;
            if (!fallback) return false;
            std::string x11WhyNot;
            if (UseX11Alone(x11WhyNot, onDisplayLost)) return true;
            whyNot += "; " + x11WhyNot;
            return false;
        }
        case DesktopChoice::Sdl: {
            if (!fallback) return UseSdlWindows(whyNot, onDisplayLost);
            if (UseX11Alone(whyNot, onDisplayLost)) return true;
            std::string waylandWhyNot;
            if (UseWaylandWindows(waylandWhyNot, onDisplayLost)) return true;
            whyNot += "; " + waylandWhyNot;
            return false;
        }
        case DesktopChoice::None: break;
    }
    whyNot = "cannot open a display: neither DISPLAY nor WAYLAND_DISPLAY is set";
    return false;
}

}  // namespace win32
