// The real window system: windows on the desktop through SDL2.
#pragma once

#include <string>

namespace win32 {

// Makes the Win32 calls create real desktop windows from now on. Like
// UseHeadlessWindows it starts the Win32 state afresh first.
// False, with a one-line reason in `whyNot`, when no display can be opened;
// the in-memory window system is then in place.
// `onDisplayLost`, when given, is called if the connection to the display
// breaks later; it must not return (the window system cannot go on).
bool UseSdlWindows(std::string& whyNot, void (*onDisplayLost)() = nullptr);

}  // namespace win32
