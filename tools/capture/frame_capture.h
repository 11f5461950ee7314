// The program's own frame, captured: the program runs headless on the
// software device, and every draw the device hands to the rendering core in
// the chosen frame is kept, so the core can be tested and timed on exactly
// the triangles, matrices and states the program makes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/raster/raster.h"
#include "platform/win32/win_types.h"

namespace capture {

// What the user did before the captured frame.
struct View {
    std::vector<WPARAM> keys;  // virtual keys pressed, in order, right before the frame
    int frame = 0;             // frames shown before it: the sphere has turned this many degrees
    int clientWidth = 800;     // a resize to this client size comes with the keys, when not 800 × 600
    int clientHeight = 600;
};

// One draw as the device handed it to the core.
struct Draw {
    raster::Matrix transform;
    raster::DrawState state;
    raster::Topology topology;
    std::vector<std::byte> vertices;  // the whole bound stream, `stride` bytes a vertex
    std::size_t stride = 16;
    std::size_t firstVertex = 0;
    std::size_t primitiveCount = 0;

    raster::VertexStream Stream() const { return {vertices.data(), stride, vertices.size() / stride}; }
};

struct Frame {
    int width = 0;  // the back buffer
    int height = 0;
    std::vector<Draw> draws;
};

// Runs the program from its entry point to the end of the chosen frame.
// An empty frame (no draws) when the program could not start.
Frame CaptureFrame(const View& view);

// The views the tests and benchmarks share.
View DefaultView();  // the first frame, the eye at (0, 10, -20)
View CloseView();    // Page Up fifteen times: the eye at (0, 10, -5), the sphere fills the view
View GouraudView();  // F5
View InsideView();   // the eye at (0, 2, -2), inside the sphere of radius 5
View AboveView();    // Page Up twenty times: the eye straight above the centre

}  // namespace capture
