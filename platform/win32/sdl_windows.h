// The real window system: windows on the desktop through SDL2.
#pragma once

#include <string>

namespace win32 {

// What the window system calls when it cannot go on; each, when given, must
// not return.
struct LossHandlers {
    void (*displayLost)() = nullptr;  // the connection to the display broke
    void (*windowLost)() = nullptr;   // a window was destroyed by someone else
};

// Makes the Win32 calls create real desktop windows from now on. Like
// UseHeadlessWindows it starts the Win32 state afresh first.
// False, with a one-line reason in `whyNot`, when no display can be opened;
// the in-memory window system is then in place.
bool UseSdlWindows(std::string& whyNot, const LossHandlers& handlers = {});

}  // namespace win32
