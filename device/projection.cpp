// SetProjection: the perspective projection for a width and a height.
#include "device/device.h"

#include "platform/d3dx9/d3dx9.h"
#include "scene/program_state.h"

void SetProjection(int width, int height) {
    // Divided as real numbers: a height of 0 (a minimised window) gives an
    // infinite or NaN aspect, from which the device draws nothing until the
    // next size message replaces the projection.
    const float aspect = static_cast<float>(static_cast<double>(width) / static_cast<double>(height));

    // Near distance 1.0, not 0.0: at 0.0 every point lands at depth 1.0 and
    // the depth buffer could not tell one surface from another.
    D3DXMATRIX matProjection;
    D3DXMatrixPerspectiveFovLH(&matProjection, 0.7853982f, aspect, 1.0f, 100.0f);
    programState.pDevice->SetTransform(D3DTS_PROJECTION, &matProjection);
}
