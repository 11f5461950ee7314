// Link seams over two Win32 calls of the program's code (the test executable
// links with --wrap for their C++ symbols, see CMakeLists.txt):
//  - DefWindowProcW: every call is recorded, still reaches the real one, and
//    may answer with a result of the test's choosing, so a test can see that
//    the window procedure hands a message on and returns what it got back;
//  - CreateWindowExW: can be made to fail, as it does when no window can be had.
#pragma once

#include <optional>
#include <vector>

#include "platform/win32/win32.h"

namespace seams {

struct DefWindowProcCall {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

std::vector<DefWindowProcCall>& DefWindowProcCalls();
// When set, DefWindowProcW returns this after doing its work.
std::optional<LRESULT>& DefWindowProcResult();
// When true, CreateWindowExW creates nothing and returns null.
bool& FailCreateWindow();

// Puts all three back: no calls recorded, real results.
void ResetSeams();

}  // namespace seams
