// Shared set-up for the software device tests: headless windows, a device
// on them, vertex buffers filled from arrays, and the presented picture.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/diagnostics.h"
#include "platform/win32/present.h"
#include "platform/win32/win32.h"

// Failed expectations print a refusal by its name.
namespace d3d9 {
inline void PrintTo(Refusal id, std::ostream* os) {
    *os << RefusalName(id);
}
}  // namespace d3d9

namespace d3d9_test {

struct Vertex {
    float x, y, z;
    D3DCOLOR color;
};
static_assert(sizeof(Vertex) == 16);

inline constexpr DWORD kFvf = D3DFVF_XYZ | D3DFVF_DIFFUSE;
inline constexpr D3DCOLOR kRed = 0xFFFF0000;
inline constexpr D3DCOLOR kGreen = 0xFF00FF00;
inline constexpr D3DCOLOR kBlue = 0xFF0000FF;
inline constexpr D3DCOLOR kWhite = 0xFFFFFFFF;
inline constexpr D3DCOLOR kClearColor = 0xFF203040;

// The colour part of a pixel: X8R8G8B8 ignores the top byte.
inline std::uint32_t Rgb(std::uint32_t pixel) {
    return pixel & 0x00FFFFFF;
}

// The id of the device's last refusal, which is then cleared: None when
// nothing was refused since the last look.
d3d9::Refusal TakeRefusal(IDirect3DDevice9* device);

// A live headless window whose client area is `width` × `height`.
HWND MakeWindow(int width, int height);

// Parameters as the program fills them: windowed, X8R8G8B8, D16 depth.
D3DPRESENT_PARAMETERS ProgramParameters(HWND window, UINT width, UINT height);

// Presents and returns what the window received; an empty image on failure.
win32::Image PresentAndCapture(IDirect3DDevice9* device, HWND window);

// Pixels of `image` whose colour differs from `background`.
int CountOtherThan(const win32::Image& image, std::uint32_t background);

// Writes `image` as <SPHERE_TEST_PNG_DIR>/<name>.png when that variable is set.
void MaybeWritePng(const win32::Image& image, const std::string& name);

// A device on its own window with every matrix identity, so clip space is
// object space: x and y in [-1, 1] span the back buffer, y up, depth = z.
class DeviceTest : public ::testing::Test {
protected:
    static constexpr int kSize = 64;

    void SetUp() override { CreateDeviceWith(true); }
    void TearDown() override;

    // Replaces the device; `depth` chooses an automatic D16 depth buffer.
    void CreateDeviceWith(bool depth);
    void ReleaseAll();

    // A managed FVF buffer holding `vertices`; the test owns one reference.
    IDirect3DVertexBuffer9* MakeBuffer(const std::vector<Vertex>& vertices);

    // Lighting off, culling off: the vertex colours as they are.
    void PlainColours();

    // Clears to kClearColor and depth 1, draws `vertices` as `type`, presents.
    win32::Image DrawOnce(D3DPRIMITIVETYPE type, const std::vector<Vertex>& vertices, UINT primitives);

    win32::Image Capture() { return PresentAndCapture(device_, window_); }

    HWND window_ = nullptr;
    IDirect3D9* d3d_ = nullptr;
    IDirect3DDevice9* device_ = nullptr;
};

// Triangles over screen pixels (16, 48), (32, 16), (48, 48): clockwise on
// screen (y down), the winding Direct3D 9 draws by default, and its reverse.
std::vector<Vertex> ClockwiseTriangle(D3DCOLOR a, D3DCOLOR b, D3DCOLOR c, float z = 0.5f);
std::vector<Vertex> CounterClockwiseTriangle(D3DCOLOR color, float z = 0.5f);
inline constexpr int kInsideX = 32;  // a pixel inside both triangles
inline constexpr int kInsideY = 40;

// A quad over the whole back buffer, as a clockwise two-triangle list.
std::vector<Vertex> FullScreenQuad(D3DCOLOR color, float z);

}  // namespace d3d9_test
