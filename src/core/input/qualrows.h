// The Phred match and mismatch penalties of 16 base qualities at once, for
// the FASTQ blocks that decode 16 plain bases at a time. The portable form
// looks them up one at a time; the AVX2 form, chosen when the program loads
// where the processor has it, gathers eight at a time. All forms write the
// same values.
#pragma once

#include <cstdint>

namespace qualrows {

// For k < 16: match[k] and mismatch[k] are the run's Phred match and mismatch
// penalties (qualityTables) of quality q[k], qualities above 60 counting as
// 60, held to 0 to 255.
void lookup(const uint8_t *q, uint8_t *match, uint8_t *mismatch);

// The forms themselves, for tests; avx2 only where avx2Supported().
void portable(const uint8_t *q, uint8_t *match, uint8_t *mismatch);
void avx2(const uint8_t *q, uint8_t *match, uint8_t *mismatch);
bool avx2Supported();
// The AVX-512 form (F, BW, VL and VBMI): both tables as 64 bytes, looked up
// by byte permutes; lookup runs it where the processor has it. Only where
// avx512Supported().
void avx512(const uint8_t *q, uint8_t *match, uint8_t *mismatch);
bool avx512Supported();

}  // namespace qualrows
