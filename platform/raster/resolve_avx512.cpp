// The resolve's row gather for CPUs with AVX-512 (F, BW, VL), built with
// those flags: sixteen destination pixels a step, one masked load of the
// source pixels they sample and one permute.
#include <immintrin.h>

#include <algorithm>

#include "platform/raster/fill.h"

#if !defined(__AVX512F__) || !defined(__AVX512BW__) || !defined(__AVX512VL__)
#error "resolve_avx512.cpp is built with -mavx512f -mavx512bw -mavx512vl"
#endif

namespace raster::detail {

void GatherRowWide(std::uint32_t* out, const std::uint32_t* in, const int* sources, int origin, int n) {
    const auto lanes = [](int count) { return static_cast<__mmask16>(count >= 16 ? 0xFFFFu : (1u << count) - 1u); };
    for (int k = 0; k < n; k += 16) {
        const int m = std::min(16, n - k);
        const __mmask16 columns = lanes(m);
        const int base = sources[k];
        // Sources step by 0 or 1 a column: sixteen columns sample at most
        // sixteen neighbouring source pixels, loaded only as far as needed.
        const __m512i at = _mm512_sub_epi32(_mm512_maskz_loadu_epi32(columns, sources + k), _mm512_set1_epi32(base));
        const __m512i pixels = _mm512_maskz_loadu_epi32(lanes(sources[k + m - 1] - base + 1), in + (base - origin));
        _mm512_mask_storeu_epi32(out + k, columns, _mm512_maskz_permutexvar_epi32(0xFFFF, at, pixels));
    }
}

}  // namespace raster::detail
