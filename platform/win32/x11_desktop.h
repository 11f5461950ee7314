// What the X server and its window manager tell a desktop window beyond what
// SDL does: the frame the window manager draws around a window, and the end
// of the connection. The only code that includes Xlib.
#pragma once

// Xlib's Display, declared as Xlib declares it, so that this header needs
// no Xlib include.
struct _XDisplay;

namespace win32::detail::x11 {

using XWindow = unsigned long;  // an X window id (Xlib's Window)

// A window's frame as the window manager draws it, in pixels.
struct FrameExtents {
    int left = 0, right = 0, top = 0, bottom = 0;
};

// Whether an EWMH window manager runs: the root names a check window that
// names itself.
bool WindowManagerRuns(_XDisplay* display);

// Asks the window manager for the frame an unmapped window will get
// (_NET_REQUEST_FRAME_EXTENTS), then waits, bounded, for the answer. False
// when there is no window manager, it does not take the request, or it did
// not answer in time.
bool RequestFrameExtents(_XDisplay* display, XWindow window, FrameExtents& out);

// Waits, bounded, for the window manager to set a (mapped) window's frame
// extents.
bool WaitForFrameExtents(_XDisplay* display, XWindow window, FrameExtents& out);

// `handler` is called when the connection to any X display breaks; it must
// not return. Xlib keeps one such handler per process, whichever library
// opened the display.
void OnDisplayLost(void (*handler)());

}  // namespace win32::detail::x11
