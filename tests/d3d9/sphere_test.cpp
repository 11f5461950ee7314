// A whole frame through the API as the program draws one: a flat-shaded
// checkered sphere of fans and strips, one vertex buffer per piece, seen
// through D3DX's look-at and perspective matrices.

#include <cmath>
#include <cstring>

#include "platform/d3dx9/d3dx9.h"
#include "tests/d3d9/test_support.h"

namespace d3d9_test {
namespace {

constexpr int kStacks = 12;
constexpr int kSlices = 16;  // even, so the checkerboard closes around the sphere
constexpr float kRadius = 5.0f;
constexpr double kPi = 3.14159265358979323846;

Vertex OnSphere(int stack, int slice, D3DCOLOR color) {
    const double theta = kPi * stack / kStacks;
    const double phi = 2.0 * kPi * slice / kSlices;
    return {static_cast<float>(kRadius * std::sin(theta) * std::cos(phi)),
            static_cast<float>(kRadius * std::sin(theta) * std::sin(phi)),
            static_cast<float>(kRadius * std::cos(theta)), color};
}

D3DCOLOR Cell(int stack, int slice) {
    return (stack + slice) % 2 == 0 ? kWhite : kRed;
}

class SphereTest : public DeviceTest {
protected:
    static constexpr int kImage = 128;

    void SetUp() override {
        window_ = MakeWindow(kImage, kImage);
        d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d_, nullptr);
        D3DPRESENT_PARAMETERS pp = ProgramParameters(window_, kImage, kImage);
        ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, window_, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device_),
                  D3D_OK);
        PlainColours();
        ASSERT_EQ(device_->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT), D3D_OK);
        D3DXMATRIX projection;
        D3DXMatrixPerspectiveFovLH(&projection, 0.7853982f, 1.0f, 1.0f, 100.0f);
        ASSERT_EQ(device_->SetTransform(D3DTS_PROJECTION, &projection), D3D_OK);
    }

    // One piece: its own buffer, filled, drawn, released while still bound.
    void DrawPiece(D3DPRIMITIVETYPE type, const std::vector<Vertex>& v, UINT primitives) {
        IDirect3DVertexBuffer9* buffer = nullptr;
        const UINT bytes = static_cast<UINT>(v.size() * sizeof(Vertex));
        ASSERT_EQ(device_->CreateVertexBuffer(bytes, 0, kFvf, D3DPOOL_MANAGED, &buffer, nullptr), D3D_OK);
        void* data = nullptr;
        ASSERT_EQ(buffer->Lock(0, 0, &data, 0), D3D_OK);
        std::memcpy(data, v.data(), bytes);
        ASSERT_EQ(buffer->Unlock(), D3D_OK);
        ASSERT_EQ(device_->SetStreamSource(0, buffer, 0, sizeof(Vertex)), D3D_OK);
        ASSERT_EQ(device_->DrawPrimitive(type, 0, primitives), D3D_OK);
        buffer->Release();
    }

    win32::Image DrawFrame(float spinDegrees) {
        EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
        EXPECT_EQ(device_->BeginScene(), D3D_OK);
        EXPECT_EQ(device_->SetFVF(kFvf), D3D_OK);
        D3DXMATRIX view, world;
        const D3DXVECTOR3 eye(0, 10, -20), at(0, 0, 0), up(0, 1, 0);
        D3DXMatrixLookAtLH(&view, &eye, &at, &up);
        D3DXMatrixRotationY(&world, spinDegrees * 0.017453292f);
        EXPECT_EQ(device_->SetTransform(D3DTS_VIEW, &view), D3D_OK);
        EXPECT_EQ(device_->SetTransform(D3DTS_WORLD, &world), D3D_OK);

        // Caps as fans: flat colour of fan triangle i comes from vertex i + 1.
        for (int cap = 0; cap < 2; ++cap) {
            const int pole = cap == 0 ? 0 : kStacks;
            const int ring = cap == 0 ? 1 : kStacks - 1;
            std::vector<Vertex> fan = {OnSphere(pole, 0, kWhite)};
            for (int s = 0; s <= kSlices; ++s) {
                const int slice = cap == 0 ? s : kSlices - s;
                fan.push_back(OnSphere(ring, slice, Cell(ring, slice)));
            }
            DrawPiece(D3DPT_TRIANGLEFAN, fan, kSlices);
        }
        // Bands as strips: triangles 2k and 2k + 1 make cell k and take the
        // colours of vertices 2k and 2k + 1.
        for (int stack = 1; stack < kStacks - 1; ++stack) {
            std::vector<Vertex> strip;
            for (int s = 0; s <= kSlices; ++s) {
                strip.push_back(OnSphere(stack, s, Cell(stack, s)));
                strip.push_back(OnSphere(stack + 1, s, Cell(stack, s)));
            }
            DrawPiece(D3DPT_TRIANGLESTRIP, strip, 2 * kSlices);
        }
        EXPECT_EQ(device_->EndScene(), D3D_OK);
        return Capture();
    }
};

TEST_F(SphereTest, FlatCheckeredSphereShowsOnlyRedWhiteAndBackground) {
    const win32::Image image = DrawFrame(30.0f);
    MaybeWritePng(image, "d3d9_checkered_sphere");
    ASSERT_EQ(image.width, kImage);
    int red = 0, white = 0;
    for (std::uint32_t p : image.pixels) {
        const std::uint32_t c = Rgb(p);
        ASSERT_TRUE(c == Rgb(kRed) || c == Rgb(kWhite) || c == 0u) << std::hex << c;
        red += c == Rgb(kRed) ? 1 : 0;
        white += c == Rgb(kWhite) ? 1 : 0;
    }
    // A sphere of radius 5 seen from 22.4 away spans asin(5 / 22.4) = 12.9°
    // of the 22.5° half field of view: a disc of radius 0.55 of the
    // half-height, about 24 % of the picture.
    const double covered = static_cast<double>(red + white) / (kImage * kImage);
    EXPECT_GT(covered, 0.20);
    EXPECT_LT(covered, 0.28);
    EXPECT_GT(red, (red + white) / 4);
    EXPECT_GT(white, (red + white) / 4);
    // The sphere is centred: corners are background, the centre is not.
    EXPECT_EQ(Rgb(image.at(0, 0)), 0u);
    EXPECT_EQ(Rgb(image.at(kImage - 1, kImage - 1)), 0u);
    EXPECT_NE(Rgb(image.at(kImage / 2, kImage / 2)), 0u);
    EXPECT_EQ(d3d9::CountLiveObjects().vertexBuffers, 1) << "only the last piece, still bound";
}

TEST_F(SphereTest, SpinningTurnsTheCheckerboardNotTheOutline) {
    const win32::Image a = DrawFrame(0.0f);
    const win32::Image b = DrawFrame(10.0f);
    int changed = 0, outlineChanged = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        changed += Rgb(a.pixels[i]) != Rgb(b.pixels[i]) ? 1 : 0;
        outlineChanged += (Rgb(a.pixels[i]) == 0u) != (Rgb(b.pixels[i]) == 0u) ? 1 : 0;
    }
    EXPECT_GT(changed, 300);
    // Turning about its centre, the sphere keeps its silhouette up to the
    // facets of its 16-sided tessellation.
    EXPECT_LT(outlineChanged, changed / 4);
}

}  // namespace
}  // namespace d3d9_test
