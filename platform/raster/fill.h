// Filling and copying runs and rectangles of pixels, 32-bit colour or
// 16-bit depth alike. Internal to platform/raster.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>

namespace raster::detail {

// Fills n pixels. 32-bit words go through the C library's wmemset (wchar_t
// is 32 bits here), which uses the widest stores the CPU has and, for long
// runs, the string store that writes whole lines without reading them
// first; 16-bit values whose two bytes are equal through memset, as wide.
static_assert(sizeof(wchar_t) == sizeof(std::uint32_t));
template <class Pixel>
void FillRun(Pixel* p, std::size_t n, Pixel value) {
    static_assert(sizeof(Pixel) == 4 || sizeof(Pixel) == 2);
    if constexpr (sizeof(Pixel) == 4) {
        std::wmemset(reinterpret_cast<wchar_t*>(p), static_cast<wchar_t>(value), n);
    } else {
        if ((value >> 8) == (value & 0xFF)) {
            std::memset(p, value & 0xFF, n * sizeof *p);
            return;
        }
        while (n > 0 && (reinterpret_cast<std::uintptr_t>(p) & 15) != 0) {
            *p++ = value;
            --n;
        }
        const __m128i v = _mm_set1_epi16(static_cast<short>(value));
        for (; n >= 32; n -= 32, p += 32) {
            _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
            _mm_store_si128(reinterpret_cast<__m128i*>(p + 8), v);
            _mm_store_si128(reinterpret_cast<__m128i*>(p + 16), v);
            _mm_store_si128(reinterpret_cast<__m128i*>(p + 24), v);
        }
        for (; n >= 8; n -= 8, p += 8) _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
        while (n-- > 0) *p++ = value;
    }
}

// Fills w × h pixels, rows `pitch` apart; one run when the rows are packed.
template <class Pixel>
void FillRect(Pixel* p, std::size_t pitch, std::size_t w, std::size_t h, Pixel value) {
    if (pitch == w) {
        FillRun(p, w * h, value);
        return;
    }
    for (std::size_t r = 0; r < h; ++r, p += pitch) FillRun(p, w, value);
}

// Fills `bytes` (a multiple of 64) from `p` (64-byte aligned) with the
// 32-bit `pattern`, in 64-byte stores: a tile buffer, which stays in the
// core's cache. (The C library's fill takes its string store for a run this
// long, which costs more there: measured, the close view's frame 2 % slower.)
// AVX-512 only, where WideKernelsSupported().
void FillAlignedWide(void* p, std::size_t bytes, std::uint32_t pattern);

// out[k] = in[sources[k] - origin] for k in 0 .. n - 1, where each source
// is the one before it or the next (a stretch that enlarges). AVX-512 only,
// where WideKernelsSupported(); AVX2 only, where Avx2KernelsSupported().
void GatherRowWide(std::uint32_t* out, const std::uint32_t* in, const int* sources, int origin, int n);
void GatherRowAvx2(std::uint32_t* out, const std::uint32_t* in, const int* sources, int origin, int n);

// Copies w × h pixels between buffers of their own pitches.
template <class Pixel>
void CopyRect(Pixel* to, std::size_t toPitch, const Pixel* from, std::size_t fromPitch, std::size_t w, std::size_t h) {
    for (std::size_t r = 0; r < h; ++r, to += toPitch, from += fromPitch) std::memcpy(to, from, w * sizeof(Pixel));
}

}  // namespace raster::detail
