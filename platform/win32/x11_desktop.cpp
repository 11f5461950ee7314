/*
 * Asks an X server about window frames and visuals, shows pictures in windows, reads them back,
 * and handles lost connections. Frame queries read window properties, first checking that a window
 * manager can answer, then polling up to a deadline. Picture memory is shared with the server if
 * it can attach it and private otherwise; the pixel layout comes from the resulting XImage either
 * way. A caller writes pixels, calls Show, and calls AwaitWritable before writing again. The error
 * callbacks are process-wide state, and the shared-memory probe swaps the X error handler for a
 * moment, then puts it back.
 */
#include "platform/win32/x11_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

namespace win32::detail::x11 {
namespace {

// How long a window waits for the window manager to tell its frame: long
// enough for a busy desktop, short enough not to hold up a start much.
constexpr std::chrono::milliseconds kFrameWait{1000};

// Reads a property of 32-bit items; false unless it holds `count` of them.
bool ReadLongs(Display* display, Window window, const char* name, Atom type, long* out, unsigned long count) {
    // With True, XInternAtom looks the name up without creating it; None means no client has used
    // the name yet, so no window can carry the property.
    const Atom property = XInternAtom(display, name, True);
    if (property == None) return false;
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, static_cast<long>(count), False, type, &actualType,
                           &actualFormat, &items, &after, &data) != Success)
        return false;
    // A property of another type comes back as Success with no items copied, so success alone
    // proves nothing. Type, format and item count must all match before the copy.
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
    // The length is counted in 32-bit units, so at most the first 4096 atoms are looked at.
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
    // One value outside 0 to 4096 rejects the whole answer and leaves `out` untouched, so a caller
    // never sees a half-filled frame. The order left, right, top, bottom is that of both the
    // property and FrameExtents.
    for (long e : v)
        if (e < 0 || e > 4096) return false;
    out = FrameExtents{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]), static_cast<int>(v[3])};
    return true;
}

void (*connectionLost)() = nullptr;
void (*windowLost)() = nullptr;

// Xlib's own handlers print their diagnosis over several lines and exit; the
// program's handlers say it in its own words. Xlib requires that the I/O
// error handler not return.
int OnXlibIoError(Display*) {
    if (connectionLost != nullptr) connectionLost();
    // _Exit runs no destructors or atexit handlers, so nothing calls back into Xlib on the broken
    // connection.
    std::_Exit(1);
}

// A missing window is tried first as the more specific loss. Should a callback be unset or return,
// control falls through to the next one and at last to _Exit, so the program ends in any case.
int OnXlibError(Display*, XErrorEvent* error) {
    const bool gone = error->error_code == BadWindow || error->error_code == BadDrawable;
    if (gone && windowLost != nullptr) windowLost();
    if (connectionLost != nullptr) connectionLost();
    std::_Exit(1);
}

}  // namespace

bool WindowManagerRuns(Display* display) {
    long check = 0, self = 0;
    const Window root = DefaultRootWindow(display);
    if (!ReadLongs(display, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, &check, 1)) return false;
    // The first read yields the id of a second window to ask. If the root names 0x400001, window
    // 0x400001 must carry the same property with the value 0x400001.
    return ReadLongs(display, static_cast<Window>(check), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, &self, 1) &&
           self == check;
}

bool WaitForFrameExtents(Display* display, XWindow window, FrameExtents& out) {
    const auto deadline = std::chrono::steady_clock::now() + kFrameWait;
    for (;;) {
        // Pushes out buffered requests, such as the message RequestFrameExtents has just queued,
        // and waits until the server has processed them. The property is read before the clock is
        // checked, so at least one read takes place.
        XSync(display, False);
        if (ReadFrameExtents(display, window, out)) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool RequestFrameExtents(Display* display, XWindow window, FrameExtents& out) {
    // Both checks come before sending, because a window manager that ignores the request would
    // cost the full wait in WaitForFrameExtents.
    if (!WindowManagerRuns(display) || !WindowManagerSupports(display, "_NET_REQUEST_FRAME_EXTENTS")) return false;
    const Atom request = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = request;
    e.xclient.format = 32;
    // The event goes to the root window with the masks a window manager listens on there; the
    // window in question is named only inside the message. XSendEvent just queues it, and the wait
    // that follows sends it.
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    return WaitForFrameExtents(display, window, out);
}

VisualChoice ChooseTrueColorVisual(const char* displayName) {
    VisualChoice choice;
    Display* display = XOpenDisplay(displayName);
    if (display == nullptr) return choice;
    const int screen = DefaultScreen(display);
    // Set before any visual is looked at, so the caller has the default depth even when the result
    // is NoTrueColor.
    choice.defaultDepth = DefaultDepth(display, screen);
    XVisualInfo wanted{};
    wanted.screen = screen;
    wanted.c_class = TrueColor;
    int count = 0;
    XVisualInfo* visuals = XGetVisualInfo(display, VisualScreenMask | VisualClassMask, &wanted, &count);
    const VisualID defaultId = XVisualIDFromVisual(DefaultVisual(display, screen));
    const XVisualInfo* best = nullptr;
    // The default visual gets rank 3 only if it is TrueColor, since the list holds no other class.
    // With a default depth of 24 and a DirectColor default, a TrueColor visual of depth 24 (rank
    // 2) beats one of depth 32 (rank 1); without it, 32 beats 16 by depth.
    auto rank = [&](const XVisualInfo& v) {
        if (v.visualid == defaultId) return 3;
        if (v.depth == choice.defaultDepth) return 2;
        return 1;
    };
    for (int i = 0; i < count; ++i) {
        const XVisualInfo& v = visuals[i];
        if (v.depth < 15) continue;
        if (best == nullptr || rank(v) > rank(*best) || (rank(v) == rank(*best) && v.depth > best->depth)) best = &v;
    }
    // `best` points into `visuals`, so its values are copied out before XFree.
    if (best != nullptr) {
        choice.result = VisualChoice::Result::Chosen;
        choice.visualId = best->visualid;
        choice.depth = best->depth;
    } else {
        choice.result = VisualChoice::Result::NoTrueColor;
    }
    if (visuals != nullptr) XFree(visuals);
    XCloseDisplay(display);
    return choice;
}

// ---- Framebuffer ----------------------------------------------------------

struct Framebuffer::Parts {
    // Borrowed, not owned: the destructor sends requests on this connection, so it must still be
    // open when the Framebuffer is destroyed.
    Display* display = nullptr;
    Window window = 0;
    GC gc = nullptr;
    XImage* image = nullptr;
    XShmSegmentInfo shm{};
    // Chooses both the way Show sends pixels and whether the destructor has to detach the segment
    // from the server.
    bool shared = false;
    std::unique_ptr<std::byte[]> own;  // the pixels when not shared
    unsigned long lastPut = 0;         // the request number of the last XShmPutImage, 0 for none

    ~Parts() {
        if (shared) {
            // Requests run in order, so puts still queued are carried out before the detach. The
            // sync waits for that before the memory is unmapped below.
            XShmDetach(display, &shm);
            XSync(display, False);
        }
        if (image != nullptr) {
            // XDestroyImage would free a plain image's data with free(), but here it belongs to
            // `own` or to the mapped segment.
            image->data = nullptr;  // not Xlib's to free
            XDestroyImage(image);
        }
        if (shm.shmaddr != nullptr) shmdt(shm.shmaddr);
        if (gc != nullptr) XFreeGC(display, gc);
    }
};

namespace {

// Shared memory attached by the server; false (and nothing held) when it is
// not offered or the server cannot attach it (a remote display).
bool ShareImage(Framebuffer::Rect size, Display* display, Visual* visual, int depth, XShmSegmentInfo& shm,
                XImage*& image) {
    if (XShmQueryExtension(display) != True) return false;
    // Created without data, because the segment's size follows from bytes_per_line, which Xlib
    // works out with its row padding.
    image = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &shm,
                            static_cast<unsigned>(size.width), static_cast<unsigned>(size.height));
    if (image == nullptr) return false;
    const auto bytes = static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(size.height);
    shm.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shm.shmid < 0) {
        XDestroyImage(image);
        image = nullptr;
        return false;
    }
    void* address = shmat(shm.shmid, nullptr, 0);
    // Marked even if shmat failed, so no segment outlives the process. The server attaches only
    // later, by id, which Linux still allows for a marked segment while it is mapped here.
    shmctl(shm.shmid, IPC_RMID, nullptr);  // goes once both sides detach
    if (address == reinterpret_cast<void*>(-1)) {
        XDestroyImage(image);
        image = nullptr;
        return false;
    }
    shm.shmaddr = image->data = static_cast<char*>(address);
    shm.readOnly = False;
    // An attach the server refuses arrives as an X error: caught here, not fatal.
    static bool refused;
    // A lambda passed as a C callback cannot capture, hence the static flag, which must be reset
    // because it keeps its value between calls.
    refused = false;
    // Delivers errors from earlier requests to the handler still in force, so they are not
    // mistaken for a refused attach. The second sync, after XShmAttach, brings in its own error
    // before the old handler returns.
    XSync(display, False);
    auto* previous = XSetErrorHandler([](Display*, XErrorEvent*) {
        refused = true;
        return 0;
    });
    XShmAttach(display, &shm);
    XSync(display, False);
    XSetErrorHandler(previous);
    if (refused) {
        image->data = nullptr;
        XDestroyImage(image);
        image = nullptr;
        shmdt(shm.shmaddr);
        shm.shmaddr = nullptr;
        return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<Framebuffer> Framebuffer::Create(Display* display, XWindow window, int width, int height) {
    if (display == nullptr || window == 0 || width <= 0 || height <= 0) return nullptr;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.visual == nullptr) return nullptr;
    XVisualInfo wanted{};
    wanted.visualid = XVisualIDFromVisual(attributes.visual);
    int count = 0;
    XVisualInfo* info = XGetVisualInfo(display, VisualIDMask, &wanted, &count);
    const bool trueColor = info != nullptr && count > 0 && info[0].c_class == TrueColor;
    if (info != nullptr) XFree(info);
    if (!trueColor) return nullptr;

    auto parts = std::make_unique<Parts>();
    parts->display = display;
    parts->window = window;
    const Rect size{0, 0, width, height};
    // On false, `image` and the segment address are null again, so the private path can fill
    // `parts` from the start.
    parts->shared = ShareImage(size, display, attributes.visual, attributes.depth, parts->shm, parts->image);
    if (!parts->shared) {
        // Rows are padded to 32 bits: three 2-byte pixels take 6 bytes but give a pitch of 8, so
        // rows must be stepped by pitchBytes, not by width.
        parts->image = XCreateImage(display, attributes.visual, static_cast<unsigned>(attributes.depth), ZPixmap, 0,
                                    nullptr, static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
        if (parts->image == nullptr) return nullptr;
        const auto bytes = static_cast<std::size_t>(parts->image->bytes_per_line) * static_cast<std::size_t>(height);
        parts->own.reset(new (std::nothrow) std::byte[bytes]);
        if (parts->own == nullptr) return nullptr;
        parts->image->data = reinterpret_cast<char*>(parts->own.get());
    }
    XImage* image = parts->image;
    const int bytesPerPixel = image->bits_per_pixel / 8;
    // The remainder test catches sizes the division hides: 20 bits would give 2 bytes. Packed
    // 24-bit pixels give 3 and are refused. Returning here lets the Parts destructor undo whatever
    // was set up.
    if ((bytesPerPixel != 2 && bytesPerPixel != 4) || image->bits_per_pixel % 8 != 0 || image->byte_order != LSBFirst)
        return nullptr;
    parts->gc = XCreateGC(display, window, 0, nullptr);
    if (parts->gc == nullptr) return nullptr;

    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<Framebuffer> fb(new Framebuffer(std::move(parts)));
    // Points into memory that `parts_` owns, so it is valid only as long as this Framebuffer.
    fb->pixels_ = reinterpret_cast<std::byte*>(image->data);
    fb->width_ = width;
    fb->height_ = height;
    fb->pitchBytes_ = image->bytes_per_line;
    fb->bytesPerPixel_ = bytesPerPixel;
    fb->red_ = static_cast<std::uint32_t>(image->red_mask);
    fb->green_ = static_cast<std::uint32_t>(image->green_mask);
    fb->blue_ = static_cast<std::uint32_t>(image->blue_mask);
    return fb;
}

Framebuffer::Framebuffer(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
// Defaulted here rather than in the header, because unique_ptr needs the complete Parts to delete
// it.
Framebuffer::~Framebuffer() = default;

void Framebuffer::Show(std::span<const Rect> rects) {
    Parts& p = *parts_;
    // The rectangles clipped to the picture, empty ones dropped.
    const auto clip = [this](const Rect& r) {
        // In a picture 100 wide, x = -10 with width 30 becomes x = 0 with width 20. The same x and
        // y then serve as source and destination.
        const int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
        const int x1 = std::min(r.x + r.width, width_), y1 = std::min(r.y + r.height, height_);
        return Rect{x0, y0, std::max(x1 - x0, 0), std::max(y1 - y0, 0)};
    };
    std::size_t last = rects.size();  // the last rectangle that is not empty
    // Only the last put actually sent may carry the completion event. With three rectangles and
    // the third empty, `last` goes from 3 to 2, and the decrement below makes it index 1.
    while (last > 0) {
        const Rect c = clip(rects[last - 1]);
        if (c.width > 0 && c.height > 0) break;
        --last;
    }
    --last;  // wraps to npos, matching no index, when all are empty
    for (std::size_t i = 0; i < rects.size(); ++i) {
        const Rect c = clip(rects[i]);
        if (c.width <= 0 || c.height <= 0) continue;
        const auto w = static_cast<unsigned>(c.width), h = static_cast<unsigned>(c.height);
        if (p.shared) {
            // The server takes requests in order: the last one's completion
            // event says it is past them all. Its request number, read by
            // whoever reads the event queue next (the message loop), tells
            // Xlib so, with no round trip of ours.
            if (i == last) p.lastPut = NextRequest(p.display);
            XShmPutImage(p.display, p.window, p.gc, p.image, c.x, c.y, c.x, c.y, w, h, i == last ? True : False);
        } else {
            // XPutImage copies the pixels into the request, so `lastPut` stays 0 and AwaitWritable
            // has nothing to wait for.
            XPutImage(p.display, p.window, p.gc, p.image, c.x, c.y, c.x, c.y, w, h);
        }
    }
    // Sends the requests without waiting for the server to carry them out.
    XFlush(p.display);
}

void Framebuffer::AwaitWritable() {
    Parts& p = *parts_;
    // The server reads shared memory when it gets to the request, not when
    // it is sent: until then the memory is not ours to write.
    if (p.lastPut != 0 && LastKnownRequestProcessed(p.display) < p.lastPut) XSync(p.display, False);
    p.lastPut = 0;
}

void Framebuffer::ShowAll() {
    const Rect all{0, 0, width_, height_};
    Show(std::span<const Rect>(&all, 1));
}

// `out` must have room for width × height values; it is not touched when the result is false.
bool ReadWindow(Display* display, XWindow window, int width, int height, std::uint32_t* out) {
    if (width <= 0 || height <= 0) return false;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    // Each channel scaled from its mask's bits to 8, to the nearest step.
    auto channel = [](unsigned long pixel, unsigned long mask) -> std::uint32_t {
        if (mask == 0) return 0;
        // Isolates the mask's lowest set bit; dividing by it shifts the channel down. For mask
        // 0xF800, low is 0x800 and top is 31, so a channel value of 16 becomes (16 * 255 + 15) /
        // 31 = 132.
        const unsigned long low = mask & (~mask + 1);
        const unsigned long top = mask / low;
        return static_cast<std::uint32_t>((((pixel & mask) / low) * 255 + top / 2) / top);
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            out[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
                channel(p, image->red_mask) << 16 | channel(p, image->green_mask) << 8 | channel(p, image->blue_mask);
        }
    }
    XDestroyImage(image);
    return true;
}

void OnLoss(void (*connection)(), void (*window)()) {
    // The callbacks are stored before the handlers are installed, so an error arriving in between
    // cannot find them unset.
    connectionLost = connection;
    windowLost = window;
    XSetIOErrorHandler(OnXlibIoError);
    XSetErrorHandler(OnXlibError);
}

}  // namespace win32::detail::x11
