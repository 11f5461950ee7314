// The fill kernels for SSE2, the x86-64 baseline: 16 pixels a chunk as two
// groups of 8. A group's pixels outside the mask are read and written back
// unchanged, which needs the whole group inside the buffer's row; groups that
// would reach past it take the scalar definitions of pipeline.h.
#if !defined(__SSE2__)
#error "platform/raster's baseline kernels are written for SSE2"
#endif
#include <emmintrin.h>

#include <cstddef>

#include "platform/raster/traverse_impl.h"

namespace raster::detail {
namespace {

struct Sse2 {
    class Edges {
    public:
        explicit Edges(const Triangle& t) {
            for (int k = 0; k < 3; ++k) {
                lanes_[k] = LaneMultiples(t.ga[k]);
                step_[k] = _mm_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(t.ga[k]) * 4u));
            }
        }

        std::uint32_t Inside(std::int32_t e0, std::int32_t e1, std::int32_t e2) const {
            __m128i v0 = _mm_add_epi32(_mm_set1_epi32(e0), lanes_[0]);
            __m128i v1 = _mm_add_epi32(_mm_set1_epi32(e1), lanes_[1]);
            __m128i v2 = _mm_add_epi32(_mm_set1_epi32(e2), lanes_[2]);
            std::uint32_t outside = 0;
            for (int g = 0; g < 4; ++g) {
                // A lane is outside when any of the three values is negative: the sign of their OR.
                const __m128i any = _mm_or_si128(_mm_or_si128(v0, v1), v2);
                outside |= static_cast<std::uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(any))) << (4 * g);
                v0 = _mm_add_epi32(v0, step_[0]);
                v1 = _mm_add_epi32(v1, step_[1]);
                v2 = _mm_add_epi32(v2, step_[2]);
            }
            return ~outside & 0xFFFFu;
        }

    private:
        // ga·(0, 1, 2, 3) modulo 2^32 (SSE2 has no 32-bit multiply).
        static __m128i LaneMultiples(std::int32_t a) {
            const std::uint32_t u = static_cast<std::uint32_t>(a);
            return _mm_setr_epi32(0, static_cast<int>(u), static_cast<int>(2u * u), static_cast<int>(3u * u));
        }
        __m128i lanes_[3], step_[3];
    };

    template <bool kDepth, bool kGouraud>
    class Pixels {
    public:
        Pixels(const FillTarget& target, const Triangle& t, const PixelBox&)
            : target_(target), t_(t), flat_(_mm_set1_epi32(static_cast<int>(t.colors.low))) {
            if constexpr (kGouraud) {
                for (int c = 0; c < 3; ++c) {
                    lows_[c] = _mm_set1_ps(ChannelOf(t.colors.low, 16 - 8 * c));
                    highs_[c] = _mm_set1_ps(ChannelOf(t.colors.high, 16 - 8 * c));
                }
            }
            const std::uint32_t a = t.za;
            zLo_ = _mm_setr_epi32(0, static_cast<int>(a), static_cast<int>(2u * a), static_cast<int>(3u * a));
            zHi_ = _mm_add_epi32(zLo_, _mm_set1_epi32(static_cast<int>(4u * a)));
        }

        void Chunk(int x, int y, std::uint32_t mask) const {
            // The pixel's place in the buffers, which start at target_.box's corner.
            const auto j = static_cast<std::size_t>(t_.box.j0 + y - target_.box.j0);
            const int i = t_.box.i0 + x;
            const auto at = static_cast<std::size_t>(i - target_.box.i0);
            std::uint32_t* color = target_.color + j * static_cast<std::size_t>(target_.colorPitch) + at;
            std::uint16_t* depth = nullptr;
            if constexpr (kDepth) depth = target_.depth + j * static_cast<std::size_t>(target_.depthPitch) + at;
            const std::uint32_t z =
                t_.z0 + t_.za * static_cast<std::uint32_t>(x) + t_.zb * static_cast<std::uint32_t>(y);
            RowPlanes row{};
            if constexpr (kGouraud) {
                row.q = PlaneRow(t_.q, y);
                row.r = PlaneRow(t_.red, y);
                row.g = PlaneRow(t_.green, y);
                row.b = PlaneRow(t_.blue, y);
            }
            for (int half = 0; half < 2; ++half) {
                const std::uint32_t bits = (mask >> (8 * half)) & 0xFFu;
                if (bits == 0) continue;
                const int k0 = 8 * half;
                const std::uint32_t zk = z + t_.za * static_cast<std::uint32_t>(k0);
                if (i + k0 + 8 > target_.box.i1 + 1) {
                    for (int k = 0; k < 8; ++k) {
                        if ((bits >> k & 1u) == 0) continue;
                        Pixel(color + k0 + k, kDepth ? depth + k0 + k : nullptr, row,
                              zk + t_.za * static_cast<std::uint32_t>(k), x + k0 + k);
                    }
                    continue;
                }
                Group(color + k0, kDepth ? depth + k0 : nullptr, row, zk, x + k0, bits);
            }
        }

    private:
        struct RowPlanes {
            float q, r, g, b;
        };

        void Pixel(std::uint32_t* color, std::uint16_t* depth, const RowPlanes& row, std::uint32_t z, int di) const {
            if constexpr (kDepth) {
                const std::uint16_t d = QuantiseDepth(z);
                if (d > *depth) return;  // less-or-equal passes
                *depth = d;
            }
            if constexpr (kGouraud) {
                const float w = Reciprocal(PlaneAt(row.q, t_.q, di));
                const auto channel = [&](float numerator, int c) {
                    return QuantiseChannel(numerator, w, _mm_cvtss_f32(lows_[c]), _mm_cvtss_f32(highs_[c]));
                };
                *color = kOpaque | channel(PlaneAt(row.r, t_.red, di), 0) << 16 |
                         channel(PlaneAt(row.g, t_.green, di), 1) << 8 | channel(PlaneAt(row.b, t_.blue, di), 2);
            } else {
                (void)row, (void)di;
                *color = t_.colors.low;
            }
        }

        static __m128i Select(__m128i mask, __m128i a, __m128i b) {
            return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
        }

        // QuantiseChannel on 4 lanes: min(high, v) keeps NaN (the second
        // operand), which max(v, low) then makes low (its second operand).
        static __m128i Channel4(__m128 numerator, __m128 w, __m128 low, __m128 high) {
            const __m128 v = _mm_max_ps(_mm_min_ps(high, _mm_mul_ps(numerator, w)), low);
            return _mm_cvttps_epi32(_mm_add_ps(v, _mm_set1_ps(0.5f)));
        }

        // Four pixels' channels (0..255) as opaque X8R8G8B8: packed to 16
        // bits, interleaved B, G, R, A, then packed to bytes.
        static __m128i Opaque4(__m128i r, __m128i g, __m128i b) {
            const __m128i br = _mm_packs_epi32(b, r), ga = _mm_packs_epi32(g, _mm_set1_epi32(255));
            const __m128i bgLo = _mm_unpacklo_epi16(br, ga), raHi = _mm_unpackhi_epi16(br, ga);
            return _mm_packus_epi16(_mm_unpacklo_epi32(bgLo, raHi), _mm_unpackhi_epi32(bgLo, raHi));
        }

        static __m128 At(float row, float a, __m128 di) {
            return _mm_add_ps(_mm_set1_ps(row), _mm_mul_ps(_mm_set1_ps(a), di));
        }

        __m128i Colors4(const RowPlanes& row, int di) const {
            if constexpr (kGouraud) {
                // Column offsets below 2^24: exact in float.
                const __m128 f = _mm_cvtepi32_ps(_mm_add_epi32(_mm_set1_epi32(di), _mm_setr_epi32(0, 1, 2, 3)));
                const __m128 w = _mm_div_ps(_mm_set1_ps(1.0f), At(row.q, t_.q.a, f));
                const __m128i r = Channel4(At(row.r, t_.red.a, f), w, lows_[0], highs_[0]);
                const __m128i g = Channel4(At(row.g, t_.green.a, f), w, lows_[1], highs_[1]);
                const __m128i b = Channel4(At(row.b, t_.blue.a, f), w, lows_[2], highs_[2]);
                return Opaque4(r, g, b);
            } else {
                (void)row, (void)di;
                return flat_;
            }
        }

        // Eight pixels inside the row; `bits` chooses those to draw.
        void Group(std::uint32_t* color, std::uint16_t* depth, const RowPlanes& row, std::uint32_t z, int di,
                   std::uint32_t bits) const {
            const __m128i lane = _mm_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128);
            __m128i keep = _mm_cmpeq_epi16(_mm_and_si128(_mm_set1_epi16(static_cast<short>(bits)), lane), lane);
            if constexpr (kDepth) {
                const __m128i vz = _mm_set1_epi32(static_cast<int>(z));
                // QuantiseDepth on 8 lanes: the signed saturating pack is the clamp, the top bit's flip the bias.
                const __m128i d =
                    _mm_xor_si128(_mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(vz, zLo_), kDepthFractionBits),
                                                  _mm_srai_epi32(_mm_add_epi32(vz, zHi_), kDepthFractionBits)),
                                  _mm_set1_epi16(-32768));
                __m128i* zp = reinterpret_cast<__m128i*>(depth);
                const __m128i stored = _mm_loadu_si128(zp);
                // d <= stored, unsigned: the saturating difference is zero.
                keep = _mm_and_si128(keep, _mm_cmpeq_epi16(_mm_subs_epu16(d, stored), _mm_setzero_si128()));
                _mm_storeu_si128(zp, Select(keep, d, stored));
                if (_mm_movemask_epi8(keep) == 0) return;
            }
            __m128i* cp = reinterpret_cast<__m128i*>(color);
            _mm_storeu_si128(cp, Select(_mm_unpacklo_epi16(keep, keep), Colors4(row, di), _mm_loadu_si128(cp)));
            _mm_storeu_si128(cp + 1,
                             Select(_mm_unpackhi_epi16(keep, keep), Colors4(row, di + 4), _mm_loadu_si128(cp + 1)));
        }

        const FillTarget& target_;
        const Triangle& t_;
        __m128i zLo_, zHi_;  // za·(0..3), za·(4..7) modulo 2^32
        __m128i flat_;
        // Gouraud: red's, green's and blue's range over the vertices (ChannelRange).
        __m128 lows_[3]{}, highs_[3]{};
    };
};

}  // namespace

const Kernels& BaselineKernels() {
    static constexpr Kernels kKernels = MakeKernels<Sse2>();
    return kKernels;
}

}  // namespace raster::detail
