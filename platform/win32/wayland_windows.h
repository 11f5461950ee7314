// Desktop windows on a Wayland compositor, natively: the picture in wl_shm
// buffers the device writes into, xdg-shell toplevels framed by libdecor,
// keys through xkbcommon, pacing by the compositor's frame callbacks.
#pragma once

#include <string>

#include "platform/win32/loss_handlers.h"

namespace win32 {

// Makes the Win32 calls create windows on the Wayland compositor named by
// WAYLAND_DISPLAY (or WAYLAND_SOCKET) from now on. Like UseHeadlessWindows it
// starts the Win32 state afresh first.
// False, with a one-line reason in `whyNot`, when no compositor can be
// reached or it lacks what a window needs here (wl_compositor 4, wl_shm,
// xdg-shell); the in-memory window system is then in place. Nothing is
// printed either way: libwayland's own messages are kept quiet.
// `handlers.displayLost`, when given, is called if the connection to the
// compositor breaks later.
bool UseWaylandWindows(std::string& whyNot, const LossHandlers& handlers = {});

}  // namespace win32
