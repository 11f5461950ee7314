// The books of a window's buffers in rotation: which buffer is lent, what is
// copied into it once written, and what is reported as damaged, against a
// model of the buffers and the screen: after each present the buffer handed
// to the compositor must be exactly the new picture, and the screen, updated
// only where damage was reported, must be too.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/win32/buffer_ring.h"

namespace {

using win32::PresentRect;
using win32::detail::BufferRing;
using win32::detail::CopyRectsExcept;

constexpr int kW = 64, kH = 48;
constexpr PresentRect kWhole{0, 0, kW, kH};
using Pixels = std::vector<std::byte>;

void Paint(Pixels& p, const PresentRect& r, std::byte value) {
    for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x) p[static_cast<std::size_t>(y * kW + x)] = value;
}

// Buffers of one byte a pixel, each pixel holding the number of the frame
// that last wrote it; the picture as it should be; the screen.
struct Model {
    BufferRing ring;
    std::array<Pixels, BufferRing::kSlots> buffers;
    Pixels picture = Pixels(kW * kH, std::byte{0});
    Pixels screen = Pixels(kW * kH, std::byte{0});
    int frame = 0;
    BufferRing::Show show;
    std::int64_t copied = 0;  // pixels copied by the last present

    Model() {
        ring.reset(kW, kH);
        for (auto& b : buffers) b.assign(kW * kH, std::byte{0xEE});  // made but never written
    }

    // One present whose writer changes `rects` (everything when the lend does
    // not hold the previous picture, or when told to). False when no buffer
    // was free.
    bool present(const std::vector<PresentRect>& rects, BufferRing::Lend* seen = nullptr) {
        BufferRing::Lend lend;
        if (!ring.lend(lend)) return false;
        if (seen != nullptr) *seen = lend;
        Pixels& b = buffers[static_cast<std::size_t>(lend.slot)];
        ++frame;
        const std::vector<PresentRect> written = lend.holdsPrevious ? rects : std::vector<PresentRect>{kWhole};
        for (const PresentRect& r : written) {
            Paint(b, r, std::byte(frame));
            Paint(picture, r, std::byte(frame));
        }
        ring.shown(lend.slot, written, show);
        copied = 0;
        if (show.copyFrom >= 0) {
            EXPECT_NE(show.copyFrom, lend.slot);
            const Pixels before = b;
            CopyRectsExcept(buffers[static_cast<std::size_t>(show.copyFrom)].data(), b.data(), kW, 1, show.copy,
                            show.except);
            // Counted by what a copy from a marked buffer would change.
            Pixels marked(kW * kH, std::byte{0}), into(kW * kH, std::byte{1});
            CopyRectsExcept(marked.data(), into.data(), kW, 1, show.copy, show.except);
            for (std::byte v : into) copied += v == std::byte{0} ? 1 : 0;
        }
        EXPECT_EQ(b, picture) << "frame " << frame << ": buffer " << lend.slot << " is not the picture";
        for (const PresentRect& r : show.damage)
            for (int y = r.y; y < r.y + r.height; ++y)
                for (int x = r.x; x < r.x + r.width; ++x)
                    screen[static_cast<std::size_t>(y * kW + x)] = b[static_cast<std::size_t>(y * kW + x)];
        EXPECT_EQ(screen, picture) << "frame " << frame << ": the damage left the screen behind";
        return true;
    }
};

// How the compositor gives buffers back: at once (it copied the picture), one
// frame late (it reads the buffer until the next replaces it), or two.
struct ReleaseCase {
    const char* name;
    int framesHeld;
};
void PrintTo(const ReleaseCase& c, std::ostream* os) {
    *os << c.name;
}

class BufferRingRelease : public testing::TestWithParam<ReleaseCase> {};

TEST_P(BufferRingRelease, WritesOnlyTheChangeAndCopiesOnlyWhatIsMissed) {
    const int held = GetParam().framesHeld;
    Model m;
    std::vector<int> shownSlots;
    std::vector<std::int64_t> areas;
    for (int i = 0; i < 40; ++i) {
        // A small rectangle moving about, and now and then two.
        std::vector<PresentRect> rects{{(i * 7) % (kW - 8), (i * 5) % (kH - 6), 8, 6}};
        if (i % 3 == 0) rects.push_back({1, 1, 3, 3});
        BufferRing::Lend lend;
        ASSERT_TRUE(m.present(rects, &lend)) << "frame " << i + 1;
        EXPECT_EQ(lend.holdsPrevious, i > 0) << "frame " << i + 1;
        if (i > 0) {
            EXPECT_EQ(m.show.damage, rects) << "frame " << i + 1;
        }
        areas.push_back(BufferRing::Area(rects));
        // Once every buffer has been written, a frame copies at most what its
        // buffer missed: the changes of the frames it was not lent for.
        if (i > held) {
            std::int64_t missed = 0;
            for (int k = 1; k <= held; ++k) missed += areas[areas.size() - 1 - static_cast<std::size_t>(k)];
            EXPECT_LE(m.copied, missed) << "frame " << i + 1;
        }
        shownSlots.push_back(lend.slot);
        if (held == 0) m.ring.released(lend.slot);
        if (held > 0 && static_cast<int>(shownSlots.size()) > held)
            m.ring.released(shownSlots[shownSlots.size() - 1 - static_cast<std::size_t>(held)]);
    }
    EXPECT_EQ(*std::max_element(shownSlots.begin(), shownSlots.end()), held) << "buffers used";
}

INSTANTIATE_TEST_SUITE_P(Compositors, BufferRingRelease,
                         testing::Values(ReleaseCase{"ReleasedAtOnce", 0}, ReleaseCase{"HeldOneFrame", 1},
                                         ReleaseCase{"HeldTwoFrames", 2}),
                         [](const testing::TestParamInfo<ReleaseCase>& info) { return std::string(info.param.name); });

TEST(BufferRing, ReleasedAtOnceReusesOneBufferAndCopiesNothing) {
    Model m;
    for (int i = 0; i < 5; ++i) {
        BufferRing::Lend lend;
        ASSERT_TRUE(m.present({{i, i, 4, 4}}, &lend));
        EXPECT_EQ(lend.slot, 0);
        EXPECT_EQ(m.show.copyFrom, -1);
        m.ring.released(lend.slot);
    }
}

// A writer that rewrites the whole picture each time: buffers taking turns
// have nothing to catch up on.
TEST(BufferRing, NothingIsCopiedForAWriterThatChangesEverything) {
    Model m;
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(m.present({kWhole}));
        EXPECT_EQ(m.copied, 0) << "frame " << i + 1;
        if (i > 0) m.ring.released((i - 1) % 2);  // the compositor lets go of the one before
    }
}

TEST(BufferRing, NoLendWhileTheCompositorHoldsEveryBuffer) {
    Model m;
    for (int i = 0; i < BufferRing::kSlots; ++i) ASSERT_TRUE(m.present({{0, 0, 2, 2}}));
    BufferRing::Lend lend;
    EXPECT_FALSE(m.ring.lend(lend));
    m.ring.released(1);
    ASSERT_TRUE(m.present({{3, 3, 2, 2}}, &lend));
    EXPECT_EQ(lend.slot, 1);
    EXPECT_TRUE(lend.holdsPrevious);
}

// Many small changes missed are caught up on as their bounding box.
TEST(BufferRing, ManyMissedChangesAreCaughtUpOnAsOneBox) {
    Model m;
    ASSERT_TRUE(m.present({}));              // buffer 0, whole
    ASSERT_TRUE(m.present({{5, 5, 2, 2}}));  // buffer 1: 0 is held
    m.ring.released(0);
    m.ring.released(1);
    BufferRing::Lend lend;
    for (int i = 0; i < 30; ++i) {  // buffer 1 reused at once; 0 falls behind
        ASSERT_TRUE(m.present({{i, 2, 1, 1}}, &lend));
        m.ring.released(lend.slot);
    }
    ASSERT_TRUE(m.present({{40, 40, 2, 2}}, &lend));  // held: the next lend is the other
    ASSERT_TRUE(m.present({{50, 10, 2, 2}}, &lend));
    EXPECT_LE(m.show.copy.size(), BufferRing::kMaxStaleRects);
}

TEST(BufferRing, ALendNeverShownIsNotTrusted) {
    Model m;
    ASSERT_TRUE(m.present({}));
    m.ring.released(0);
    BufferRing::Lend lend;
    ASSERT_TRUE(m.ring.lend(lend));  // written in part, perhaps, and then abandoned (a resize came)
    m.buffers[0][5] = std::byte{0x77};
    ASSERT_TRUE(m.present({{0, 0, 2, 2}}, &lend));
    EXPECT_FALSE(lend.holdsPrevious);
}

TEST(BufferRing, ANewSizeForgetsEveryPicture) {
    Model m;
    ASSERT_TRUE(m.present({}));
    m.ring.released(0);
    m.ring.reset(kW, kH);
    BufferRing::Lend lend;
    ASSERT_TRUE(m.ring.lend(lend));
    EXPECT_FALSE(lend.holdsPrevious);
}

// CopyRectsExcept against a pixel-by-pixel account of the same rectangles.
struct CopyCase {
    const char* name;
    std::vector<PresentRect> copy;
    std::vector<PresentRect> except;
};
void PrintTo(const CopyCase& c, std::ostream* os) {
    *os << c.name;
}

class CopyRectsExceptTable : public testing::TestWithParam<CopyCase> {};

TEST_P(CopyRectsExceptTable, CopiesExactlyTheDifference) {
    const CopyCase& c = GetParam();
    Pixels from(kW * kH), to(kW * kH, std::byte{0}), expected(kW * kH, std::byte{0});
    for (std::size_t i = 0; i < from.size(); ++i) from[i] = std::byte(1 + i % 250);
    const auto inAny = [](const std::vector<PresentRect>& rects, int x, int y) {
        for (const PresentRect& r : rects)
            if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return true;
        return false;
    };
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            if (inAny(c.copy, x, y) && !inAny(c.except, x, y))
                expected[static_cast<std::size_t>(y * kW + x)] = from[static_cast<std::size_t>(y * kW + x)];
    CopyRectsExcept(from.data(), to.data(), kW, 1, c.copy, c.except);
    EXPECT_EQ(to, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, CopyRectsExceptTable,
    testing::Values(
        CopyCase{"NothingExcepted", {{3, 4, 10, 5}}, {}},
        CopyCase{"AHoleInTheMiddle", {{0, 0, 20, 20}}, {{5, 5, 4, 4}}},
        CopyCase{"ExceptCoversAll", {{2, 2, 6, 6}}, {{0, 0, 10, 10}}},
        CopyCase{"OverlapOnTwoSides", {{10, 10, 10, 10}}, {{15, 5, 20, 8}, {5, 18, 8, 10}}},
        CopyCase{"EdgesTouching", {{0, 0, 8, 8}}, {{8, 0, 8, 8}, {0, 8, 8, 8}}},
        CopyCase{"OverlappingCopies", {{0, 0, 10, 10}, {5, 5, 10, 10}}, {{7, 0, 1, kH}}},
        CopyCase{"ManyStripes", {kWhole}, {{0, 0, kW, 1}, {0, 2, kW, 1}, {1, 0, 1, kH}, {3, 0, 1, kH}, {60, 40, 4, 8}}},
        CopyCase{"EmptyRectanglesIgnored", {{4, 4, 0, 9}, {1, 1, 3, 3}}, {{0, 0, 5, 0}}}),
    [](const testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

}  // namespace
