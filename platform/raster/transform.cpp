/*
 * Carries the world, view and projection product through double, so that rounding to float happens
 * once per element, where each value is also checked for range.
 */
#include "platform/raster/transform.h"

#include <cfloat>
#include <cmath>

namespace raster {

namespace {

// `out` is written while `a` is still being read, so they must be different arrays.
void Multiply(const double a[4][4], const float b[4][4], double out[4][4]) {
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k) sum += a[i][k] * static_cast<double>(b[k][j]);
            out[i][j] = sum;
        }
    }
}

}  // namespace

bool CombineTransforms(const float world[4][4], const float view[4][4], const float projection[4][4], Matrix& out) {
    double w[4][4];
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) w[i][j] = world[i][j];
    }
    double wv[4][4];
    Multiply(w, view, wv);
    double wvp[4][4];
    Multiply(wv, projection, wvp);
    bool finite = true;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            const double v = wvp[i][j];
            // The negated <= also catches NaN, which fails any ordered comparison. The loop
            // carries on, so the remaining elements are still written.
            if (!(std::fabs(v) <= static_cast<double>(FLT_MAX))) {
                finite = false;
                out.m[i][j] = 0.0f;
            } else {
                out.m[i][j] = static_cast<float>(v);
            }
        }
    }
    return finite;
}

}  // namespace raster
