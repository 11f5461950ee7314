// The binned target: clears and triangles kept per tile, each tile drawn in
// a buffer of its own when its pixels are needed. See target.h.
#include "platform/raster/target.h"

#include <algorithm>
#include <new>

#include "platform/raster/fill.h"
#include "platform/raster/traverse.h"

namespace raster {

namespace {
// Beyond these, binning stops and what is binned is drawn into the
// target's buffers: a frame's bins stay within about a dozen megabytes
// whatever is drawn (a triangle binned is about 200 bytes, a command 32).
constexpr std::size_t kMaxTriangles = std::size_t{1} << 14;
constexpr std::size_t kMaxCommands = std::size_t{1} << 18;
// The least distance between rows the kernels are picked for at binning.
constexpr int kPairPitch = 8;
}  // namespace

// A command: what (kind), from which of the two stores (bit 7 of `op`),
// and its argument: the index of a triangle, of neighbours or of a
// rectangle there, or a whole-tile clear's value; for one of two
// neighbours filled apart, twice their index and 1 for the second. A
// triangle's or neighbours' command also names their part of the tile and
// the kernel that fills that part.
struct BinnedTarget::Command {
    enum Kind : std::uint8_t {
        kTriangle,
        kNeighbours,
        kNeighbourApart,
        kColorWhole,
        kDepthWhole,
        kColorRect,
        kDepthRect
    };
    static constexpr std::uint32_t kStoreBit = 0x80;
    Command(std::uint32_t kind, std::uint32_t argument, detail::FillFn kernel = nullptr, detail::PixelBox box = {})
        : op(kind), arg(argument), fill(kernel), part(box) {}
    Command(std::uint32_t kind, std::uint32_t argument, detail::NeighboursFn kernel, detail::PixelBox box)
        : op(kind), arg(argument), both(kernel), part(box) {}
    std::uint32_t op;
    std::uint32_t arg;
    union {
        detail::FillFn fill;        // kTriangle, kNeighbourApart
        detail::NeighboursFn both;  // kNeighbours
    };
    detail::PixelBox part;
};

struct BinnedTarget::RectClear {
    detail::PixelBox box;
    std::uint32_t value;
};

struct BinnedTarget::Tile {
    std::vector<Command> commands;
    // The base: a clear value, or the target's buffers.
    bool colorInBuffer = true, depthInBuffer = true;
    std::uint32_t baseColor = 0;
    std::uint16_t baseDepth = 0;
    // What the tile is now: one colour (depth) since the last whole clear,
    // and which.
    bool oneColor = false, oneDepth = false;
    std::uint32_t color = 0;
    std::uint16_t depth = 0;
    bool usesDepth = false;  // commands read or write depth
    bool carried = false;    // commands kept from before the last resolve
    // Outside `drawn` (the boxes of the commands since the last whole colour
    // clear) the tile is `outside`, that clear's colour; 0 when not known.
    detail::PixelBox drawn;
    std::uint32_t outside = 0;
};

BinnedTarget::BinnedTarget() = default;
BinnedTarget::~BinnedTarget() = default;
BinnedTarget::BinnedTarget(BinnedTarget&&) noexcept = default;
BinnedTarget& BinnedTarget::operator=(BinnedTarget&&) noexcept = default;

BinnedTarget::BinnedTarget(const RenderTarget& target, Renderer::Instructions instructions) : resolver_(instructions) {
    if (!detail::TargetIsDrawable(target)) return;
    target_ = target;
    tilesX_ = (target.width + kTileWidth - 1) / kTileWidth;
    tilesY_ = (target.height + kTileHeight - 1) / kTileHeight;
    tiles_.resize(std::size_t(tilesX_) * std::size_t(tilesY_));
    if (target.depth == nullptr) {
        // No depth: nothing to keep of it.
        for (Tile& t : tiles_) t.oneDepth = true, t.depthInBuffer = false;
    }
    wideFills_ = Renderer::Supported(instructions) == Renderer::Instructions::Avx512;
    // Room for a 64-byte aligned tile in each.
    colorTile_.resize(std::size_t(kTileWidth) * kTileHeight + 16);
    depthTile_.resize(std::size_t(kTileWidth) * kTileHeight + 32);
}

detail::PixelBox BinnedTarget::TileBox(std::size_t index) const {
    return TileBox(int(index % std::size_t(tilesX_)), int(index / std::size_t(tilesX_)));
}

detail::PixelBox BinnedTarget::TileBox(int tx, int ty) const {
    const int x = tx * kTileWidth, y = ty * kTileHeight;
    return detail::PixelBox{x, std::min(x + kTileWidth, target_.width) - 1, y,
                            std::min(y + kTileHeight, target_.height) - 1};
}

namespace {
template <class Pixel>
Pixel* Aligned64(std::vector<Pixel>& v) {
    const auto address = reinterpret_cast<std::uintptr_t>(v.data());
    return v.data() + ((64 - address % 64) % 64) / sizeof(Pixel);
}

// Where pixel (box.i0, box.j0) lies in a buffer of the whole target.
template <class Pixel>
Pixel* At(Pixel* buffer, int pitch, const detail::PixelBox& box) {
    return buffer + std::size_t(box.j0) * std::size_t(pitch) + std::size_t(box.i0);
}

// Copies w × h depths between buffers of their own pitches, each XORed
// with `flip` (a tile buffer's depths to or from the target's).
void CopyDepth(std::uint16_t* to, std::size_t toPitch, const std::uint16_t* from, std::size_t fromPitch, std::size_t w,
               std::size_t h, std::uint16_t flip) {
    if (flip == 0) {
        detail::CopyRect(to, toPitch, from, fromPitch, w, h);
        return;
    }
    for (std::size_t r = 0; r < h; ++r, to += toPitch, from += fromPitch)
        for (std::size_t i = 0; i < w; ++i) to[i] = static_cast<std::uint16_t>(from[i] ^ flip);
}

std::size_t Width(const detail::PixelBox& b) {
    return std::size_t(b.i1 - b.i0 + 1);
}
std::size_t Height(const detail::PixelBox& b) {
    return std::size_t(b.j1 - b.j0 + 1);
}
}  // namespace

detail::FillTarget BinnedTarget::TileBuffers(std::size_t index) {
    return detail::FillTarget{Aligned64(colorTile_), kTileWidth,
                              target_.depth != nullptr ? Aligned64(depthTile_) : nullptr, kTileWidth, TileBox(index)};
}

template <class Pixel>
void BinnedTarget::FillTile(Pixel* p, std::size_t w, std::size_t h, Pixel value) const {
    if (wideFills_ && w == std::size_t(kTileWidth)) {
        // Whole rows: the rows are one packed run, 64-byte aligned, of a
        // multiple of 64 bytes.
        static_assert(kTileWidth * sizeof(std::uint16_t) % 64 == 0);
        const std::uint32_t pattern = sizeof(Pixel) == 4 ? value : std::uint32_t(value) * 0x10001u;
        detail::FillAlignedWide(p, w * h * sizeof(Pixel), pattern);
    } else {
        detail::FillRect(p, std::size_t(kTileWidth), w, h, value);
    }
}

template <class... Fields>
void BinnedTarget::Append(Tile& tile, Fields... fields) {
    // Made in its place: a command made apart and copied in would be read
    // back whole before its stores had landed.
    tile.commands.emplace_back(fields...);
    ++commands_;
}

void BinnedTarget::Drawn(Tile& tile, const detail::PixelBox& part, bool depth) {
    tile.oneColor = false;
    tile.drawn = detail::Union(tile.drawn, part);
    if (depth) tile.oneDepth = false, tile.usesDepth = true;
}

void BinnedTarget::Forget(Tile& tile) {
    commands_ -= tile.commands.size();
    tile.commands.clear();
    tile.carried = false;
    tile.usesDepth = false;
    if (tile.oneColor) tile.colorInBuffer = false, tile.baseColor = tile.color;
    if (tile.oneDepth && target_.depth != nullptr) tile.depthInBuffer = false, tile.baseDepth = tile.depth;
}

void BinnedTarget::Clear(int x, int y, int w, int h, bool color, std::uint32_t value) {
    if (tilesX_ == 0 || (!color && target_.depth == nullptr)) return;
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = int(std::min<std::int64_t>(std::int64_t(x) + w, target_.width));
    const int y1 = int(std::min<std::int64_t>(std::int64_t(y) + h, target_.height));
    if (x0 >= x1 || y0 >= y1) return;
    const detail::PixelBox rect{x0, x1 - 1, y0, y1 - 1};
    if (rects_[current_].size() >= kMaxTriangles || commands_ + tiles_.size() > kMaxCommands) Settle();
    bool stored = false;
    for (int ty = y0 / kTileHeight; ty <= (y1 - 1) / kTileHeight; ++ty) {
        for (int tx = x0 / kTileWidth; tx <= (x1 - 1) / kTileWidth; ++tx) {
            const std::size_t index = std::size_t(ty) * std::size_t(tilesX_) + std::size_t(tx);
            Tile& tile = tiles_[index];
            const detail::PixelBox box = TileBox(index);
            if (rect.i0 <= box.i0 && rect.j0 <= box.j0 && rect.i1 >= box.i1 && rect.j1 >= box.j1) {
                // The whole tile: what came before is dead for this kind of value.
                if (color) {
                    tile.oneColor = true;
                    tile.color = tile.outside = value;
                    tile.drawn = detail::PixelBox{};
                } else {
                    tile.oneDepth = true;
                    tile.depth = static_cast<std::uint16_t>(value);
                }
                if (tile.commands.empty() || (tile.oneColor && tile.oneDepth)) {
                    Forget(tile);
                    // Nothing binned anywhere: frames that never resolve reuse the stores.
                    if (commands_ == 0) DropStores();
                } else {
                    Append(tile, std::uint32_t{color ? Command::kColorWhole : Command::kDepthWhole}, value);
                }
                continue;
            }
            if (!stored) {
                rects_[current_].push_back(RectClear{rect, value});
                stored = true;
            }
            const std::uint32_t store = current_ != 0 ? Command::kStoreBit : 0u;
            const auto at = static_cast<std::uint32_t>(rects_[current_].size() - 1);
            if (color) {
                tile.oneColor = false;
                tile.drawn = detail::Union(tile.drawn, detail::Intersect(rect, box));
                Append(tile, Command::kColorRect | store, at);
            } else {
                tile.oneDepth = false;
                tile.usesDepth = true;
                Append(tile, Command::kDepthRect | store, at);
            }
        }
    }
}

void BinnedTarget::DropStores() {
    for (int k = 0; k < 2; ++k) {
        triangles_[k].clear();
        neighbours_[k].clear();
        rects_[k].clear();
    }
    // Back to the first store: frames that drop everything at their start
    // bin into the same memory each time, the one the last frame used.
    current_ = 0;
}

void BinnedTarget::ClearColor(int x, int y, int w, int h, std::uint32_t color) {
    Clear(x, y, w, h, true, detail::kOpaque | color);
}

void BinnedTarget::ClearDepth(int x, int y, int w, int h, std::uint16_t depth) {
    Clear(x, y, w, h, false, depth);
}

void BinnedTarget::Add(const detail::Triangle& t, detail::FillFn fill, detail::PickFn pick, bool depth) {
    const int tx0 = t.box.i0 / kTileWidth, tx1 = t.box.i1 / kTileWidth;
    const int ty0 = t.box.j0 / kTileHeight, ty1 = t.box.j1 / kTileHeight;
    const std::size_t reach = std::size_t(tx1 - tx0 + 1) * std::size_t(ty1 - ty0 + 1);
    if (triangles_[current_].size() >= kMaxTriangles || commands_ + reach > kMaxCommands) Settle();
    triangles_[current_].emplace_back(t, fill);
    const std::uint32_t op = Command::kTriangle | (current_ != 0 ? Command::kStoreBit : 0u);
    const auto arg = static_cast<std::uint32_t>(triangles_[current_].size() - 1);
    for (int ty = ty0; ty <= ty1; ++ty) {
        for (int tx = tx0; tx <= tx1; ++tx) {
            const std::size_t index = std::size_t(ty) * std::size_t(tilesX_) + std::size_t(tx);
            Tile& tile = tiles_[index];
            // The triangle's box inside this tile, drawn into buffers whose
            // rows lie at least 8 pixels apart (Replay takes `fill` where not).
            const detail::PixelBox part = detail::Intersect(t.box, TileBox(tx, ty));
            Append(tile, op, arg, pick(t, part.i1 - part.i0 + 1, kPairPitch), part);
            Drawn(tile, part, depth);
        }
    }
}

void BinnedTarget::AddNeighbours(const detail::Neighbours& n, detail::PickFn pick, const detail::NeighboursFn* kernels,
                                 bool depth) {
    const detail::PixelBox both = detail::Union(n.a.box, n.b.box);
    const int tx0 = both.i0 / kTileWidth, tx1 = both.i1 / kTileWidth;
    const int ty0 = both.j0 / kTileHeight, ty1 = both.j1 / kTileHeight;
    const std::size_t reach = std::size_t(tx1 - tx0 + 1) * std::size_t(ty1 - ty0 + 1);
    if (neighbours_[current_].size() >= kMaxTriangles || commands_ + 2 * reach > kMaxCommands) Settle();
    neighbours_[current_].push_back(n);
    const std::uint32_t store = current_ != 0 ? Command::kStoreBit : 0u;
    const auto at = static_cast<std::uint32_t>(neighbours_[current_].size() - 1);
    // The kernel for a part as many chunks wide.
    const auto kernel = [kernels](const detail::PixelBox& part) { return kernels[(Width(part) - 1) / 16]; };
    if (reach == 1) {
        // Both inside one tile, as most are: their part is the two boxes.
        Tile& tile = tiles_[std::size_t(ty0) * std::size_t(tilesX_) + std::size_t(tx0)];
        Append(tile, Command::kNeighbours | store, at, kernel(both), both);
        Drawn(tile, both, depth);
        return;
    }
    for (int ty = ty0; ty <= ty1; ++ty) {
        for (int tx = tx0; tx <= tx1; ++tx) {
            const detail::PixelBox box = TileBox(tx, ty);
            const detail::PixelBox partA = detail::Intersect(n.a.box, box), partB = detail::Intersect(n.b.box, box);
            if (partA.empty() && partB.empty()) continue;
            Tile& tile = tiles_[std::size_t(ty) * std::size_t(tilesX_) + std::size_t(tx)];
            const detail::PixelBox part = detail::Union(partA, partB);
            if (!partA.empty() && !partB.empty()) {
                Append(tile, Command::kNeighbours | store, at, kernel(part), part);
            } else {
                // Only one of them reaches the tile: it is filled apart.
                const bool second = partA.empty();
                const detail::PixelBox& own = second ? partB : partA;
                const detail::FillFn fill = pick(n.Alone(second), own.i1 - own.i0 + 1, kPairPitch);
                Append(tile, Command::kNeighbourApart | store, 2 * at + (second ? 1u : 0u), fill, own);
            }
            Drawn(tile, part, depth);
        }
    }
}

void BinnedTarget::UseDepthFlip(std::uint16_t flip) {
    if (flip == depthFlip_) return;
    // Commands binned for the other kernels are drawn with them first.
    if (commands_ != 0) Settle();
    depthFlip_ = flip;
}

void BinnedTarget::Replay(std::size_t index, bool depth) {
    Replay(index, depth, nullptr, 0, TileBox(index));
}

void BinnedTarget::Replay(std::size_t index, bool depth, std::uint32_t* color, int colorPitch,
                          const detail::PixelBox& read) {
    const Tile& tile = tiles_[index];
    detail::FillTarget buffers = TileBuffers(index);
    if (color != nullptr) buffers.color = color, buffers.colorPitch = colorPitch;
    const detail::PixelBox& box = buffers.box;
    const std::size_t w = Width(box), h = Height(box), pitch = std::size_t(kTileWidth);
    const auto colorAt = [&](const detail::PixelBox& part) {
        return buffers.color + std::size_t(part.j0 - box.j0) * std::size_t(buffers.colorPitch) +
               std::size_t(part.i0 - box.i0);
    };
    // Colour fills: the whole tile buffer in its wide stores, anything else by rows.
    const auto fill = [&](const detail::PixelBox& part, std::uint32_t value) {
        if (color == nullptr && Width(part) == w && Height(part) == h)
            FillTile(buffers.color, w, h, value);
        else
            detail::FillRect(colorAt(part), std::size_t(buffers.colorPitch), Width(part), Height(part), value);
    };
    const detail::PixelBox base = detail::Intersect(read, box);
    if (!base.empty() && tile.colorInBuffer)
        detail::CopyRect(colorAt(base), std::size_t(buffers.colorPitch), At(target_.color, target_.colorPitch, base),
                         std::size_t(target_.colorPitch), Width(base), Height(base));
    else if (!base.empty())
        fill(base, tile.baseColor);
    depth = depth && buffers.depth != nullptr;
    if (depth) {
        if (tile.depthInBuffer)
            CopyDepth(buffers.depth, pitch, At(target_.depth, target_.depthPitch, box), std::size_t(target_.depthPitch),
                      w, h, depthFlip_);
        else
            FillTile(buffers.depth, w, h, static_cast<std::uint16_t>(tile.baseDepth ^ depthFlip_));
    }
    // Rows closer than the kernels picked at binning take: the kernel sets'
    // own entries choose again.
    const bool close = buffers.colorPitch < kPairPitch || (buffers.depth != nullptr && buffers.depthPitch < kPairPitch);
    for (const Command& c : tile.commands) {
        const int store = (c.op & Command::kStoreBit) != 0 ? 1 : 0;
        switch (c.op & ~Command::kStoreBit) {
            case Command::kTriangle: {
                const detail::BinnedTriangle& b = triangles_[store][c.arg];
                (close ? b.fill : c.fill)(buffers, b.t, c.part);
                break;
            }
            case Command::kNeighbours: {
                // A row at a time: any distance between rows will do.
                c.both(buffers, neighbours_[store][c.arg], c.part);
                break;
            }
            case Command::kNeighbourApart: {
                const detail::Neighbours& n = neighbours_[store][c.arg / 2];
                (close ? n.fill : c.fill)(buffers, n.Alone((c.arg & 1) != 0), c.part);
                break;
            }
            case Command::kColorWhole: fill(box, c.arg); break;
            case Command::kDepthWhole:
                if (depth) FillTile(buffers.depth, w, h, static_cast<std::uint16_t>(c.arg ^ depthFlip_));
                break;
            case Command::kColorRect:
            case Command::kDepthRect: {
                const RectClear& r = rects_[store][c.arg];
                const detail::PixelBox part = detail::Intersect(r.box, box);
                if ((c.op & ~Command::kStoreBit) == Command::kColorRect)
                    fill(part, r.value);
                else if (depth)
                    detail::FillRect(
                        buffers.depth + std::size_t(part.j0 - box.j0) * pitch + std::size_t(part.i0 - box.i0), pitch,
                        Width(part), Height(part), static_cast<std::uint16_t>(r.value ^ depthFlip_));
                break;
            }
        }
    }
}

void BinnedTarget::WriteBack(std::size_t index) {
    Tile& tile = tiles_[index];
    const detail::FillTarget buffers = TileBuffers(index);
    const detail::PixelBox& box = buffers.box;
    const std::size_t w = Width(box), h = Height(box), pitch = std::size_t(kTileWidth);
    if (!tile.oneColor) {
        detail::CopyRect(At(target_.color, target_.colorPitch, box), std::size_t(target_.colorPitch), buffers.color,
                         pitch, w, h);
        tile.colorInBuffer = true;
    }
    if (!tile.oneDepth && tile.usesDepth) {
        CopyDepth(At(target_.depth, target_.depthPitch, box), std::size_t(target_.depthPitch), buffers.depth, pitch, w,
                  h, depthFlip_);
        tile.depthInBuffer = true;
    }
    Forget(tile);
}

void BinnedTarget::Settle() {
    for (std::size_t index = 0; index < tiles_.size(); ++index) {
        Tile& tile = tiles_[index];
        if (!tile.commands.empty()) {
            if (!tile.oneColor || (!tile.oneDepth && tile.usesDepth)) Replay(index, true);
            WriteBack(index);
        }
        const detail::PixelBox box = TileBox(index);
        if (!tile.colorInBuffer) {
            detail::FillRect(At(target_.color, target_.colorPitch, box), std::size_t(target_.colorPitch), Width(box),
                             Height(box), tile.baseColor);
            tile.colorInBuffer = true;
        }
        if (!tile.depthInBuffer && target_.depth != nullptr) {
            detail::FillRect(At(target_.depth, target_.depthPitch, box), std::size_t(target_.depthPitch), Width(box),
                             Height(box), tile.baseDepth);
            tile.depthInBuffer = true;
        }
    }
    DropStores();
}

bool BinnedTarget::Resolve(int sx, int sy, int sw, int sh, const Destination& to, bool destinationHoldsLast,
                           std::vector<Rect>* changed) {
    if (changed != nullptr) changed->clear();
    if (tilesX_ == 0 || sx < 0 || sy < 0 || sw <= 0 || sh <= 0 || sw > target_.width - sx || sh > target_.height - sy)
        return false;
    if (!resolver_.Begin(sx, sy, sw, sh, to, kTileWidth, kTileHeight)) return false;
    const Shown now{sx, sy, sw, sh, to};
    const bool same = destinationHoldsLast && now == shown_ && shownColor_.size() == tiles_.size();
    shownColor_.resize(tiles_.size());
    shownDrawn_.resize(tiles_.size());
    bool everything = true;  // every tile with destination pixels written
    // changed's rectangles of the band above: [above, above + aboveCount).
    std::size_t above = 0, aboveCount = 0;
    for (int ty = 0; ty < tilesY_; ++ty) {
        const std::size_t bandStart = changed != nullptr ? changed->size() : 0;
        bool running = false;  // a run of written tiles open at the end of changed
        for (int tx = 0; tx < tilesX_; ++tx) {
            const std::size_t index = std::size_t(ty) * std::size_t(tilesX_) + std::size_t(tx);
            Tile& tile = tiles_[index];
            const Rect whole = resolver_.Covers(tx, ty);
            bool replayed = false, written = false;
            Rect dest{};
            const detail::PixelBox box = TileBox(index);
            detail::PixelBox read = box;  // the tile's pixels dest shows
            if (whole.width > 0 && whole.height > 0) {
                // Where the destination showed this tile around a box in the
                // colour it has now around its box, only the two boxes change.
                dest = whole;
                bool all = true;
                if (same && tile.outside != 0 && shownColor_[index] == tile.outside) {
                    const detail::PixelBox part = detail::Union(tile.drawn, shownDrawn_[index]);
                    read = part;
                    dest = part.empty()
                               ? Rect{}
                               : resolver_.Covers(tx, ty,
                                                  Rect{part.i0, part.j0, part.i1 - part.i0 + 1, part.j1 - part.j0 + 1});
                    all = dest == whole;
                }
                if (dest.width > 0 && dest.height > 0) {
                    if (tile.oneColor) {
                        resolver_.Fill(dest, tile.color);
                    } else if (tile.commands.empty() && tile.colorInBuffer) {
                        resolver_.Write(tx, ty, dest, At(target_.color, target_.colorPitch, box), target_.colorPitch);
                    } else {
                        // Drawn in the destination itself where it holds the
                        // tile as it is, unless the tile is written back next.
                        int pitch = 0;
                        std::uint32_t* inPlace =
                            tile.carried ? nullptr
                                         : resolver_.InPlace(box.i0, box.j0, int(Width(box)), int(Height(box)), pitch);
                        if (inPlace != nullptr) {
                            Replay(index, tile.usesDepth, inPlace, pitch, read);
                        } else {
                            Replay(index, tile.usesDepth);
                            resolver_.Write(tx, ty, dest, TileBuffers(index).color, kTileWidth);
                        }
                        replayed = true;
                    }
                    written = true;
                }
                everything = everything && all && written;
            }
            shownColor_[index] = tile.outside;
            shownDrawn_[index] = tile.drawn;
            // Commands kept since the last resolve are written back now.
            if (!tile.commands.empty()) {
                if (tile.carried) {
                    if (!replayed && (!tile.oneColor || (!tile.oneDepth && tile.usesDepth))) Replay(index, true);
                    WriteBack(index);
                } else {
                    tile.carried = true;
                }
            }
            if (changed == nullptr) continue;
            if (!written) {
                running = false;
            } else if (running) {
                // The run's rectangle holds each of its tiles' rectangles.
                Rect& run = changed->back();
                const int right = std::max(run.x + run.width, dest.x + dest.width);
                const int top = std::min(run.y, dest.y), bottom = std::max(run.y + run.height, dest.y + dest.height);
                run = Rect{run.x, top, right - run.x, bottom - top};
            } else {
                changed->push_back(dest);
                running = true;
            }
        }
        if (changed == nullptr) continue;
        // A band whose runs have the columns of the band above's extends those.
        const std::size_t count = changed->size() - bandStart;
        bool repeats = count > 0 && count == aboveCount;
        for (std::size_t k = 0; repeats && k < count; ++k) {
            const Rect &r = (*changed)[bandStart + k], &u = (*changed)[above + k];
            repeats = r.x == u.x && r.width == u.width && u.y + u.height == r.y;
        }
        if (repeats) {
            for (std::size_t k = 0; k < count; ++k) (*changed)[above + k].height += (*changed)[bandStart + k].height;
            changed->resize(bandStart);
        } else {
            above = bandStart;
            aboveCount = count;
        }
    }
    if (changed != nullptr && everything) {
        changed->clear();
        changed->push_back(Rect{0, 0, to.width, to.height});
    }
    // Only the stores of commands binned since the last resolve are still referred to.
    current_ = 1 - current_;
    triangles_[current_].clear();
    neighbours_[current_].clear();
    rects_[current_].clear();
    shown_ = now;
    return true;
}

bool BinnedTarget::Resolve(int sx, int sy, int sw, int sh, std::uint32_t* dst, int dw, int dh, int dstPitch,
                           bool destinationHoldsLast) {
    if (dstPitch < dw || dstPitch > (1 << 28)) return false;
    Destination to{reinterpret_cast<std::byte*>(dst), dw, dh, dstPitch * 4, PixelFormat{}};
    return Resolve(sx, sy, sw, sh, to, destinationHoldsLast);
}

}  // namespace raster
