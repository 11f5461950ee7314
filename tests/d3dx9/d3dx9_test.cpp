// The D3DX matrix builders against values worked out by hand from their
// documented formulas, with the arguments the program passes.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/d3dx9/d3dx9.h"

namespace {

constexpr float kTolerance = 2e-6f;

void ExpectMatrixNear(const D3DXMATRIX& actual, const D3DXMATRIX& expected, float tolerance = kTolerance) {
    for (unsigned r = 0; r < 4; ++r) {
        for (unsigned c = 0; c < 4; ++c) {
            const float scale = std::fmax(1.0f, std::fabs(expected(r, c)));
            EXPECT_NEAR(actual(r, c), expected(r, c), tolerance * scale) << "row " << r << ", column " << c;
        }
    }
}

// (x, y, z, 1) · m
D3DXVECTOR3 TransformPoint(const D3DXMATRIX& m, const D3DXVECTOR3& p, float* w = nullptr) {
    float out[4];
    for (unsigned c = 0; c < 4; ++c) out[c] = p.x * m(0, c) + p.y * m(1, c) + p.z * m(2, c) + m(3, c);
    if (w != nullptr) *w = out[3];
    return {out[0], out[1], out[2]};
}

TEST(D3DXMatrixLookAtLHTest, ProgramCameraAboveAndBehindTheOrigin) {
    // z = normalise((0, -10, 20)) = (0, -1, 2)/√5; x = normalise(up × z) = (1, 0, 0);
    // y = z × x = (0, 2, 1)/√5; translation = (-x·eye, -y·eye, -z·eye) = (0, 0, √500).
    const float a = 1.0f / std::sqrt(5.0f);  // 0.4472136
    const float b = 2.0f / std::sqrt(5.0f);  // 0.8944272
    const D3DXMATRIX expected(1, 0, 0, 0, 0, b, -a, 0, 0, a, b, 0, 0, 0, 22.36068f, 1);
    D3DXMATRIX view;
    const D3DXVECTOR3 eye(0, 10, -20), at(0, 0, 0), up(0, 1, 0);
    EXPECT_EQ(D3DXMatrixLookAtLH(&view, &eye, &at, &up), &view);
    ExpectMatrixNear(view, expected);

    // The eye lands on the origin and the target straight ahead on +z.
    const D3DXVECTOR3 e = TransformPoint(view, eye);
    EXPECT_NEAR(e.x, 0, 1e-5f);
    EXPECT_NEAR(e.y, 0, 1e-5f);
    EXPECT_NEAR(e.z, 0, 1e-5f);
    const D3DXVECTOR3 t = TransformPoint(view, at);
    EXPECT_NEAR(t.x, 0, 1e-5f);
    EXPECT_NEAR(t.y, 0, 1e-5f);
    EXPECT_NEAR(t.z, std::sqrt(500.0f), 1e-4f);
}

TEST(D3DXMatrixLookAtLHTest, EyeStraightAboveTheTargetStaysFinite) {
    // up × z is zero: x normalises to zero, y = z × 0 = 0, nothing is NaN.
    D3DXMATRIX view;
    const D3DXVECTOR3 eye(0, 10, 0), at(0, 0, 0), up(0, 1, 0);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    for (unsigned r = 0; r < 4; ++r) {
        for (unsigned c = 0; c < 4; ++c) EXPECT_TRUE(std::isfinite(view(r, c))) << r << ", " << c;
    }
    const D3DXMATRIX expected(0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 10, 1);
    ExpectMatrixNear(view, expected);
}

TEST(D3DXMatrixPerspectiveFovLHTest, ProgramProjection) {
    // ys = cot(π/8) = 2.4142136; xs = ys / 1.3333334 = 1.8106601;
    // zf/(zf - zn) = 100/99 = 1.0101010; -zn·zf/(zf - zn) = -1.0101010.
    const D3DXMATRIX expected(1.8106601f, 0, 0, 0, 0, 2.4142136f, 0, 0, 0, 0, 1.0101010f, 1, 0, 0, -1.0101010f, 0);
    D3DXMATRIX projection;
    EXPECT_EQ(D3DXMatrixPerspectiveFovLH(&projection, 0.7853982f, 1.3333334f, 1.0f, 100.0f), &projection);
    ExpectMatrixNear(projection, expected);

    // Points on the near and far planes get depths 0 and 1.
    float w = 0;
    D3DXVECTOR3 near = TransformPoint(projection, D3DXVECTOR3(0, 0, 1), &w);
    EXPECT_NEAR(near.z / w, 0.0f, 1e-6f);
    D3DXVECTOR3 far = TransformPoint(projection, D3DXVECTOR3(0, 0, 100), &w);
    EXPECT_NEAR(far.z / w, 1.0f, 1e-6f);
}

TEST(D3DXMatrixPerspectiveFovLHTest, ZeroOrNaNAspectGivesNonFiniteWidthScale) {
    D3DXMATRIX projection;
    D3DXMatrixPerspectiveFovLH(&projection, 0.7853982f, 0.0f, 1.0f, 100.0f);
    EXPECT_TRUE(std::isinf(projection(0, 0)));
    EXPECT_NEAR(projection(1, 1), 2.4142136f, 1e-5f);
    D3DXMatrixPerspectiveFovLH(&projection, 0.7853982f, std::numeric_limits<float>::quiet_NaN(), 1.0f, 100.0f);
    EXPECT_TRUE(std::isnan(projection(0, 0)));
}

TEST(D3DXMatrixRotationYTest, AnglesAgainstHandValues) {
    struct Case {
        float angle;
        float c, s;
    };
    const Case cases[] = {
        {0.0f, 1.0f, 0.0f},         {30 * 0.017453292f, 0.8660254f, 0.5f},  // the program's degrees-to-radians factor
        {1.5707964f, 0.0f, 1.0f},   {3.1415927f, -1.0f, 0.0f},
        {-1.5707964f, 0.0f, -1.0f}, {359 * 0.017453292f, 0.9998477f, -0.0174524f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.angle);
        D3DXMATRIX m;
        EXPECT_EQ(D3DXMatrixRotationY(&m, k.angle), &m);
        ExpectMatrixNear(m, D3DXMATRIX(k.c, 0, -k.s, 0, 0, 1, 0, 0, k.s, 0, k.c, 0, 0, 0, 0, 1), 1e-6f);
    }
    // A quarter turn takes +x to -z (left-handed, looking down +y).
    D3DXMATRIX quarter;
    D3DXMatrixRotationY(&quarter, 1.5707964f);
    const D3DXVECTOR3 p = TransformPoint(quarter, D3DXVECTOR3(1, 0, 0));
    EXPECT_NEAR(p.x, 0, 1e-6f);
    EXPECT_NEAR(p.z, -1, 1e-6f);
}

// a · b and b · a differ, so swapping the operands or reading a half-written
// output would show.
TEST(D3DXMatrixMultiplyTest, ProductIsRightWhenTheOutputIsEitherInput) {
    const D3DXMATRIX a(1, 2, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 0, 0, 1);
    const D3DXMATRIX b(2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1, 0, 0, 0, 5, 1);
    const D3DXMATRIX ab(2, 6, 0, 0, 0, 3, 0, 0, 0, 0, 1, 0, 6, 0, 5, 1);
    const D3DXMATRIX ba(2, 4, 0, 0, 0, 3, 0, 0, 0, 0, 1, 0, 3, 0, 5, 1);

    D3DXMATRIX out;
    EXPECT_EQ(D3DXMatrixMultiply(&out, &a, &b), &out);
    ExpectMatrixNear(out, ab, 0);

    D3DXMATRIX inA = a;
    EXPECT_EQ(D3DXMatrixMultiply(&inA, &inA, &b), &inA);
    ExpectMatrixNear(inA, ab, 0);

    D3DXMATRIX inB = b;
    D3DXMatrixMultiply(&inB, &a, &inB);
    ExpectMatrixNear(inB, ab, 0);

    D3DXMATRIX both = b;
    D3DXMatrixMultiply(&both, &both, &a);
    ExpectMatrixNear(both, ba, 0);

    D3DXMATRIX square = a;
    D3DXMatrixMultiply(&square, &square, &square);  // a · a
    ExpectMatrixNear(square, D3DXMATRIX(1, 4, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 6, 6, 0, 1), 0);
}

TEST(D3DXMatrixMultiplyTest, ViewTimesProjectionAsTheProgramBuildsIt) {
    // World (RotationY 90°) · View (LookAt) · Projection, as the program
    // builds it, applied to the centre and to a point of the sphere's surface.
    D3DXMATRIX world, view, projection, wvp;
    D3DXMatrixRotationY(&world, 90 * 0.017453292f);
    const D3DXVECTOR3 eye(0, 10, -20), at(0, 0, 0), up(0, 1, 0);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&projection, 0.7853982f, 1.3333334f, 1.0f, 100.0f);
    D3DXMatrixMultiply(&wvp, &world, &view);
    D3DXMatrixMultiply(&wvp, &wvp, &projection);
    // The origin: straight ahead, at distance √500.
    float w = 0;
    const D3DXVECTOR3 centre = TransformPoint(wvp, D3DXVECTOR3(0, 0, 0), &w);
    EXPECT_NEAR(w, std::sqrt(500.0f), 1e-4f);
    EXPECT_NEAR(centre.x / w, 0, 1e-6f);
    EXPECT_NEAR(centre.y / w, 0, 1e-6f);
    EXPECT_NEAR(centre.z / w, (100.0f / 99.0f) * (1.0f - 1.0f / std::sqrt(500.0f)), 1e-5f);

    // (5, 0, 0) is turned to (0, 0, -5), towards the eye and below its line of
    // sight: straight below the centre on screen, 8·√5 away. Without the turn
    // it would lie to the right; turned the other way, above the centre.
    const D3DXVECTOR3 side = TransformPoint(wvp, D3DXVECTOR3(5, 0, 0), &w);
    EXPECT_NEAR(w, 8 * std::sqrt(5.0f), 1e-4f);
    EXPECT_NEAR(side.x / w, 0, 1e-6f);
    EXPECT_NEAR(side.y / w, -0.3017767f, 1e-6f);
    EXPECT_NEAR(side.z / w, (100.0f / 99.0f) * (1.0f - 1.0f / (8 * std::sqrt(5.0f))), 1e-5f);
}

}  // namespace
