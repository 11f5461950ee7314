// DefWindowProcW, in a file of its own: an executable that defines its own
// DefWindowProcW links that one instead of this (the static library's object
// is taken only for a symbol still missing). The app tests do, to see what
// the window procedure hands on and that it returns the answer.

#include <cstdint>

#include "platform/win32/keys.h"
#include "platform/win32/win32.h"

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CLOSE: DestroyWindow(window); return 0;
        case WM_SYSKEYDOWN:
            // Alt+F4 is the system menu's Close; any other system key does nothing here.
            if (wParam == VK_F4 && (static_cast<std::uint64_t>(lParam) & win32::detail::kKeyAltDown) != 0)
                SendMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
            return 0;
        case WM_SYSCOMMAND:
            // The low four bits of the command are the system's own.
            if ((wParam & 0xFFF0) == SC_CLOSE) SendMessageW(window, WM_CLOSE, 0, 0);
            return 0;
        default: return 0;
    }
}
