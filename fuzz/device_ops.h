// The operations a device-fuzz input is made of: each starts with one byte,
// the operation number modulo kOpCount, followed by that operation's choices.
// In every choice list the first entry is what the program itself would pass,
// so a run of zero bytes after an operation byte means "as the program does".
#pragma once

#include <cstdint>

namespace fuzz {

enum class Op : std::uint8_t {
    CreateDirect3D,      // slot, SDK version
    CreateDevice,        // Direct3D slot, device slot, arguments, presentation parameters
    AddRef,              // object kind, slot
    Release,             // object kind, slot
    SetRenderState,      // device, state, value
    SetTransform,        // device, state, matrix
    Clear,               // device, count, rectangles, flags, colour, z
    BeginScene,          // device
    EndScene,            // device
    Present,             // device, rectangles, override window
    SetFvf,              // device, code
    CreateVertexBuffer,  // device, buffer slot, length, usage, FVF, pool, shared handle
    Lock,                // buffer, offset, size, flags
    Write,               // buffer, which lock, how, where, what
    Unlock,              // buffer
    SetStreamSource,     // device, stream, buffer, offset, stride
    DrawPrimitive,       // device, type, start, count
    CreateWindow,        // window slot, size
    DestroyWindow,       // window slot
    Piece,               // device: a piece as the program submits one (create, fill, bind, draw, release)
    Frame,               // device: the program's DrawFrame with its camera and spin
    Sphere,              // device: DrawCheckeredSphere with any radius, slices, stacks and colours
    Projection,          // device: the program's SetProjection(width, height)
    kCount
};

inline constexpr std::uint8_t kOpCount = static_cast<std::uint8_t>(Op::kCount);

}  // namespace fuzz
