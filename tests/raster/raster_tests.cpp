#include <gtest/gtest.h>

#include <vector>

#include "platform/raster/raster.h"

namespace {

struct Vertex {
    float x, y, z;
    std::uint32_t color;
};

struct Target {
    Target(int w, int h) : color(std::size_t(w) * h, 0), depth(std::size_t(w) * h, 0xFFFF) {
        rt.color = color.data();
        rt.colorPitch = w;
        rt.depth = depth.data();
        rt.depthPitch = w;
        rt.width = w;
        rt.height = h;
    }
    std::uint32_t At(int x, int y) const { return color[std::size_t(y) * rt.width + x]; }
    std::vector<std::uint32_t> color;
    std::vector<std::uint16_t> depth;
    raster::RenderTarget rt;
};

// Maps screen pixels straight to clip space (w = 1, z passes through).
raster::Matrix ScreenMatrix(int w, int h) {
    raster::Matrix m{};
    m.m[0][0] = 2.0f / w;
    m.m[3][0] = -1.0f;
    m.m[1][1] = -2.0f / h;
    m.m[3][1] = 1.0f;
    m.m[2][2] = 1.0f;
    m.m[3][3] = 1.0f;
    return m;
}

raster::VertexStream Stream(const std::vector<Vertex>& v) {
    return raster::VertexStream{reinterpret_cast<const std::byte*>(v.data()), sizeof(Vertex), v.size()};
}

TEST(Raster, DepthToD16) {
    EXPECT_EQ(raster::DepthToD16(1.0f), 0xFFFF);
    EXPECT_EQ(raster::DepthToD16(0.0f), 0);
}

TEST(Raster, SplitSquareFifteenAndTen) {
    Target t(16, 16);
    raster::Renderer r;
    raster::DrawState st;
    st.cull = raster::CullMode::None;
    st.shade = raster::ShadeMode::Flat;
    std::vector<Vertex> v = {{0, 0, 0.5f, 0x0000FF}, {5, 0, 0.5f, 0}, {0, 5, 0.5f, 0},
                             {5, 0, 0.5f, 0x00FF00}, {5, 5, 0.5f, 0}, {0, 5, 0.5f, 0}};
    r.Draw(t.rt, st, ScreenMatrix(16, 16), raster::Topology::TriangleList, Stream(v), 0, 2);
    int blue = 0, green = 0;
    for (auto c : t.color) {
        blue += (c & 0xFFFFFF) == 0x0000FF;
        green += (c & 0xFFFFFF) == 0x00FF00;
    }
    EXPECT_EQ(blue, 15);
    EXPECT_EQ(green, 10);
}

}  // namespace
