#include "platform/d3d9/fvf.h"

namespace d3d9 {
namespace {

// Bit fields of an FVF code, as Direct3D 9 documents them.
constexpr DWORD kReserved0 = 0x0001;
constexpr DWORD kPositionMask = 0x400E;
constexpr DWORD kXyzw = 0x4002;
constexpr DWORD kNormal = 0x0010;
constexpr DWORD kPointSize = 0x0020;
constexpr DWORD kSpecular = 0x0080;
constexpr DWORD kTexCountMask = 0x0F00;
constexpr int kTexCountShift = 8;
constexpr DWORD kReserved2 = 0x2000;  // 0x4000 belongs to XYZW
constexpr UINT kMaxTexCoordSets = 8;

// Returns false for codes with reserved bits or an unknown position type.
bool Measure(DWORD fvf, UINT& size) {
    size = 0;
    if ((fvf & (kReserved0 | kReserved2)) != 0) return false;
    switch (fvf & kPositionMask) {
        case 0x0000: break;
        case 0x0002: size += 12; break;  // XYZ
        case 0x0004: size += 16; break;  // XYZRHW
        case 0x0006: size += 16; break;  // XYZB1 .. XYZB5: 12 plus 4 per blend weight
        case 0x0008: size += 20; break;
        case 0x000A: size += 24; break;
        case 0x000C: size += 28; break;
        case 0x000E: size += 32; break;
        case kXyzw: size += 16; break;
        default: return false;
    }
    if ((fvf & kNormal) != 0) size += 12;
    if ((fvf & kPointSize) != 0) size += 4;
    if ((fvf & D3DFVF_DIFFUSE) != 0) size += 4;
    if ((fvf & kSpecular) != 0) size += 4;
    const UINT sets = (fvf & kTexCountMask) >> kTexCountShift;
    if (sets > kMaxTexCoordSets) return false;
    for (UINT i = 0; i < sets; ++i) {
        // Two bits per set from bit 16: 0 = two floats, 1 = three, 2 = four, 3 = one.
        static constexpr UINT kFloats[4] = {2, 3, 4, 1};
        size += 4 * kFloats[(fvf >> (16 + 2 * i)) & 3];
    }
    return true;
}

}  // namespace

UINT FvfVertexSize(DWORD fvf) {
    UINT size = 0;
    return Measure(fvf, size) ? size : 0;
}

bool FvfIsValid(DWORD fvf) {
    UINT size = 0;
    return Measure(fvf, size);
}

}  // namespace d3d9
