// The rendering core: transform, clip, cull, set-up and fill of triangles
// into a colour buffer and an optional 16-bit depth buffer.
// Plain C++ types only; knows nothing of Direct3D, windows or SDL.
//
// Conventions (those of Direct3D 9):
//  - positions are row vectors: clip = (x, y, z, 1) · transform;
//  - visible volume -w <= x <= w, -w <= y <= w, 0 <= z <= w;
//  - viewport: sx = (1 + x/w) · W/2, sy = (1 - y/w) · H/2, depth = z/w;
//  - pixel (i, j) is covered when the point (i, j) lies inside the triangle;
//    ties on edges follow the top-left rule;
//  - winding is judged on screen, y down.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/stretch/nearest.h"

namespace raster {

namespace detail {
struct Kernels;
}

// Draw draws into targets up to this size in either direction.
inline constexpr int kMaxTargetSize = 8192;

struct Matrix {
    float m[4][4];
};

enum class CullMode : std::uint8_t {
    None,
    Clockwise,         // clockwise triangles are removed
    CounterClockwise,  // counter-clockwise triangles are removed
};

enum class ShadeMode : std::uint8_t {
    Flat,     // the whole triangle takes the colour of its first vertex: list v[3i],
              // strip v[i], fan v[i+1] (Direct3D 9's rule: the fan's shared v[0]
              // never colours a triangle), kept when the triangle is clipped
    Gouraud,  // colours interpolated, perspective-correct
};

enum class Topology : std::uint8_t {
    TriangleList,   // triangle i = (v[3i], v[3i+1], v[3i+2])
    TriangleStrip,  // triangle i = (v[i], v[i+1], v[i+2]); odd i judged with reversed winding
    TriangleFan,    // triangle i = (v[0], v[i+1], v[i+2])
};

// Where a draw lands. `depth` may be null: then there is no depth buffer and
// the depth test is off whatever DrawState says.
// Colour writes (draws and ClearColor) store 0xFF000000 | rgb: X8R8G8B8
// ignores the top byte, and so the buffer also reads as opaque A8R8G8B8.
// A target with a null colour buffer, a size <= 0 or a pitch smaller than
// its width is left alone; Draw also leaves alone targets wider or taller
// than kMaxTargetSize (the bound the fixed-point format is sized for).
struct RenderTarget {
    std::uint32_t* color = nullptr;  // X8R8G8B8
    int colorPitch = 0;              // in pixels
    std::uint16_t* depth = nullptr;  // D16: 0 nearest, 0xFFFF farthest
    int depthPitch = 0;              // in elements
    int width = 0;
    int height = 0;
};

struct DrawState {
    CullMode cull = CullMode::CounterClockwise;
    ShadeMode shade = ShadeMode::Gouraud;
    bool depthTest = true;  // less-or-equal test, passing pixels write depth
    // Fixed-function lighting with no lights and no ambient light: every
    // vertex shades to black, as Direct3D 9 draws until lighting is turned off.
    bool lighting = false;
};

// Vertices as the device stores them: x, y, z as 32-bit floats followed by a
// 32-bit A8R8G8B8 colour, `stride` bytes from one vertex to the next.
struct VertexStream {
    const std::byte* data = nullptr;
    std::size_t stride = 16;
    std::size_t count = 0;  // vertices readable from `data`
};

// The D16 value of a depth in [0, 1] (1.0 -> 0xFFFF); out-of-range and NaN
// inputs are clamped.
std::uint16_t DepthToD16(float depth);

void ClearColor(const RenderTarget& target, std::uint32_t color);
void ClearDepth(const RenderTarget& target, std::uint16_t depth);

// A target whose clears are deferred, tile by tile. A clear covering a
// whole tile only records the value: the tile is "pending". A draw writes a
// pending tile's clear values into it (in cache, right before drawing
// there) only when a triangle's bounding box reaches it; tiles no draw
// reaches are never written, and Resolve writes their clear colour straight
// into its destination without reading them. Pending depth survives any
// number of presents, as depth itself does. The buffers' pixels are the
// picture only where no tile is pending: Settle writes every pending clear.
//
// When draws reached most tiles after the last clear of the whole target,
// the next few such clears are written at once instead, in one long fill:
// tile by tile, every tile costs a read of its old contents and a call.
class TiledTarget {
public:
    static constexpr int kTileSize = 32;

    TiledTarget() = default;
    // Tracks `target`'s buffers (which it does not own); allocates the tile
    // state (std::bad_alloc). A target Draw would leave alone gets no tiles,
    // and then every call here does nothing.
    explicit TiledTarget(const RenderTarget& target);

    const RenderTarget& target() const { return target_; }

    // The rectangle [x, x + w) × [y, y + h), clipped to the target.
    void ClearColor(int x, int y, int w, int h, std::uint32_t color);
    void ClearDepth(int x, int y, int w, int h, std::uint16_t depth);

    // Makes the pixels of the box [i0, i1] × [j0, j1] drawable: pending
    // tiles under it get their clear values written.
    void Touch(int i0, int i1, int j0, int j1);

    void SettleColor();  // writes every pending colour clear
    void Settle();       // and every pending depth clear

    // Writes the picture's rectangle (sx, sy, sw, sh), which must lie inside
    // the target, into `dst` (dw × dh pixels, rows `dstPitch` apart),
    // stretched by nearest sample: destination pixel (c, r) takes source
    // pixel (sx + (2c + 1)·sw / (2·dw), sy + (2r + 1)·sh / (2·dh)), integer
    // division. False, writing nothing, for a rectangle or destination that
    // is not one.
    // `destinationHoldsLast`: `dst` still holds, untouched, what this
    // target's previous Resolve wrote there with the same arguments. Then
    // tiles that were pending with the same colour then and now are not
    // written again.
    bool Resolve(int sx, int sy, int sw, int sh, std::uint32_t* dst, int dw, int dh, int dstPitch,
                 bool destinationHoldsLast = false);

private:
    static constexpr std::uint8_t kColorPending = 1, kDepthPending = 2;
    void WriteColor(std::size_t tile);
    void WriteDepth(std::size_t tile);
    void Pixels(std::size_t tile, int& x, int& y, int& w, int& h) const;

    RenderTarget target_{};
    int tilesX_ = 0, tilesY_ = 0;
    std::vector<std::uint8_t> pending_;     // per tile
    std::vector<std::uint32_t> tileColor_;  // its clear colour while pending
    std::vector<std::uint16_t> tileDepth_;
    std::size_t pendingTiles_ = 0;  // tiles with anything pending

    // Per kind of clear (colour, depth): tiles whose pending clear a draw
    // wrote since the last whole-target clear, and how many more whole-target
    // clears are written at once before deferring again to look.
    struct WholeClears {
        std::size_t drawnTiles = 0;
        int eagerLeft = 0;
    };
    WholeClears colorClears_, depthClears_;

    // What the last Resolve wrote: its arguments, and per tile the pending
    // colour it was written as, or 0 when it was written from its pixels
    // (a pending colour is never 0: it is opaque).
    struct Shown {
        int sx = 0, sy = 0, sw = 0, sh = 0, dw = 0, dh = 0, pitch = 0;
        const std::uint32_t* dst = nullptr;
        bool operator==(const Shown&) const = default;
    };
    Shown shown_{};
    std::vector<std::uint32_t> shownColor_;

    // A stretched Resolve's columns, cut at tile columns; kept while the geometry stays.
    stretch::ColumnPlan plan_;
    // Whether this whole-target clear is to be written at once; updates `c`.
    static bool ClearAtOnce(WholeClears& c, std::size_t tiles);
    void DropPending(std::uint8_t bit);
};

// Draws `primitiveCount` triangles starting at vertex `firstVertex`.
// Triangles whose vertices are not all finite after the transform are
// skipped (the transform is evaluated in double, so finite inputs give
// finite clip coordinates); primitives that would read past `stream.count`
// are not drawn.
// Triangles are clipped to 0 <= z <= w (and w > 0) in homogeneous space, to
// a guard band in x and y, and scissored to the target: the pixels are those
// of exact clipping. Positions snap to 1/256 pixel; depth is z/w
// interpolated linearly on screen and stored as round(depth · 65535).
// Drawing allocates nothing. Not thread-safe; one per device.
class Renderer {
public:
    // The instruction set is chosen once, here: the widest the CPU has, or
    // the x86-64 baseline (SSE2), which tests force to check both.
    enum class Instructions : std::uint8_t { Widest, Baseline };

    explicit Renderer(Instructions instructions = Instructions::Widest);
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Whether draws use more than the baseline.
    bool UsesWideInstructions() const;

    void Draw(const RenderTarget& target, const DrawState& state, const Matrix& transform, Topology topology,
              const VertexStream& stream, std::size_t firstVertex, std::size_t primitiveCount);
    // The same into a tiled target, writing pending clears where triangles land.
    void Draw(TiledTarget& target, const DrawState& state, const Matrix& transform, Topology topology,
              const VertexStream& stream, std::size_t firstVertex, std::size_t primitiveCount);

private:
    void DrawInto(const RenderTarget& target, TiledTarget* tiles, const DrawState& state, const Matrix& transform,
                  Topology topology, const VertexStream& stream, std::size_t firstVertex, std::size_t primitiveCount);

    const detail::Kernels* kernels_;
};

}  // namespace raster
