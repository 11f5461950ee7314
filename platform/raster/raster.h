// The rendering core: transform, clip, cull, set-up and fill of triangles
// into a colour buffer and an optional 16-bit depth buffer.
// Plain C++ types only; knows nothing of Direct3D, windows or SDL.
//
// Conventions (those of Direct3D 9):
//  - positions are row vectors: clip = (x, y, z, 1) · transform;
//  - visible volume -w <= x <= w, -w <= y <= w, 0 <= z <= w;
//  - viewport: sx = (1 + x/w) · W/2, sy = (1 - y/w) · H/2, depth = z/w;
//  - pixel (i, j) is covered when the point (i, j) lies inside the triangle;
//    ties on edges follow the top-left rule;
//  - winding is judged on screen, y down.
#pragma once

#include <cstddef>
#include <cstdint>
namespace raster {

namespace detail {
struct Kernels;
}
class BinnedTarget;

// Draw draws into targets up to this size in either direction.
inline constexpr int kMaxTargetSize = 8192;

struct Matrix {
    float m[4][4];
};

enum class CullMode : std::uint8_t {
    None,
    Clockwise,         // clockwise triangles are removed
    CounterClockwise,  // counter-clockwise triangles are removed
};

enum class ShadeMode : std::uint8_t {
    Flat,     // the whole triangle takes the colour of its first vertex: list v[3i],
              // strip v[i], fan v[i+1] (Direct3D 9's rule: the fan's shared v[0]
              // never colours a triangle), kept when the triangle is clipped
    Gouraud,  // colours interpolated, perspective-correct
};

enum class Topology : std::uint8_t {
    TriangleList,   // triangle i = (v[3i], v[3i+1], v[3i+2])
    TriangleStrip,  // triangle i = (v[i], v[i+1], v[i+2]); odd i judged with reversed winding
    TriangleFan,    // triangle i = (v[0], v[i+1], v[i+2])
};

// Where a draw lands. `depth` may be null: then there is no depth buffer and
// the depth test is off whatever DrawState says.
// Colour writes (draws and ClearColor) store 0xFF000000 | rgb: X8R8G8B8
// ignores the top byte, and so the buffer also reads as opaque A8R8G8B8.
// A target with a null colour buffer, a size <= 0 or a pitch smaller than
// its width is left alone; Draw also leaves alone targets wider or taller
// than kMaxTargetSize (the bound the fixed-point format is sized for).
struct RenderTarget {
    std::uint32_t* color = nullptr;  // X8R8G8B8
    int colorPitch = 0;              // in pixels
    std::uint16_t* depth = nullptr;  // D16: 0 nearest, 0xFFFF farthest
    int depthPitch = 0;              // in elements
    int width = 0;
    int height = 0;
};

struct DrawState {
    CullMode cull = CullMode::CounterClockwise;
    ShadeMode shade = ShadeMode::Gouraud;
    bool depthTest = true;  // less-or-equal test, passing pixels write depth
    // Fixed-function lighting with no lights and no ambient light: every
    // vertex shades to black, as Direct3D 9 draws until lighting is turned off.
    bool lighting = false;
};

// Vertices as the device stores them: x, y, z as 32-bit floats followed by a
// 32-bit A8R8G8B8 colour, `stride` bytes from one vertex to the next.
struct VertexStream {
    const std::byte* data = nullptr;
    std::size_t stride = 16;
    std::size_t count = 0;  // vertices readable from `data`
};

// The D16 value of a depth in [0, 1] (1.0 -> 0xFFFF); out-of-range and NaN
// inputs are clamped.
std::uint16_t DepthToD16(float depth);

void ClearColor(const RenderTarget& target, std::uint32_t color);
void ClearDepth(const RenderTarget& target, std::uint16_t depth);

// Draws `primitiveCount` triangles starting at vertex `firstVertex`.
// Triangles whose vertices are not all finite after the transform are
// skipped (the transform is evaluated in double, so finite inputs give
// finite clip coordinates); primitives that would read past `stream.count`
// are not drawn.
// Triangles are clipped to 0 <= z <= w (and w > 0) in homogeneous space, to
// a guard band in x and y, and scissored to the target: the pixels are those
// of exact clipping. Positions snap to 1/256 pixel; depth is z/w
// interpolated linearly on screen and stored as round(depth · 65535).
// Drawing allocates nothing. Not thread-safe; one per device.
class Renderer {
public:
    // The instruction set is chosen once, here: the one asked for, or the
    // widest below it that the CPU has. Widest is AVX-512 (F, BW, VL) where
    // the CPU has it, else AVX2, else the x86-64 baseline (SSE2); tests ask
    // for each in turn to check them all. Avx2Narrow is AVX2 in 128-bit
    // groups, which Widest takes on CPUs that carry out each 256-bit
    // instruction as two halves (AMD's first Zen cores).
    enum class Instructions : std::uint8_t { Widest, Avx512, Avx2, Avx2Narrow, Baseline };

    explicit Renderer(Instructions instructions = Instructions::Widest);
    // The instruction set a Renderer asked for `instructions` uses.
    static Instructions Supported(Instructions instructions);
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // The instruction set draws use: Avx512, Avx2, Avx2Narrow or Baseline.
    Instructions Uses() const { return uses_; }

    void Draw(const RenderTarget& target, const DrawState& state, const Matrix& transform, Topology topology,
              const VertexStream& stream, std::size_t firstVertex, std::size_t primitiveCount);
    // The same into a binned target (target.h): the vertex stage and set-up
    // run now, on the stream as it is now, and the triangles are binned to
    // be filled when the target's pixels are needed.
    void Draw(BinnedTarget& target, const DrawState& state, const Matrix& transform, Topology topology,
              const VertexStream& stream, std::size_t firstVertex, std::size_t primitiveCount);

private:
    void DrawInto(const RenderTarget& target, BinnedTarget* bins, const DrawState& state, const Matrix& transform,
                  Topology topology, const VertexStream& stream, std::size_t firstVertex, std::size_t primitiveCount);

    Instructions uses_;
    const detail::Kernels* kernels_;      // into a target's own buffers
    const detail::Kernels* tileKernels_;  // into a binned target's tile buffers
};

}  // namespace raster
