// Nearest-sample stretching of an X8R8G8B8 picture, as presenting does it:
// each destination pixel takes the source pixel under its centre. No SDL;
// the column plan is the one the device's resolve into a window uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/stretch/nearest.h"

namespace win32 {

using stretch::NearestSample;

// Stretches pictures over a destination. The column plan is kept between
// calls while the widths stay.
class NearestStretch {
public:
    // `src` is srcWidth × srcHeight, rows srcPitch pixels apart; `dst` likewise.
    // Sizes must be positive and pitches at least the widths.
    void draw(const std::uint32_t* src, int srcWidth, int srcHeight, int srcPitch, std::uint32_t* dst, int dstWidth,
              int dstHeight, int dstPitch) {
        plan_.Make(0, srcWidth, dstWidth, 0);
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
                if (!plan_.gather()) {
                    for (const stretch::ColumnPlan::Run& r : plan_.runs())
                        std::memcpy(row + r.to, in + r.from,
                                    static_cast<std::size_t>(r.length) * sizeof(std::uint32_t));
                } else {
                    for (int x = 0; x < dstWidth; ++x) row[x] = in[plan_.source(x)];
                }
            }
            previousSy = sy;
            previousRow = row;
        }
    }

private:
    stretch::ColumnPlan plan_;
};

}  // namespace win32
