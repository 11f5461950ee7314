// How a window's memory holds a pixel, and an X8R8G8B8 colour packed into
// it: shared by the device's resolve, which writes pictures in the window's
// own format, and the window systems, which lend that memory.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace stretch {

// `bytesPerPixel` bytes (2 or 4) read as one little-endian word, each
// channel in the bits its mask covers. Depth 24 and 32 windows are X8R8G8B8
// (the default here); a depth 30 window has 10-bit channels (0x3FF00000,
// 0x000FFC00, 0x000003FF); a depth 16 window is 5-6-5 in two bytes (0xF800,
// 0x07E0, 0x001F).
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
constexpr bool IsWritableFormat(const PixelFormat& format) {
    if (format.bytesPerPixel != 2 && format.bytesPerPixel != 4) return false;
    const std::uint64_t pixelBits = (std::uint64_t{1} << (8 * format.bytesPerPixel)) - 1;
    std::uint32_t seen = 0;
    for (const std::uint32_t mask : {format.red, format.green, format.blue}) {
        if (mask == 0 || (mask & ~pixelBits) != 0 || (mask & seen) != 0) return false;
        const std::uint32_t low = mask & (~mask + 1);              // its lowest bit
        const std::uint32_t run = mask / low;                      // shifted down to bit 0
        if ((run & (run + 1)) != 0 || run > 0xFFFF) return false;  // not one run of at most 16 bits
        seen |= mask;
    }
    return true;
}

// One channel of 8 bits scaled to a mask's bits, rounded to the nearest
// step, in place: round(v · top / 255) · low.
constexpr std::uint32_t PackChannel(std::uint32_t v, std::uint32_t mask) {
    if (mask == 0) return 0;
    const std::uint32_t low = mask & (~mask + 1);
    const std::uint32_t top = mask / low;  // the channel's largest value
    return static_cast<std::uint32_t>((std::uint64_t{v} * top + 127) / 255) * low;
}

// An X8R8G8B8 pixel in a writable `format`: each channel packed as above.
constexpr std::uint32_t PackPixel(std::uint32_t xrgb, const PixelFormat& format) {
    return PackChannel((xrgb >> 16) & 0xFF, format.red) | PackChannel((xrgb >> 8) & 0xFF, format.green) |
           PackChannel(xrgb & 0xFF, format.blue);
}

// A pixel of a writable `format` as X8R8G8B8 (top byte 0), each channel
// rounded to the nearest of 256 steps: PackPixel's inverse where the format
// has 8 bits a channel or fewer.
constexpr std::uint32_t UnpackPixel(std::uint32_t value, const PixelFormat& format) {
    std::uint32_t out = 0;
    int shift = 16;
    for (const std::uint32_t mask : {format.red, format.green, format.blue}) {
        const std::uint32_t low = mask & (~mask + 1);
        const std::uint32_t top = low != 0 ? mask / low : 0;
        if (top != 0) {
            const std::uint64_t v = (value & mask) / low;
            out |= static_cast<std::uint32_t>((v * 255 + top / 2) / top) << shift;
        }
        shift -= 8;
    }
    return out;
}

}  // namespace stretch
