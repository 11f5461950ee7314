// DrawCheckeredSphere: a latitude-and-longitude sphere drawn piece by piece,
// upper cap, lower cap and the bands between, each from a vertex buffer of its own.
//
// All positions and angles are single precision; every sum, product and
// quotient is formed in double precision and rounded to single precision when
// it is stored. The band count and the closing vertex of every ring depend on
// that rounding, so the casts below are deliberate.
#include <cmath>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "scene/program_state.h"
#include "scene/scene.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kTwoPi = 6.283185307179586;

// Beyond this the piece sizes no longer fit a vertex buffer's 32-bit length.
constexpr int kMaxDivisions = 1 << 20;

// A ring at latitude phi has radius rho = cos phi * radius and height h = sin phi * radius.
float RingRadius(float phi, float radius) {
    return static_cast<float>(static_cast<double>(std::cos(phi)) * radius);
}
float RingHeight(float phi, float radius) {
    return static_cast<float>(static_cast<double>(std::sin(phi)) * radius);
}

// An angle round a ring, by its cosine and sine.
struct RingAngle {
    float cos, sin;
};

// The angles a ring is walked through, from 0 in steps of `ringStep`, by
// their cosines and sines. Each angle is the last one plus the step, rounded
// to single precision, so the ring closes through its last, accumulated
// angle, not a copy of the first.
void FillRingAngles(std::vector<RingAngle>& angles, double ringStep) {
    float theta = 0.0f;
    for (RingAngle& angle : angles) {
        angle = RingAngle{std::cos(theta), std::sin(theta)};
        theta = static_cast<float>(theta + ringStep);
    }
}

// The vertex at `angle` on the ring of radius `rho` at height `h`.
ColoredVertex RingVertex(float rho, float h, const RingAngle& angle, D3DCOLOR color) {
    ColoredVertex vertex;
    vertex.x = static_cast<float>(static_cast<double>(angle.cos) * rho);
    vertex.y = static_cast<float>(static_cast<double>(angle.sin) * rho);
    vertex.z = h;
    vertex.color = color;
    return vertex;
}

// Submitting a piece: a new buffer, filled whole, then one draw from it.
// `cullCounterClockwise` is set for every piece but the upper cap, which keeps
// whatever cull mode is in force.
// The buffer is released right after its draw; the device holds its own
// reference while the buffer stays bound, so nothing piles up across frames.
// A buffer that cannot be created or locked leaves its piece undrawn.
void SubmitPiece(const ColoredVertex* vertices, UINT count, D3DPRIMITIVETYPE type, UINT primitiveCount,
                 bool cullCounterClockwise) {
    IDirect3DDevice9* pDevice = programState.pDevice;
    const UINT length = count * sizeof(ColoredVertex);

    IDirect3DVertexBuffer9* pieceBuffer = nullptr;
    if (FAILED(pDevice->CreateVertexBuffer(length, 0, COLORED_VERTEX_FVF, D3DPOOL_MANAGED, &pieceBuffer, nullptr)) ||
        pieceBuffer == nullptr) {
        return;
    }

    void* pVoid = nullptr;
    if (FAILED(pieceBuffer->Lock(0, 0, &pVoid, 0)) || pVoid == nullptr) {
        pieceBuffer->Release();
        return;
    }
    std::memcpy(pVoid, vertices, length);
    pieceBuffer->Unlock();

    if (cullCounterClockwise) {
        pDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    }
    pDevice->SetStreamSource(0, pieceBuffer, 0, sizeof(ColoredVertex));
    pDevice->DrawPrimitive(type, 0, primitiveCount);

    pieceBuffer->Release();
}

// One cap: the pole, then the ring at `phi` walked through `angles` (the
// lower cap's run the other way round).
void FillCap(std::vector<ColoredVertex>& capVertices, float radius, float phi, float poleZ,
             const std::vector<RingAngle>& angles) {
    const float rho = RingRadius(phi, radius);
    const float h = RingHeight(phi, radius);
    capVertices[0] = ColoredVertex{0.0f, 0.0f, poleZ, programState.cellColor1};
    for (std::size_t k = 1; k <= angles.size(); ++k) {
        const D3DCOLOR color = (k % 2 == 1) ? programState.cellColor2 : programState.cellColor1;
        capVertices[k] = RingVertex(rho, h, angles[k - 1], color);
    }
}

}  // namespace

void DrawCheckeredSphere(float radius, int slices, int stacks) {
    // The tessellation needs at least one cell each way; nonsense sizes draw nothing.
    if (slices < 1 || stacks < 1 || slices > kMaxDivisions || stacks > kMaxDivisions) {
        return;
    }

    const float latStep = static_cast<float>(kPi / stacks);
    const double ringStep = kTwoPi / slices;

    // Counts and indices are unsigned from here on: `slices` is known positive.
    const auto sliceCount = static_cast<std::size_t>(slices);
    const UINT capCount = static_cast<UINT>(slices) + 2;
    const UINT bandCount = 2 * static_cast<UINT>(slices) + 2;
    std::vector<ColoredVertex> capVertices(capCount);
    std::vector<ColoredVertex> bandVertices(bandCount);

    // The upper cap and every band walk their rings through the same angles,
    // from 0 in steps of `ringStep`; the lower cap's ring runs the other way
    // round. Their cosines and sines once a frame, not once a vertex.
    std::vector<RingAngle> ringAngles(sliceCount + 1), lowerRingAngles(sliceCount + 1);
    FillRingAngles(ringAngles, ringStep);
    FillRingAngles(lowerRingAngles, -ringStep);

    // Upper cap: drawn under whatever cull mode is in force.
    const float upperPhi = static_cast<float>(kHalfPi - latStep);
    FillCap(capVertices, radius, upperPhi, radius, ringAngles);
    SubmitPiece(capVertices.data(), capCount, D3DPT_TRIANGLEFAN, static_cast<UINT>(slices), false);

    // Lower cap: its ring runs the other way round, so seen from outside its
    // triangles turn clockwise like every other piece's.
    const float lowerPhi = static_cast<float>(latStep - kHalfPi);
    FillCap(capVertices, radius, lowerPhi, -radius, lowerRingAngles);
    SubmitPiece(capVertices.data(), capCount, D3DPT_TRIANGLEFAN, static_cast<UINT>(slices), true);

    // Bands, from the one below the upper cap downwards. The loop follows the
    // rounded latitude, not a counter: for some stack counts it runs one band
    // more, whose lower ring lies at the lower pole.
    float phi = static_cast<float>(kHalfPi - 2.0 * latStep);
    while (static_cast<double>(phi) > -kHalfPi) {
        const float rhoLow = RingRadius(phi, radius);
        const float hLow = RingHeight(phi, radius);
        const float phiHigh = static_cast<float>(static_cast<double>(phi) + latStep);
        const float rhoHigh = RingRadius(phiHigh, radius);
        const float hHigh = RingHeight(phiHigh, radius);

        for (std::size_t j = 0; j <= sliceCount; ++j) {
            const D3DCOLOR color = (j % 2 == 1) ? programState.cellColor1 : programState.cellColor2;
            bandVertices[2 * j] = RingVertex(rhoHigh, hHigh, ringAngles[j], color);
            bandVertices[2 * j + 1] = RingVertex(rhoLow, hLow, ringAngles[j], color);
        }
        SubmitPiece(bandVertices.data(), bandCount, D3DPT_TRIANGLESTRIP, 2 * static_cast<UINT>(slices), true);

        // The next band starts with the other colour: this is what makes the checkerboard.
        std::swap(programState.cellColor1, programState.cellColor2);

        phi = static_cast<float>(static_cast<double>(phi) - latStep);
    }
}
