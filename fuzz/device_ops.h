// The format of a device-fuzz input: one byte, the format version, then
// operations, each one byte (the operation number modulo kOpCount) followed
// by that operation's choices. In every choice list the first entry is what
// the program itself would pass, so a run of zero bytes after an operation
// byte means "as the program does".
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

// An input of another version would be read as other calls, so it is refused,
// never reinterpreted. It goes up whenever the meaning of any byte changes.
inline constexpr std::uint8_t kFormatVersion = 1;

// Append-only: each operation's number is its encoding. A new operation goes
// at the end, just before kCount; the count then changes what every operation
// byte means (modulo kOpCount), so kFormatVersion goes up with it and the
// stored corpus is re-encoded.
enum class Op : std::uint8_t {
    CreateDirect3D = 0,       // slot, SDK version
    CreateDevice = 1,         // Direct3D slot, device slot, arguments, presentation parameters
    AddRef = 2,               // object kind, slot
    Release = 3,              // object kind, slot
    SetRenderState = 4,       // device, state, value
    SetTransform = 5,         // device, state, matrix
    Clear = 6,                // device, count, rectangles, flags, colour, z
    BeginScene = 7,           // device
    EndScene = 8,             // device
    Present = 9,              // device, rectangles, override window
    SetFvf = 10,              // device, code
    CreateVertexBuffer = 11,  // device, buffer slot, length, usage, FVF, pool, shared handle
    Lock = 12,                // buffer, offset, size, flags
    Write = 13,               // buffer, which lock, how, where, what
    Unlock = 14,              // buffer
    SetStreamSource = 15,     // device, stream, buffer, offset, stride
    DrawPrimitive = 16,       // device, type, start, count
    CreateWindow = 17,        // window slot, size
    DestroyWindow = 18,       // window slot
    Piece = 19,               // device: a piece as the program submits one (create, fill, bind, draw, release)
    Frame = 20,               // device: the program's DrawFrame with its camera and spin
    Sphere = 21,              // device: DrawCheckeredSphere with any radius, slices, stacks and colours
    Projection = 22,          // device: the program's SetProjection(width, height)
    kCount
};

inline constexpr std::uint8_t kOpCount = static_cast<std::uint8_t>(Op::kCount);
static_assert(kOpCount == 23 && kFormatVersion == 1,
              "a new operation changes every input's meaning: raise kFormatVersion, update this line, and "
              "re-encode fuzz/corpus");

// Whether this build can read the input: it starts with this format version.
inline bool Readable(const std::uint8_t* data, std::size_t size) {
    return size > 0 && data[0] == kFormatVersion;
}

}  // namespace fuzz
