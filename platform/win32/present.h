// Hands a finished picture from a device to its window, and reads back what
// a window shows. Not Win32 API: the seam the Direct3D stand-in presents
// through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/stretch/pixel_format.h"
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

// How a window's memory holds a pixel, and colours packed into it
// (platform/stretch/pixel_format.h).
using stretch::IsWritableFormat;
using stretch::kX8R8G8B8;
using stretch::PackPixel;
using stretch::PixelFormat;
using stretch::UnpackPixel;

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
