// Render states: Direct3D 9's defaults and each state's effect, judged by
// the pixels that reach the window.

#include "tests/d3d9/test_support.h"

namespace d3d9_test {
namespace {

// Two full-screen quads in one list: near red first, then far green.
std::vector<Vertex> NearRedThenFarGreen() {
    // Submission order carries the test: green comes second, so it covers red unless the depth
    // test rejects it at 0.8 against 0.2. Red at the inside pixel means depth testing ran, green
    // that it did not.
    std::vector<Vertex> v = FullScreenQuad(kRed, 0.2f);
    const std::vector<Vertex> far = FullScreenQuad(kGreen, 0.8f);
    v.insert(v.end(), far.begin(), far.end());
    return v;
}

std::uint32_t Inside(const win32::Image& image) {
    return Rgb(image.at(kInsideX, kInsideY));
}

using RenderStateTest = DeviceTest;

// No render state is set before either draw, so both results come from the device's defaults.
TEST_F(RenderStateTest, DefaultsCullCounterClockwiseAndLightEverythingBlack) {
    win32::Image image = DrawOnce(D3DPT_TRIANGLELIST, ClockwiseTriangle(kRed, kRed, kRed), 1);
    EXPECT_EQ(Inside(image), 0u) << "lighting is on by default, with no light: black";
    // A pixel outside the triangle keeps the clear colour, so the black above belongs to the
    // triangle and not to the whole window.
    EXPECT_EQ(Rgb(image.at(2, 2)), Rgb(kClearColor));

    image = DrawOnce(D3DPT_TRIANGLELIST, CounterClockwiseTriangle(kRed), 1);
    EXPECT_EQ(CountOtherThan(image, kClearColor), 0) << "counter-clockwise triangles are culled by default";
}

TEST_F(RenderStateTest, DefaultShadingIsGouraud) {
    ASSERT_EQ(device_->SetRenderState(D3DRS_LIGHTING, FALSE), D3D_OK);
    const win32::Image image = DrawOnce(D3DPT_TRIANGLELIST, ClockwiseTriangle(kRed, kGreen, kBlue), 1);
    const std::uint32_t mid = image.at(32, 37);  // near the centroid: every vertex contributes
    // Each channel comes from a different vertex. With each vertex at full strength in its own
    // channel, an even blend gives about 85 (0x55), well above 0x20, while flat shading would
    // leave two channels at zero.
    EXPECT_GT((mid >> 16) & 0xFF, 0x20u);
    EXPECT_GT((mid >> 8) & 0xFF, 0x20u);
    EXPECT_GT(mid & 0xFF, 0x20u);
}

TEST_F(RenderStateTest, FlatShadingTakesTheFirstVertexColourEverywhere) {
    PlainColours();
    ASSERT_EQ(device_->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT), D3D_OK);
    const win32::Image image = DrawOnce(D3DPT_TRIANGLELIST, ClockwiseTriangle(kRed, kGreen, kBlue), 1);
    int red = 0;
    for (std::uint32_t p : image.pixels) {
        // Any blended pixel fails here, edges included, and the assertion ends the test at the
        // first one.
        ASSERT_TRUE(Rgb(p) == Rgb(kRed) || Rgb(p) == Rgb(kClearColor)) << std::hex << p;
        red += Rgb(p) == Rgb(kRed) ? 1 : 0;
    }
    // A window holding only the clear colour would pass the loop above, so this floor proves that
    // the triangle was drawn.
    EXPECT_GT(red, 400);

    // Phong was never implemented by Direct3D 9 hardware: it shades as Gouraud.
    ASSERT_EQ(device_->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_PHONG), D3D_OK);
    const win32::Image phong = DrawOnce(D3DPT_TRIANGLELIST, ClockwiseTriangle(kRed, kGreen, kBlue), 1);
    // The state was flat just before, which would give pure red here; green in this pixel shows
    // that the new mode took over and interpolates.
    EXPECT_GT((phong.at(32, 37) >> 8) & 0xFF, 0x20u);
}

TEST_F(RenderStateTest, LightingOffDrawsVertexColours) {
    ASSERT_EQ(device_->SetRenderState(D3DRS_LIGHTING, FALSE), D3D_OK);
    EXPECT_EQ(Inside(DrawOnce(D3DPT_TRIANGLELIST, ClockwiseTriangle(kRed, kRed, kRed), 1)), Rgb(kRed));
    ASSERT_EQ(device_->SetRenderState(D3DRS_LIGHTING, TRUE), D3D_OK);
    EXPECT_EQ(Inside(DrawOnce(D3DPT_TRIANGLELIST, ClockwiseTriangle(kRed, kRed, kRed), 1)), 0u);
}

struct CullCase {
    DWORD mode;
    bool clockwiseDrawn;
    bool counterClockwiseDrawn;
};

TEST_F(RenderStateTest, CullModesRemoveTheWindingTheyName) {
    // Lit triangles come out black with no light set, so with lighting left on a drawn triangle
    // would fail the comparison with red and count as culled.
    ASSERT_EQ(device_->SetRenderState(D3DRS_LIGHTING, FALSE), D3D_OK);
    const CullCase cases[] = {
        {D3DCULL_NONE, true, true},
        {D3DCULL_CW, false, true},
        {D3DCULL_CCW, true, false},
    };
    for (const CullCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "cull mode " << c.mode);
        ASSERT_EQ(device_->SetRenderState(D3DRS_CULLMODE, c.mode), D3D_OK);
        // Two booleans are compared: whether the pixel is red, and whether this winding should
        // survive. Drawing both windings in each mode catches a mode that removes the wrong one.
        EXPECT_EQ(Inside(DrawOnce(D3DPT_TRIANGLELIST, ClockwiseTriangle(kRed, kRed, kRed), 1)) == Rgb(kRed),
                  c.clockwiseDrawn);
        EXPECT_EQ(Inside(DrawOnce(D3DPT_TRIANGLELIST, CounterClockwiseTriangle(kRed), 1)) == Rgb(kRed),
                  c.counterClockwiseDrawn);
    }
}

TEST_F(RenderStateTest, DepthTestIsOnByDefaultWithADepthBufferAndSwitchable) {
    PlainColours();
    // Four primitives cover both quads, two triangles each. Nothing has set D3DRS_ZENABLE yet, so
    // red here shows the default.
    EXPECT_EQ(Inside(DrawOnce(D3DPT_TRIANGLELIST, NearRedThenFarGreen(), 4)), Rgb(kRed));
    ASSERT_EQ(device_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE), D3D_OK);
    EXPECT_EQ(Inside(DrawOnce(D3DPT_TRIANGLELIST, NearRedThenFarGreen(), 4)), Rgb(kGreen));
    ASSERT_EQ(device_->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE), D3D_OK);
    EXPECT_EQ(Inside(DrawOnce(D3DPT_TRIANGLELIST, NearRedThenFarGreen(), 4)), Rgb(kRed));
    // No W-buffer here: USEW tests z as TRUE does.
    ASSERT_EQ(device_->SetRenderState(D3DRS_ZENABLE, D3DZB_USEW), D3D_OK);
    EXPECT_EQ(Inside(DrawOnce(D3DPT_TRIANGLELIST, NearRedThenFarGreen(), 4)), Rgb(kRed));
}

TEST_F(RenderStateTest, WithoutDepthBufferDepthTestIsOffByDefault) {
    CreateDeviceWith(false);
    PlainColours();
    // Only the colour target is cleared, since Direct3D 9 fails a Clear that asks for a depth
    // buffer the device does not have.
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, kClearColor, 1.0f, 0), D3D_OK);
    IDirect3DVertexBuffer9* buffer = MakeBuffer(NearRedThenFarGreen());
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    ASSERT_EQ(device_->SetFVF(kFvf), D3D_OK);
    ASSERT_EQ(device_->SetStreamSource(0, buffer, 0, sizeof(Vertex)), D3D_OK);
    ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 4), D3D_OK);
    ASSERT_EQ(device_->EndScene(), D3D_OK);
    buffer->Release();
    EXPECT_EQ(Inside(Capture()), Rgb(kGreen));
}

// A bad value is refused and the state keeps the valid value set before it;
// the geometry drawn afterwards shows which value is in force. The rows
// whose second value is good show it taking over.
struct StateCase {
    const char* name;
    D3DRENDERSTATETYPE state;
    // Set first and must succeed; it stays in force when the second value is refused.
    DWORD good;
    DWORD value;
    // None marks a row whose second value is valid and must take over.
    d3d9::Refusal reason;
    // A function rather than a vertex list, so the geometry is built when the test runs, not when
    // the table is initialised.
    std::vector<Vertex> (*geometry)();
    // Must match the geometry: 4 for the two quads, 1 for a single triangle.
    UINT primitives;
    std::uint32_t expectedInside;
};

// GoogleTest finds this through the namespace of StateCase and prints the row's name in failure
// messages instead of its raw bytes.
void PrintTo(const StateCase& c, std::ostream* os) {
    *os << c.name;
}

// The first vertex is red, so flat shading gives pure red at the inside pixel and interpolation
// gives a blend.
std::vector<Vertex> RgbTriangle() {
    return ClockwiseTriangle(kRed, kGreen, kBlue);
}
std::vector<Vertex> RedTriangle() {
    return ClockwiseTriangle(kRed, kRed, kRed);
}

class RenderStateRefusalTest : public DeviceTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(RenderStateRefusalTest, IsRefusedAndChangesNothing) {
    const StateCase& c = GetParam();
    PlainColours();
    ASSERT_EQ(device_->SetRenderState(c.state, c.good), D3D_OK);
    // The result is dropped on purpose: whatever was recorded up to here must not be mistaken for
    // the outcome of the next call.
    TakeRefusal(device_);
    EXPECT_EQ(device_->SetRenderState(c.state, c.value), d3d9::RefusalResult(c.reason));
    EXPECT_EQ(TakeRefusal(device_), c.reason);
    const win32::Image image = DrawOnce(D3DPT_TRIANGLELIST, c.geometry(), c.primitives);
    EXPECT_EQ(Inside(image), c.expectedInside) << std::hex << Inside(image);
}

constexpr d3d9::Refusal kNone = d3d9::Refusal::None;
constexpr d3d9::Refusal kUnknownValue = d3d9::Refusal::RenderStateValueUnknown;

// Each expected colour is the one the value in force produces. In cullmode_0, D3DCULL_CW stays set
// and removes the clockwise triangle, leaving the clear colour; had 0 been taken as no culling,
// the pixel would be red. The bad values 0 and 4 lie just outside the valid range 1 to 3, and
// lighting_2 shows that a nonzero value other than TRUE is not read as TRUE.
const StateCase kStates[] = {
    {"zenable_true", D3DRS_ZENABLE, D3DZB_FALSE, D3DZB_TRUE, kNone, NearRedThenFarGreen, 4, Rgb(kRed)},
    {"zenable_3", D3DRS_ZENABLE, D3DZB_FALSE, 3, kUnknownValue, NearRedThenFarGreen, 4, Rgb(kGreen)},
    {"zenable_all_ones", D3DRS_ZENABLE, D3DZB_FALSE, 0xFFFFFFFF, kUnknownValue, NearRedThenFarGreen, 4, Rgb(kGreen)},
    {"fillmode_0", D3DRS_FILLMODE, D3DFILL_SOLID, 0, kUnknownValue, RedTriangle, 1, Rgb(kRed)},
    {"fillmode_4", D3DRS_FILLMODE, D3DFILL_SOLID, 4, kUnknownValue, RedTriangle, 1, Rgb(kRed)},
    {"shademode_0", D3DRS_SHADEMODE, D3DSHADE_FLAT, 0, kUnknownValue, RgbTriangle, 1, Rgb(kRed)},
    {"shademode_4", D3DRS_SHADEMODE, D3DSHADE_FLAT, 4, kUnknownValue, RgbTriangle, 1, Rgb(kRed)},
    {"cullmode_ccw", D3DRS_CULLMODE, D3DCULL_CW, D3DCULL_CCW, kNone, RedTriangle, 1, Rgb(kRed)},
    {"cullmode_0", D3DRS_CULLMODE, D3DCULL_CW, 0, kUnknownValue, RedTriangle, 1, Rgb(kClearColor)},
    {"cullmode_4", D3DRS_CULLMODE, D3DCULL_CW, 4, kUnknownValue, RedTriangle, 1, Rgb(kClearColor)},
    {"lighting_true", D3DRS_LIGHTING, FALSE, TRUE, kNone, RedTriangle, 1, 0},
    {"lighting_2", D3DRS_LIGHTING, FALSE, 2, kUnknownValue, RedTriangle, 1, Rgb(kRed)},
    {"lighting_all_ones", D3DRS_LIGHTING, FALSE, 0xFFFFFFFF, kUnknownValue, RedTriangle, 1, Rgb(kRed)},
};

// The row names become part of the test names, so they must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, RenderStateRefusalTest, ::testing::ValuesIn(kStates),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RenderStateTest, UnknownStatesAreAcceptedAndIgnored) {
    PlainColours();
    // 136 and 138 are the neighbours of D3DRS_LIGHTING, which is 137, so a lookup that is off by
    // one would touch lighting.
    const DWORD unknown[] = {0, 1, 27 /* alpha blending */, 136, 138, 0xFFFFFFFF};
    for (DWORD state : unknown) {
        EXPECT_EQ(device_->SetRenderState(static_cast<D3DRENDERSTATETYPE>(state), 0x12345678), D3D_OK) << state;
    }
    // Unlike a bad value for a known state, these calls succeed, so only a draw can show that they
    // left the colours, culling and lighting alone.
    EXPECT_EQ(Inside(DrawOnce(D3DPT_TRIANGLELIST, RedTriangle(), 1)), Rgb(kRed));
}

}  // namespace
}  // namespace d3d9_test
