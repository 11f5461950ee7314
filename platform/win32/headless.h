// The in-memory window system and the input it takes in place of a user.
// Not Win32 API: what tests, the snapshot tool and the benchmarks choose.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/win32/win_types.h"

namespace win32 {

// What an in-memory window system does beyond the usual, for tests.
struct HeadlessOptions {
    // CreateWindowExW makes no window and returns null, as when the desktop
    // refuses one.
    bool refuseWindows = false;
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
void UseHeadlessWindows(const HeadlessOptions& options = {});

// Input for headless windows, given as a user at a desktop would give it:
// PeekMessageW delivers each item, in order, to the first live window, once
// that window has been presented to at least `afterPresents` times. A key
// press becomes WM_KEYDOWN, a resize WM_SIZE with the new client size,
// minimising WM_SIZE 0 × 0, restoring WM_SIZE with the size before, and a
// close request WM_CLOSE. Ignored unless headless windows are in use.
struct HeadlessInput {
    enum class Kind { KeyDown, Resize, Minimize, Restore, Close };
    Kind kind = Kind::KeyDown;
    WPARAM key = 0;  // KeyDown: the virtual-key code
    int width = 0;   // Resize: the new client size
    int height = 0;
    std::uint64_t afterPresents = 0;
};
void QueueHeadlessInput(const HeadlessInput& input);

}  // namespace win32
