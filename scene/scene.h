// The frame routine and the checkered sphere it draws.
#pragma once

#include <cstdint>

#include "platform/d3d9/d3d9.h"

struct ColoredVertex {
    float x;
    float y;
    float z;
    D3DCOLOR color;
};
static_assert(sizeof(ColoredVertex) == 16, "ColoredVertex must be 16 bytes with no gaps");

inline constexpr DWORD COLORED_VERTEX_FVF = D3DFVF_XYZ | D3DFVF_DIFFUSE;
static_assert(COLORED_VERTEX_FVF == 0x42);

// Draws and presents one frame, then turns the sphere one degree further.
void DrawFrame();

// Draws a sphere of `radius` about the origin, poles on the z axis, as a
// checkerboard of cellColor1 and cellColor2: two caps and the bands between.
void DrawCheckeredSphere(float radius, int slices, int stacks);
