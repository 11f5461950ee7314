// Nearest-sample stretching of an X8R8G8B8 picture, as presenting does it:
// each destination pixel takes the source pixel under its centre. No SDL, so
// that a device writing straight into a lent window picture can share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace win32 {

// The source index under the centre of destination pixel i, when n source
// pixels are stretched over d: floor((i + ½)·n/d), always in 0…n−1 for i < d.
constexpr int NearestSample(int i, int n, int d) {
    return static_cast<int>((2 * static_cast<std::int64_t>(i) + 1) * n / (2 * static_cast<std::int64_t>(d)));
}

// Stretches pictures over a destination. The column mapping is kept between
// calls as runs of consecutive source pixels: a destination a little smaller
// than the picture (a window frame took a few pixels) is then a few memcpy per
// row rather than a gather per pixel.
class NearestStretch {
public:
    // `src` is srcWidth × srcHeight, rows srcPitch pixels apart; `dst` likewise.
    // Sizes must be positive and pitches at least the widths.
    void draw(const std::uint32_t* src, int srcWidth, int srcHeight, int srcPitch, std::uint32_t* dst, int dstWidth,
              int dstHeight, int dstPitch) {
        if (srcWidth != sourceWidth_ || dstWidth != targetWidth_) plan(srcWidth, dstWidth);
        int previousSy = -1;
        const std::uint32_t* previousRow = nullptr;
        const auto rowBytes = static_cast<std::size_t>(dstWidth) * sizeof(std::uint32_t);
        for (int y = 0; y < dstHeight; ++y) {
            const int sy = NearestSample(y, srcHeight, dstHeight);
            std::uint32_t* row = dst + static_cast<std::ptrdiff_t>(y) * dstPitch;
            if (sy == previousSy) {
                std::memcpy(row, previousRow, rowBytes);
            } else {
                const std::uint32_t* in = src + static_cast<std::ptrdiff_t>(sy) * srcPitch;
                if (useRuns_) {
                    for (const Run& r : runs_)
                        std::memcpy(row + r.to, in + r.from,
                                    static_cast<std::size_t>(r.length) * sizeof(std::uint32_t));
                } else {
                    for (std::size_t x = 0; x < columns_.size(); ++x) row[x] = in[columns_[x]];
                }
            }
            previousSy = sy;
            previousRow = row;
        }
    }

private:
    struct Run {
        int to, from, length;
    };

    void plan(int sourceWidth, int targetWidth) {
        sourceWidth_ = sourceWidth;
        targetWidth_ = targetWidth;
        columns_.resize(static_cast<std::size_t>(targetWidth));
        runs_.clear();
        for (int x = 0; x < targetWidth; ++x) {
            const int sx = NearestSample(x, sourceWidth, targetWidth);
            columns_[static_cast<std::size_t>(x)] = sx;
            if (!runs_.empty() && runs_.back().from + runs_.back().length == sx)
                ++runs_.back().length;
            else
                runs_.push_back(Run{x, sx, 1});
        }
        // Short runs (enlarging, or shrinking by much) gather faster than they copy.
        useRuns_ = runs_.size() * 16 <= static_cast<std::size_t>(targetWidth);
    }

    int sourceWidth_ = -1;
    int targetWidth_ = -1;
    std::vector<int> columns_;
    std::vector<Run> runs_;
    bool useRuns_ = false;
};

}  // namespace win32
