// Exact integer stepping of a span end from row to row. Internal to
// platform/raster (raster.cpp), in a header of its own so that the tests
// can check it against plain division.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace raster::detail {

// floor(n / d) for d > 0 (C++ division truncates toward zero).
inline std::int64_t FloorDiv(std::int64_t n, std::int64_t d) {
    std::int64_t q = n / d;
    if (q * d > n) --q;
    return q;
}

// Nearest integer (for |v| < 2^62), without a libm call.
inline std::int64_t RoundToNearest(double v) {
#if defined(__SSE2__) && defined(__x86_64__)
    return _mm_cvtsd_si64(_mm_set_sd(v));  // the current rounding mode: nearest unless changed
#else
    return static_cast<std::int64_t>(v < 0 ? v - 0.5 : v + 0.5);
#endif
}

// x(j) = ceil(V(j) / den) with V(j + 1) = V(j) + D, den > 0, stepped exactly:
// D = q·den + r with 0 <= r < den, and rem = x·den - V stays in [0, den).
// |V| < 2^62 and |D|, den < 2^53.
struct EdgeWalk {
    std::int64_t x, rem, q, r, den;

    // The quotients come from double arithmetic, rounded to nearest (an
    // estimate: |V| may exceed 2^53), then are made exact by the remainder.
    // Within a triangle's rows the estimate is within ±1/2 of the quotient,
    // so one branch-free correction suffices; the loops after it are a
    // safety net that is never taken there (branches that mispredict on
    // every other triangle cost more than the rest of the set-up).
    void Start(std::int64_t v, std::int64_t d, std::int64_t denominator) {
        den = denominator;
        const double invDen = 1.0 / double(den);
        x = RoundToNearest(double(v) * invDen);
        rem = x * den - v;
        const std::int64_t below = rem >> 63;  // -1 when x is one short of the ceiling
        x -= below;
        rem += den & below;
        while (rem < 0) ++x, rem += den;
        while (rem >= den) --x, rem -= den;
        q = RoundToNearest(double(d) * invDen);
        r = d - q * den;
        const std::int64_t over = r >> 63;  // -1 when q is one above the floor
        q += over;
        r += den & over;
        while (r < 0) --q, r += den;
        while (r >= den) ++q, r -= den;
    }

    void Step() {
        x += q;
        rem -= r;
        const std::int64_t wrapped = rem >> 63;  // -1 when rem < 0; branch-free: slopes are unpredictable
        x -= wrapped;
        rem += den & wrapped;
    }
};

}  // namespace raster::detail
