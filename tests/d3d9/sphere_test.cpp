// The program's own frame replayed through the API: every draw the program
// made (captured from the software device), handed back as buffers, render
// states and a transform, must present exactly the picture the reference
// rasterizer draws from the same triangles. This ties the device's mapping of
// states, topologies, buffers, clears and Present to the core's oracle on the
// geometry that matters most.

#include <cstring>

#include "platform/raster/reference.h"
#include "tests/d3d9/test_support.h"
#include "tools/capture/frame_capture.h"

namespace d3d9_test {
namespace {

constexpr D3DCOLOR kBlack = 0xFF000000;

DWORD CullState(raster::CullMode cull) {
    switch (cull) {
        case raster::CullMode::None: return D3DCULL_NONE;
        case raster::CullMode::Clockwise: return D3DCULL_CW;
        case raster::CullMode::CounterClockwise: break;
    }
    return D3DCULL_CCW;
}

D3DPRIMITIVETYPE PrimitiveType(raster::Topology topology) {
    switch (topology) {
        case raster::Topology::TriangleList: return D3DPT_TRIANGLELIST;
        case raster::Topology::TriangleStrip: return D3DPT_TRIANGLESTRIP;
        case raster::Topology::TriangleFan: break;
    }
    return D3DPT_TRIANGLEFAN;
}

// The captured frame drawn by the reference rasterizer on a cleared target.
std::vector<std::uint32_t> ReferencePicture(const capture::Frame& frame) {
    const auto pixels = static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height);
    std::vector<std::uint32_t> color(pixels);
    std::vector<std::uint16_t> depth(pixels);
    raster::RenderTarget target{color.data(), frame.width, depth.data(), frame.width, frame.width, frame.height};
    raster::ClearColor(target, kBlack);
    raster::ClearDepth(target, 0xFFFF);
    for (const capture::Draw& d : frame.draws) {
        raster::reference::Draw(target, d.state, d.transform, d.topology, d.Stream(), d.firstVertex, d.primitiveCount);
    }
    return color;
}

class ProgramFrameReplay : public ::testing::TestWithParam<const char*> {};

capture::View ViewNamed(const std::string& name) {
    if (name == "close") return capture::CloseView();
    if (name == "gouraud") return capture::GouraudView();
    if (name == "inside") return capture::InsideView();
    if (name == "turned") {
        capture::View view;
        view.frame = 137;
        return view;
    }
    return capture::DefaultView();
}

TEST_P(ProgramFrameReplay, PresentsWhatTheReferenceDraws) {
    const capture::Frame frame = capture::CaptureFrame(ViewNamed(GetParam()));
    ASSERT_FALSE(frame.draws.empty());
    const std::vector<std::uint32_t> expected = ReferencePicture(frame);

    const HWND window = MakeWindow(frame.width, frame.height);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    D3DPRESENT_PARAMETERS pp =
        ProgramParameters(window, static_cast<UINT>(frame.width), static_cast<UINT>(frame.height));
    IDirect3DDevice9* device = nullptr;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device), D3D_OK);

    // With view and projection the identity, the device's product in double
    // rounds back to exactly the captured matrix.
    D3DMATRIX identity{};
    identity._11 = identity._22 = identity._33 = identity._44 = 1.0f;
    ASSERT_EQ(device->SetTransform(D3DTS_VIEW, &identity), D3D_OK);
    ASSERT_EQ(device->SetTransform(D3DTS_PROJECTION, &identity), D3D_OK);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBlack, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    ASSERT_EQ(device->SetFVF(kFvf), D3D_OK);
    for (const capture::Draw& d : frame.draws) {
        D3DMATRIX world;
        std::memcpy(world.m, d.transform.m, sizeof world.m);
        ASSERT_EQ(device->SetTransform(D3DTS_WORLD, &world), D3D_OK);
        ASSERT_EQ(device->SetRenderState(D3DRS_CULLMODE, CullState(d.state.cull)), D3D_OK);
        ASSERT_EQ(device->SetRenderState(D3DRS_SHADEMODE,
                                         d.state.shade == raster::ShadeMode::Flat ? D3DSHADE_FLAT : D3DSHADE_GOURAUD),
                  D3D_OK);
        ASSERT_EQ(device->SetRenderState(D3DRS_ZENABLE, d.state.depthTest ? D3DZB_TRUE : D3DZB_FALSE), D3D_OK);
        ASSERT_EQ(device->SetRenderState(D3DRS_LIGHTING, d.state.lighting ? TRUE : FALSE), D3D_OK);

        IDirect3DVertexBuffer9* buffer = nullptr;
        const auto bytes = static_cast<UINT>(d.vertices.size());
        ASSERT_EQ(device->CreateVertexBuffer(bytes, 0, kFvf, D3DPOOL_MANAGED, &buffer, nullptr), D3D_OK);
        void* data = nullptr;
        ASSERT_EQ(buffer->Lock(0, 0, &data, 0), D3D_OK);
        std::memcpy(data, d.vertices.data(), bytes);
        ASSERT_EQ(buffer->Unlock(), D3D_OK);
        ASSERT_EQ(device->SetStreamSource(0, buffer, 0, static_cast<UINT>(d.stride)), D3D_OK);
        ASSERT_EQ(device->DrawPrimitive(PrimitiveType(d.topology), static_cast<UINT>(d.firstVertex),
                                        static_cast<UINT>(d.primitiveCount)),
                  D3D_OK);
        buffer->Release();
    }
    ASSERT_EQ(device->EndScene(), D3D_OK);
    const win32::Image image = PresentAndCapture(device, window);
    MaybeWritePng(image, std::string("d3d9_program_frame_") + GetParam());
    device->Release();
    d3d->Release();

    ASSERT_EQ(image.width, frame.width);
    ASSERT_EQ(image.height, frame.height);
    int differing = 0, covered = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        differing += Rgb(image.pixels[i]) != Rgb(expected[i]) ? 1 : 0;
        covered += Rgb(expected[i]) != 0u ? 1 : 0;
    }
    EXPECT_EQ(differing, 0);
    // From inside, the back faces it sees are culled: the picture may be black.
    if (std::string(GetParam()) != "inside") {
        EXPECT_GT(covered, frame.width * frame.height / 20) << "the sphere must show";
    }
}

INSTANTIATE_TEST_SUITE_P(Views, ProgramFrameReplay,
                         ::testing::Values("default", "close", "gouraud", "inside", "turned"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace d3d9_test
