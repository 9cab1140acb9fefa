// Tag sums, one tag at a time or sixteen at a time: a window position's 16 code
// penalties are a table that one byte shuffle reads for 16 tags.
#include "barcode/tagsums.h"

#include <immintrin.h>

#include <cstring>

namespace {

// Each turn of the outer loop handles 16 tags and stores 16 sums, which is why stride must be a
// multiple of 16.
__attribute__((target("ssse3"))) void sumsShuffle(const uint8_t (*window)[16], int length, const uint8_t *codes,
                                                  int stride, uint16_t *out) {
    const __m128i zero = _mm_setzero_si128();
    for (int j = 0; j < stride; j += 16) {
        __m128i lo = zero, hi = zero;
        for (int k = 0; k < length; k++) {
            const __m128i table = _mm_loadu_si128(reinterpret_cast<const __m128i *>(window[k]));
            const __m128i index = _mm_loadu_si128(reinterpret_cast<const __m128i *>(codes + k * stride + j));
            // The shuffle uses the low four bits of a code as the table index but yields 0 when
            // the code's top bit is set, while sumsPlain just masks; the two paths agree for codes
            // below 128.
            const __m128i v = _mm_shuffle_epi8(table, index);
            // Penalties are widened to 16 bits before they are added, because two of 200 would
            // already overflow a byte; 32 positions of 255 make 8160.
            lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(v, zero));
            hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(v, zero));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + j), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + j + 8), hi);
    }
}

void sumsPlain(const uint8_t (*window)[16], int length, const uint8_t *codes, int stride, uint16_t *out) {
    std::memset(out, 0, sizeof(uint16_t) * size_t(stride));
    for (int k = 0; k < length; k++)
        for (int j = 0; j < stride; j++) out[j] = uint16_t(out[j] + window[k][codes[k * stride + j] & 15]);
}

}  // namespace

bool haveTagSumsSIMD() {
    // The processor is asked once; later calls return the remembered answer.
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}

void tagSums(const uint8_t (*window)[16], int length, const uint8_t *codes, int stride, uint16_t *out, bool simd) {
    if (simd) sumsShuffle(window, length, codes, stride, out);
    else sumsPlain(window, length, codes, stride, out);
}
