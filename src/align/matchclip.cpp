#include "align/matchclip.h"

#include "core/input/nawm.h"
#include "core/input/teskparam.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {

bool allmatch(const std::string &trans) {
    const char *t = trans.data();
    const size_t n = trans.size();
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i bar = _mm_set1_epi8('|');
    for (; i + 16 <= n; i += 16)
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(t + i)), bar)) != 0xFFFF) return false;
#endif
    for (; i < n; i++)
        if (t[i] != '|') return false;
    return true;
}

}  // namespace

// Each matching column adds its base's share, float(subpen) * reward / 30,
// which is never negative: subpen is a penalty byte (the read object takes it
// from its base rows, 0 to 255) and the reward is not negative here. So the
// running score never falls: no column can end its segment and each one ends
// the best segment, and the columns are kept to the read's end. With a
// positive clip penalty at the read's start the first column starts that
// segment; with none, a leading column of zero share leaves the score at zero,
// which starts a new segment after it, so the first kept is the first of a
// positive share (or the first column when there is none, as nothing scores).
bool matchonlyclip(const nawm &read, const std::string &trans, const teskparam &param, int &first) {
    const int n = (int)trans.size();
    const int r = read.strand == 0 ? param.clip5Penalty : param.clip3Penalty;
    const int m = param.clipReward >= 0 ? param.clipReward : (param.matchReward ? param.matchReward : 6);
    if (n == 0 || r < 0 || m < 0 || n > nawm::TABLE - nawm::MARGIN || !allmatch(trans)) return false;
    first = 0;
    if (r > 0 || m == 0) return true;
    int p = 0;
    while (p < n && read.stat(p).subpen == 0) p++;
    if (p < n) first = p;
    return true;
}
