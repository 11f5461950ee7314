// Hands a finished picture from a device to its window, and reads back what
// a window shows. Not Win32 API: the seam the Direct3D stand-in presents
// through.
#pragma once

#include <cstdint>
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

// A window's own picture memory, lent for one present (X8R8G8B8, rows `pitch` pixels apart).
struct PresentBuffer {
    std::uint32_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int pitch = 0;
    // This window's lends, counted from 1, and whether the memory still holds,
    // untouched, what was written during lend number `lend - 1` (the same
    // memory at the same size, and no other present in between): then a
    // caller that wrote that lend need not write again what is unchanged.
    std::uint64_t lend = 0;
    bool holdsPrevious = false;
};

// Lends `window`'s picture memory for a picture of `width` × `height`: desktop windows lend
// their surface (the client size: the caller stretches into it, nearest sample under each
// destination pixel's centre, as PresentToWindow's stretch does); headless windows lend their
// kept copy at the picture's own size. False when there is nothing to lend (not live,
// minimised or hidden, a surface that is not X8R8G8B8): then use PresentToWindow.
// The memory stays lent until EndPresent, or until the window is resized or goes.
bool BeginPresent(HWND window, int width, int height, PresentBuffer& out);

// Shows what was written, counts the present and paces as PresentToWindow does.
// Does nothing unless BeginPresent lent `window` its memory.
void EndPresent(HWND window);

// The last picture presented to `window`: headless windows keep a copy as it
// was given; desktop windows read back their client area as drawn (the
// picture stretched). False when there is none.
bool LastPresentedImage(HWND window, Image& out);

// How many pictures have been presented to `window` since it was created.
std::uint64_t PresentCount(HWND window);

}  // namespace win32
