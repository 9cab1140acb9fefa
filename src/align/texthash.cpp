#include "align/texthash.h"

#include "core/base/simdtarget.h"
#include "core/base/windowcodes.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TEXTHASH_X86 1
#endif

namespace texthash {

namespace {

// 33^n mod 2^64.
constexpr uint64_t pow33(int n) {
    uint64_t x = 1;
    for (int i = 0; i < n; i++) x *= 33;
    return x;
}

inline uint64_t bytewise(uint64_t h, const char *p, size_t n) {
    for (size_t i = 0; i < n; i++) h = h * 33 + (uint64_t)(int64_t)(signed char)p[i];
    return h;
}

}  // namespace

uint64_t plain(const char *p, size_t n) { return bytewise(5381, p, n); }

#if defined(TEXTHASH_X86)
TESK_AVX2_BEGIN
// A step of 32 bytes adds sum c[t] 33^(31-t) to 33^32 h. The products are
// built exactly in integers: byte pairs c0 33 + c1 (16 bits, no saturation:
// at most 34 * 128 in size), then groups of four (32 bits), then groups of
// eight (64 bits, 33^4 g0 + g1). The four groups of eight are then joined by
// their powers of 33 modulo 2^64, as the byte-wise loop would have them.
uint64_t avx2(const char *p, size_t n) {
    constexpr uint64_t P8 = pow33(8), P16 = pow33(16), P24 = pow33(24), P32 = pow33(32);
    const __m256i pairs = _mm256_set1_epi16((int16_t)(1 << 8 | 33));  // bytes 33, 1
    const __m256i quads = _mm256_set1_epi32(1 << 16 | 33 * 33);       // words 1089, 1
    const __m256i k4 = _mm256_set1_epi64x((int64_t)pow33(4)), one = _mm256_set1_epi64x(1);
    uint64_t h = 5381;
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i c = _mm256_loadu_si256((const __m256i *)(p + i));
        const __m256i g = _mm256_madd_epi16(_mm256_maddubs_epi16(pairs, c), quads);
        const __m256i q = _mm256_add_epi64(_mm256_mul_epi32(g, k4), _mm256_mul_epi32(_mm256_srli_epi64(g, 32), one));
        const __m128i lo = _mm256_castsi256_si128(q), hi = _mm256_extracti128_si256(q, 1);
        h = h * P32 + (uint64_t)_mm_cvtsi128_si64(lo) * P24 + (uint64_t)_mm_extract_epi64(lo, 1) * P16 +
            (uint64_t)_mm_cvtsi128_si64(hi) * P8 + (uint64_t)_mm_extract_epi64(hi, 1);
    }
    return bytewise(h, p + i, n - i);
}
TESK_AVX2_END

bool avx2able() { return windowcodes::avx2runs(); }
#else
uint64_t avx2(const char *p, size_t n) { return plain(p, n); }
bool avx2able() { return false; }
#endif

uint64_t of(const std::string &s) { return avx2able() ? avx2(s.data(), s.size()) : plain(s.data(), s.size()); }

}  // namespace texthash
