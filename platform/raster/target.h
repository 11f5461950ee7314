// A render target drawn tile by tile: clears and triangles are kept per
// tile (binned) as they come, and drawn only when the pixels are needed:
// at a resolve, each tile in a buffer of its own that stays in cache,
// written once into the destination, or, where the destination holds the
// tile one to one in the same format, with its colour drawn there in
// place. Plain C++; the buffers are the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/raster/raster.h"
#include "platform/raster/resolve.h"

namespace raster {

namespace detail {
struct Triangle;
struct BinnedTriangle;
struct FillTarget;
struct PixelBox;
// As traverse.h has them.
using FillFn = void (*)(const FillTarget& target, const Triangle& t, const PixelBox& clip);
using PickFn = FillFn (*)(const Triangle& t, int width, int pitch);
struct Neighbours;
using NeighboursFn = void (*)(const FillTarget& target, const Neighbours& n, const PixelBox& clip);
}  // namespace detail

// What a tile holds is a base (a clear value, or the target's buffers)
// and the commands binned since then (whole and partial clears,
// triangles, in submission order). A tile whose colour is one clear value
// since its last whole colour clear is drawn as that value, unread. The
// target's buffers hold the picture only where Settle put it.
//
// After a resolve a tile keeps its commands instead of writing its colour
// and depth back: a clear of the whole tile at the start of the next frame
// makes that write dead. A tile still holding commands at the next resolve
// writes them back then, so commands never outlive two resolves, and a
// frame that binned more than the bins' bound settles first.
class BinnedTarget {
public:
    // Wide: a small triangle crosses fewer tile columns, each of which
    // walks its rows again. 96 rows: taller tiles cross fewer bands too,
    // and a tile's depth (36 KB) stays in the core's first cache where its
    // colour is drawn in place, while the window's changed rectangles (the
    // tiles' drawn boxes) grow by a fortieth against 64-row tiles'.
    static constexpr int kTileWidth = 192;
    static constexpr int kTileHeight = 96;

    BinnedTarget();
    // Tracks `target`'s buffers (which it does not own), whose pixels are
    // the picture and depth it starts with; allocates the tile state
    // (std::bad_alloc). A target Draw would leave alone gets no tiles, and
    // then every call here does nothing.
    // `instructions`: those its tile fills and its resolve use (as
    // Renderer chooses them).
    explicit BinnedTarget(const RenderTarget& target,
                          Renderer::Instructions instructions = Renderer::Instructions::Widest);
    ~BinnedTarget();
    BinnedTarget(BinnedTarget&&) noexcept;
    BinnedTarget& operator=(BinnedTarget&&) noexcept;

    const RenderTarget& target() const { return target_; }

    // The rectangle [x, x + w) × [y, y + h), clipped to the target.
    void ClearColor(int x, int y, int w, int h, std::uint32_t color);
    void ClearDepth(int x, int y, int w, int h, std::uint16_t depth);

    // Draws everything binned into the target's buffers, which then hold
    // the picture and the depth.
    void Settle();

    // Writes the picture's rectangle (sx, sy, sw, sh), which must lie
    // inside the target, over the whole of `to` (see Resolver). False,
    // writing nothing, for a rectangle or destination that is not one.
    // `destinationHoldsLast`: `to` holds what this target's previous
    // Resolve wrote with the same arguments but for `to.pixels` (a window
    // whose buffers take turns lends another buffer it brought up to date);
    // then tiles that were one clear colour then and are the same now are
    // not written again. A tile may be drawn in `to` in place, so its
    // pixels there pass through the tile's clear before the call returns.
    // `changed`, when given, receives the destination rectangles written:
    // one per run of neighbouring tiles in a band of tiles, or the whole
    // destination when everything was.
    bool Resolve(int sx, int sy, int sw, int sh, const Destination& to, bool destinationHoldsLast = false,
                 std::vector<Rect>* changed = nullptr);
    // The same into X8R8G8B8 memory of dw × dh pixels, rows dstPitch apart.
    bool Resolve(int sx, int sy, int sw, int sh, std::uint32_t* dst, int dw, int dh, int dstPitch,
                 bool destinationHoldsLast = false);

    // Bins a set-up triangle, to be filled by `fill` (a kernel that tests
    // depth when `depth`), each tile's part by the kernel `pick` gives for
    // it. Renderer::Draw's, with types internal to raster.
    void Add(const detail::Triangle& t, detail::FillFn fill, detail::PickFn pick, bool depth);
    // Bins two flat neighbours (detail::Neighbours, with the flat kernel
    // `n.fill` that fills either apart, by the part `pick` gives for it),
    // whose boxes together are at most detail::kNeighbourChunks chunks
    // wide: in one command per tile both reach, filled by
    // `kernels[chunks - 1]`; where only one reaches a tile, apart, as Add
    // would. Every edge value over the union of their boxes must fit 32
    // bits (detail::NeighboursFit).
    void AddNeighbours(const detail::Neighbours& n, detail::PickFn pick, const detail::NeighboursFn* kernels,
                       bool depth);
    // The kernels binned from now on test against tile buffers whose depths
    // are XORed with `flip` (detail::Kernels::depthFlip); what was binned
    // for another is settled first.
    void UseDepthFlip(std::uint16_t flip);

private:
    struct Tile;
    struct Command;
    struct RectClear;

    template <class... Fields>
    void Append(Tile& tile, Fields... fields);
    void Forget(Tile& tile);
    // A tile's part drawn by a triangle's command (that tests depth when `depth`).
    static void Drawn(Tile& tile, const detail::PixelBox& part, bool depth);
    // Draws a tile's base and commands into the tile buffers; `depth` too.
    void Replay(std::size_t index, bool depth);
    // The same with the colour drawn into `color` (`pitch` pixels a row,
    // no alignment asked) instead of the colour tile buffer, and the
    // colour base laid only inside `read`.
    void Replay(std::size_t index, bool depth, std::uint32_t* color, int pitch, const detail::PixelBox& read);
    // Writes a replayed tile back into the target's buffers and forgets its commands.
    void WriteBack(std::size_t index);
    detail::PixelBox TileBox(std::size_t index) const;
    detail::PixelBox TileBox(int tx, int ty) const;
    detail::FillTarget TileBuffers(std::size_t index);
    void Clear(int x, int y, int w, int h, bool color, std::uint32_t value);
    // Fills a tile buffer's top-left w × h pixels.
    template <class Pixel>
    void FillTile(Pixel* p, std::size_t w, std::size_t h, Pixel value) const;
    void DropStores();  // no command refers to them

    RenderTarget target_{};
    int tilesX_ = 0, tilesY_ = 0;
    std::vector<Tile> tiles_;
    // Triangles binned since the last resolve, and those before it
    // (commands say which); rectangles of partial clears likewise.
    std::vector<detail::BinnedTriangle> triangles_[2];
    std::vector<detail::Neighbours> neighbours_[2];
    std::vector<RectClear> rects_[2];
    int current_ = 0;
    bool wideFills_ = false;       // tile buffers filled by FillAlignedWide
    std::uint16_t depthFlip_ = 0;  // the depth tile buffer's values are the depths XORed with it
    std::size_t commands_ = 0;     // binned, over all tiles
    // The tile buffers, 64-byte aligned.
    std::vector<std::uint32_t> colorTile_;
    std::vector<std::uint16_t> depthTile_;

    // What the last Resolve wrote: its arguments, and per tile the colour
    // it showed around a box (empty for a tile of one colour), or 0 when
    // not known (a clear colour is never 0: it is opaque).
    struct Shown {
        int sx = 0, sy = 0, sw = 0, sh = 0;
        Destination to{};
        // Where the memory lies is not compared: the caller vouches for what it holds.
        bool operator==(const Shown& o) const {
            return sx == o.sx && sy == o.sy && sw == o.sw && sh == o.sh && to.width == o.to.width &&
                   to.height == o.to.height && to.pitchBytes == o.to.pitchBytes && to.format == o.to.format;
        }
    };
    Shown shown_{};
    std::vector<std::uint32_t> shownColor_;
    std::vector<detail::PixelBox> shownDrawn_;
    Resolver resolver_;
};

}  // namespace raster
