/*
 * Stands between the program's code and two Win32 functions, using the linker's --wrap names. The
 * state that steers the wrappers lives in function-local statics, so it lasts from test to test
 * until ResetSeams is called.
 */
#include "tests/app/win32_seams.h"

// The linker sends calls of the wrapped symbol to __wrap_ and resolves __real_ to the original.
// The labels spell out mangled names, which encode the parameter types, so a changed signature
// needs a changed label.
LRESULT RealDefWindowProcW(HWND, UINT, WPARAM, LPARAM) __asm__("__real__Z14DefWindowProcWP6HWND__jml");
LRESULT WrappedDefWindowProcW(HWND, UINT, WPARAM, LPARAM) __asm__("__wrap__Z14DefWindowProcWP6HWND__jml");
HWND RealCreateWindowExW(DWORD, LPCWSTR, LPCWSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE,
                         LPVOID) __asm__("__real__Z15CreateWindowExWjPKwS0_jiiiiP6HWND__P7HMENU__P11HINSTANCE__Pv");
HWND WrappedCreateWindowExW(DWORD, LPCWSTR, LPCWSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE,
                            LPVOID) __asm__("__wrap__Z15CreateWindowExWjPKwS0_jiiiiP6HWND__P7HMENU__P11HINSTANCE__Pv");

namespace seams {

std::vector<DefWindowProcCall>& DefWindowProcCalls() {
    static std::vector<DefWindowProcCall> calls;
    return calls;
}

std::optional<LRESULT>& DefWindowProcResult() {
    static std::optional<LRESULT> result;
    return result;
}

bool& FailCreateWindow() {
    static bool fail = false;
    return fail;
}

void ResetSeams() {
    DefWindowProcCalls().clear();
    DefWindowProcResult().reset();
    FailCreateWindow() = false;
}

}  // namespace seams

LRESULT WrappedDefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    seams::DefWindowProcCalls().push_back({window, message, wParam, lParam});
    // The real procedure runs even when a result is set, so its side effects still happen and only
    // the answer is replaced.
    const LRESULT result = RealDefWindowProcW(window, message, wParam, lParam);
    return seams::DefWindowProcResult().value_or(result);
}

HWND WrappedCreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                            int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    if (seams::FailCreateWindow()) return nullptr;
    return RealCreateWindowExW(exStyle, className, windowName, style, x, y, width, height, parent, menu, instance,
                               param);
}
