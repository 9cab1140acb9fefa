// Reverse-complement window codes, plain and AVX2 builds.
#include "core/base/windowcodes.h"

#include <immintrin.h>

#include <cstring>

#include "core/base/simdtarget.h"

namespace windowcodes {

namespace {

// The bytes of the word at w in reverse order, the high code of each byte
// first, as 16 codes.
inline __m128i reversedcodes(const uint8_t *w) {
    uint64_t v;
    std::memcpy(&v, w, 8);
    const __m128i b = _mm_cvtsi64_si128(static_cast<int64_t>(__builtin_bswap64(v)));
    const __m128i m0f = _mm_set1_epi8(0x0f);
    return _mm_unpacklo_epi8(_mm_and_si128(_mm_srli_epi16(b, 4), m0f), _mm_and_si128(b, m0f));
}

}  // namespace

void reversecomplementplain(const uint8_t *w, uint8_t *buf, int total) {
    const __m128i b1 = _mm_set1_epi8(1), b2 = _mm_set1_epi8(2), b4 = _mm_set1_epi8(4), b8 = _mm_set1_epi8(8);
    for (int i = 0; i < total; i += 16, w -= 8) {
        const __m128i x = reversedcodes(w);
        // the four bits of every code reversed
        const __m128i c = _mm_or_si128(
            _mm_or_si128(_mm_slli_epi16(_mm_and_si128(x, b1), 3), _mm_slli_epi16(_mm_and_si128(x, b2), 1)),
            _mm_or_si128(_mm_srli_epi16(_mm_and_si128(x, b4), 1), _mm_srli_epi16(_mm_and_si128(x, b8), 3)));
        _mm_store_si128(reinterpret_cast<__m128i *>(buf + i), c);
    }
}

// The complement through one byte shuffle of a 16-entry table.
TESK_AVX2_BEGIN
void reversecomplementavx2(const uint8_t *w, uint8_t *buf, int total) {
    const __m128i complement = _mm_setr_epi8(0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15);
    for (int i = 0; i < total; i += 16, w -= 8)
        _mm_store_si128(reinterpret_cast<__m128i *>(buf + i), _mm_shuffle_epi8(complement, reversedcodes(w)));
}
TESK_AVX2_END

namespace {

bool detectavx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

// Chosen once, while the program loads.
const bool loadavx2 = detectavx2();

}  // namespace

bool avx2runs() { return loadavx2; }

void reversecomplement(const uint8_t *w, uint8_t *buf, int total) {
    if (loadavx2) reversecomplementavx2(w, buf, total);
    else reversecomplementplain(w, buf, total);
}

}  // namespace windowcodes
