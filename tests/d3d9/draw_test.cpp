// DrawPrimitive and SetTransform: what lands in the window for each
// topology, what is refused, and that bad numbers never draw garbage.

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "platform/d3dx9/d3dx9.h"
#include "tests/d3d9/test_support.h"

namespace d3d9_test {
namespace {

// Drives a device through SetStreamSource, SetTransform and DrawPrimitive and judges it by the
// pixels captured from the window and by the refusals it records. Where no transform is set the
// vertices are already in clip space, so the expected pixels can be worked out by hand on a 64 by
// 64 target. The refusal tests are tables: a good draw or binding is spoiled in one respect, then
// the returned code and the recorded reason are compared with the table. Device state outlives a
// single draw, so a loop that changes it has to set it again before its next check. The bad-number
// tests push NaN, infinity and extreme floats through vertices and matrices and look for missing
// triangles.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The square from screen (16, 16) to (48, 48) in each topology, coloured so
// that flat shading shows which vertex gives each triangle its colour:
// list 3i, strip i, fan i + 1.
struct TopologyCase {
    // Goes into the failure trace and into the name of the PNG that may be written.
    const char* name;
    D3DPRIMITIVETYPE type;
    std::vector<Vertex> vertices;
    UINT primitives;
    // Both sample points lie well off the diagonal from (16, 16) to (48, 48) that the two
    // triangles share, so each one belongs to a single triangle.
    std::uint32_t lowerLeft;   // the colour at screen (20, 40)
    std::uint32_t upperRight;  // the colour at screen (44, 24)
};

// Clip coordinates of the square's edges. On 64 pixels, x = -0.5 lands at (-0.5 + 1) · 32 = 16 and
// x = 0.5 at 48; y points up, so T = 0.5 lands at row (1 - 0.5) · 32 = 16.
const float L = -0.5f, R = 0.5f, B = -0.5f, T = 0.5f, Z = 0.5f;

// The expected colours follow from the vertex that flat shading reads. For the list, triangle 1
// starts at vertex 3, which is white; for the strip, triangle 1 takes v1, green; for the fan,
// triangle 0 takes v1, green, and triangle 1 takes v2, blue. Changing a vertex colour or the
// vertex order means working out both samples again.
std::vector<TopologyCase> TopologyCases() {
    return {
        {"list",
         D3DPT_TRIANGLELIST,
         {{L, B, Z, kRed}, {L, T, Z, kGreen}, {R, B, Z, kBlue}, {R, B, Z, kWhite}, {L, T, Z, kRed}, {R, T, Z, kGreen}},
         2,
         Rgb(kRed),
         Rgb(kWhite)},
        // Triangle 1 (v1, v2, v3) winds the other way and is judged reversed.
        {"strip",
         D3DPT_TRIANGLESTRIP,
         {{L, B, Z, kRed}, {L, T, Z, kGreen}, {R, B, Z, kBlue}, {R, T, Z, kWhite}},
         2,
         Rgb(kRed),
         Rgb(kGreen)},
        // Triangle 0 (v0, v1, v2) is the upper right, triangle 1 (v0, v2, v3) the lower left.
        {"fan",
         D3DPT_TRIANGLEFAN,
         {{L, T, Z, kRed}, {R, T, Z, kGreen}, {R, B, Z, kBlue}, {L, B, Z, kWhite}},
         2,
         Rgb(kBlue),
         Rgb(kGreen)},
    };
}

using DrawTest = DeviceTest;

// Culling is part of the check: if the strip's second triangle were not judged with reversed
// winding, it would be culled and the pixel count would fall short of the full square.
TEST_F(DrawTest, EachTopologyFillsTheSquareOnceWithFlatColoursFromTheRightVertex) {
    // With lighting off, the vertex colours reach the pixels unchanged, which the exact
    // comparisons below need.
    ASSERT_EQ(device_->SetRenderState(D3DRS_LIGHTING, FALSE), D3D_OK);  // default cull CCW stays
    ASSERT_EQ(device_->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT), D3D_OK);
    for (const TopologyCase& c : TopologyCases()) {
        SCOPED_TRACE(c.name);
        const win32::Image image = DrawOnce(c.type, c.vertices, c.primitives);
        MaybeWritePng(image, std::string("d3d9_topology_") + c.name);
        // Pixel centres at integers, top-left rule: columns and rows 16 .. 47.
        EXPECT_EQ(CountOtherThan(image, kClearColor), 32 * 32);
        // The corner pixels (16, 16) and (47, 47) sit on the diagonal shared by the two triangles,
        // so a gap along that edge would show here as well as in the count.
        EXPECT_NE(Rgb(image.at(16, 16)), Rgb(kClearColor));
        EXPECT_NE(Rgb(image.at(47, 47)), Rgb(kClearColor));
        // Column 48 and row 48 lie exactly on the right and bottom edges, which the top-left rule
        // leaves out.
        EXPECT_EQ(Rgb(image.at(48, 30)), Rgb(kClearColor));
        EXPECT_EQ(Rgb(image.at(30, 48)), Rgb(kClearColor));
        EXPECT_EQ(Rgb(image.at(20, 40)), c.lowerLeft);
        EXPECT_EQ(Rgb(image.at(44, 24)), c.upperRight);
    }
}

// The byte offset and the start vertex each skip one junk vertex, so ignoring either of them pulls
// blue into the triangle.
TEST_F(DrawTest, StreamOffsetAndStartVertexPickTheVerticesDrawn) {
    PlainColours();
    // Two vertices of junk (a far-off triangle start), then a red triangle.
    std::vector<Vertex> v = {{-1, -1, Z, kBlue}, {1, 1, Z, kBlue}};
    const std::vector<Vertex> tri = ClockwiseTriangle(kRed, kRed, kRed);
    v.insert(v.end(), tri.begin(), tri.end());
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClearColor, 1.0f, 0), D3D_OK);
    IDirect3DVertexBuffer9* buffer = MakeBuffer(v);
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    ASSERT_EQ(device_->SetFVF(kFvf), D3D_OK);
    // Offset 16 skips the first junk vertex, and start vertex 1 in the draw skips the second: 16 +
    // 1 · 16 = byte 32, where the red triangle begins.
    ASSERT_EQ(device_->SetStreamSource(0, buffer, sizeof(Vertex), sizeof(Vertex)), D3D_OK);
    ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 1, 1), D3D_OK);
    ASSERT_EQ(device_->EndScene(), D3D_OK);
    buffer->Release();
    const win32::Image image = Capture();
    EXPECT_EQ(Rgb(image.at(kInsideX, kInsideY)), Rgb(kRed));
    // A triangle that mixed in a blue vertex would be shaded between red and blue, so any pixel
    // that is neither plain red nor the clear colour also gives the mistake away.
    for (std::uint32_t p : image.pixels) {
        ASSERT_TRUE(Rgb(p) == Rgb(kRed) || Rgb(p) == Rgb(kClearColor)) << "a junk vertex was drawn";
    }
}

// Good vertices start at bytes 0, 32 and 64, with the NaN ones between them at 16, 48 and 80.
// Stepping by 16 would take a NaN vertex as the second corner and the red triangle would be lost.
TEST_F(DrawTest, WiderStrideSkipsTheBytesBetweenVertices) {
    PlainColours();
    // Each vertex followed by 16 bytes of NaN that must never be read as a position.
    const std::vector<Vertex> tri = ClockwiseTriangle(kRed, kRed, kRed);
    std::vector<Vertex> v;
    for (const Vertex& t : tri) {
        v.push_back(t);
        v.push_back({kNaN, kNaN, kNaN, kBlue});
    }
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClearColor, 1.0f, 0), D3D_OK);
    IDirect3DVertexBuffer9* buffer = MakeBuffer(v);
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    ASSERT_EQ(device_->SetFVF(kFvf), D3D_OK);
    // The stride is given as two vertices although the FVF describes one; the device must step by
    // the stride, not by the size the FVF implies.
    ASSERT_EQ(device_->SetStreamSource(0, buffer, 0, 2 * sizeof(Vertex)), D3D_OK);
    ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
    ASSERT_EQ(device_->EndScene(), D3D_OK);
    buffer->Release();
    EXPECT_EQ(Rgb(Capture().at(kInsideX, kInsideY)), Rgb(kRed));
}

// The vertices start at bytes 3, 22 and 41, which are 3, 2 and 1 past a multiple of four, so three
// different misalignments are read in one draw.
TEST_F(DrawTest, UnalignedOffsetAndStrideAreReadByteExact) {
    PlainColours();
    constexpr UINT kOffset = 3, kStride = 19;
    const std::vector<Vertex> tri = ClockwiseTriangle(kRed, kRed, kRed);
    // 3 + 2 · 19 + 16 = 57 bytes, ending exactly with the last vertex. A range check that asked
    // for a full stride after it would want 60 bytes and refuse this valid draw.
    const UINT bytes = kOffset + 2 * kStride + sizeof(Vertex);
    IDirect3DVertexBuffer9* buffer = nullptr;
    ASSERT_EQ(device_->CreateVertexBuffer(bytes, 0, kFvf, D3DPOOL_MANAGED, &buffer, nullptr), D3D_OK);
    void* data = nullptr;
    ASSERT_EQ(buffer->Lock(0, 0, &data, 0), D3D_OK);
    // Copied as bytes because these addresses are not aligned for a Vertex, and writing through a
    // Vertex pointer there would be undefined.
    for (UINT i = 0; i < 3; ++i) std::memcpy(static_cast<char*>(data) + kOffset + i * kStride, &tri[i], sizeof(Vertex));
    ASSERT_EQ(buffer->Unlock(), D3D_OK);
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClearColor, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    ASSERT_EQ(device_->SetFVF(kFvf), D3D_OK);
    ASSERT_EQ(device_->SetStreamSource(0, buffer, kOffset, kStride), D3D_OK);
    ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
    ASSERT_EQ(device_->EndScene(), D3D_OK);
    buffer->Release();
    EXPECT_EQ(Rgb(Capture().at(kInsideX, kInsideY)), Rgb(kRed));
}

using d3d9::Refusal;

// Each case spoils one part of an otherwise good draw of a one-triangle
// buffer; the draw is refused for its reason and the back buffer keeps its
// clear colour. The case that spoils nothing draws.
struct DrawCase {
    const char* name;
    // Runs inside the open scene, after the FVF and the stream are set and just before the draw.
    // It gets the device and the buffer that is bound at that moment.
    std::function<void(IDirect3DDevice9*, IDirect3DVertexBuffer9*)> spoil;
    D3DPRIMITIVETYPE type;
    // The start vertex and the primitive count go to DrawPrimitive as they stand, wrapping values
    // included.
    UINT start;
    UINT count;
    // None marks a draw that must succeed; any other value is both the expected record and the
    // source of the expected return code.
    Refusal reason;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DrawCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const DrawCase& c, std::ostream* os) {
    *os << c.name;
}

// Takes the device and window from DeviceTest and adds the table row as the parameter; each row
// gets its own fixture, so a spoiled device does not reach the next case.
class DrawRefusalTest : public DeviceTest, public ::testing::WithParamInterface<DrawCase> {};

// The order matters: build a good draw, spoil it, forget what the spoiling recorded, draw, and
// read the record before any clean-up call can replace it.
TEST_P(DrawRefusalTest, IsRefusedForItsReasonAndDrawsNothing) {
    const DrawCase& c = GetParam();
    PlainColours();
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClearColor, 1.0f, 0), D3D_OK);
    // Enough for one list triangle or a one-triangle strip.
    IDirect3DVertexBuffer9* buffer = MakeBuffer(FullScreenQuad(kRed, Z));
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    ASSERT_EQ(device_->SetFVF(kFvf), D3D_OK);
    // The quad has 6 vertices and the offset skips 3, leaving 48 bytes. The limits in the table
    // count from there: vertices 0 to 2 exist, vertex 3 does not.
    ASSERT_EQ(device_->SetStreamSource(0, buffer, 3 * sizeof(Vertex), sizeof(Vertex)), D3D_OK);
    c.spoil(device_, buffer);
    // Cleared after the spoiling step, so the record read below can come only from DrawPrimitive.
    d3d9::ClearLastRefusal(device_);
    EXPECT_EQ(device_->DrawPrimitive(c.type, c.start, c.count), d3d9::RefusalResult(c.reason));
    // Kept as a copy, because the EndScene below is itself refused in one case and would otherwise
    // disturb what is compared.
    const d3d9::RefusalRecord refusal = d3d9::LastRefusal(device_);
    EXPECT_EQ(refusal.id, c.reason);
    device_->EndScene();  // refused in the case that ended the scene itself
    // Unbinding first means that the Release below gives up the last hold on the buffer.
    device_->SetStreamSource(0, nullptr, 0, 0);
    buffer->Release();
    const int drawn = CountOtherThan(Capture(), kClearColor);
    // For the good draw it is enough that something appeared; exact coverage is checked by the
    // topology test.
    if (c.reason == Refusal::None) {
        EXPECT_GT(drawn, 0);
    } else {
        EXPECT_STREQ(refusal.call, "DrawPrimitive");
        EXPECT_EQ(drawn, 0);
    }
}

// For rows whose fault lies in the draw arguments, or that have none.
void Nothing(IDirect3DDevice9*, IDirect3DVertexBuffer9*) {}

// Three vertices are available. A list of 2 needs 6, a strip of 2 needs 4, and a start of 1 needs
// 1 + 3 = 4, so these go past the end. The wrapping rows are chosen so that 32-bit sums look small
// enough: 0x55555556 · 3 becomes 2, 0xFFFFFFFF + 2 becomes 1 and 0xFFFFFFFE + 3 becomes 1. A check
// done in 32 bits would accept them.
const DrawCase kDraws[] = {
    {"one_triangle_left", Nothing, D3DPT_TRIANGLELIST, 0, 1, Refusal::None},
    {"points", Nothing, D3DPT_POINTLIST, 0, 1, Refusal::PointsAndLinesNotDrawn},
    {"line_list", Nothing, D3DPT_LINELIST, 0, 1, Refusal::PointsAndLinesNotDrawn},
    {"line_strip", Nothing, D3DPT_LINESTRIP, 0, 1, Refusal::PointsAndLinesNotDrawn},
    {"type_0", Nothing, static_cast<D3DPRIMITIVETYPE>(0), 0, 1, Refusal::UnknownPrimitiveType},
    {"type_7", Nothing, static_cast<D3DPRIMITIVETYPE>(7), 0, 1, Refusal::UnknownPrimitiveType},
    {"no_primitives", Nothing, D3DPT_TRIANGLELIST, 0, 0, Refusal::NoPrimitives},
    {"list_past_end", Nothing, D3DPT_TRIANGLELIST, 0, 2, Refusal::DrawPastBufferEnd},
    {"start_past_end", Nothing, D3DPT_TRIANGLELIST, 1, 1, Refusal::DrawPastBufferEnd},
    {"strip_past_end", Nothing, D3DPT_TRIANGLESTRIP, 0, 2, Refusal::DrawPastBufferEnd},
    {"fan_past_end", Nothing, D3DPT_TRIANGLEFAN, 1, 1, Refusal::DrawPastBufferEnd},
    // Counts whose vertex totals wrap around in 32 bits.
    {"list_count_times_3_wraps", Nothing, D3DPT_TRIANGLELIST, 0, 0x55555556u, Refusal::DrawPastBufferEnd},
    {"strip_count_plus_2_wraps", Nothing, D3DPT_TRIANGLESTRIP, 0, 0xFFFFFFFFu, Refusal::DrawPastBufferEnd},
    {"start_plus_vertices_wraps", Nothing, D3DPT_TRIANGLELIST, 0xFFFFFFFEu, 1, Refusal::DrawPastBufferEnd},
    {"outside_scene", [](IDirect3DDevice9* d, IDirect3DVertexBuffer9*) { d->EndScene(); }, D3DPT_TRIANGLELIST, 0, 1,
     Refusal::SceneNotOpen},
    {"no_stream_source", [](IDirect3DDevice9* d, IDirect3DVertexBuffer9*) { d->SetStreamSource(0, nullptr, 0, 0); },
     D3DPT_TRIANGLELIST, 0, 1, Refusal::NoStreamSource},
    {"position_only_fvf", [](IDirect3DDevice9* d, IDirect3DVertexBuffer9*) { d->SetFVF(D3DFVF_XYZ); },
     D3DPT_TRIANGLELIST, 0, 1, Refusal::FvfNotDrawable},
    {"fvf_with_texture_coordinates", [](IDirect3DDevice9* d, IDirect3DVertexBuffer9*) { d->SetFVF(0x142); },
     D3DPT_TRIANGLELIST, 0, 1, Refusal::FvfNotDrawable},
    {"offset_leaves_two_vertices",
     [](IDirect3DDevice9* d, IDirect3DVertexBuffer9* b) {
         // 96 - 64 = 32 bytes remain, which is two vertices where a triangle needs three.
         d->SetStreamSource(0, b, 4 * sizeof(Vertex), sizeof(Vertex));
     },
     D3DPT_TRIANGLELIST, 0, 1, Refusal::DrawPastBufferEnd},
    // A buffer with no FVF may be bound with any stride, too short to draw from.
    {"stride_shorter_than_a_drawn_vertex",
     [](IDirect3DDevice9* d, IDirect3DVertexBuffer9*) {
         // With stride 8, three 16-byte vertices would end at 2 · 8 + 16 = 32, well inside the 96
         // bytes, so the stride is the one thing wrong with this draw.
         IDirect3DVertexBuffer9* raw = nullptr;
         // A failed ASSERT returns from this lambda only; the test body carries on after it.
         ASSERT_EQ(d->CreateVertexBuffer(96, 0, 0, D3DPOOL_MANAGED, &raw, nullptr), D3D_OK);
         EXPECT_EQ(d->SetStreamSource(0, raw, 0, 8), D3D_OK);
         raw->Release();  // bound: kept until unbound
     },
     D3DPT_TRIANGLELIST, 0, 1, Refusal::StrideTooSmallToDraw},
};

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Table, DrawRefusalTest, ::testing::ValuesIn(kDraws),
                         [](const auto& info) { return std::string(info.param.name); });

// One SetStreamSource call on a 96-byte buffer made with kFvf, and the refusal it should record.
struct StreamCase {
    const char* name;
    UINT stream, offset, stride;
    Refusal reason;
};

// Unlike the draw cases, these are turned away when the stream is bound, before any draw.
TEST_F(DrawTest, StreamSourceRefusals) {
    IDirect3DVertexBuffer9* buffer = MakeBuffer(FullScreenQuad(kRed, Z));  // 96 bytes
    // The offset limit is inclusive: 96 may be bound though no vertex follows it, while 97 is past
    // the end. Strides 12 and 0 are below the 16 bytes of the buffer's own FVF.
    const StreamCase cases[] = {
        {"offset_at_the_end", 0, 96, sizeof(Vertex), Refusal::None},
        {"stream_1", 1, 0, sizeof(Vertex), Refusal::UnknownStream},
        {"stride_shorter_than_its_fvf", 0, 0, 12, Refusal::StrideTooSmall},
        {"stride_0", 0, 0, 0, Refusal::StrideTooSmall},
        {"offset_past_the_end", 0, 97, sizeof(Vertex), Refusal::StreamOffsetPastEnd},
        {"offset_near_4_gigabytes", 0, 0xFFFFFFF0u, sizeof(Vertex), Refusal::StreamOffsetPastEnd},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(device_->SetStreamSource(c.stream, buffer, c.offset, c.stride), d3d9::RefusalResult(c.reason));
        EXPECT_EQ(TakeRefusal(device_), c.reason);
    }
    // The first row was accepted and bound the buffer, so it is let go before the second device
    // comes in.
    ASSERT_EQ(device_->SetStreamSource(0, nullptr, 0, 0), D3D_OK);

    // A buffer of another device is not this device's to read.
    IDirect3DDevice9* other = nullptr;
    HWND otherWindow = MakeWindow(8, 8);
    D3DPRESENT_PARAMETERS pp = ProgramParameters(otherWindow, 8, 8);
    ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, otherWindow, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &other),
              D3D_OK);
    EXPECT_EQ(other->SetStreamSource(0, buffer, 0, sizeof(Vertex)), D3DERR_INVALIDCALL);
    EXPECT_EQ(d3d9::LastRefusal(other).id, Refusal::ForeignBuffer);
    EXPECT_EQ(TakeRefusal(device_), Refusal::None) << "each device records only its own";
    // A count of zero at the first Release shows that nothing, the refused binding included, still
    // holds the other device. It goes before its window does.
    EXPECT_EQ(other->Release(), 0u);
    DestroyWindow(otherWindow);
    // The test's reference is the last one: neither the accepted binding nor the refused ones
    // added to the count.
    EXPECT_EQ(buffer->Release(), 0u);
}

// World · View · Projection, in that order: scale-then-translate and
// translate-then-scale land the triangle in different places.
TEST_F(DrawTest, TransformsApplyWorldThenViewThenProjection) {
    PlainColours();
    D3DMATRIX world = {{{0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}};     // halve x and y
    // Positions are row vectors, so a translation sits in the fourth row of the matrix.
    D3DMATRIX view = {{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f, 0, 0, 1}}};         // then x + 0.5
    D3DMATRIX projection = {{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0.25f, 0, 1}}};  // then y + 0.25
    ASSERT_EQ(device_->SetTransform(D3DTS_WORLD, &world), D3D_OK);
    ASSERT_EQ(device_->SetTransform(D3DTS_VIEW, &view), D3D_OK);
    ASSERT_EQ(device_->SetTransform(D3DTS_PROJECTION, &projection), D3D_OK);
    // Full-screen quad → x in [0, 1], y in [-0.25, 0.75]: screen columns 32 .. 63, rows 8 .. 39.
    const win32::Image image = DrawOnce(D3DPT_TRIANGLELIST, FullScreenQuad(kRed, Z), 2);
    // The count alone cannot tell the order, because the square has the same size either way. With
    // the view applied first, x would run from (-1 + 0.5) / 2 = -0.25 to 0.75, columns 24 to 55,
    // and the corner at column 63 would stay clear.
    EXPECT_EQ(CountOtherThan(image, kClearColor), 32 * 32);
    EXPECT_EQ(Rgb(image.at(32, 8)), Rgb(kRed));
    EXPECT_EQ(Rgb(image.at(63, 39)), Rgb(kRed));
    EXPECT_EQ(Rgb(image.at(31, 20)), Rgb(kClearColor));
    EXPECT_EQ(Rgb(image.at(40, 40)), Rgb(kClearColor));
}

// Covers null matrices, state numbers outside the known ranges, and states that are accepted
// without effect.
TEST_F(DrawTest, SetTransformRefusals) {
    const D3DMATRIX identity = {{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}};
    for (D3DTRANSFORMSTATETYPE state : {D3DTS_WORLD, D3DTS_VIEW, D3DTS_PROJECTION}) {
        EXPECT_EQ(device_->SetTransform(state, nullptr), D3DERR_INVALIDCALL);
        EXPECT_EQ(TakeRefusal(device_), Refusal::NullMatrix) << state;
    }
    // These values sit right beside the accepted ones: view and projection are 2 and 3, the
    // texture matrices 16 to 23 and the world matrices 256 to 511.
    for (DWORD state : {0u, 1u, 4u, 15u, 24u, 255u, 512u, 0xFFFFFFFFu}) {
        EXPECT_EQ(device_->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(state), &identity), D3DERR_INVALIDCALL)
            << state;
        EXPECT_EQ(TakeRefusal(device_), Refusal::UnknownTransformState) << state;
    }
    // Texture and blend matrices exist in Direct3D 9 but mean nothing here.
    D3DMATRIX zero{};
    // The ends of the texture range and of the extra world matrices. The matrix is all zeros on
    // purpose: if one of them were applied to positions, the triangle drawn below would collapse
    // and the red pixel would be missing.
    for (DWORD state : {16u, 23u, 257u, 511u}) {
        EXPECT_EQ(device_->SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(state), &zero), D3D_OK) << state;
        EXPECT_EQ(TakeRefusal(device_), Refusal::None) << state;
    }
    PlainColours();
    EXPECT_EQ(Rgb(DrawOnce(D3DPT_TRIANGLELIST, ClockwiseTriangle(kRed, kRed, kRed), 1).at(kInsideX, kInsideY)),
              Rgb(kRed));
}

struct BadMatrixCase {
    const char* name;
    D3DTRANSFORMSTATETYPE state;
    // Zero-based indices into D3DMATRIX::m; row 3 holds the translation and column 3 feeds w.
    int row, col;
    float value;
};

// Each case is accepted by SetTransform and shows its effect only at the draw. The second draw
// proves that no trace of the bad matrix is left once identity is set.
TEST_F(DrawTest, NonFiniteTransformsDrawNothingUntilReplaced) {
    PlainColours();
    const D3DMATRIX identity = {{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}};
    const BadMatrixCase cases[] = {
        {"world_nan", D3DTS_WORLD, 0, 0, kNaN},
        {"world_inf_translation", D3DTS_WORLD, 3, 0, kInf},
        {"view_minus_inf", D3DTS_VIEW, 1, 1, -kInf},
        {"projection_nan_w", D3DTS_PROJECTION, 2, 3, kNaN},
        {"projection_inf_unused_column", D3DTS_PROJECTION, 0, 2, kInf},  // inf · 0 is NaN
        // Finite alone, beyond float range once multiplied.
        {"world_huge", D3DTS_WORLD, 0, 0, 3e38f},
    };
    for (const BadMatrixCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from identity, one entry is replaced, so that entry alone is to blame for the
        // missing picture.
        D3DMATRIX bad = identity;
        bad.m[c.row][c.col] = c.value;
        if (std::isfinite(c.value)) {  // huge: needs a second huge factor to overflow
            // 3e38 still fits in a float, but with the same entry in world and view the product is
            // about 9e76, which becomes infinity.
            ASSERT_EQ(device_->SetTransform(D3DTS_VIEW, &bad), D3D_OK);
        }
        ASSERT_EQ(device_->SetTransform(c.state, &bad), D3D_OK);
        EXPECT_EQ(CountOtherThan(DrawOnce(D3DPT_TRIANGLELIST, FullScreenQuad(kRed, Z), 2), kClearColor), 0);
        // All three are reset, not just c.state, since the huge case has changed the view as well.
        ASSERT_EQ(device_->SetTransform(D3DTS_WORLD, &identity), D3D_OK);
        ASSERT_EQ(device_->SetTransform(D3DTS_VIEW, &identity), D3D_OK);
        ASSERT_EQ(device_->SetTransform(D3DTS_PROJECTION, &identity), D3D_OK);
        EXPECT_EQ(CountOtherThan(DrawOnce(D3DPT_TRIANGLELIST, FullScreenQuad(kRed, Z), 2), kClearColor), kSize * kSize);
    }
}

// Puts each bad value into x, y and z of one corner in turn. Both triangles go out in a single
// draw, so dropping the whole draw would fail the red check.
TEST_F(DrawTest, NonFiniteVerticesDropTheirTrianglesOnly) {
    PlainColours();
    const float bad[] = {kNaN, kInf, -kInf};
    for (float b : bad) {
        SCOPED_TRACE(b);
        for (int axis = 0; axis < 3; ++axis) {
            std::vector<Vertex> v = ClockwiseTriangle(kBlue, kBlue, kBlue);
            // These pointers are used before the push_back calls, which may move the vector's
            // storage and leave them dangling.
            float* p[] = {&v[1].x, &v[1].y, &v[1].z};
            *p[axis] = b;
            // A good triangle after the bad one, in the upper-left corner.
            v.push_back({-1.0f, 0.75f, Z, kRed});
            // The corner triangle covers screen (0, 8), (0, 0) and (8, 0), wound clockwise like
            // the first, and pixel (1, 1) lies well inside it.
            v.push_back({-1.0f, 1.0f, Z, kRed});
            v.push_back({-0.75f, 1.0f, Z, kRed});
            const win32::Image image = DrawOnce(D3DPT_TRIANGLELIST, v, 2);
            EXPECT_EQ(Rgb(image.at(kInsideX, kInsideY)), Rgb(kClearColor));
            EXPECT_EQ(Rgb(image.at(1, 1)), Rgb(kRed));
        }
    }
}

TEST_F(DrawTest, ExtremeButFiniteVerticesDoNotCrash) {
    PlainColours();
    // The distance from -big to big is beyond float range, so edge differences worked out in float
    // overflow to infinity.
    const float big = std::numeric_limits<float>::max();
    // The smallest positive float: the three corners differ, yet land on practically the same
    // screen point and enclose no area.
    const float tiny = std::numeric_limits<float>::denorm_min();
    const std::vector<Vertex> v = {
        {-big, -big, 0.5f, kRed},    {0, big, 0.5f, kRed},      {big, -big, 0.5f, kRed},    // beyond every plane
        {tiny, tiny, tiny, kRed},    {tiny, -tiny, tiny, kRed}, {-tiny, tiny, tiny, kRed},  // a point-sized one
        {-1e6f, -1e6f, -1e6f, kRed}, {0, 1e6f, 1e6f, kRed},     {1e6f, -1e6f, 0.5f, kRed},  // crosses near and far
    };
    const win32::Image image = DrawOnce(D3DPT_TRIANGLELIST, v, 3);
    // What is drawn here is left open; getting this far with a picture of the right size is the
    // result.
    EXPECT_EQ(image.width, kSize);
}

// The projection SetProjection builds from a zero or NaN aspect (a window
// of zero height) is infinite or NaN: nothing is drawn with it.
TEST_F(DrawTest, ProjectionFromZeroOrNaNAspectDrawsNothing) {
    PlainColours();
    D3DXMATRIX view;
    const D3DXVECTOR3 eye(0, 0, -5), at(0, 0, 0), up(0, 1, 0);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    ASSERT_EQ(device_->SetTransform(D3DTS_VIEW, &view), D3D_OK);
    // The eye is at z = -5, so this triangle lies 5 units in front of it, between the near and far
    // planes of the first case, and appears clockwise.
    const std::vector<Vertex> tri = {{-1, -1, 0, kRed}, {0, 1, 0, kRed}, {1, -1, 0, kRed}};

    struct Case {
        const char* name;
        float aspect;
        float zn, zf;
        bool drawn;
    };
    // The x scale is the y scale divided by the aspect, so a zero aspect gives infinity. Depth
    // divides by zf - zn, which is 5 - 5 = 0 in the last case. The square case is the control
    // showing that this view and triangle are otherwise visible.
    const Case cases[] = {
        {"square", 1.0f, 1.0f, 100.0f, true},
        {"zero_aspect", 0.0f, 1.0f, 100.0f, false},
        {"nan_aspect", kNaN, 1.0f, 100.0f, false},
        {"near_equals_far", 1.0f, 5.0f, 5.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        D3DXMATRIX projection;
        D3DXMatrixPerspectiveFovLH(&projection, 0.7853982f, c.aspect, c.zn, c.zf);
        ASSERT_EQ(device_->SetTransform(D3DTS_PROJECTION, &projection), D3D_OK);
        // Compares whether anything was drawn, not how much, so it does not depend on the exact
        // projected shape.
        EXPECT_EQ(CountOtherThan(DrawOnce(D3DPT_TRIANGLELIST, tri, 1), kClearColor) > 0, c.drawn);
    }
}

}  // namespace
}  // namespace d3d9_test
