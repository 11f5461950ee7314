// The program's state: the values that live for the whole run and that the
// frame routine, the sphere, the device start-up and the window procedure
// share. One instance, at file scope, all zero at load.
#pragma once

#include "platform/d3d9/d3d9.h"
#include "platform/d3dx9/d3dx9.h"

struct ProgramState {
    D3DCOLOR cellColor1;
    D3DCOLOR cellColor2;
    IDirect3D9* pD3D;
    IDirect3DDevice9* pDevice;
    float camOffsetX;
    float camOffsetY;
    float camOffsetZ;
    float spinAngle;
    D3DXMATRIX matWorld;
};

extern ProgramState programState;
