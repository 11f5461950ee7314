// The desktop's window system, chosen from the environment: a native Wayland
// client or SDL2 (for X11).
#pragma once

#include <string>

#include "platform/win32/loss_handlers.h"

namespace win32 {

// Which window system a desktop gets.
enum class DesktopChoice {
    Wayland,  // the native Wayland client (wayland_windows.h)
    Sdl,      // SDL2 with the video driver it is told or finds (X11)
    None,     // no display is offered
};

// Where both Wayland and X11 are offered (a Wayland session with Xwayland),
// Wayland comes first, as current toolkits have it: the native client costs
// no more than X11 (README, Performance), and the window is the
// compositor's own rather than an X11 window it hosts.
inline constexpr bool kWaylandFirst = true;

// SDL_VIDEODRIVER keeps its meaning: "wayland" is the native Wayland client,
// any other name is SDL with that driver. Unset (or empty): where both
// WAYLAND_DISPLAY (or WAYLAND_SOCKET) and DISPLAY are offered, the one
// kWaylandFirst says, with the other as its fallback; where only one is, that
// one. Null arguments are unset variables.
DesktopChoice ChooseDesktop(const char* sdlVideoDriver, const char* waylandDisplay, const char* waylandSocket,
                            const char* display);

// Makes the Win32 calls create real desktop windows from now on, on the
// window system ChooseDesktop picks from the environment, or, where both are
// offered and none was asked for by name, on the other when that one cannot
// be opened. False, with a one-line reason in `whyNot`, when no display can
// be opened; the in-memory window system is then in place. `handlers` as
// UseSdlWindows and UseWaylandWindows take them.
bool UseDesktopWindows(std::string& whyNot, const LossHandlers& handlers = {});

}  // namespace win32
