// The Win32 windowing subset the program calls: window classes, windows,
// the thread's message queue and the default window procedure.
// Behaviour follows the documented Win32 semantics; which window system is
// underneath (SDL2 or in-memory) is chosen through headless.h and
// sdl_windows.h. One thread only: the queue is the process's.
#pragma once

#include <concepts>

#include "platform/win32/win_types.h"

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);

// RegisterClassExW reads cbSize, lpfnWndProc and lpszClassName; the other fields are accepted and
// ignored.
struct WNDCLASSEXW {
    // Must equal sizeof(WNDCLASSEXW), or registration returns 0.
    UINT cbSize;
    UINT style;
    // Null is refused. Each window copies this pointer at creation and is called through its own
    // copy.
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    // Must be a real string, not an id below 0x10000. ASCII case is folded, so "Main" and "MAIN"
    // clash and the second registration returns 0.
    LPCWSTR lpszClassName;
    HICON hIconSm;
};

// What WM_CREATE's lParam points to: the arguments of CreateWindowExW.
struct CREATESTRUCTW {
    // CreateWindow fills this struct by position, so the field order must not change. It lives on
    // that call's stack, so a procedure must not keep the pointer after WM_CREATE.
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    // Height comes before width, and y before x. Defaults are already resolved and sides clamped:
    // CW_USEDEFAULT as the width arrives here as 640 by 480.
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCWSTR lpszName;
    LPCWSTR lpszClass;
    DWORD dwExStyle;
};

struct MSG {
    // Null for thread messages and WM_QUIT; DispatchMessageW calls no procedure for those and
    // returns 0.
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};

// Messages.
inline constexpr UINT WM_NULL = 0x0000;
// Sent from inside CreateWindowExW, before the caller has the handle. Answering -1 destroys the
// window and makes creation return null.
inline constexpr UINT WM_CREATE = 0x0001;
// Sent while the handle is still valid; a nested DestroyWindow on the same window returns FALSE.
inline constexpr UINT WM_DESTROY = 0x0002;
// Sent directly by creation and ShowWindow, but posted when the window system reports a change, so
// that one waits in the queue.
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_CLOSE = 0x0010;
// Has a null hwnd, so a PeekMessageW call filtered to one window does not receive it.
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_SYSKEYDOWN = 0x0104;
inline constexpr UINT WM_SYSKEYUP = 0x0105;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;

// WM_SYSCOMMAND wParam (the low four bits are the system's own).
inline constexpr WPARAM SC_CLOSE = 0xF060;

// WM_SIZE wParam.
inline constexpr WPARAM SIZE_RESTORED = 0;
// Wins over maximized when both are set, and its lParam is 0 instead of a size.
inline constexpr WPARAM SIZE_MINIMIZED = 1;
inline constexpr WPARAM SIZE_MAXIMIZED = 2;

// PeekMessageW.
inline constexpr UINT PM_NOREMOVE = 0x0000;
// Tested as a bit. Without it the message stays queued and the next matching peek returns it
// again.
inline constexpr UINT PM_REMOVE = 0x0001;

// Class styles.
inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;

// Window styles.
inline constexpr DWORD WS_OVERLAPPED = 0x00000000;
inline constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
inline constexpr DWORD WS_THICKFRAME = 0x00040000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_CAPTION = 0x00C00000;
// Creation then also runs ShowWindow's path, so the procedure gets a second WM_SIZE after the
// initial one.
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

// CreateWindowExW: let the window system choose the position or size.
inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

// ShowWindow commands.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_RESTORE = 9;
inline constexpr int SW_SHOWDEFAULT = 10;

// Virtual-key codes. Letters and digits are their upper-case ASCII codes;
// the OEM keys are named by their place on a US keyboard.
inline constexpr WPARAM VK_BACK = 0x08;
inline constexpr WPARAM VK_TAB = 0x09;
inline constexpr WPARAM VK_CLEAR = 0x0C;
inline constexpr WPARAM VK_RETURN = 0x0D;
inline constexpr WPARAM VK_SHIFT = 0x10;
inline constexpr WPARAM VK_CONTROL = 0x11;
inline constexpr WPARAM VK_MENU = 0x12;
inline constexpr WPARAM VK_PAUSE = 0x13;
inline constexpr WPARAM VK_CAPITAL = 0x14;
inline constexpr WPARAM VK_ESCAPE = 0x1B;
inline constexpr WPARAM VK_SPACE = 0x20;
inline constexpr WPARAM VK_PRIOR = 0x21;
inline constexpr WPARAM VK_NEXT = 0x22;
inline constexpr WPARAM VK_END = 0x23;
inline constexpr WPARAM VK_HOME = 0x24;
inline constexpr WPARAM VK_LEFT = 0x25;
inline constexpr WPARAM VK_UP = 0x26;
inline constexpr WPARAM VK_RIGHT = 0x27;
inline constexpr WPARAM VK_DOWN = 0x28;
inline constexpr WPARAM VK_SNAPSHOT = 0x2C;
inline constexpr WPARAM VK_INSERT = 0x2D;
inline constexpr WPARAM VK_DELETE = 0x2E;
inline constexpr WPARAM VK_LWIN = 0x5B;
inline constexpr WPARAM VK_RWIN = 0x5C;
inline constexpr WPARAM VK_APPS = 0x5D;
inline constexpr WPARAM VK_NUMPAD0 = 0x60;
inline constexpr WPARAM VK_NUMPAD1 = 0x61;
inline constexpr WPARAM VK_NUMPAD2 = 0x62;
inline constexpr WPARAM VK_NUMPAD3 = 0x63;
inline constexpr WPARAM VK_NUMPAD4 = 0x64;
inline constexpr WPARAM VK_NUMPAD5 = 0x65;
inline constexpr WPARAM VK_NUMPAD6 = 0x66;
inline constexpr WPARAM VK_NUMPAD7 = 0x67;
inline constexpr WPARAM VK_NUMPAD8 = 0x68;
inline constexpr WPARAM VK_NUMPAD9 = 0x69;
inline constexpr WPARAM VK_MULTIPLY = 0x6A;
inline constexpr WPARAM VK_ADD = 0x6B;
inline constexpr WPARAM VK_SEPARATOR = 0x6C;
inline constexpr WPARAM VK_SUBTRACT = 0x6D;
inline constexpr WPARAM VK_DECIMAL = 0x6E;
inline constexpr WPARAM VK_DIVIDE = 0x6F;
// Function keys are consecutive: F24 is 0x70 + 23 = 0x87.
inline constexpr WPARAM VK_F1 = 0x70;
inline constexpr WPARAM VK_F2 = 0x71;
inline constexpr WPARAM VK_F3 = 0x72;
inline constexpr WPARAM VK_F4 = 0x73;
inline constexpr WPARAM VK_F5 = 0x74;
inline constexpr WPARAM VK_F6 = 0x75;
inline constexpr WPARAM VK_F7 = 0x76;
inline constexpr WPARAM VK_F8 = 0x77;
inline constexpr WPARAM VK_F9 = 0x78;
inline constexpr WPARAM VK_F10 = 0x79;
inline constexpr WPARAM VK_F11 = 0x7A;
inline constexpr WPARAM VK_F12 = 0x7B;
inline constexpr WPARAM VK_F13 = 0x7C;
inline constexpr WPARAM VK_F14 = 0x7D;
inline constexpr WPARAM VK_F15 = 0x7E;
inline constexpr WPARAM VK_F16 = 0x7F;
inline constexpr WPARAM VK_F17 = 0x80;
inline constexpr WPARAM VK_F18 = 0x81;
inline constexpr WPARAM VK_F19 = 0x82;
inline constexpr WPARAM VK_F20 = 0x83;
inline constexpr WPARAM VK_F21 = 0x84;
inline constexpr WPARAM VK_F22 = 0x85;
inline constexpr WPARAM VK_F23 = 0x86;
inline constexpr WPARAM VK_F24 = 0x87;
inline constexpr WPARAM VK_NUMLOCK = 0x90;
inline constexpr WPARAM VK_SCROLL = 0x91;
inline constexpr WPARAM VK_OEM_1 = 0xBA;
inline constexpr WPARAM VK_OEM_PLUS = 0xBB;
inline constexpr WPARAM VK_OEM_COMMA = 0xBC;
inline constexpr WPARAM VK_OEM_MINUS = 0xBD;
inline constexpr WPARAM VK_OEM_PERIOD = 0xBE;
inline constexpr WPARAM VK_OEM_2 = 0xBF;
inline constexpr WPARAM VK_OEM_3 = 0xC0;
inline constexpr WPARAM VK_OEM_4 = 0xDB;
inline constexpr WPARAM VK_OEM_5 = 0xDC;
inline constexpr WPARAM VK_OEM_6 = 0xDD;
inline constexpr WPARAM VK_OEM_7 = 0xDE;
inline constexpr WPARAM VK_OEM_102 = 0xE2;

// Resource ids travel in a string pointer's place.
inline LPCWSTR MAKEINTRESOURCEW(WORD id) {
    // Zero-extension keeps the result below 0x10000, the limit that tells ids from strings. It
    // must not be dereferenced.
    return reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(id));
}
inline const LPCWSTR IDC_ARROW = MAKEINTRESOURCEW(32512);

// As Windows' macros do, any integer (WPARAM, LPARAM, DWORD) is taken as its
// pointer-sized unsigned bits: a word of an LPARAM is never negative.
template <std::integral T>
constexpr WORD LOWORD(T v) {
    return static_cast<WORD>(static_cast<std::uintptr_t>(v) & 0xFFFF);
}
template <std::integral T>
constexpr WORD HIWORD(T v) {
    // Converting to unsigned before the shift keeps sign bits out: 0x01E00280 gives 0x01E0, or
    // 480.
    return static_cast<WORD>((static_cast<std::uintptr_t>(v) >> 16) & 0xFFFF);
}
// Widening to DWORD first keeps a high word of 0x8000 or more from making the result negative on
// 64-bit. Width 640 and height 480 pack to 0x01E00280.
constexpr LPARAM MAKELPARAM(WORD low, WORD high) {
    return static_cast<LPARAM>(static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16));
}

ATOM RegisterClassExW(const WNDCLASSEXW* wc);
BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance);
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR cursorName);
// Returns null for an unknown class, a refusal by the window system or WM_CREATE, or a window
// destroyed by its own procedure during creation.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
// Returns whether the window was visible before, not success; an unknown window also gives FALSE.
BOOL ShowWindow(HWND window, int showCommand);
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
BOOL GetClientRect(HWND window, RECT* rect);

// Tries posted messages, then the quit request, and only then pumps the window system once and
// looks again. Both filters at 0 accept every message.
BOOL PeekMessageW(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT removeMsg);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageW(const MSG* msg);
// FALSE if the window is gone or 10000 messages are waiting. A null window posts a thread message.
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Calls the procedure before returning, bypassing the queue. A dead window gives 0, the same as a
// procedure answering 0.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Sets a flag instead of queueing, so a second call before delivery just replaces the exit code,
// which arrives in wParam.
void PostQuitMessage(int exitCode);
