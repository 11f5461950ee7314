// Clear, BeginScene/EndScene and Present.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "tests/d3d9/test_support.h"

namespace d3d9_test {
namespace {

using d3d9::Refusal;

using ClearTest = DeviceTest;

// The clear colour carries an alpha of 0xFF, but the expected value is 0x123456, so the match is
// held to red, green and blue.
TEST_F(ClearTest, WholeTargetTakesTheColour) {
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF123456, 1.0f, 0), D3D_OK);
    const win32::Image image = Capture();
    ASSERT_EQ(image.width, kSize);
    ASSERT_EQ(image.height, kSize);
    EXPECT_EQ(CountOtherThan(image, 0x123456), 0);
}

TEST_F(ClearTest, RectanglesAreClippedToTheTarget) {
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, kClearColor, 1.0f, 0), D3D_OK);
    // The fourth rectangle runs from INT32_MIN to INT32_MAX, a width that does not fit in 32 bits,
    // so the edges have to be brought inside the target before a 32-bit width is formed from them.
    const D3DRECT rects[] = {
        {-10, -10, 5, 5},                // top-left corner: 5 × 5 inside
        {60, 60, 1000, 1000},            // bottom-right corner: 4 × 4 inside
        {20, 20, 10, 30},                // inverted: nothing
        {INT32_MIN, 30, INT32_MAX, 31},  // one full row
        {100, 100, 200, 200},            // wholly outside
    };
    ASSERT_EQ(device_->Clear(5, rects, D3DCLEAR_TARGET, kRed, 1.0f, 0), D3D_OK);
    const win32::Image image = Capture();
    // The three visible areas do not overlap, so their sizes simply add up: 5 × 5 at the top left,
    // 4 × 4 at the bottom right and one row of 64, 105 pixels in all. The inverted and the outside
    // rectangle add nothing.
    EXPECT_EQ(CountOtherThan(image, kClearColor), 25 + 16 + 64);
    EXPECT_EQ(Rgb(image.at(0, 0)), Rgb(kRed));
    EXPECT_EQ(Rgb(image.at(4, 4)), Rgb(kRed));
    // Right and bottom edges are exclusive: the rectangle ending at x 5 colours column 4 but not
    // column 5.
    EXPECT_EQ(Rgb(image.at(5, 4)), Rgb(kClearColor));
    EXPECT_EQ(Rgb(image.at(63, 63)), Rgb(kRed));
    // The corner rectangle starts at x 60, so column 59 is the last one it leaves alone.
    EXPECT_EQ(Rgb(image.at(59, 63)), Rgb(kClearColor));
    EXPECT_EQ(Rgb(image.at(0, 30)), Rgb(kRed));
    EXPECT_EQ(Rgb(image.at(63, 30)), Rgb(kRed));
    // Row 31 is the exclusive bottom of the full-row rectangle, so row 30 alone turns red.
    EXPECT_EQ(Rgb(image.at(10, 31)), Rgb(kClearColor));
}

// Depth cleared to 0 lets nothing through a less-or-equal test at z 0.5;
// cleared to 1 it lets everything through. A rectangle limits both.
TEST_F(ClearTest, DepthClearDecidesWhatTheDepthTestPasses) {
    PlainColours();
    // Clears nothing itself, so the picture it returns depends on the colour and depth the caller
    // left in place. It makes a new buffer for each call.
    const auto drawQuad = [&] {
        IDirect3DVertexBuffer9* buffer = MakeBuffer(FullScreenQuad(kRed, 0.5f));
        EXPECT_EQ(device_->BeginScene(), D3D_OK);
        EXPECT_EQ(device_->SetFVF(kFvf), D3D_OK);
        EXPECT_EQ(device_->SetStreamSource(0, buffer, 0, sizeof(Vertex)), D3D_OK);
        EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), D3D_OK);
        EXPECT_EQ(device_->EndScene(), D3D_OK);
        // The test's reference goes while the buffer is still the stream source and before the
        // capture presents, so the device must keep whatever the draw still needs.
        buffer->Release();
        return Capture();
    };
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClearColor, 0.0f, 0), D3D_OK);
    // 0.5 is not less than or equal to the cleared depth 0, so both triangles fail at each pixel
    // and no depth is written either.
    EXPECT_EQ(CountOtherThan(drawQuad(), kClearColor), 0);

    const D3DRECT left = {0, 0, 16, 64};
    // Without D3DCLEAR_ZBUFFER the z argument has no effect; the depth stays 0 from the first
    // clear.
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, kClearColor, 0.0f, 0), D3D_OK);
    // Raises the depth to 1 in columns 0 to 15 alone. There 0.5 passes, while the other 48 columns
    // still hold 0 and reject it, which gives 16 × 64 = 1024 red pixels.
    ASSERT_EQ(device_->Clear(1, &left, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3D_OK);
    const win32::Image image = drawQuad();
    EXPECT_EQ(CountOtherThan(image, kClearColor), 16 * 64);
    EXPECT_EQ(Rgb(image.at(15, 63)), Rgb(kRed));
    EXPECT_EQ(Rgb(image.at(16, 0)), Rgb(kClearColor));
}

struct ClearCase {
    const char* name;
    DWORD count;
    // Kept apart from the count so that a row can pass a count of 1 with a null pointer, as
    // count_without_rects does.
    bool withRects;
    DWORD flags;
    float z;
    // The expected HRESULT is not stored in the row; the test derives it from this reason with
    // RefusalResult.
    Refusal reason;
};

TEST_F(ClearTest, RefusedClearsChangeNothing) {
    // NaN compares false with everything, so a test for z below 0 or above 1 would not catch it.
    // It needs a row of its own beside the infinite one.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Where a row combines the target flag with something refused, the target part is valid by
    // itself. A clear that did that part before refusing the rest would leave red behind.
    const ClearCase cases[] = {
        // Depth to 1 again, which it is: succeeds and changes nothing.
        {"depth_to_one", 1, true, D3DCLEAR_ZBUFFER, 1.0f, Refusal::None},
        {"count_without_rects", 1, false, D3DCLEAR_TARGET, 1.0f, Refusal::ClearRectsMissing},
        {"no_flags", 0, false, 0, 1.0f, Refusal::ClearFlagsInvalid},
        {"unknown_flag", 0, false, D3DCLEAR_TARGET | 0x8, 1.0f, Refusal::ClearFlagsInvalid},
        {"stencil", 0, false, D3DCLEAR_STENCIL, 1.0f, Refusal::ClearStencilWithoutStencil},
        {"target_and_stencil", 0, false, D3DCLEAR_TARGET | D3DCLEAR_STENCIL, 1.0f, Refusal::ClearStencilWithoutStencil},
        {"z_above_one", 0, false, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 1.5f, Refusal::ClearDepthOutOfRange},
        {"z_below_zero", 0, false, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, -0.25f, Refusal::ClearDepthOutOfRange},
        {"z_nan", 0, false, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, nan, Refusal::ClearDepthOutOfRange},
        {"z_inf", 1, true, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, inf, Refusal::ClearDepthOutOfRange},
    };
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, kClearColor, 1.0f, 0), D3D_OK);
    const D3DRECT rect = {0, 0, 8, 8};
    for (const ClearCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Red is passed over a target of another colour, so any row that reached the target would
        // show up in the count after the loop.
        EXPECT_EQ(device_->Clear(c.count, c.withRects ? &rect : nullptr, c.flags, kRed, c.z, 0),
                  d3d9::RefusalResult(c.reason));
        // Taken in each pass, so that a row is judged by its own refusal and not by one left over
        // from the row before.
        EXPECT_EQ(TakeRefusal(device_), c.reason);
    }
    EXPECT_EQ(CountOtherThan(Capture(), kClearColor), 0);
    // The depth buffer was not touched either: still 1, so a quad at z 1 passes.
    PlainColours();
    // A depth of 1 passes less-or-equal only where the stored depth is at least 1. Had a refused
    // clear written a smaller value over the whole buffer, such as -0.25, this quad would vanish.
    IDirect3DVertexBuffer9* buffer = MakeBuffer(FullScreenQuad(kRed, 1.0f));
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    ASSERT_EQ(device_->SetFVF(kFvf), D3D_OK);
    ASSERT_EQ(device_->SetStreamSource(0, buffer, 0, sizeof(Vertex)), D3D_OK);
    ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), D3D_OK);
    ASSERT_EQ(device_->EndScene(), D3D_OK);
    buffer->Release();
    EXPECT_GT(CountOtherThan(Capture(), kClearColor), 0);
}

using SceneTest = DeviceTest;

// Walks one device through closed, open and closed again. Each refused call must leave the scene
// state as it was, because the next step relies on it.
TEST_F(SceneTest, BeginAndEndMustAlternate) {
    EXPECT_EQ(device_->EndScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(TakeRefusal(device_), Refusal::SceneNotOpen);
    EXPECT_EQ(device_->BeginScene(), D3D_OK);
    EXPECT_EQ(device_->BeginScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(TakeRefusal(device_), Refusal::SceneOpen);
    // Present inside a scene is refused, and the scene stays open.
    EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(TakeRefusal(device_), Refusal::SceneOpen);
    // One EndScene is enough although BeginScene was called twice: the refused second call did not
    // nest. The EndScene after it therefore finds no open scene.
    EXPECT_EQ(device_->EndScene(), D3D_OK);
    EXPECT_EQ(device_->EndScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(TakeRefusal(device_), Refusal::SceneNotOpen);
    EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    // A successful call does not wipe a recorded refusal, so None here also depends on the earlier
    // TakeRefusal having cleared the record.
    EXPECT_EQ(TakeRefusal(device_), Refusal::None);
}

using PresentTest = DeviceTest;

TEST_F(PresentTest, EachPresentCountsAndAGoneWindowIsRefused) {
    // The count is compared with a baseline, so presents made to this window earlier do not
    // matter.
    const std::uint64_t before = win32::PresentCount(window_);
    ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(win32::PresentCount(window_), before + 2);
    DestroyWindow(window_);
    EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(TakeRefusal(device_), Refusal::PresentWindowNotLive);
    // The device still works otherwise.
    EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
    // The handle is already destroyed; resetting the member keeps the fixture from using it again.
    window_ = nullptr;
}

TEST_F(PresentTest, OverrideWindowReceivesThePicture) {
    // The window is 10 × 10 but the picture must come out kSize wide, because its size follows the
    // back buffer and not the window that receives it.
    HWND other = MakeWindow(10, 10);
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, kRed, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device_->Present(nullptr, nullptr, other, nullptr), D3D_OK);
    win32::Image image;
    ASSERT_TRUE(win32::LastPresentedImage(other, image));
    EXPECT_EQ(image.width, kSize);
    EXPECT_EQ(CountOtherThan(image, kRed), 0);
    // The device's own window must have received nothing: the override replaces it for that call
    // and does not add a second target.
    EXPECT_FALSE(win32::LastPresentedImage(window_, image));
    DestroyWindow(other);
    // The device's own window is still live, yet the call is refused: a dead override does not
    // fall back to it.
    EXPECT_EQ(device_->Present(nullptr, nullptr, other, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(TakeRefusal(device_), Refusal::PresentWindowNotLive);
}

// A device leaves alone in the window's memory only what its own last
// present wrote there: pictures from a second device or from a plain present
// in between are painted over.
TEST_F(PresentTest, EveryPresentShowsItsOwnPictureWhoeverPresentedBefore) {
    D3DPRESENT_PARAMETERS pp = ProgramParameters(window_, kSize, kSize);
    IDirect3DDevice9* second = nullptr;
    ASSERT_EQ(d3d_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window_, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp,
                                 &second),
              D3D_OK);
    const std::uint32_t blue = 0xFF0000FF;
    // The order covers both kinds of neighbour: the same device twice running (steps 0-1, 3-4 and
    // 5-6) and a change of device (1-2, 2-3, 4-5 and 6-7). Numbering starts at 0, as in the trace.
    struct Step {
        IDirect3DDevice9* device;
        std::uint32_t color;
    } steps[] = {{device_, kRed}, {device_, kRed}, {second, blue}, {device_, kRed},
                 {device_, kRed}, {second, blue},  {second, blue}, {device_, kRed}};
    int n = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(n++);
        ASSERT_EQ(step.device->Clear(0, nullptr, D3DCLEAR_TARGET, step.color, 1.0f, 0), D3D_OK);
        EXPECT_EQ(CountOtherThan(PresentAndCapture(step.device, window_), step.color), 0);
    }
    // This picture comes from neither device. The last step showed red from device_, and red is
    // presented again next, so a device that compared the new picture only with its own previous
    // one would wrongly leave the green standing.
    std::uint32_t pixel = 0x00FF00;
    const win32::PixelView green{&pixel, 1, 1, 1};
    ASSERT_TRUE(win32::PresentToWindow(window_, green));
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, kRed, 1.0f, 0), D3D_OK);
    EXPECT_EQ(CountOtherThan(PresentAndCapture(device_, window_), kRed), 0);
    EXPECT_EQ(second->Release(), 0u);
}

TEST_F(PresentTest, RectanglesNeedCopySwapEffectAndTheSourceOneIsHonoured) {
    // Clipped to the 64 × 64 back buffer this becomes x 0 to 20 and y 8 to 24, which is where the
    // 20 × 16 picture below comes from.
    const RECT source = {-4, 8, 20, 24};
    EXPECT_EQ(device_->Present(&source, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(TakeRefusal(device_), Refusal::PresentRectsNeedCopy);
    EXPECT_EQ(device_->Present(nullptr, &source, nullptr, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(TakeRefusal(device_), Refusal::PresentRectsNeedCopy);

    // The swap effect is fixed when a device is created, so a new device is needed. The fixture's
    // own members are refilled, which leaves the new objects to its normal teardown.
    ReleaseAll();
    window_ = MakeWindow(kSize, kSize);
    d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp = ProgramParameters(window_, kSize, kSize);
    pp.SwapEffect = D3DSWAPEFFECT_COPY;
    ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, window_, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device_),
              D3D_OK);
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, kClearColor, 1.0f, 0), D3D_OK);
    const D3DRECT red = {0, 8, 1, 9};  // the source's top-left pixel after clipping
    ASSERT_EQ(device_->Clear(1, &red, D3DCLEAR_TARGET, kRed, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device_->Present(&source, &source, nullptr, nullptr), D3D_OK);
    win32::Image image;
    ASSERT_TRUE(win32::LastPresentedImage(window_, image));
    EXPECT_EQ(image.width, 20);
    EXPECT_EQ(image.height, 16);
    // Row 8 of the back buffer has become row 0 of the picture, which shows that the source's
    // offset is applied as well as its size.
    EXPECT_EQ(Rgb(image.at(0, 0)), Rgb(kRed));
    EXPECT_EQ(CountOtherThan(image, kClearColor), 1);

    // Nothing of this rectangle is left after clipping to 64 × 64. That is refused, unlike the
    // partly outside one above.
    const RECT outside = {100, 100, 120, 120};
    EXPECT_EQ(device_->Present(&outside, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(TakeRefusal(device_), Refusal::PresentSourceOutside);
}

}  // namespace
}  // namespace d3d9_test

namespace d3d9_test {
namespace {

// Draws are kept and drawn at the present: whatever happens between a draw
// and the present (its buffer written again, states changed, more presents
// without a clear) must not change what it drew; depth outlives presents
// and less-or-equal lets an equal depth through, in submission order.
class DeferredDrawTest : public DeviceTest {
protected:
    // Records one two-triangle draw and leaves the buffer bound; it neither clears nor presents. A
    // failed ASSERT here ends this helper alone, and the calling test goes on.
    void Draw(IDirect3DVertexBuffer9* buffer) {
        ASSERT_EQ(device_->BeginScene(), D3D_OK);
        ASSERT_EQ(device_->SetFVF(kFvf), D3D_OK);
        ASSERT_EQ(device_->SetStreamSource(0, buffer, 0, sizeof(Vertex)), D3D_OK);
        ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), D3D_OK);
        ASSERT_EQ(device_->EndScene(), D3D_OK);
    }
    // Left half at depth z in `color`, a two-triangle list.
    static std::vector<Vertex> LeftHalf(D3DCOLOR color, float z) {
        // x runs from -1 to 0, which covers columns 0 to 31 of 64, so pixel (10, 10) lies inside
        // and (50, 10) outside. Both triangles run clockwise on the screen.
        return {{-1, -1, z, color}, {-1, 1, z, color}, {0, -1, z, color},
                {0, -1, z, color},  {-1, 1, z, color}, {0, 1, z, color}};
    }
    // The list must fit the size the buffer was made with. The shapes used here are all
    // two-triangle lists, so one buffer serves for each of them.
    void Rewrite(IDirect3DVertexBuffer9* buffer, const std::vector<Vertex>& vertices) {
        void* data = nullptr;
        ASSERT_EQ(buffer->Lock(0, 0, &data, 0), D3D_OK);
        std::memcpy(data, vertices.data(), vertices.size() * sizeof(Vertex));
        ASSERT_EQ(buffer->Unlock(), D3D_OK);
    }
    static std::uint32_t At(const win32::Image& image, int x, int y) { return Rgb(image.at(x, y)); }
};

TEST_F(DeferredDrawTest, WhatHappensAfterADrawDoesNotChangeIt) {
    PlainColours();
    device_->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
    IDirect3DVertexBuffer9* buffer = MakeBuffer(LeftHalf(kRed, 0.3f));
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kClearColor, 1.0f, 0), D3D_OK);
    Draw(buffer);
    // The buffer written again and the states changed after the draw.
    Rewrite(buffer, FullScreenQuad(kGreen, 0.1f));
    // The drawn triangles are clockwise, so they would disappear if the cull mode were read at the
    // present instead of at the draw.
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    // Switching depth off also stops depth writes. The 0.3 stored by the first draw, which the
    // rest of the test needs, survives only if the draw kept its own state.
    device_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    win32::Image image = Capture();
    EXPECT_EQ(At(image, 10, 10), Rgb(kRed));
    EXPECT_EQ(At(image, 50, 10), Rgb(kClearColor));

    // Depth outlives the present: a colour clear alone, then a far quad
    // over everything is hidden where the near half was drawn.
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device_->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, kBlue, 1.0f, 0), D3D_OK);
    Rewrite(buffer, FullScreenQuad(kWhite, 0.5f));
    // On the left 0.5 fails against the stored 0.3 and blue stays; on the right 0.5 passes against
    // the cleared 1 and becomes white.
    Draw(buffer);
    for (int present = 0; present < 4; ++present) {
        // Presented again and again with nothing new: the same picture.
        SCOPED_TRACE(present);
        image = Capture();
        EXPECT_EQ(At(image, 10, 10), Rgb(kBlue));
        EXPECT_EQ(At(image, 50, 10), Rgb(kWhite));
    }
    // An equal depth passes, and the later draw wins; the depth written
    // before all those presents still decides.
    Rewrite(buffer, FullScreenQuad(kGreen, 0.5f));
    Draw(buffer);
    Rewrite(buffer, LeftHalf(kWhite, 0.3f));
    // Two draws from one buffer now wait for the same present, each needing the vertices it was
    // given. Green passes at 0.5 against 0.5 on the right and fails on the left, then white passes
    // there at 0.3 against 0.3.
    Draw(buffer);
    image = Capture();
    EXPECT_EQ(At(image, 10, 10), Rgb(kWhite));
    EXPECT_EQ(At(image, 50, 10), Rgb(kGreen));
    // The device holds a reference to the buffer bound as its stream source; unbinding gives it
    // back before the test releases its own.
    ASSERT_EQ(device_->SetStreamSource(0, nullptr, 0, 0), D3D_OK);
    buffer->Release();
}

}  // namespace
}  // namespace d3d9_test
