// The checkered sphere on a recording device: its pieces, their order and
// calls, the vertex values and colours, and how many bands a stack count gives.
#include <gtest/gtest.h>

#include <cmath>

#include "scene/program_state.h"
#include "scene/scene.h"
#include "tests/scene/recording_device.h"
#include "tests/scene/sphere_log.h"

namespace {

using recording::Piece;

// Checks the geometry and call sequence of DrawCheckeredSphere without rendering: the fixture
// points programState at a recording device, Draw runs the sphere inside a scene, and Pieces turns
// the log into records the tests index by position. With 30 slices and 30 stacks, piece 0 is the
// upper cap, piece 1 the lower cap and pieces 2 to 29 the bands from top to bottom. In a cap,
// vertex 0 is the pole and 1 to 31 the ring; in a band, vertices 2j and 2j + 1 are the upper and
// lower ring at step j.
constexpr D3DCOLOR kFirst = 0x00111111;
constexpr D3DCOLOR kSecond = 0x00222222;

// The device is a member, so each test starts with an empty log and programState can point at it
// for the whole test.
class SphereOnRecordingDevice : public ::testing::Test {
protected:
    void SetUp() override {
        programState = ProgramState{};
        programState.pDevice = &device;
        // The two colours must differ, or a missing swap between bands would go unnoticed.
        programState.cellColor1 = kFirst;
        programState.cellColor2 = kSecond;
    }
    void TearDown() override {
        // The streamed message is evaluated only when the check fails, so front() is not reached
        // on an empty list.
        EXPECT_TRUE(device.log().misuses.empty()) << device.log().misuses.front();
        // programState outlives the fixture, so the pointer to the device is cleared before the
        // device is destroyed.
        programState = ProgramState{};
    }
    // The log is not cleared between calls, so a second Draw in one test returns the pieces of
    // both.
    std::vector<Piece> Draw(float radius, int slices, int stacks) {
        // Inside a scene, as the frame routine calls it.
        device.BeginScene();
        DrawCheckeredSphere(radius, slices, stacks);
        device.EndScene();
        return recording::Pieces(device.log());
    }

    recording::RecordingDevice device;
};

TEST_F(SphereOnRecordingDevice, ThirtyPiecesCapsThenBandsEachFromItsOwnBuffer) {
    const std::vector<Piece> pieces = Draw(5.0f, 30, 30);
    ASSERT_EQ(pieces.size(), 30u);

    for (std::size_t i = 0; i < pieces.size(); ++i) {
        SCOPED_TRACE("piece " + std::to_string(i));
        const Piece& piece = pieces[i];
        const bool cap = i < 2;
        EXPECT_EQ(piece.type, cap ? D3DPT_TRIANGLEFAN : D3DPT_TRIANGLESTRIP);
        EXPECT_EQ(piece.startVertex, 0u);
        // A fan or strip of n vertices makes n - 2 triangles: 32 give a cap's 30, one per slice,
        // and 62 give a band's 60, two per slice.
        EXPECT_EQ(piece.primitives, cap ? 30u : 60u);
        EXPECT_EQ(piece.bufferLength, cap ? 32u * 16u : 62u * 16u);
        EXPECT_EQ(piece.bufferFvf, 0x42u);
        EXPECT_EQ(piece.bufferPool, static_cast<DWORD>(D3DPOOL_MANAGED));
        EXPECT_EQ(piece.stride, 16u);
        EXPECT_EQ(piece.vertices.size(), cap ? 32u : 62u);

        // Submitting a piece, in order; the buffer goes right after its draw.
        std::vector<std::string> expected = {"CreateVertexBuffer", "Buffer.Lock", "Buffer.Unlock"};
        // The cull mode is set after the vertices are written and before the buffer is bound; the
        // exact comparison of ops pins that place.
        if (i > 0) expected.push_back("SetRenderState");
        expected.insert(expected.end(), {"SetStreamSource", "DrawPrimitive", "Buffer.Release"});
        EXPECT_EQ(piece.ops, expected);

        // The upper cap keeps whatever cull mode is in force; all others cull counter-clockwise.
        if (i == 0) {
            EXPECT_FALSE(piece.cullMode.has_value());
        } else {
            EXPECT_EQ(piece.cullMode, std::optional<DWORD>(D3DCULL_CCW));
        }
    }
    for (const recording::Call* lock : device.log().Find("Buffer.Lock")) {
        // In Direct3D 9 an offset and size of 0 lock the whole buffer.
        EXPECT_EQ(lock->text, "Buffer.Lock(0, 0, ptr, 0)");
    }
    for (const recording::Call* create : device.log().Find("CreateVertexBuffer")) {
        EXPECT_EQ(create->args[1], 0u) << "usage";
    }
}

TEST_F(SphereOnRecordingDevice, CapRingsSitOneLatitudeStepFromThePoles) {
    const std::vector<Piece> pieces = Draw(5.0f, 30, 30);
    ASSERT_EQ(pieces.size(), 30u);
    const Piece& upper = pieces[0];
    const Piece& lower = pieces[1];

    EXPECT_EQ(upper.vertices[0].x, 0.0f);
    EXPECT_EQ(upper.vertices[0].y, 0.0f);
    EXPECT_EQ(upper.vertices[0].z, 5.0f);
    EXPECT_EQ(lower.vertices[0].z, -5.0f);

    for (int k = 1; k <= 31; ++k) {
        SCOPED_TRACE("ring vertex " + std::to_string(k));
        // The ring lies at latitude 90 - 180 / 30 = 84 degrees, so its height is about 5 sin 84°
        // and its radius about 5 cos 84°.
        EXPECT_FLOAT_EQ(upper.vertices[k].z, 4.9726095f);
        EXPECT_FLOAT_EQ(lower.vertices[k].z, -4.9726095f);
        EXPECT_FLOAT_EQ(std::hypot(upper.vertices[k].x, upper.vertices[k].y), 0.52264208f);
        EXPECT_FLOAT_EQ(std::hypot(lower.vertices[k].x, lower.vertices[k].y), 0.52264208f);
    }
    EXPECT_FLOAT_EQ(upper.vertices[1].x, 0.52264208f);
    // The first angle is exactly 0, so y is compared exactly and x equals the ring's radius.
    EXPECT_EQ(upper.vertices[1].y, 0.0f);

    // The first band's upper ring is the upper cap's ring, the last band's lower
    // ring the lower cap's: caps and bands meet without a gap.
    EXPECT_EQ(pieces[2].vertices[0].z, upper.vertices[1].z);
    // Equality is exact here because neighbouring pieces must reach the same rounded latitude; a
    // difference in the last bit could open a crack between them.
    EXPECT_EQ(pieces[2].vertices[0].x, upper.vertices[1].x);
    EXPECT_EQ(pieces[29].vertices[1].z, lower.vertices[1].z);
    EXPECT_EQ(pieces[29].vertices[1].x, lower.vertices[1].x);

    // latStep is 0.10471976: the first band's lower ring lies two steps below the pole.
    const float phi = static_cast<float>(1.5707963267948966 - 2.0 * 0.10471976f);
    EXPECT_FLOAT_EQ(pieces[2].vertices[1].z, std::sin(phi) * 5.0f);
    EXPECT_FLOAT_EQ(pieces[2].vertices[1].x, std::cos(phi) * 5.0f);
}

// The ring's angle is a running sum of rounded steps, which ends about 0.0000022 short of 2π. The
// closing vertex therefore lies just beside the first one, with y near -0.0000012 on the upper
// cap's ring, and the sign of y tells the sum apart from a single rounded 2π.
TEST_F(SphereOnRecordingDevice, RingsCloseThroughTheAccumulatedAngleNotACopyOfTheFirstVertex) {
    const std::vector<Piece> pieces = Draw(5.0f, 30, 30);
    ASSERT_EQ(pieces.size(), 30u);
    const float rho = 0.52264208f;
    const float closing = 6.2831831f;  // thirty single-precision steps of 2π/30

    const ColoredVertex& upperLast = pieces[0].vertices[31];
    EXPECT_FLOAT_EQ(upperLast.x, std::cos(closing) * rho);
    EXPECT_FLOAT_EQ(upperLast.y, std::sin(closing) * rho);
    EXPECT_NE(upperLast.y, pieces[0].vertices[1].y);
    EXPECT_LT(upperLast.y, 0.0f) << "2π rounded once would land just past zero, on the other side";

    const ColoredVertex& lowerLast = pieces[1].vertices[31];
    // The lower cap steps through negative angles, so its closing y has the opposite sign.
    EXPECT_FLOAT_EQ(lowerLast.y, std::sin(-closing) * rho);
    EXPECT_GT(lowerLast.y, 0.0f);
    // The lower cap's ring runs the other way round.
    EXPECT_LT(pieces[1].vertices[2].y, 0.0f);
    EXPECT_GT(pieces[0].vertices[2].y, 0.0f);

    for (std::size_t band = 2; band < pieces.size(); ++band) {
        const ColoredVertex& upperRing = pieces[band].vertices[60];
        const ColoredVertex& lowerRing = pieces[band].vertices[61];
        // Each ring's radius is measured at pair 0 and then predicts y at pair 30, the closing
        // pair.
        const float rhoUpper = std::hypot(pieces[band].vertices[0].x, pieces[band].vertices[0].y);
        const float rhoLower = std::hypot(pieces[band].vertices[1].x, pieces[band].vertices[1].y);
        EXPECT_FLOAT_EQ(upperRing.y, std::sin(closing) * rhoUpper) << "band " << band - 2;
        EXPECT_FLOAT_EQ(lowerRing.y, std::sin(closing) * rhoLower) << "band " << band - 2;
    }
}

// With flat shading a strip's triangle i takes the colour of vertex i. Both vertices of pair j
// share a colour, so triangles 2j and 2j + 1 form one plain cell.
TEST_F(SphereOnRecordingDevice, ColoursAlternateAroundEveryRingAndSwapFromBandToBand) {
    const std::vector<Piece> pieces = Draw(5.0f, 30, 30);
    ASSERT_EQ(pieces.size(), 30u);

    for (int cap = 0; cap < 2; ++cap) {
        const Piece& piece = pieces[cap];
        EXPECT_EQ(piece.vertices[0].color, kFirst) << "pole of cap " << cap;
        for (int k = 1; k <= 31; ++k) {
            EXPECT_EQ(piece.vertices[k].color, k % 2 == 1 ? kSecond : kFirst) << "cap " << cap << " vertex " << k;
        }
    }
    for (int band = 0; band < 28; ++band) {
        const Piece& piece = pieces[band + 2];
        const bool swapped = band % 2 == 1;
        for (int j = 0; j <= 30; ++j) {
            // Band 0 starts with kSecond at pair 0 and has kFirst at pair 1; in band 1 the swap
            // makes pair 0 kFirst.
            const D3DCOLOR expected = ((j % 2 == 1) != swapped) ? kFirst : kSecond;
            EXPECT_EQ(piece.vertices[2 * j].color, expected) << "band " << band << " pair " << j;
            EXPECT_EQ(piece.vertices[2 * j + 1].color, expected) << "band " << band << " pair " << j;
        }
    }
    // Twenty-eight swaps leave the colours where they started.
    EXPECT_EQ(programState.cellColor1, kFirst);
    EXPECT_EQ(programState.cellColor2, kSecond);
}

TEST_F(SphereOnRecordingDevice, StripsAlternateUpperAndLowerRing) {
    const std::vector<Piece> pieces = Draw(5.0f, 30, 30);
    ASSERT_EQ(pieces.size(), 30u);
    // Starts at the upper pole's height, which the first band must not exceed.
    float previousLow = 5.0f;
    for (int band = 0; band < 28; ++band) {
        const Piece& piece = pieces[band + 2];
        const float hHigh = piece.vertices[0].z;
        const float hLow = piece.vertices[1].z;
        EXPECT_GT(hHigh, hLow) << "band " << band;
        EXPECT_LE(hHigh, previousLow) << "bands go downwards without overlap, band " << band;
        for (int j = 0; j <= 30; ++j) {
            EXPECT_EQ(piece.vertices[2 * j].z, hHigh);
            EXPECT_EQ(piece.vertices[2 * j + 1].z, hLow);
            // Both vertices of a pair lie at the same angle.
            EXPECT_FLOAT_EQ(std::atan2(piece.vertices[2 * j].y, piece.vertices[2 * j].x),
                            std::atan2(piece.vertices[2 * j + 1].y, piece.vertices[2 * j + 1].x));
        }
        previousLow = hLow;
    }
}

// A stack count with the bands expected from it: stacks - 2 when the latitude stops at the lower
// cap's ring, stacks - 1 when rounding lets one more step through.
struct BandCase {
    int stacks;
    int bands;
};
void PrintTo(const BandCase& c, std::ostream* os) {
    *os << c.stacks << " stacks, " << c.bands << " bands";
}

class BandCount : public SphereOnRecordingDevice, public ::testing::WithParamInterface<BandCase> {};

// The loop follows the single-precision latitude, not a counter: for some
// stack counts it stays above -π/2 one step longer.
TEST_P(BandCount, FollowsTheRoundedLatitude) {
    const BandCase c = GetParam();
    const std::vector<Piece> pieces = Draw(5.0f, 30, c.stacks);
    // The two caps are drawn for every stack count, so 7 stacks with 6 bands make 8 pieces.
    ASSERT_EQ(static_cast<int>(pieces.size()), 2 + c.bands);
    if (c.bands == c.stacks - 1) {
        // The extra band's lower ring lies at the lower pole.
        const ColoredVertex& lowest = pieces.back().vertices[1];
        EXPECT_FLOAT_EQ(lowest.z, -5.0f);
        // The cosine of a rounded -π/2 is not exactly 0, so the radius at the pole needs a
        // tolerance.
        EXPECT_NEAR(std::hypot(lowest.x, lowest.y), 0.0f, 1e-5f);
    } else {
        // The steps added down from the top must end on exactly the height the cap gets for its
        // own ring.
        EXPECT_EQ(pieces.back().vertices[1].z, pieces[1].vertices[1].z) << "last band meets the lower cap";
    }
}

INSTANTIATE_TEST_SUITE_P(Stacks, BandCount,
                         ::testing::Values(BandCase{30, 28}, BandCase{8, 6}, BandCase{10, 8}, BandCase{20, 18},
                                           BandCase{7, 6}, BandCase{9, 8}, BandCase{12, 11}, BandCase{24, 23},
                                           BandCase{29, 28}),
                         [](const auto& info) { return "stacks" + std::to_string(info.param.stacks); });

TEST_F(SphereOnRecordingDevice, NonsenseSizesDrawNothingAndDoNotHang) {
    // Zero and negative counts are tried on each side; a latitude loop whose step has the wrong
    // sign would never come down to the lower pole.
    for (const auto& [slices, stacks] : {std::pair{0, 30}, {30, 0}, {-5, 30}, {30, -5}}) {
        EXPECT_TRUE(Draw(5.0f, slices, stacks).empty()) << slices << " x " << stacks;
    }
}

// Here every creation fails, so nothing is drawn, yet all 30 are attempted: one failure must not
// end the sphere. TearDown also requires that no draw is made without a bound buffer.
TEST_F(SphereOnRecordingDevice, APieceWhoseBufferCannotBeMadeIsLeftOutAndTheRestAreDrawn) {
    device.failVertexBuffers = true;
    EXPECT_TRUE(Draw(5.0f, 30, 30).empty());
    EXPECT_EQ(device.log().Find("CreateVertexBuffer").size(), 30u);
    // The colours still swap once per band.
    EXPECT_EQ(programState.cellColor1, kFirst);
}

}  // namespace
