// What a desktop window system calls when it cannot go on.
#pragma once

namespace win32 {

// Each, when given, must not return: the window system cannot go on.
struct LossHandlers {
    void (*displayLost)() = nullptr;  // the connection to the display (X server, compositor) broke
    void (*windowLost)() = nullptr;   // a window was destroyed by another program (X11)
};

}  // namespace win32
