// DrawFrame on a recording device: the call sequence of a frame, the eye from
// the camera offsets, the spin and its wrap, and buffers that do not pile up.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/d3dx9/d3dx9.h"
#include "scene/program_state.h"
#include "scene/scene.h"
#include "tests/scene/recording_device.h"
#include "tests/scene/sphere_log.h"

namespace {

// Draws into a recording device placed straight in programState. The reset gives each test the
// starting camera offsets and spin angle, whatever an earlier test drew.
class FrameOnRecordingDevice : public ::testing::Test {
protected:
    void SetUp() override {
        programState = ProgramState{};
        programState.pDevice = &device;
    }
    void TearDown() override {
        EXPECT_TRUE(device.log().misuses.empty()) << device.log().misuses.front();
        programState = ProgramState{};
    }
    recording::RecordingDevice device;
};

// Compares within the few units of rounding that EXPECT_FLOAT_EQ allows. Failures are named as in
// D3DMATRIX: r = 0, c = 2 prints "element 13", the member _13.
void ExpectMatrixEq(const D3DMATRIX& actual, const D3DMATRIX& expected) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_FLOAT_EQ(actual.m[r][c], expected.m[r][c]) << "element " << r + 1 << c + 1;
        }
    }
}

// ExpectMatrixEq would accept an infinity that appears in both matrices, so finiteness needs a
// check of its own.
bool AllFinite(const D3DMATRIX& m) {
    for (const auto& row : m.m) {
        for (float v : row) {
            if (!std::isfinite(v)) return false;
        }
    }
    return true;
}

TEST_F(FrameOnRecordingDevice, ClearsBeginsSetsUpDrawsTheSphereEndsAndPresents) {
    DrawFrame();
    const std::vector<std::string> texts = device.log().Texts();
    // Keeps the two iterator ranges below, six from the front and two from the back, inside the
    // list and apart.
    ASSERT_GT(texts.size(), 8u);

    const std::vector<std::string> head(texts.begin(), texts.begin() + 6);
    // Fixes the order: both clears come before the scene opens, and view and world are set before
    // anything is drawn.
    EXPECT_EQ(head, (std::vector<std::string>{
                        "Clear(0, null, 0x1, 0xff000000, 1, 0)",
                        "Clear(0, null, 0x2, 0xff000000, 1, 0)",
                        "BeginScene()",
                        "SetFVF(0x42)",
                        "SetTransform(2, ptr)",
                        "SetTransform(256, ptr)",
                    }));
    const std::vector<std::string> tail(texts.end() - 2, texts.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"EndScene()", "Present(null, null, null, null)"}));

    // Everything between is the sphere: 30 pieces.
    EXPECT_EQ(recording::Pieces(device.log()).size(), 30u);
    EXPECT_EQ(device.log().Find("DrawPrimitive").size(), 30u);

    // White and red, alpha 0, handed to the sphere; back in place after 28 bands.
    const auto pieces = recording::Pieces(device.log());
    EXPECT_EQ(pieces[0].vertices[0].color, 0x00FFFFFFu);
    EXPECT_EQ(pieces[0].vertices[1].color, 0x00FF0000u);
    EXPECT_EQ(programState.cellColor1, 0x00FFFFFFu);
    EXPECT_EQ(programState.cellColor2, 0x00FF0000u);

    // The frame leaves counter-clockwise culling behind for the next upper cap.
    EXPECT_EQ(device.renderStates[D3DRS_CULLMODE], static_cast<DWORD>(D3DCULL_CCW));
}

TEST_F(FrameOnRecordingDevice, WorldIsTheRotationBySpinAngleBuiltFromTheIdentity) {
    // 90 degrees times 0.017453292 is π/2, with sine 1 and cosine about 0, so a wrong sign or a
    // transposed matrix shows clearly.
    programState.spinAngle = 90.0f;
    // Whatever a previous frame left in matWorld is not carried over.
    programState.matWorld = D3DXMATRIX(2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2);
    DrawFrame();

    D3DXMATRIX expected;
    D3DXMatrixRotationY(&expected, 90.0f * 0.017453292f);
    ExpectMatrixEq(device.transforms.at(D3DTS_WORLD), expected);
    ExpectMatrixEq(programState.matWorld, expected);
    // Pins the direction of the turn with plain numbers: _13 is minus the sine and _31 is the
    // sine.
    EXPECT_FLOAT_EQ(expected._13, -1.0f);
    EXPECT_FLOAT_EQ(expected._31, 1.0f);
}

// The eye is written out rather than computed, so the test does not repeat the program's sum. It
// is (0, 10, -20) plus the offsets: "moved" gives 0 + 3, 10 - 2 and -20 + 5, that is (3, 8, -15).
struct EyeCase {
    const char* name;
    float offsetX, offsetY, offsetZ;
    D3DXVECTOR3 eye;
};

// GoogleTest finds this by the argument's type and prints the case name; otherwise it would print
// the raw bytes of the struct.
void PrintTo(const EyeCase& c, std::ostream* os) {
    *os << c.name;
}

// Adds the parameter to the existing fixture, so the device, the reset and the misuse check apply
// to each case.
class EyeFromOffsets : public FrameOnRecordingDevice, public ::testing::WithParamInterface<EyeCase> {};

TEST_P(EyeFromOffsets, ViewLooksFromTheOffsetEyeAtTheOrigin) {
    const EyeCase c = GetParam();
    programState.camOffsetX = c.offsetX;
    programState.camOffsetY = c.offsetY;
    programState.camOffsetZ = c.offsetZ;
    DrawFrame();

    D3DXMATRIX expected;
    const D3DXVECTOR3 at(0, 0, 0);
    const D3DXVECTOR3 up(0, 1, 0);
    D3DXMatrixLookAtLH(&expected, &c.eye, &at, &up);
    const D3DMATRIX& view = device.transforms.at(D3DTS_VIEW);
    ExpectMatrixEq(view, expected);
    // An eye straight above or below the origin still gives a finite view.
    EXPECT_TRUE(AllFinite(view));
}

// In the last three cases the z offset 20 cancels -20, so the line of sight is parallel to the up
// vector. Their cross product is then zero, and normalising it carelessly would divide by zero.
INSTANTIATE_TEST_SUITE_P(Offsets, EyeFromOffsets,
                         ::testing::Values(EyeCase{"start", 0, 0, 0, {0, 10, -20}},
                                           EyeCase{"moved", 3, -2, 5, {3, 8, -15}},
                                           EyeCase{"farAway", -7, 4, -30, {-7, 14, -50}},
                                           EyeCase{"straightAbove", 0, 0, 20, {0, 10, 0}},
                                           EyeCase{"straightAboveHigher", 0, 5, 20, {0, 15, 0}},
                                           EyeCase{"straightBelow", 0, -15, 20, {0, -5, 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrameOnRecordingDevice, SpinAngleGrowsOneDegreePerFrameAndWrapsAt360) {
    // Index 0 holds the angle before the first frame and index n the angle after frame n, hence
    // 362 places for 361 frames.
    std::vector<float> after(362);
    after[0] = programState.spinAngle;
    for (int frame = 1; frame <= 361; ++frame) {
        DrawFrame();
        after[frame] = programState.spinAngle;
        // The wrap must happen within the same frame: 359 is followed by 0, and 360 is never left
        // for the next frame to draw.
        ASSERT_NE(programState.spinAngle, 360.0f) << "after frame " << frame;
        // Keeps the log from growing over 361 frames. Misuses are kept, so TearDown still sees
        // them.
        device.log().calls.clear();
    }
    // Exact comparison works here because whole numbers of this size are exact in a float.
    EXPECT_EQ(after[0], 0.0f);
    EXPECT_EQ(after[1], 1.0f);
    EXPECT_EQ(after[359], 359.0f);
    EXPECT_EQ(after[360], 0.0f);
    EXPECT_EQ(after[361], 1.0f);
}

// Tells drawing before the step from drawing after it, which the stored angle alone cannot show.
// Frame 1 draws at 0, frame 360 at 359, and frame 361 at 0 again after the wrap.
TEST_F(FrameOnRecordingDevice, FrameNDrawsWithTheAngleBeforeItsStep) {
    for (int frame = 1; frame <= 361; ++frame) {
        device.log().calls.clear();
        DrawFrame();
        if (frame == 1 || frame == 360 || frame == 361) {
            const float degrees = frame == 360 ? 359.0f : 0.0f;
            D3DXMATRIX expected;
            D3DXMatrixRotationY(&expected, degrees * 0.017453292f);
            // ExpectMatrixEq does not know the frame, so the trace adds its number to any failure.
            SCOPED_TRACE("frame " + std::to_string(frame));
            ExpectMatrixEq(device.transforms.at(D3DTS_WORLD), expected);
        }
    }
}

TEST_F(FrameOnRecordingDevice, LiveBuffersStayFlatFromFrameToFrame) {
    for (int frame = 1; frame <= 5; ++frame) {
        DrawFrame();
        // The created count keeps growing, 30 then 60 and so on, which shows that the flat live
        // count comes from releases and not from reuse.
        EXPECT_EQ(device.CreatedBuffers(), 30 * frame);
        // Only the buffer still bound to stream 0, held by the device itself.
        EXPECT_EQ(device.LiveBuffers(), 1) << "after frame " << frame;
    }
    // Each buffer is released by the program right after its own draw.
    const auto& calls = device.log().calls;
    // The device gives up its own reference without a log entry, so each Buffer.Release found here
    // was made by the program.
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].op == "DrawPrimitive") {
            // Stops the test before it reads past the end if a draw is the last call.
            ASSERT_LT(i + 1, calls.size());
            EXPECT_EQ(calls[i + 1].op, "Buffer.Release");
            EXPECT_EQ(calls[i + 1].buffer, calls[i].buffer);
        }
    }
}

}  // namespace
