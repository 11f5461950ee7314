// The app tests' own DefWindowProcW, linked in place of the Win32 library's:
// it notes every call, destroys the window on WM_CLOSE as the real one does
// (so that a close request still ends the program), and answers every other
// message with kAnswer, so that a test sees whether the window procedure
// returns what the default procedure answered. The real one's behaviour is
// checked in tests/win32.
#pragma once

#include <vector>

#include "platform/win32/win32.h"

namespace default_procedure {

struct Call {
    HWND window = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

inline constexpr LRESULT kAnswer = 0x5EED;

// The calls since the last Forget, oldest first.
const std::vector<Call>& Calls();
void Forget();

}  // namespace default_procedure
