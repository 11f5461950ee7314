// Ad-hoc timing of a frame-like workload (not a benchmark suite):
//   raster_timing [frames] [flat|gouraud] [ccw|none] [fast|reference]
// Prints the best and median time per frame of the clears and of the
// sphere's 30 draws, measured separately.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/raster/reference.h"
#include "platform/raster/tools/workload.h"

using namespace raster;

// Arguments are positional, so a later one needs those before it. A missing or unrecognised word
// falls back to flat, each piece's own cull mode and the fast renderer.
int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 500;
    const bool gouraud = argc > 2 && std::strcmp(argv[2], "gouraud") == 0;
    const bool cullNone = argc > 3 && std::strcmp(argv[3], "none") == 0;
    const bool useReference = argc > 4 && std::strcmp(argv[4], "reference") == 0;
    const int W = 800, H = 600;
    std::vector<std::uint32_t> color(W * H);
    std::vector<std::uint16_t> depth(W * H);
    // Both pitches are W because the buffers are tightly packed and FillTarget-style pitches count
    // pixels, not bytes.
    RenderTarget t{color.data(), W, depth.data(), W, W, H};
    const auto pieces = workload::Sphere();
    Renderer renderer;
    DrawState st;
    st.shade = gouraud ? ShadeMode::Gouraud : ShadeMode::Flat;

    using clock = std::chrono::steady_clock;
    std::vector<double> clears, draws;
    long covered = 0;
    for (int f = 0; f < frames; ++f) {
        // Turns the sphere by one degree, in radians, per frame, so 360 frames make a full
        // revolution and the timings cover varied triangle orientations.
        const Matrix m = workload::SphereTransform(f * 0.017453292);
        const auto t0 = clock::now();
        ClearColor(t, 0xFF000000);
        ClearDepth(t, 0xFFFF);
        const auto t1 = clock::now();
        for (const auto& p : pieces) {
            st.cull = cullNone ? CullMode::None : p.cull;
            if (useReference)
                reference::Draw(t, st, m, p.topology, workload::StreamOf(p.vertices), 0, p.primitives);
            else
                renderer.Draw(t, st, m, p.topology, workload::StreamOf(p.vertices), 0, p.primitives);
        }
        const auto t2 = clock::now();
        // t1 ends the clears and starts the draws, so the two intervals share no work and leave no
        // gap.
        clears.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        draws.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
        // Counted after t2, outside both timed intervals, and for the first frame alone: pixels
        // whose depth no longer holds the clear value.
        if (f == 0)
            for (auto d : depth) covered += d != 0xFFFF;
    }
    // Sorting puts the best time at index 0 and the median at size / 2; with 500 frames that is
    // index 250, the upper of the two middle values.
    std::sort(clears.begin(), clears.end());
    std::sort(draws.begin(), draws.end());
    std::printf("clears: best %7.1f us median %7.1f us | draws: best %7.1f us median %7.1f us | %ld pixels\n",
                clears[0], clears[clears.size() / 2], draws[0], draws[draws.size() / 2], covered);
}
