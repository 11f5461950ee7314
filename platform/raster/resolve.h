// The resolve: a finished picture, tile by tile, written into memory of
// any size and of the pixel formats windows lend (one to one, stretched by
// nearest sample, or converted). Plain C++: the caller describes the
// memory; nothing here knows of windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/raster/raster.h"
#include "platform/stretch/nearest.h"
#include "platform/stretch/pixel_format.h"

namespace raster {

// How memory holds a pixel: 2 or 4 bytes, each channel where its mask says
// (platform/stretch/pixel_format.h).
using stretch::PackChannel;
using stretch::PixelFormat;

// Memory a picture is written into: `height` rows of `width` pixels,
// `pitchBytes` apart.
struct Destination {
    std::byte* pixels = nullptr;
    int width = 0;
    int height = 0;
    int pitchBytes = 0;
    PixelFormat format;
};

// Columns [x, x + width), rows [y, y + height) of a destination.
struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

// Writes a picture's rectangle (sx, sy, sw, sh) over a whole destination,
// a tile of the picture at a time: destination pixel (c, r) takes source
// pixel (sx + (2c + 1)·sw / (2·dw), sy + (2r + 1)·sh / (2·dh)), integer
// division. A destination row is made once per source row it samples, and
// copied to the others that sample the same row.
class Resolver {
public:
    // Rows are gathered in the instructions asked for, or the widest
    // below them the CPU has (as Renderer chooses).
    explicit Resolver(Renderer::Instructions instructions = Renderer::Instructions::Widest);

    // Plans the resolve (kept while the geometry stays). False for a
    // rectangle or a destination that is not one (a size <= 0, a pitch
    // too small for a row, a pixel size other than 2 or 4), or when the
    // plan cannot be allocated. Memory need not be aligned.
    bool Begin(int sx, int sy, int sw, int sh, const Destination& to, int tileWidth, int tileHeight);

    // The destination pixels that sample tile (tx, ty) (empty when none),
    // or only its source pixels inside `part`.
    Rect Covers(int tx, int ty) const;
    Rect Covers(int tx, int ty, const Rect& part) const;
    // Writes destination pixels `r`, some of those that sample tile
    // (tx, ty), from `pixels`, whose element 0 is the tile's top-left
    // source pixel, rows `pitch` apart.
    void Write(int tx, int ty, const Rect& r, const std::uint32_t* pixels, int pitch);
    // Writes destination pixels `r` as `color`.
    void Fill(const Rect& r, std::uint32_t color);
    // Where the destination holds the source pixels [x0, x0 + w) × [y0,
    // y0 + h) as they are (one to one, X8R8G8B8, all inside the source
    // rectangle), so that they can be drawn there in place: the first
    // one's address, and `pitch`, in pixels. Null where they cannot.
    std::uint32_t* InPlace(int x0, int y0, int w, int h, int& pitch) const;

private:
    // A row's pixels, X8R8G8B8, into the destination's format.
    void Convert(const std::uint32_t* in, std::byte* out, int n) const;
    std::uint32_t Packed(std::uint32_t color) const;
    std::byte* Row(int r) const { return to_.pixels + static_cast<std::ptrdiff_t>(r) * to_.pitchBytes; }

    enum class Format : std::uint8_t { Same, Bytes, Table };
    Destination to_{};
    int tileWidth_ = 0, tileHeight_ = 0;
    bool oneToOne_ = false;  // no stretch: destination (c, r) is source (sx_ + c, sy_ + r)
    bool stream_ = false;    // rows made in scratch and streamed out (a large stretched destination)
    // Enlarged rows gathered a vector at a time (GatherRowWide, GatherRowAvx2), or null.
    void (*gather_)(std::uint32_t* out, const std::uint32_t* in, const int* sources, int origin, int n) = nullptr;
    int sx_ = 0, sy_ = 0;
    Format format_ = Format::Same;
    bool aligned_ = true;                  // rows and pixels on their words' alignment
    int shift_[3] = {};                    // Bytes: where each 8-bit channel goes
    std::vector<std::uint32_t> table_;     // Table: 3 × 256 packed channel values
    PixelFormat tableFormat_{0, 0, 0, 0};  // the format table_ was made for
    stretch::ColumnPlan columns_, rows_;   // cut at tile columns and rows
    std::vector<std::uint32_t> scratch_;   // a gathered row, before conversion
    std::vector<std::byte> made_;          // a row converted, to be streamed out
};

}  // namespace raster
