// The books of a window's buffers in rotation: which buffer is lent, what is
// copied into it first, and what is reported as damaged, against a model of
// the buffers' contents that checks the promise the lend makes (a lend that
// says it holds the previous picture holds exactly it once the copy is done).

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
using win32::detail::CopyRects;

constexpr int kW = 64, kH = 48;
constexpr PresentRect kWhole{0, 0, kW, kH};

// Real buffers of one byte a pixel, each pixel holding the number of the
// frame that last wrote it, and what the compositor shows.
struct Model {
    BufferRing ring;
    std::array<std::vector<std::byte>, BufferRing::kSlots> buffers;
    std::vector<std::byte> shown = std::vector<std::byte>(kW * kH, std::byte{0});
    int frame = 0;
    std::vector<PresentRect> damage;

    Model() {
        ring.reset(kW, kH);
        for (auto& b : buffers) b.assign(kW * kH, std::byte{0xEE});  // made but never written
    }

    // One present that changes `rects`: lends, copies, writes (everything when
    // the lend does not hold the previous picture), shows. False when no
    // buffer was free.
    bool present(const std::vector<PresentRect>& rects, BufferRing::Lend* seen = nullptr) {
        BufferRing::Lend lend;
        if (!ring.lend(lend)) return false;
        if (seen != nullptr) *seen = lend;
        auto& b = buffers[static_cast<std::size_t>(lend.slot)];
        if (lend.copyFrom >= 0) {
            EXPECT_NE(lend.copyFrom, lend.slot);
            CopyRects(buffers[static_cast<std::size_t>(lend.copyFrom)].data(), b.data(), kW, 1, lend.copy);
        }
        if (lend.holdsPrevious) {
            EXPECT_EQ(b, shown) << "frame " << frame + 1 << " lent buffer " << lend.slot;
        }
        ++frame;
        const std::vector<PresentRect> written = lend.holdsPrevious ? rects : std::vector<PresentRect>{kWhole};
        for (const PresentRect& r : written)
            for (int y = r.y; y < r.y + r.height; ++y)
                for (int x = r.x; x < r.x + r.width; ++x) b[static_cast<std::size_t>(y * kW + x)] = std::byte(frame);
        ring.shown(lend.slot, written, damage);
        // The compositor takes the damaged parts of the new buffer.
        for (const PresentRect& r : damage)
            for (int y = r.y; y < r.y + r.height; ++y)
                for (int x = r.x; x < r.x + r.width; ++x)
                    shown[static_cast<std::size_t>(y * kW + x)] = b[static_cast<std::size_t>(y * kW + x)];
        EXPECT_EQ(shown, b) << "frame " << frame << ": the damage left the screen behind the buffer";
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

TEST_P(BufferRingRelease, LendsHoldThePreviousPictureAndDamageIsOnlyTheChange) {
    Model m;
    std::vector<int> shownSlots;
    int holding = 0;
    for (int i = 0; i < 40; ++i) {
        // A small rectangle moving about, and now and then two.
        std::vector<PresentRect> rects{{(i * 7) % (kW - 8), (i * 5) % (kH - 6), 8, 6}};
        if (i % 3 == 0) rects.push_back({1, 1, 3, 3});
        BufferRing::Lend lend;
        ASSERT_TRUE(m.present(rects, &lend)) << "frame " << i + 1;
        shownSlots.push_back(lend.slot);
        if (lend.holdsPrevious) {
            ++holding;
            EXPECT_EQ(m.damage, rects);
        }
        const int held = GetParam().framesHeld;
        if (held == 0) m.ring.released(lend.slot);
        if (held > 0 && static_cast<int>(shownSlots.size()) > held)
            m.ring.released(shownSlots[shownSlots.size() - 1 - static_cast<std::size_t>(held)]);
        ASSERT_FALSE(m.ring.busy(lend.slot) && held == 0);
    }
    // Only the very first picture is written whole; every buffer after it is
    // brought up to date by a copy.
    EXPECT_EQ(holding, 39);
}

INSTANTIATE_TEST_SUITE_P(Compositors, BufferRingRelease,
                         testing::Values(ReleaseCase{"ReleasedAtOnce", 0}, ReleaseCase{"HeldOneFrame", 1},
                                         ReleaseCase{"HeldTwoFrames", 2}),
                         [](const testing::TestParamInfo<ReleaseCase>& info) { return std::string(info.param.name); });

TEST(BufferRing, ReleasedAtOnceReusesOneBufferWithoutCopying) {
    Model m;
    for (int i = 0; i < 5; ++i) {
        BufferRing::Lend lend;
        ASSERT_TRUE(m.present({{i, i, 4, 4}}, &lend));
        EXPECT_EQ(lend.slot, 0);
        EXPECT_EQ(lend.holdsPrevious, i > 0);
        EXPECT_TRUE(lend.copy.empty());
        m.ring.released(lend.slot);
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

// A device that rewrites everything each picture gains nothing from a copy
// first: a buffer behind by it all is written afresh.
TEST(BufferRing, NoCopyForADeviceThatChangesEverything) {
    Model m;
    ASSERT_TRUE(m.present({}));  // buffer 0, everything
    m.ring.released(0);
    BufferRing::Lend lend;
    ASSERT_TRUE(m.present({kWhole}, &lend));  // buffer 0 again, all of it changed
    ASSERT_TRUE(lend.holdsPrevious);
    ASSERT_TRUE(m.present({kWhole}, &lend));  // buffer 0 is held: buffer 1, never written
    EXPECT_EQ(lend.slot, 1);
    EXPECT_FALSE(lend.holdsPrevious);
    EXPECT_TRUE(lend.copy.empty());
    EXPECT_EQ(m.damage, std::vector<PresentRect>{kWhole});
}

// A device that changes little: a buffer never written is brought up to date
// by one whole copy, and from then on only the small changes are copied.
TEST(BufferRing, ManyChangesAreKeptAsTheirBoundingBox) {
    Model m;
    ASSERT_TRUE(m.present({}));  // buffer 0, everything, and held
    BufferRing::Lend lend;
    ASSERT_TRUE(m.present({{5, 5, 2, 2}}, &lend));
    EXPECT_EQ(lend.slot, 1);
    EXPECT_TRUE(lend.holdsPrevious);
    EXPECT_EQ(lend.copy, std::vector<PresentRect>{kWhole});
    m.ring.released(0);
    m.ring.released(1);
    // Buffer 1 is reused at once; buffer 0 falls behind by many small rectangles.
    for (int i = 0; i < 30; ++i) {
        ASSERT_TRUE(m.present({{i, 2, 1, 1}}, &lend));
        m.ring.released(lend.slot);
    }
    // Now the last one is held and the other is lent: it catches up with one box.
    ASSERT_TRUE(m.present({{40, 40, 2, 2}}, &lend));
    const int held = lend.slot;
    ASSERT_TRUE(m.present({{50, 10, 2, 2}}, &lend));
    EXPECT_NE(lend.slot, held);
    EXPECT_TRUE(lend.holdsPrevious);
    EXPECT_LE(lend.copy.size(), BufferRing::kMaxStaleRects);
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
    EXPECT_FALSE(m.ring.holdsPicture(1));
}

}  // namespace
