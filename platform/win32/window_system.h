// The internal seam between the Win32 core (classes, windows, the message queue)
// and the window systems underneath it. Not for the program: only the core,
// the two window systems and their tests include this.
//
// The core owns every window's Win32 state (procedure, client size, shown or
// minimised) and is the only code that calls window procedures. A window
// system owns the desktop side (or the in-memory stand-in) and reports what
// happened there through WindowEvents while it is pumped; it never calls a
// window procedure itself, so a procedure that destroys windows or resets the
// state cannot pull a window system's tables from under its feet.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/win32/present.h"
#include "platform/win32/win32.h"

namespace win32::detail {

// Where a window stands, as WM_SIZE reports it.
struct ClientState {
    int width = 0;  // the client size when not minimised
    int height = 0;
    bool minimized = false;
    bool maximized = false;
};

// What a window system may tell the core, or ask of it, while being pumped.
class WindowEvents {
public:
    virtual ~WindowEvents() = default;
    // The oldest window still alive, or null.
    virtual HWND firstLiveWindow() const = 0;
    virtual bool isLive(HWND window) const = 0;
    virtual std::uint64_t presentCount(HWND window) const = 0;
    virtual bool clientState(HWND window, ClientState& out) const = 0;
    // Queues a message as PostMessageW does.
    virtual void post(HWND window, UINT message, WPARAM wParam, LPARAM lParam) = 0;
    // Records the window's new state and queues WM_SIZE for it.
    virtual void stateChanged(HWND window, const ClientState& state) = 0;
};

// One window system: the desktop's (SDL2) or the in-memory one.
class WindowSystem {
public:
    virtual ~WindowSystem() = default;
    // Makes the system's side of a new, hidden window. `width` × `height` is
    // the outer size asked for; `client` receives the client size it got.
    // False when the window cannot be made.
    virtual bool createWindow(HWND window, const std::wstring& title, int x, int y, int width, int height,
                              ClientState& client) = 0;
    virtual void destroyWindow(HWND window) = 0;
    // Carries out a ShowWindow command; `state` comes in as the core's idea
    // of the window and goes out as it stands afterwards.
    virtual void showWindow(HWND window, int showCommand, ClientState& state) = 0;
    // Turns whatever input has arrived into messages and state changes.
    virtual void pump(WindowEvents& events) = 0;
    // Shows a picture (already checked: non-null, positive size, pitch >= width).
    virtual void present(HWND window, const PixelView& picture, const ClientState& state) = 0;
    virtual bool lastPresentedImage(HWND window, Image& out) const = 0;
    // Lends the window's picture memory (see BeginPresent); false when there
    // is none to lend. The core calls endPresent only after a true answer.
    // `holdsPrevious`: at the same size and pitch as this window's previous
    // lend, the memory holds what that lend wrote, or will once endPresent
    // has copied in, outside the rectangles written, what it lacks (the core
    // checks that nothing else was presented in between).
    virtual bool beginPresent(HWND, int /*width*/, int /*height*/, const ClientState&, PresentBuffer&) { return false; }
    // `changed`: the rectangles written during the lend, clipped to it.
    virtual void endPresent(HWND, std::span<const PresentRect> /*changed*/) {}
};

// The in-memory window system with default options (headless.h).
std::unique_ptr<WindowSystem> MakeHeadlessWindowSystem();

// The window system installed now (never null): the in-memory one until
// another is installed.
WindowSystem& InstalledWindowSystem();

// Starts the Win32 state afresh on top of `system`: every window is torn down
// without messages, classes are unregistered, the queue, the quit request and
// pending input are emptied. Window handles keep counting: none is reused.
void InstallWindowSystem(std::unique_ptr<WindowSystem> system);

// UTF-32 wide text to UTF-8; unpaired surrogates and values past U+10FFFF
// become U+FFFD. A null pointer gives an empty string.
std::string WideToUtf8(const wchar_t* text);

// Sizes handed to us are kept within what WM_SIZE can carry.
constexpr int kMaxWindowSide = 65535;
constexpr int ClampSide(int v) {
    return v < 0 ? 0 : (v > kMaxWindowSide ? kMaxWindowSide : v);
}

}  // namespace win32::detail
