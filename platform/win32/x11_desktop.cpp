#include "platform/win32/x11_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace win32::detail::x11 {
namespace {

// How long a window waits for the window manager to tell its frame: long
// enough for a busy desktop, short enough not to hold up a start much.
constexpr std::chrono::milliseconds kFrameWait{1000};

// Reads a property of 32-bit items; false unless it holds `count` of them.
bool ReadLongs(Display* display, Window window, const char* name, Atom type, long* out, unsigned long count) {
    const Atom property = XInternAtom(display, name, True);
    if (property == None) return false;
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, static_cast<long>(count), False, type, &actualType,
                           &actualFormat, &items, &after, &data) != Success)
        return false;
    const bool ok = data != nullptr && actualType == type && actualFormat == 32 && items == count;
    if (ok) std::memcpy(out, data, count * sizeof(long));  // format 32 arrives as longs
    if (data != nullptr) XFree(data);
    return ok;
}

// Whether the window manager lists `name` in _NET_SUPPORTED.
bool WindowManagerSupports(Display* display, const char* name) {
    const Atom wanted = XInternAtom(display, name, True);
    const Atom property = XInternAtom(display, "_NET_SUPPORTED", True);
    if (wanted == None || property == None) return false;
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 4096, False, XA_ATOM, &actualType,
                           &actualFormat, &items, &after, &data) != Success)
        return false;
    bool found = false;
    if (data != nullptr && actualType == XA_ATOM && actualFormat == 32) {
        const auto* atoms = reinterpret_cast<const long*>(data);  // format 32 arrives as longs
        for (unsigned long i = 0; i < items && !found; ++i) found = static_cast<Atom>(atoms[i]) == wanted;
    }
    if (data != nullptr) XFree(data);
    return found;
}

bool ReadFrameExtents(Display* display, Window window, FrameExtents& out) {
    long v[4] = {};
    if (!ReadLongs(display, window, "_NET_FRAME_EXTENTS", XA_CARDINAL, v, 4)) return false;
    for (long e : v)
        if (e < 0 || e > 4096) return false;
    out = FrameExtents{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3])};
    return true;
}

void (*displayLost)() = nullptr;

// Xlib's own handler prints its diagnosis over several lines and exits; the
// program's handler says it in its own words. Xlib requires that it not return.
int OnXlibIoError(Display*) {
    if (displayLost != nullptr) displayLost();
    std::_Exit(1);
}

}  // namespace

bool WindowManagerRuns(Display* display) {
    long check = 0, self = 0;
    const Window root = DefaultRootWindow(display);
    if (!ReadLongs(display, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, &check, 1)) return false;
    return ReadLongs(display, static_cast<Window>(check), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, &self, 1) &&
           self == check;
}

bool WaitForFrameExtents(Display* display, XWindow window, FrameExtents& out) {
    const auto deadline = std::chrono::steady_clock::now() + kFrameWait;
    for (;;) {
        XSync(display, False);
        if (ReadFrameExtents(display, window, out)) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool RequestFrameExtents(Display* display, XWindow window, FrameExtents& out) {
    if (!WindowManagerRuns(display) || !WindowManagerSupports(display, "_NET_REQUEST_FRAME_EXTENTS")) return false;
    const Atom request = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = request;
    e.xclient.format = 32;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    return WaitForFrameExtents(display, window, out);
}

void OnDisplayLost(void (*handler)()) {
    displayLost = handler;
    XSetIOErrorHandler(OnXlibIoError);
}

}  // namespace win32::detail::x11
