// Window codes, plain and AVX2 builds.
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

// The word at w as 16 codes, the low code of each byte first.
inline __m128i wordcodes(const uint8_t *w) {
    int64_t v;
    std::memcpy(&v, w, 8);
    const __m128i b = _mm_cvtsi64_si128(v);
    const __m128i m0f = _mm_set1_epi8(0x0f);
    return _mm_unpacklo_epi8(_mm_and_si128(b, m0f), _mm_and_si128(_mm_srli_epi16(b, 4), m0f));
}

inline __m128i zerocodes(__m128i seen, __m128i x) { return _mm_or_si128(seen, _mm_cmpeq_epi8(x, _mm_setzero_si128())); }

bool rcplain(const uint8_t *w, uint8_t *buf, int total) {
    const __m128i b1 = _mm_set1_epi8(1), b2 = _mm_set1_epi8(2), b4 = _mm_set1_epi8(4), b8 = _mm_set1_epi8(8);
    __m128i seen = _mm_setzero_si128();
    for (int i = 0; i < total; i += 16, w -= 8) {
        const __m128i x = reversedcodes(w);
        // the four bits of every code reversed
        const __m128i c = _mm_or_si128(
            _mm_or_si128(_mm_slli_epi16(_mm_and_si128(x, b1), 3), _mm_slli_epi16(_mm_and_si128(x, b2), 1)),
            _mm_or_si128(_mm_srli_epi16(_mm_and_si128(x, b4), 1), _mm_srli_epi16(_mm_and_si128(x, b8), 3)));
        seen = zerocodes(seen, x);
        _mm_store_si128(reinterpret_cast<__m128i *>(buf + i), c);
    }
    return _mm_movemask_epi8(seen) != 0;
}

// The IUB letters of the codes (iubcodes' table), NUL for code 0.
constexpr char LETTERS[17] = "\0ACMGRSVTWYHKDBN";

}  // namespace

void lettersplain(const uint8_t *codes, char *out, int n) {
    for (int i = 0; i < n; i++) out[i] = LETTERS[codes[i] & 15];
}

void reversecomplementplain(const uint8_t *w, uint8_t *buf, int total) { rcplain(w, buf, total); }

bool forwardplain(const uint8_t *w, uint8_t *buf, int total) {
    __m128i seen = _mm_setzero_si128();
    for (int i = 0; i < total; i += 16, w += 8) {
        const __m128i x = wordcodes(w);
        seen = zerocodes(seen, x);
        _mm_store_si128(reinterpret_cast<__m128i *>(buf + i), x);
    }
    return _mm_movemask_epi8(seen) != 0;
}

// Four words (64 codes) a step: the low and the high codes of 32 bytes
// (complemented by one byte shuffle of a 16-entry table) interleaved, each
// 128-bit half on its own, the bytes' 8-byte groups first put in the order
// 0, 2, 1, 3 so that the low halves' interleave gives codes 0-31 and the high
// halves' codes 32-63 (reverse complement: groups 1, 3, 0, 2 of the 32 bytes
// below the word, reversed within each half). Then two words at
// most once (each byte widened to 16 bits holds its two codes) and a last odd
// word alone, so the words read are the plain build's. A zero code is found
// as the least code written.
TESK_AVX2_BEGIN
namespace {

bool rcavx2(const uint8_t *w, uint8_t *buf, int total) {
    const __m128i complement = _mm_setr_epi8(0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15);
    const __m256i complement2 = _mm256_broadcastsi128_si256(complement);
    const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    const __m256i reverse2 = _mm256_broadcastsi128_si256(reverse);
    const __m256i m0f = _mm256_set1_epi8(0x0f);
    // the least code written (a complemented code is 0 where the code is)
    __m256i least = _mm256_set1_epi8(-1);
    int i = 0;
    for (; i + 48 < total; i += 64, w -= 32) {
        // the words at w down to w - 24, bytes reversed (each byte's high code
        // first), in the group order above
        const __m256i bytes = _mm256_shuffle_epi8(
            _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(w - 24)), 0x8d), reverse2);
        const __m256i hi = _mm256_shuffle_epi8(complement2, _mm256_and_si256(_mm256_srli_epi16(bytes, 4), m0f));
        const __m256i lo = _mm256_shuffle_epi8(complement2, _mm256_and_si256(bytes, m0f));
        least = _mm256_min_epu8(least, _mm256_min_epu8(hi, lo));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(buf + i), _mm256_unpacklo_epi8(hi, lo));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(buf + i + 32), _mm256_unpackhi_epi8(hi, lo));
    }
    if (i + 16 < total) {
        // the words at w and w - 8
        const __m128i bytes = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(w - 8)), reverse);
        const __m256i v = _mm256_cvtepu8_epi16(bytes);
        const __m256i x = _mm256_shuffle_epi8(
            complement2, _mm256_and_si256(_mm256_or_si256(_mm256_srli_epi16(v, 4), _mm256_slli_epi16(v, 8)), m0f));
        least = _mm256_min_epu8(least, x);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(buf + i), x);
        i += 32;
        w -= 16;
    }
    bool zero = _mm256_movemask_epi8(_mm256_cmpeq_epi8(least, _mm256_setzero_si256())) != 0;
    if (i < total) {
        const __m128i x = reversedcodes(w);
        zero |= _mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_setzero_si128())) != 0;
        _mm_store_si128(reinterpret_cast<__m128i *>(buf + i), _mm_shuffle_epi8(complement, x));
    }
    return zero;
}

}  // namespace

void reversecomplementavx2(const uint8_t *w, uint8_t *buf, int total) { rcavx2(w, buf, total); }

bool forwardavx2(const uint8_t *w, uint8_t *buf, int total) {
    const __m256i m0f = _mm256_set1_epi8(0x0f);
    __m256i least = _mm256_set1_epi8(-1);  // the least code written
    int i = 0;
    for (; i + 48 < total; i += 64, w += 32) {
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(w)), 0xd8);
        const __m256i lo = _mm256_and_si256(bytes, m0f), hi = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), m0f);
        least = _mm256_min_epu8(least, _mm256_min_epu8(lo, hi));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(buf + i), _mm256_unpacklo_epi8(lo, hi));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(buf + i + 32), _mm256_unpackhi_epi8(lo, hi));
    }
    if (i + 16 < total) {
        // low byte of each 16 bits: the low code; high byte: the high code
        const __m256i v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(w)));
        const __m256i x = _mm256_and_si256(_mm256_or_si256(v, _mm256_slli_epi16(v, 4)), m0f);
        least = _mm256_min_epu8(least, x);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(buf + i), x);
        i += 32;
        w += 16;
    }
    bool zero = _mm256_movemask_epi8(_mm256_cmpeq_epi8(least, _mm256_setzero_si256())) != 0;
    if (i < total) {
        const __m128i x = wordcodes(w);
        zero |= _mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_setzero_si128())) != 0;
        _mm_store_si128(reinterpret_cast<__m128i *>(buf + i), x);
    }
    return zero;
}

void lettersavx2(const uint8_t *codes, char *out, int n) {
    const __m128i table = _mm_loadu_si128(reinterpret_cast<const __m128i *>(LETTERS));
    const __m128i m0f = _mm_set1_epi8(0x0f);
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i c = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(codes + i)), m0f);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_shuffle_epi8(table, c));
    }
    for (; i < n; i++) out[i] = LETTERS[codes[i] & 15];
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

bool reversecomplement(const uint8_t *w, uint8_t *buf, int total) {
    return loadavx2 ? rcavx2(w, buf, total) : rcplain(w, buf, total);
}

bool forward(const uint8_t *w, uint8_t *buf, int total) {
    return loadavx2 ? forwardavx2(w, buf, total) : forwardplain(w, buf, total);
}

void letters(const uint8_t *codes, char *out, int n) {
    if (loadavx2) lettersavx2(codes, out, n);
    else lettersplain(codes, out, n);
}

}  // namespace windowcodes
