// The captured frame is the program's: the sphere's thirty pieces, the
// transform and states the device hands the core, and the keys taking effect.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tools/capture/frame_capture.h"

namespace {

using raster::CullMode;
using raster::ShadeMode;
using raster::Topology;

TEST(FrameCapture, DefaultFrameIsTheSphereAsTheProgramDrawsIt) {
    const capture::Frame frame = capture::CaptureFrame(capture::DefaultView());
    ASSERT_EQ(frame.draws.size(), 30u);  // two caps, 28 bands
    EXPECT_EQ(frame.width, 800);
    EXPECT_EQ(frame.height, 600);
    std::size_t triangles = 0;
    for (std::size_t i = 0; i < frame.draws.size(); ++i) {
        const capture::Draw& d = frame.draws[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(d.topology, i < 2 ? Topology::TriangleFan : Topology::TriangleStrip);
        // The upper cap keeps the start-up cull mode (none); the rest cull counter-clockwise.
        EXPECT_EQ(d.state.cull, i == 0 ? CullMode::None : CullMode::CounterClockwise);
        EXPECT_EQ(d.state.shade, ShadeMode::Flat);
        EXPECT_TRUE(d.state.depthTest);
        EXPECT_FALSE(d.state.lighting);
        EXPECT_EQ(d.stride, 16u);
        triangles += d.primitiveCount;
    }
    EXPECT_EQ(triangles, 1740u);
    // Frame 0 has no spin: the origin lands at the centre of the screen.
    const raster::Matrix& m = frame.draws[0].transform;
    EXPECT_NEAR(m.m[3][0] / m.m[3][3], 0.0, 1e-6);
    EXPECT_NEAR(m.m[3][1] / m.m[3][3], 0.0, 1e-6);
}

TEST(FrameCapture, ViewsFollowTheKeysAndTheSpin) {
    const capture::Frame first = capture::CaptureFrame(capture::DefaultView());
    capture::View later;
    later.frame = 90;
    const capture::Frame turned = capture::CaptureFrame(later);
    const capture::Frame gouraud = capture::CaptureFrame(capture::GouraudView());
    const capture::Frame close = capture::CaptureFrame(capture::CloseView());
    ASSERT_EQ(turned.draws.size(), 30u);
    ASSERT_EQ(gouraud.draws.size(), 30u);
    ASSERT_EQ(close.draws.size(), 30u);
    EXPECT_EQ(gouraud.draws[5].state.shade, ShadeMode::Gouraud);
    // The same vertices each frame; the transform carries the spin and the eye.
    EXPECT_EQ(turned.draws[7].vertices, first.draws[7].vertices);
    EXPECT_NE(std::memcmp(&turned.draws[7].transform, &first.draws[7].transform, sizeof(raster::Matrix)), 0);
    // Nearer eye: the eye-space depth of the origin (w) is 15 units shorter.
    const float wFar = first.draws[0].transform.m[3][3];
    const float wNear = close.draws[0].transform.m[3][3];
    EXPECT_NEAR(wFar - wNear, std::sqrt(500.0) - std::sqrt(125.0), 1e-3);
}

}  // namespace
