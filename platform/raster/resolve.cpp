#include "platform/raster/resolve.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/raster/fill.h"

namespace raster {
namespace {

// The bit where an 8-bit channel's mask starts, or -1 when the mask is not
// 8 bits on a byte boundary of a 4-byte pixel.
int ByteShift(std::uint32_t mask) {
    for (int s = 0; s < 32; s += 8)
        if (mask == 0xFFu << s) return s;
    return -1;
}

// Rows whose width is a multiple of this (a whole row of the binned
// target's tiles) are copied in fixed-size pieces the compiler writes out
// inline.
constexpr int kPiece = 64;
// Stretched destinations from this size on (a window of about 2560 × 1600
// and up) are written in streaming stores: measured, they pay at 3840 × 2160
// and cost at 1920 × 1080, where a frame's changes still fit the caches.
constexpr std::size_t kStreamBytes = std::size_t{16} << 20;
// How many rows ahead of the one being written the destination is prefetched.
constexpr int kAhead = 4;

// The window system reads the destination on another core, so its lines
// are seldom in this core's cache: ask for them, to write, a few rows before
// they are due.
void PrefetchForWrite(const std::byte* at, std::size_t bytes) {
    for (std::size_t b = 0; b < bytes; b += 64) __builtin_prefetch(at + b, 1);
}

// Copies a made row into destination memory, its whole cache lines in
// stores that go around the caches: the window system, on another core,
// reads them next, and a large window's rows are far more than the caches
// hold, so the lines a plain store would fetch first are only a cost.
// (Lines only partly written take plain stores: streamed, they cost more
// than they save.) The caller fences once done.
void Stream(std::byte* out, const std::byte* in, std::size_t bytes) {
    const std::size_t head = std::min<std::size_t>((64 - reinterpret_cast<std::uintptr_t>(out) % 64) % 64, bytes);
    std::memcpy(out, in, head);
    std::size_t i = head;
    for (; i + 64 <= bytes; i += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(out + i), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(out + i + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(out + i + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(out + i + 48), d);
    }
    std::memcpy(out + i, in + i, bytes - i);
}

// Where in `buffer` a row goes that lies in its cache lines as the
// destination row `out` does, so that each 64 bytes streamed out are read
// from one line (measured: rows read at 16 bytes past a line made the
// 3840 × 2160 present 12 % slower). The buffer holds 64 bytes more than a row.
template <class T>
std::byte* LineUp(std::vector<T>& buffer, const std::byte* out) {
    const auto base = reinterpret_cast<std::uintptr_t>(buffer.data());
    const std::uintptr_t line = (base + 63) & ~std::uintptr_t{63};
    return reinterpret_cast<std::byte*>(buffer.data()) + (line - base) + reinterpret_cast<std::uintptr_t>(out) % 64;
}

template <class Word>
void Store(std::byte* out, int i, Word v) {
    std::memcpy(out + static_cast<std::ptrdiff_t>(i) * static_cast<std::ptrdiff_t>(sizeof v), &v, sizeof v);
}

}  // namespace

Resolver::Resolver(Renderer::Instructions instructions) {
    switch (Renderer::Supported(instructions)) {
        case Renderer::Instructions::Avx512: gather_ = detail::GatherRowWide; break;
        case Renderer::Instructions::Avx2:
        case Renderer::Instructions::Avx2Narrow: gather_ = detail::GatherRowAvx2; break;
        default: break;
    }
}

bool Resolver::Begin(int sx, int sy, int sw, int sh, const Destination& to, int tileWidth, int tileHeight) {
    const int bpp = to.format.bytesPerPixel;
    if (to.pixels == nullptr || to.width <= 0 || to.height <= 0 || (bpp != 2 && bpp != 4)) return false;
    if (to.pitchBytes / bpp < to.width) return false;
    if (sx < 0 || sy < 0 || sw <= 0 || sh <= 0 || tileWidth <= 0 || tileHeight <= 0) return false;
    // Pixels off their word's alignment are stored byte-wise.
    aligned_ = to.pitchBytes % bpp == 0 && reinterpret_cast<std::uintptr_t>(to.pixels) % std::uintptr_t(bpp) == 0;
    const PixelFormat& f = to.format;
    const bool stretched = sw != to.width || sh != to.height;
    const bool stream = stretched && std::size_t(to.height) * std::size_t(to.pitchBytes) >= kStreamBytes;
    if (f == PixelFormat{} && aligned_) {
        format_ = Format::Same;
    } else if (bpp == 4 && ByteShift(f.red) >= 0 && ByteShift(f.green) >= 0 && ByteShift(f.blue) >= 0) {
        format_ = Format::Bytes;
        shift_[0] = ByteShift(f.red);
        shift_[1] = ByteShift(f.green);
        shift_[2] = ByteShift(f.blue);
    } else {
        format_ = Format::Table;
    }
    try {
        columns_.Make(sx, sw, to.width, tileWidth);
        rows_.Make(sy, sh, to.height, tileHeight);
        // A row and the last source pixel's excess, and room to place it in
        // a cache line as the destination row lies in its own (LineUp).
        scratch_.resize(static_cast<std::size_t>(to.width) + 8 + 32);
        if (stream && format_ != Format::Same)
            made_.resize(static_cast<std::size_t>(to.width) * std::size_t(bpp) + 128);
        if (format_ == Format::Table && !(tableFormat_ == f)) {
            table_.resize(3 * 256);
            const std::uint32_t masks[3] = {f.red, f.green, f.blue};
            for (std::size_t c = 0; c < 3; ++c)
                for (std::uint32_t v = 0; v < 256; ++v) table_[c * 256 + v] = PackChannel(v, masks[c]);
            tableFormat_ = f;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    to_ = to;
    oneToOne_ = !stretched;
    stream_ = stream;
    sx_ = sx;
    sy_ = sy;
    tileWidth_ = tileWidth;
    tileHeight_ = tileHeight;
    return true;
}

Rect Resolver::Covers(int tx, int ty) const {
    const long kx = long(tx) - columns_.firstBand(), ky = long(ty) - rows_.firstBand();
    if (kx < 0 || ky < 0 || std::size_t(kx) >= columns_.bands() || std::size_t(ky) >= rows_.bands()) return Rect{};
    const auto cx = static_cast<std::size_t>(kx), cy = static_cast<std::size_t>(ky);
    const int c0 = columns_.bandColumn(cx), r0 = rows_.bandColumn(cy);
    return Rect{c0, r0, columns_.bandColumn(cx + 1) - c0, rows_.bandColumn(cy + 1) - r0};
}

Rect Resolver::Covers(int tx, int ty, const Rect& part) const {
    const Rect whole = Covers(tx, ty);
    // The tile's destination columns (rows) that sample the part: from the
    // first that reaches it to the first past it, within the tile's own.
    const auto span = [](const stretch::ColumnPlan& plan, int from, int n, int lo, int hi, int& start, int& count) {
        const auto reach = [&](int value) { return std::clamp(plan.reach(value), from, from + n); };
        start = reach(lo);
        count = reach(hi) - start;
    };
    Rect r;
    span(columns_, whole.x, whole.width, part.x, part.x + part.width, r.x, r.width);
    span(rows_, whole.y, whole.height, part.y, part.y + part.height, r.y, r.height);
    return r;
}

std::uint32_t Resolver::Packed(std::uint32_t color) const {
    if (format_ == Format::Same) return color;
    return stretch::PackPixel(color, to_.format);
}

void Resolver::Convert(const std::uint32_t* in, std::byte* out, int n) const {
    switch (format_) {
        case Format::Same: std::memcpy(out, in, static_cast<std::size_t>(n) * sizeof *in); return;
        case Format::Bytes:
            for (int i = 0; i < n; ++i) {
                const std::uint32_t p = in[i];
                Store(out, i,
                      ((p >> 16) & 0xFF) << shift_[0] | ((p >> 8) & 0xFF) << shift_[1] | (p & 0xFF) << shift_[2]);
            }
            return;
        case Format::Table: {
            const std::uint32_t* t = table_.data();
            if (to_.format.bytesPerPixel == 4) {
                for (int i = 0; i < n; ++i) {
                    const std::uint32_t p = in[i];
                    Store(out, i, t[(p >> 16) & 0xFF] | t[256 + ((p >> 8) & 0xFF)] | t[512 + (p & 0xFF)]);
                }
            } else {
                for (int i = 0; i < n; ++i) {
                    const std::uint32_t p = in[i];
                    Store(out, i,
                          static_cast<std::uint16_t>(t[(p >> 16) & 0xFF] | t[256 + ((p >> 8) & 0xFF)] |
                                                     t[512 + (p & 0xFF)]));
                }
            }
            return;
        }
    }
}

void Resolver::Write(int tx, int ty, const Rect& r, const std::uint32_t* pixels, int pitch) {
    if (r.width <= 0 || r.height <= 0) return;
    const int x0 = tx * tileWidth_, y0 = ty * tileHeight_;
    const auto bpp = static_cast<std::size_t>(to_.format.bytesPerPixel);
    const std::size_t bytes = static_cast<std::size_t>(r.width) * bpp;
    const std::size_t band = static_cast<std::size_t>(tx - columns_.firstBand());
    if (oneToOne_ && format_ == Format::Same) {
        // Row for row: one copy each, in pieces when the tile is whole.
        const std::uint32_t* in = pixels + static_cast<std::ptrdiff_t>(r.y + sy_ - y0) * pitch + (r.x + sx_ - x0);
        for (int row = r.y; row < r.y + r.height; ++row, in += pitch) {
            auto* out = reinterpret_cast<std::uint32_t*>(Row(row)) + r.x;
            if (row + kAhead < r.y + r.height)
                PrefetchForWrite(Row(row + kAhead) + static_cast<std::size_t>(r.x) * bpp, bytes);
            if (r.width % kPiece == 0) {
                for (int k = 0; k < r.width; k += kPiece) std::memcpy(out + k, in + k, kPiece * sizeof *in);
            } else {
                std::memcpy(out, in, bytes);
            }
        }
        return;
    }
    const bool gather = columns_.gather();
    // Enlarging: a vector of destination columns a step where the CPU has
    // the permute for it; else, a row made in scratch, every source column
    // written over its destination columns in wide stores. (Gathered in
    // place is faster where the row is not streamed.)
    const bool permute = gather_ != nullptr && gather && columns_.enlarges();
    const bool spread = !permute && stream_ && gather && columns_.enlarges();
    const bool same = format_ == Format::Same;
    // Each destination row is made once per source row it samples, in
    // place, or in a row of scratch when it is converted or streamed out,
    // and copied to the others that sample the same row.
    const bool inPlace = same && !stream_;
    const int first = r.x;  // the destination column a made row holds at [0]
    int lastSource = -1;
    const std::byte* last = nullptr;
    for (int row = r.y; row < r.y + r.height; ++row) {
        std::byte* out = Row(row) + static_cast<std::size_t>(r.x) * bpp;
        if (!stream_ && row + kAhead < r.y + r.height)
            PrefetchForWrite(Row(row + kAhead) + static_cast<std::size_t>(r.x) * bpp, bytes);
        const int y = rows_.source(row);
        if (y == lastSource) {
            if (stream_)
                Stream(out, last, bytes);
            else
                std::memcpy(out, last, bytes);
            continue;
        }
        const std::uint32_t* in = pixels + static_cast<std::ptrdiff_t>(y - y0) * pitch;
        // The row gathered, X8R8G8B8; made to be streamed out as it is, at
        // the destination row's place in a cache line.
        std::uint32_t* into = inPlace           ? reinterpret_cast<std::uint32_t*>(out)
                              : stream_ && same ? reinterpret_cast<std::uint32_t*>(LineUp(scratch_, out))
                                                : scratch_.data();
        if (permute) {
            gather_(into, in, columns_.sources() + r.x, x0, r.width);
        } else if (spread) {
            // Each source pixel written over its destination columns eight
            // at a time into the scratch row, the next one over the excess.
            const int s1 = columns_.source(r.x + r.width - 1);
            int c = r.x;
            for (int s = columns_.source(r.x); s <= s1; ++s) {
                const int end = std::min(columns_.reach(s + 1), r.x + r.width);
                const __m128i v = _mm_set1_epi32(static_cast<int>(in[s - x0]));
                for (int k = c - first; k < end - first; k += 8) {
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(into + k), v);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(into + k + 4), v);
                }
                c = end;
            }
        } else if (gather) {
            for (int c = r.x; c < r.x + r.width; ++c) into[c - first] = in[columns_.source(c) - x0];
        } else {
            for (std::size_t k = columns_.bandRun(band); k < columns_.bandRun(band + 1); ++k) {
                // The run's part inside the rectangle.
                const stretch::ColumnPlan::Run& run = columns_.runs()[k];
                const int lo = std::max(run.to, r.x), hi = std::min(run.to + run.length, r.x + r.width);
                if (lo < hi)
                    std::memcpy(into + (lo - first), in + (run.from + (lo - run.to) - x0),
                                static_cast<std::size_t>(hi - lo) * sizeof *in);
            }
        }
        // The row in the destination's format.
        const std::byte* made = out;
        if (!same) {
            std::byte* converted = stream_ ? LineUp(made_, out) : out;
            Convert(into, converted, r.width);
            made = converted;
        } else if (stream_) {
            made = reinterpret_cast<const std::byte*>(into);
        }
        if (stream_) Stream(out, made, bytes);
        lastSource = y;
        last = made;
    }
    if (stream_) _mm_sfence();  // the streamed rows reach memory before the window system reads it
}

std::uint32_t* Resolver::InPlace(int x0, int y0, int w, int h, int& pitch) const {
    if (!oneToOne_ || format_ != Format::Same || x0 < sx_ || y0 < sy_ || w > to_.width - (x0 - sx_) ||
        h > to_.height - (y0 - sy_))
        return nullptr;
    pitch = to_.pitchBytes / 4;
    return reinterpret_cast<std::uint32_t*>(Row(y0 - sy_)) + (x0 - sx_);
}

void Resolver::Fill(const Rect& r, std::uint32_t color) {
    if (r.width <= 0 || r.height <= 0) return;
    const std::uint32_t v = Packed(color);
    for (int row = r.y; row < r.y + r.height; ++row) {
        if (!aligned_) {
            std::byte* out = Row(row);
            for (int c = r.x; c < r.x + r.width; ++c) {
                if (to_.format.bytesPerPixel == 4)
                    Store(out, c, v);
                else
                    Store(out, c, static_cast<std::uint16_t>(v));
            }
        } else if (to_.format.bytesPerPixel == 4) {
            detail::FillRun(reinterpret_cast<std::uint32_t*>(Row(row)) + r.x, static_cast<std::size_t>(r.width), v);
        } else {
            detail::FillRun(reinterpret_cast<std::uint16_t*>(Row(row)) + r.x, static_cast<std::size_t>(r.width),
                            static_cast<std::uint16_t>(v));
        }
    }
}

}  // namespace raster
