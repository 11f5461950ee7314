// The D3DX helpers the program uses: the matrix and vector types and the
// four matrix builders, with the documented left-handed formulas.
#pragma once

#include "platform/d3d9/d3d9.h"

struct D3DXVECTOR3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    D3DXVECTOR3() = default;
    constexpr D3DXVECTOR3(float vx, float vy, float vz) : x(vx), y(vy), z(vz) {}
};

struct D3DXMATRIX : D3DMATRIX {
    D3DXMATRIX() = default;
    constexpr D3DXMATRIX(float m11, float m12, float m13, float m14, float m21, float m22, float m23, float m24,
                         float m31, float m32, float m33, float m34, float m41, float m42, float m43, float m44)
        : D3DMATRIX{{{m11, m12, m13, m14, m21, m22, m23, m24, m31, m32, m33, m34, m41, m42, m43, m44}}} {}

    float& operator()(unsigned row, unsigned col) { return m[row][col]; }
    float operator()(unsigned row, unsigned col) const { return m[row][col]; }
};

D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* pOut);

// Left-handed look-at. A zero vector normalises to zero, never to NaN, so an
// eye on the line of the up vector gives a degenerate but finite matrix.
D3DXMATRIX* D3DXMatrixLookAtLH(D3DXMATRIX* pOut, const D3DXVECTOR3* pEye, const D3DXVECTOR3* pAt,
                               const D3DXVECTOR3* pUp);

// Left-handed perspective; fovy in radians, aspect = width / height.
D3DXMATRIX* D3DXMatrixPerspectiveFovLH(D3DXMATRIX* pOut, float fovy, float Aspect, float zn, float zf);

D3DXMATRIX* D3DXMatrixRotationY(D3DXMATRIX* pOut, float Angle);

// pOut = pM1 · pM2; pOut may be either input.
D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* pOut, const D3DXMATRIX* pM1, const D3DXMATRIX* pM2);
