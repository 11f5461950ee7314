// What lies beneath the Win32 calls: which window system they talk to, and
// the hand-over of a finished picture from a device to its window.
// None of this is Win32 API; it is the seam our stand-ins meet at.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win32/win_types.h"

namespace win32 {

// A picture in X8R8G8B8 (the top byte is ignored), rows `pitch` pixels apart.
struct PixelView {
    const std::uint32_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int pitch = 0;
};

// An owned copy of a picture, rows packed.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// The in-memory window system: windows live in memory, messages come only
// from the program and its caller, Present keeps a copy of the picture and
// never waits. This is the window system until another is chosen.
// A window's client area is the size given to CreateWindowExW (no frame),
// kept within 0…65535 a side.
//
// Each call starts the whole Win32 state afresh, which is how tests isolate
// themselves: every window is destroyed without any message to its window
// procedure, every class is unregistered, the message queue, the quit request
// and pending headless input are emptied. Window handles keep counting, so a
// handle from before never names a window made after.
void UseHeadlessWindows();

// Shows `picture` stretched over the whole client area of `window`; paces the
// caller to the display's refresh where the window system does so (desktop
// windows: never more presents per second than the display's refresh rate,
// 60 Hz where it reports none, minimised windows included).
// False, and not counted, when `window` is not a live window or the picture
// is no picture (null pixels, a side <= 0, pitch < width).
bool PresentToWindow(HWND window, const PixelView& picture);

// The last picture presented to `window`: headless windows keep a copy as it
// was given; desktop windows read back their client area as drawn (the
// picture stretched). False when there is none.
bool LastPresentedImage(HWND window, Image& out);

// Input for headless windows, given as a user at a desktop would give it:
// PeekMessageW delivers each item, in order, to the first live window, once
// that window has been presented to at least `afterPresents` times. A key
// press becomes WM_KEYDOWN, a resize WM_SIZE with the new client size,
// minimising WM_SIZE 0 × 0, restoring WM_SIZE with the size before, and a
// close request WM_CLOSE. Desktop windows ignore this queue.
struct HeadlessInput {
    enum class Kind { KeyDown, Resize, Minimize, Restore, Close };
    Kind kind = Kind::KeyDown;
    WPARAM key = 0;  // KeyDown: the virtual-key code
    int width = 0;   // Resize: the new client size
    int height = 0;
    std::uint64_t afterPresents = 0;
};
void QueueHeadlessInput(const HeadlessInput& input);

// How many pictures have been presented to `window` since it was created.
std::uint64_t PresentCount(HWND window);

}  // namespace win32
