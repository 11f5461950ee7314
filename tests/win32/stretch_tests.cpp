// The nearest-sample stretch presenting uses: which source pixel lies under
// each destination pixel's centre, and the stretch through runs and gathers.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/stretch/nearest.h"
#include "platform/win32/stretch.h"

namespace {

TEST(NearestSample, TakesThePixelUnderEachDestinationCentre) {
    const struct {
        int n, d;
        std::vector<int> expected;
    } cases[] = {
        {4, 4, {0, 1, 2, 3}},           // same size
        {2, 4, {0, 0, 1, 1}},           // doubled
        {4, 2, {1, 3}},                 // halved: the centres fall on 1 and 3
        {800, 798, {}},                 // checked below
        {3, 7, {0, 0, 1, 1, 1, 2, 2}},  // enlarged unevenly
        {1, 3, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " over " << c.d);
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(win32::NearestSample(static_cast<int>(i), c.n, c.d), c.expected[i]) << "i=" << i;
        // Every destination pixel samples inside the source, in order.
        int previous = 0;
        for (int i = 0; i < c.d; ++i) {
            const int s = win32::NearestSample(i, c.n, c.d);
            EXPECT_GE(s, previous);
            EXPECT_LT(s, c.n);
            previous = s;
        }
    }
    // The largest sides a window can have do not overflow.
    EXPECT_EQ(win32::NearestSample(65534, 65535, 65535), 65534);
    EXPECT_EQ(win32::NearestSample(65534, 1, 65535), 0);
}

// Both inner paths (runs of memcpy for a slight shrink, a gather otherwise)
// against the rule, with padded pitches on both sides.
TEST(NearestStretch, MatchesTheSampleRuleThroughRunsAndGathers) {
    const struct { int sw, sh, dw, dh; } cases[] = {{800, 4, 798, 3}, {5, 3, 17, 9}, {64, 8, 7, 2}, {3, 3, 3, 3}};
    win32::NearestStretch stretch;  // one object: its plan must follow each new size
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
        const int sp = c.sw + 3, dp = c.dw + 5;
        std::vector<std::uint32_t> src(static_cast<std::size_t>(sp * c.sh));
        for (int y = 0; y < c.sh; ++y)
            for (int x = 0; x < sp; ++x) src[static_cast<std::size_t>(y * sp + x)] = x < c.sw ? 1000u * y + x : 0xBADu;
        std::vector<std::uint32_t> dst(static_cast<std::size_t>(dp * c.dh), 0xFEEDu);
        stretch.draw(src.data(), c.sw, c.sh, sp, dst.data(), c.dw, c.dh, dp);
        for (int y = 0; y < c.dh; ++y) {
            for (int x = 0; x < dp; ++x) {
                const std::uint32_t got = dst[static_cast<std::size_t>(y * dp + x)];
                if (x >= c.dw) {
                    ASSERT_EQ(got, 0xFEEDu) << "padding written at " << x << "," << y;
                    continue;
                }
                const auto want = static_cast<std::uint32_t>(1000 * win32::NearestSample(y, c.sh, c.dh) +
                                                             win32::NearestSample(x, c.sw, c.dw));
                ASSERT_EQ(got, want) << "at " << x << "," << y;
            }
        }
    }
}

// Which destination columns sample a range of source columns: the first
// whose source is a value or more, against a search of the plan's columns,
// enlarging, shrinking and as is, the plan remade on one object.
TEST(ColumnPlan, ReachesTheFirstColumnThatSamplesAValue) {
    const struct {
        int first, n, d;
    } cases[] = {{0, 4, 4}, {10, 3, 7}, {5, 64, 7}, {0, 800, 3840}, {7, 100, 2900}, {3, 1, 5}};
    stretch::ColumnPlan plan;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << " from " << c.first << " over " << c.d);
        plan.Make(c.first, c.n, c.d, 64);
        for (int v = c.first - 2; v <= c.first + c.n + 2; ++v) {
            int want = 0;
            while (want < c.d && plan.source(want) < v) ++want;
            ASSERT_EQ(plan.reach(v), want) << "value " << v;
        }
    }
}

}  // namespace
