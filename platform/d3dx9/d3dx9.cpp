/*
 * Builds 4×4 matrices for row vectors, so translation sits in the last row and the left factor of
 * a product applies first. The builders share no state: each writes its result through pOut and
 * returns that pointer, which lets calls be nested. A null argument leaves the output unwritten.
 * The look-at, perspective and product work in double and narrow to float only when storing
 * elements.
 */
#include "platform/d3dx9/d3dx9.h"

#include <cmath>

namespace {

struct Vec3d {
    double x, y, z;
};

Vec3d ToDouble(const D3DXVECTOR3& v) {
    return {v.x, v.y, v.z};
}

Vec3d Sub(const Vec3d& a, const Vec3d& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

Vec3d Cross(const Vec3d& a, const Vec3d& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

double Dot(const Vec3d& a, const Vec3d& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Normalising the zero vector (or one too small or too large to measure)
// yields the zero vector, so a degenerate view stays finite.
Vec3d Normalize(const Vec3d& v) {
    const double length = std::sqrt(Dot(v, v));
    // The negated test also catches a NaN length, which a plain length <= 0.0 would let through to
    // the division.
    if (!(length > 0.0) || !std::isfinite(length)) {
        return {0.0, 0.0, 0.0};
    }
    return {v.x / length, v.y / length, v.z / length};
}

float F(double v) {
    return static_cast<float>(v);
}

}  // namespace

D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* pOut) {
    if (pOut == nullptr) return nullptr;
    *pOut = D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    return pOut;
}

D3DXMATRIX* D3DXMatrixLookAtLH(D3DXMATRIX* pOut, const D3DXVECTOR3* pEye, const D3DXVECTOR3* pAt,
                               const D3DXVECTOR3* pUp) {
    if (pOut == nullptr || pEye == nullptr || pAt == nullptr || pUp == nullptr) return pOut;
    const Vec3d eye = ToDouble(*pEye);
    const Vec3d z = Normalize(Sub(ToDouble(*pAt), eye));
    // Up crossed with forward gives right in a left-handed system: (0,1,0) × (0,0,1) = (1,0,0).
    // Swapping the operands would mirror the view.
    const Vec3d x = Normalize(Cross(ToDouble(*pUp), z));
    // Needs no normalising: z and x are perpendicular unit vectors, or one is zero and y is zero
    // too.
    const Vec3d y = Cross(z, x);
    *pOut = D3DXMATRIX(F(x.x), F(y.x), F(z.x), 0.0f, F(x.y), F(y.y), F(z.y), 0.0f, F(x.z), F(y.z), F(z.z), 0.0f,
                       F(-Dot(x, eye)), F(-Dot(y, eye)), F(-Dot(z, eye)), 1.0f);
    return pOut;
}

D3DXMATRIX* D3DXMatrixPerspectiveFovLH(D3DXMATRIX* pOut, float fovy, float Aspect, float zn, float zf) {
    if (pOut == nullptr) return nullptr;
    // Follows the formula whatever the inputs; a zero or NaN aspect gives
    // infinite or NaN elements, which the device refuses to draw with.
    const double ys = 1.0 / std::tan(static_cast<double>(fovy) / 2.0);
    const double xs = ys / static_cast<double>(Aspect);
    const double depth = static_cast<double>(zf) - static_cast<double>(zn);
    // Maps view depth zn to 0 and zf to 1 after the divide by w, which is the view z. With zn = 1
    // and zf = 5, q is 1.25, so z = 5 gives (6.25 - 1.25) / 5 = 1. Equal planes divide by zero
    // here.
    const double q = static_cast<double>(zf) / depth;
    *pOut = D3DXMATRIX(F(xs), 0, 0, 0, 0, F(ys), 0, 0, 0, 0, F(q), 1, 0, 0, F(-static_cast<double>(zn) * q), 0);
    return pOut;
}

D3DXMATRIX* D3DXMatrixRotationY(D3DXMATRIX* pOut, float Angle) {
    if (pOut == nullptr) return nullptr;
    // A positive angle turns +z towards +x: (0,0,1) becomes (s,0,c).
    const float c = std::cos(Angle);
    const float s = std::sin(Angle);
    *pOut = D3DXMATRIX(c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 0, 0, 0, 1);
    return pOut;
}

D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* pOut, const D3DXMATRIX* pM1, const D3DXMATRIX* pM2) {
    if (pOut == nullptr || pM1 == nullptr || pM2 == nullptr) return pOut;
    // Work on copies so that pOut may alias either input.
    const D3DXMATRIX a = *pM1;
    const D3DXMATRIX b = *pM2;
    D3DXMATRIX r;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            // Summing in double rounds each element to float once, not after every term.
            double sum = 0.0;
            for (int k = 0; k < 4; ++k) sum += static_cast<double>(a.m[i][k]) * b.m[k][j];
            r.m[i][j] = static_cast<float>(sum);
        }
    }
    *pOut = r;
    return pOut;
}
