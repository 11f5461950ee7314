// Exact integer stepping of a span end from row to row. Internal to
// platform/raster (raster.cpp), in a header of its own so that the tests
// can check it against plain division.
#pragma once

#include <cstdint>

namespace raster::detail {

// floor(n / d) for d > 0 (C++ division truncates toward zero).
inline std::int64_t FloorDiv(std::int64_t n, std::int64_t d) {
    std::int64_t q = n / d;
    if (q * d > n) --q;
    return q;
}

// x(j) = ceil(V(j) / den) with V(j + 1) = V(j) + D, den > 0, stepped exactly:
// D = q·den + r with 0 <= r < den, and rem = x·den - V stays in [0, den).
// |V| < 2^62 and |D|, den < 2^53.
struct EdgeWalk {
    std::int64_t x, rem, q, r, den;

    // The quotients come from double arithmetic (estimates: |V| may exceed
    // 2^53) and are then made exact by their remainders, a step or two.
    void Start(std::int64_t v, std::int64_t d, std::int64_t denominator) {
        den = denominator;
        const double invDen = 1.0 / double(den);
        x = static_cast<std::int64_t>(double(v) * invDen);
        rem = x * den - v;
        while (rem < 0) ++x, rem += den;
        while (rem >= den) --x, rem -= den;
        q = static_cast<std::int64_t>(double(d) * invDen);
        r = d - q * den;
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
