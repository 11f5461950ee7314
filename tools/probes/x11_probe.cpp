// A small X11 client for the real-window test: finds the program's window,
// counts the colours in it, and asks it to close the way a window manager
// does (a WM_DELETE_WINDOW client message), which `xdotool windowclose` does not.
//
//   x11_probe find TITLE       prints the id of the first window with that title
//   x11_probe colours WINDOW   prints "red N white N black N other N"
//   x11_probe close WINDOW     sends WM_PROTOCOLS / WM_DELETE_WINDOW
// Status 0 on success, 1 when the window or the display is not there, 2 on bad use.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// An X error (a window that went away meanwhile) fails the command instead of
// ending the process from inside Xlib.
bool xError = false;
int NoteError(Display*, XErrorEvent*) {
    xError = true;
    return 0;
}

// Depth-first search below `parent` for a window named `title`.
Window FindByTitle(Display* display, Window parent, const char* title) {
    char* name = nullptr;
    if (XFetchName(display, parent, &name) != 0 && name != nullptr) {
        const bool match = std::strcmp(name, title) == 0;
        XFree(name);
        if (match) return parent;
    }
    Window root = 0;
    Window parentOut = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, parent, &root, &parentOut, &children, &count) == 0) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) found = FindByTitle(display, children[i], title);
    if (children != nullptr) XFree(children);
    return found;
}

int Colours(Display* display, Window window) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) == 0) return 1;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) return 1;
    long red = 0, white = 0, black = 0, other = 0;
    for (int y = 0; y < image->height; ++y) {
        for (int x = 0; x < image->width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y) & 0xFFFFFF;
            if (pixel == 0xFF0000)
                ++red;
            else if (pixel == 0xFFFFFF)
                ++white;
            else if (pixel == 0x000000)
                ++black;
            else
                ++other;
        }
    }
    XDestroyImage(image);
    std::printf("red %ld white %ld black %ld other %ld\n", red, white, black, other);
    return 0;
}

int Close(Display* display, Window window) {
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    if (XSendEvent(display, window, False, NoEventMask, &event) == 0) return 1;
    XFlush(display);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: x11_probe find TITLE | colours WINDOW | close WINDOW\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "x11_probe: cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(NoteError);
    const std::string command = argv[1];
    int status = 2;
    if (command == "find") {
        const Window window = FindByTitle(display, DefaultRootWindow(display), argv[2]);
        if (window != 0) std::printf("%lu\n", static_cast<unsigned long>(window));
        status = window != 0 ? 0 : 1;
    } else {
        char* end = nullptr;
        const unsigned long id = std::strtoul(argv[2], &end, 0);
        if (end == argv[2] || *end != '\0') {
            std::fprintf(stderr, "x11_probe: bad window id '%s'\n", argv[2]);
        } else if (command == "colours") {
            status = Colours(display, static_cast<Window>(id));
        } else if (command == "close") {
            status = Close(display, static_cast<Window>(id));
        } else {
            std::fprintf(stderr, "x11_probe: unknown command '%s'\n", command.c_str());
        }
    }
    XSync(display, False);
    XCloseDisplay(display);
    return xError && status == 0 ? 1 : status;
}
