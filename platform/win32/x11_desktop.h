// What the X server and its window manager tell a desktop window beyond what
// SDL does: the frame the window manager draws around a window, and the end
// of the connection. The only code that includes Xlib.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

// Xlib's Display, declared as Xlib declares it, so that this header needs
// no Xlib include.
struct _XDisplay;

namespace win32::detail::x11 {

using XWindow = unsigned long;  // an X window id (Xlib's Window)

// A window's frame as the window manager draws it, in pixels.
struct FrameExtents {
    int left = 0, right = 0, top = 0, bottom = 0;
};

// Whether an EWMH window manager runs: the root names a check window that
// names itself.
bool WindowManagerRuns(_XDisplay* display);

// Asks the window manager for the frame an unmapped window will get
// (_NET_REQUEST_FRAME_EXTENTS), then waits, bounded, for the answer. False
// when there is no window manager, it does not take the request, or it did
// not answer in time.
bool RequestFrameExtents(_XDisplay* display, XWindow window, FrameExtents& out);

// Waits, bounded, for the window manager to set a (mapped) window's frame
// extents.
bool WaitForFrameExtents(_XDisplay* display, XWindow window, FrameExtents& out);

// The visual new windows on `displayName`'s default screen are to take:
// TrueColor only (a DirectColor window gets a black frame from compositing
// window managers), the default visual where it is one, else a TrueColor
// visual of the default depth, else the deepest TrueColor visual of at least
// 15 bits. Looked up on a connection of its own, closed again.
struct VisualChoice {
    enum class Result {
        NoConnection,  // the display cannot be opened: nothing chosen
        NoTrueColor,   // no TrueColor visual of 15 bits or more (an 8-bit pseudo-colour display)
        Chosen,
    };
    Result result = Result::NoConnection;
    unsigned long visualId = 0;
    int depth = 0;
    int defaultDepth = 0;
};
VisualChoice ChooseTrueColorVisual(const char* displayName);

// A window's picture memory in the window's own pixel format, shown on the
// server by XShmPutImage (a plain XPutImage where the server has no shared
// memory), one rectangle at a time. Made for one size; a new size needs a new
// one.
class Framebuffer {
public:
    struct Rect {
        int x, y, width, height;
    };

    // Null when the window's visual is not TrueColor, its pixels are not
    // 2 or 4 bytes, or the memory cannot be had.
    static std::unique_ptr<Framebuffer> Create(_XDisplay* display, XWindow window, int width, int height);
    ~Framebuffer();
    Framebuffer(const Framebuffer&) = delete;
    Framebuffer& operator=(const Framebuffer&) = delete;

    std::byte* pixels() const { return pixels_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int pitchBytes() const { return pitchBytes_; }
    int bytesPerPixel() const { return bytesPerPixel_; }
    std::uint32_t redMask() const { return red_; }
    std::uint32_t greenMask() const { return green_; }
    std::uint32_t blueMask() const { return blue_; }

    // Sends the rectangles (clipped to the picture) to the window. The
    // server reads the memory later: AwaitWritable before writing it again.
    void Show(std::span<const Rect> rects);
    void ShowAll();

    // Returns once the server has read everything Show sent: at once where
    // the message loop has already seen it done (the usual case at a
    // frame's pace), else after a round trip.
    void AwaitWritable();

private:
    struct Parts;
    explicit Framebuffer(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> parts_;
    std::byte* pixels_ = nullptr;
    int width_ = 0, height_ = 0, pitchBytes_ = 0, bytesPerPixel_ = 0;
    std::uint32_t red_ = 0, green_ = 0, blue_ = 0;
};

// What the server shows of `window`'s top-left `width` × `height` pixels, as
// X8R8G8B8 rows (TrueColor windows only; parts covered by other windows are
// whatever the server has there). False when it cannot be read.
bool ReadWindow(_XDisplay* display, XWindow window, int width, int height, std::uint32_t* out);

// `connection` is called when the connection to any X display breaks, and
// `window` when the server reports that a window we use is gone (destroyed
// by another client: BadWindow or BadDrawable); neither may return. Any other
// error the server reports ends the program as Xlib's own handler would,
// through `connection`, in one line. Xlib keeps one of each handler per
// process, whichever library opened the display: this takes both.
void OnLoss(void (*connection)(), void (*window)());

}  // namespace win32::detail::x11
