// Hands a finished picture from a device to its window, and reads back what
// a window shows. Not Win32 API: the seam the Direct3D stand-in presents
// through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/win32/win_types.h"

namespace win32 {

// A picture in X8R8G8B8 (the top byte is ignored), rows `pitch` pixels apart.
struct PixelView {
    const std::uint32_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int pitch = 0;
};

// An owned copy of a picture, rows packed.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
    }
};

// Shows `picture` stretched over the whole client area of `window`; paces the
// caller to the display's refresh where the window system does so (desktop
// windows: never more presents per second than the display's refresh rate,
// 60 Hz where it reports none, minimised windows included).
// False, and not counted, when `window` is not a live window or the picture
// is no picture (null pixels, a side <= 0, pitch < width).
bool PresentToWindow(HWND window, const PixelView& picture);

// How a window's memory holds a pixel: `bytesPerPixel` bytes (2 or 4) read as
// one little-endian word, each channel in the bits its mask covers. Depth 24
// and 32 windows are X8R8G8B8 (the default here); a depth 30 window has 10-bit
// channels (0x3FF00000, 0x000FFC00, 0x000003FF); a depth 16 window is 5-6-5
// in two bytes (0xF800, 0x07E0, 0x001F).
struct PixelFormat {
    int bytesPerPixel = 4;
    std::uint32_t red = 0x00FF0000;
    std::uint32_t green = 0x0000FF00;
    std::uint32_t blue = 0x000000FF;
    bool operator==(const PixelFormat&) const = default;
};
inline constexpr PixelFormat kX8R8G8B8{};

// Whether a picture can be written in `format`: 2 or 4 bytes a pixel, and
// each channel one unbroken run of 1 to 16 bits that no other channel shares
// and that fits the pixel.
bool IsWritableFormat(const PixelFormat& format);

// An X8R8G8B8 pixel in a writable `format`: each 8-bit channel scaled to its
// mask's bits, rounded to the nearest step (255 is the channel's largest).
std::uint32_t PackPixel(std::uint32_t xrgb, const PixelFormat& format);
// A pixel of a writable `format` as X8R8G8B8 (top byte 0), each channel
// rounded to the nearest of 256 steps: PackPixel's inverse where the format
// has 8 bits a channel or fewer.
std::uint32_t UnpackPixel(std::uint32_t value, const PixelFormat& format);

// A window's own picture memory, lent for one present.
struct PresentBuffer {
    std::byte* pixels = nullptr;
    int width = 0;
    int height = 0;
    int pitchBytes = 0;  // from one row to the next, >= width · bytesPerPixel
    PixelFormat format;  // always one IsWritableFormat accepts
    // This window's lends, counted from 1, and whether the memory holds what
    // was written during lend number `lend - 1` (at the same size and pitch,
    // and no other present in between): then a caller that wrote that lend
    // need not write again what is unchanged. A window whose buffers take
    // turns may lend another buffer than last time and bring it up to date
    // at EndPresent, outside the rectangles written: write only, never read.
    std::uint64_t lend = 0;
    bool holdsPrevious = false;
};

// A rectangle of a lent picture: columns [x, x + width), rows [y, y + height).
struct PresentRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PresentRect&) const = default;
};

// Lends `window`'s picture memory for a picture of `width` × `height`: desktop windows lend
// their surface (the client size: the caller stretches into it, nearest sample under each
// destination pixel's centre, as PresentToWindow's stretch does), in the window's own pixel
// format; headless windows lend their kept copy at the picture's own size, in X8R8G8B8.
// False when there is nothing to lend (not live, minimised or hidden, a surface in no format
// IsWritableFormat accepts): then use PresentToWindow.
// The memory stays lent until EndPresent, or until the window is resized or goes.
bool BeginPresent(HWND window, int width, int height, PresentBuffer& out);

// Shows what was written, counts the present and paces as PresentToWindow does.
// `changed` lists the rectangles of the lent memory written during this lend
// (clipped to it; overlaps allowed); the window system need show only those,
// though it shows everything when its memory did not hold the previous lend.
// Without `changed`, everything changed. Does nothing unless BeginPresent lent
// `window` its memory.
void EndPresent(HWND window, std::span<const PresentRect> changed);
void EndPresent(HWND window);

// The last picture presented to `window`: headless windows keep a copy as it
// was given; desktop windows read back their client area as drawn (the
// picture stretched). False when there is none.
bool LastPresentedImage(HWND window, Image& out);

// How many pictures have been presented to `window` since it was created.
std::uint64_t PresentCount(HWND window);

}  // namespace win32
