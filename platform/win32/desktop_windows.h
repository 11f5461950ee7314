// The desktop's window system, chosen from the environment: a native Wayland
// client or SDL2 (for X11).
#pragma once

#include <string>

namespace win32 {

// Which window system a desktop gets.
enum class DesktopChoice {
    Wayland,  // the native Wayland client (wayland_windows.h)
    Sdl,      // SDL2 with the video driver it is told or finds (X11)
    None,     // no display is offered
};

// SDL_VIDEODRIVER keeps its meaning: "wayland" is the native Wayland client,
// any other name is SDL with that driver. Unset (or empty): Wayland where
// WAYLAND_DISPLAY (or WAYLAND_SOCKET) is offered, with X11 as the fallback
// where DISPLAY is offered too; X11 through SDL where only DISPLAY is.
// Null arguments are unset variables.
DesktopChoice ChooseDesktop(const char* sdlVideoDriver, const char* waylandDisplay, const char* waylandSocket,
                            const char* display);

// Makes the Win32 calls create real desktop windows from now on, on the
// window system ChooseDesktop picks from the environment. Where Wayland is
// chosen without being asked for by name and cannot be opened, X11 is tried
// when DISPLAY is set (WAYLAND_DISPLAY is then unset, so that SDL tries no
// Wayland of its own). False, with a one-line reason in `whyNot`, when no
// display can be opened; the in-memory window system is then in place.
// `onDisplayLost`, when given, is called if the connection to the display
// breaks later; it must not return.
bool UseDesktopWindows(std::string& whyNot, void (*onDisplayLost)() = nullptr);

}  // namespace win32
