// DrawFrame: one complete frame, then the spin advances by one degree.
#include "platform/d3dx9/d3dx9.h"
#include "scene/program_state.h"
#include "scene/scene.h"

void DrawFrame() {
    IDirect3DDevice9* pDevice = programState.pDevice;

    // Two clears, each on its own: the target to opaque black, then depth to 1.0.
    pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    pDevice->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);

    pDevice->BeginScene();

    pDevice->SetFVF(COLORED_VERTEX_FVF);

    // The eye follows the camera offsets from its base (0, 10, -20) and always
    // looks at the origin. An eye straight above or below the origin is passed
    // on as it is.
    D3DXMATRIX matView;
    D3DXVECTOR3 eye(static_cast<float>(programState.camOffsetX + 0.0),
                    static_cast<float>(programState.camOffsetY + 10.0),
                    static_cast<float>(programState.camOffsetZ - 20.0));
    D3DXVECTOR3 lookAt(0.0f, 0.0f, 0.0f);
    D3DXVECTOR3 up(0.0f, 1.0f, 0.0f);
    D3DXMatrixLookAtLH(&matView, &eye, &lookAt, &up);
    pDevice->SetTransform(D3DTS_VIEW, &matView);

    // matWorld starts from the identity every frame, so nothing accumulates.
    D3DXMATRIX rotacija;
    D3DXMatrixIdentity(&programState.matWorld);
    D3DXMatrixRotationY(&rotacija, programState.spinAngle * 0.017453292f);
    D3DXMatrixMultiply(&programState.matWorld, &programState.matWorld, &rotacija);
    pDevice->SetTransform(D3DTS_WORLD, &programState.matWorld);

    // Alpha 0 on purpose: neither blending nor the alpha test is ever on.
    programState.cellColor1 = 0x00FFFFFF;
    programState.cellColor2 = 0x00FF0000;

    DrawCheckeredSphere(5.0f, 30, 30);

    pDevice->EndScene();

    pDevice->Present(nullptr, nullptr, nullptr, nullptr);

    // The frame just shown used the angle before this step; 360 never stays.
    programState.spinAngle = static_cast<float>(programState.spinAngle + 1.0);
    if (programState.spinAngle == 360.0f) {
        programState.spinAngle = 0.0f;
    }
}
