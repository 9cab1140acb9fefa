#include "core/input/qualrows.h"

#include <immintrin.h>

#include "core/base/simdtarget.h"
#include "core/input/qualtables.h"
#include "core/input/shortnw_avx512.h"

namespace {

inline uint8_t sat8(int x) { return uint8_t(x < 0 ? 0 : x > 255 ? 255 : x); }

}  // namespace

namespace qualrows {

void portable(const uint8_t *q, uint8_t *match, uint8_t *mismatch) {
    for (int k = 0; k < 16; k++) {
        const int qq = q[k] < 60 ? q[k] : 60;
        match[k] = sat8(qualityTables.phredMatch[qq]);
        mismatch[k] = sat8(qualityTables.phredMismatch[qq]);
    }
}

bool avx2Supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

TESK_AVX2_BEGIN

void avx2(const uint8_t *q, uint8_t *match, uint8_t *mismatch) {
    const __m128i qv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(q));
    const __m256i cap = _mm256_set1_epi32(60), top = _mm256_set1_epi32(255), zero = _mm256_setzero_si256();
    const __m256i lo = _mm256_min_epi32(_mm256_cvtepu8_epi32(qv), cap),
                  hi = _mm256_min_epi32(_mm256_cvtepu8_epi32(_mm_srli_si128(qv, 8)), cap);
    auto held = [&](__m256i x) { return _mm256_max_epi32(_mm256_min_epi32(x, top), zero); };
    const int *mt = qualityTables.phredMatch, *mm = qualityTables.phredMismatch;
    // The packs work within 128-bit halves: packing the 32-bit lanes leaves
    // positions 0-3 8-11 4-7 12-15, in order after a swap of the middle
    // quarters; packing those leaves match 0-7, mismatch 0-7, match 8-15,
    // mismatch 8-15, the two rows after the same swap.
    const __m256i m16 = _mm256_permute4x64_epi64(
        _mm256_packus_epi32(held(_mm256_i32gather_epi32(mt, lo, 4)), held(_mm256_i32gather_epi32(mt, hi, 4))),
        _MM_SHUFFLE(3, 1, 2, 0));
    const __m256i x16 = _mm256_permute4x64_epi64(
        _mm256_packus_epi32(held(_mm256_i32gather_epi32(mm, lo, 4)), held(_mm256_i32gather_epi32(mm, hi, 4))),
        _MM_SHUFFLE(3, 1, 2, 0));
    const __m256i both = _mm256_permute4x64_epi64(_mm256_packus_epi16(m16, x16), _MM_SHUFFLE(3, 1, 2, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(match), _mm256_castsi256_si128(both));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(mismatch), _mm256_extracti128_si256(both, 1));
}

TESK_AVX2_END

bool avx512Supported() { return avx2Supported() && nw_avx512::runs(); }

TESK_AVX512_BEGIN

namespace {

// The masked forms with every lane on (ALL) stand for the plain ones, whose
// GCC 12 definitions start from an undefined vector and trip -Wuninitialized.
constexpr __mmask16 ALL = 0xFFFF;
constexpr __mmask64 ALL_BYTES = ~__mmask64(0);

// Sixteen entries of a table held to 0 to 255, as bytes.
inline __m128i held16(__m512i x) {
    return _mm512_maskz_cvtusepi32_epi8(ALL, _mm512_maskz_max_epi32(ALL, x, _mm512_setzero_si512()));
}

// The 61 entries of a table held to 0 to 255, as 64 bytes for byte permutes.
inline __m512i bytes61(const int32_t *t) {
    __m512i b = _mm512_zextsi128_si512(held16(_mm512_loadu_si512(t)));
    b = _mm512_inserti32x4(b, held16(_mm512_loadu_si512(t + 16)), 1);
    b = _mm512_inserti32x4(b, held16(_mm512_loadu_si512(t + 32)), 2);
    return _mm512_inserti32x4(b, held16(_mm512_maskz_loadu_epi32(0x1FFF, t + 48)), 3);
}

inline __m128i lookup16(__m128i q, __m512i table) {
    return _mm512_maskz_extracti32x4_epi32(
        0xF, _mm512_maskz_permutexvar_epi8(ALL_BYTES, _mm512_zextsi128_si512(q), table), 0);
}

}  // namespace

void avx512(const uint8_t *q, uint8_t *match, uint8_t *mismatch) {
    const __m128i qv = _mm_min_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(q)), _mm_set1_epi8(60));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(match), lookup16(qv, bytes61(qualityTables.phredMatch)));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(mismatch), lookup16(qv, bytes61(qualityTables.phredMismatch)));
}

TESK_AVX512_END

namespace {

// Chosen once, while the program loads.
const bool loadavx2 = avx2Supported(), loadavx512 = avx512Supported();

}  // namespace

void lookup(const uint8_t *q, uint8_t *match, uint8_t *mismatch) {
    if (loadavx512) avx512(q, match, mismatch);
    else if (loadavx2) avx2(q, match, mismatch);
    else portable(q, match, mismatch);
}

}  // namespace qualrows
