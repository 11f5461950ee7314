// The real window system: windows on the desktop through SDL2.
#pragma once

#include <string>

#include "platform/win32/loss_handlers.h"

namespace win32 {

// Makes the Win32 calls create real desktop windows from now on. Like
// UseHeadlessWindows it starts the Win32 state afresh first.
// False, with a one-line reason in `whyNot`, when no display can be opened;
// the in-memory window system is then in place.
bool UseSdlWindows(std::string& whyNot, const LossHandlers& handlers = {});

}  // namespace win32
