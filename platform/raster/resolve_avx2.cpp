// The resolve's row gather for CPUs with AVX2, built with that flag: eight
// destination pixels a step, one masked load of the source pixels they
// sample and one permute.
#include <immintrin.h>

#include "platform/raster/fill.h"

#if !defined(__AVX2__)
#error "resolve_avx2.cpp is built with -mavx2"
#endif

namespace raster::detail {

void GatherRowAvx2(std::uint32_t* out, const std::uint32_t* in, const int* sources, int origin, int n) {
    const __m256i iota = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    int k = 0;
    for (; k + 8 <= n; k += 8) {
        const int base = sources[k];
        // Sources step by 0 or 1 a column: eight columns sample at most
        // eight neighbouring source pixels, loaded only as far as needed
        // (masked-off lanes are not read).
        const __m256i reach = _mm256_cmpgt_epi32(_mm256_set1_epi32(sources[k + 7] - base + 1), iota);
        const __m256i pixels = _mm256_maskload_epi32(reinterpret_cast<const int*>(in + (base - origin)), reach);
        const __m256i at = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(sources + k)),
                                            _mm256_set1_epi32(base));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), _mm256_permutevar8x32_epi32(pixels, at));
    }
    for (; k < n; ++k) out[k] = in[sources[k] - origin];
}

}  // namespace raster::detail
