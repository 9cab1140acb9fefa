#include "align/wmsearch.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <emmintrin.h>

#include "align/fragdist.h"
#include "align/mapq.h"
#include "align/splitcache.h"
#include "align/texthash.h"
#include "core/input/alignstats.h"
#include "core/input/amplicons.h"
#include "core/base/fatal.h"
#include "core/base/ksindex.h"
#include "core/base/windowcodes.h"
#include "core/input/qualtables.h"
#include "core/input/teskparam.h"

namespace {

constexpr int MAX_K = 19;    // k-mer codes and enumerator rows are sized for this
constexpr int MAX_STEP = 8;  // one offset record per step position

// 10^(-p/10) from the shared power table; nothing beyond its end.
inline double power10(int64_t p) {
    if (p < 0 || p >= PHRED_TABLE_SIZE) return 0.0;
    return phredTable[p];
}

uint8_t *alignedbuffer(int bytes) {
    void *p = std::aligned_alloc(64, (size_t)((bytes + 63) / 64) * 64);
    if (!p) TESK_ALLOC_FAILURE();
    return static_cast<uint8_t *>(p);
}

// Bit i of x moved to bit 2i.
inline uint64_t spreadbits(uint32_t x) {
    uint64_t v = x;
    v = (v | v << 16) & 0x0000ffff0000ffffULL;
    v = (v | v << 8) & 0x00ff00ff00ff00ffULL;
    v = (v | v << 4) & 0x0f0f0f0f0f0f0f0fULL;
    v = (v | v << 2) & 0x3333333333333333ULL;
    return (v | v << 1) & 0x5555555555555555ULL;
}

// Reverse of the four bits of a code: the complementary base set.
inline uint8_t complement4(uint8_t c) {
    return (uint8_t)(((c & 1) << 3) | ((c & 2) << 1) | ((c & 4) >> 1) | ((c & 8) >> 3));
}

}  // namespace

// ---------------------------------------------------------------- read views

int64_t readview::offset() const {
    if (length <= 0 || !seed.stats) return 0;
    return seed.stat(length - 1, seedread::MINPENSUM) - seed.stat(-1, seedread::MINPENSUM);
}

int readview::efflen() const {
    if (length <= 0 || !seed.stats) return length;
    double u = (double)seed.stat(length - 1, seedread::UNCSUM);
    float q = (float)(u / 48.0);
    return length - (int)(((double)q + 1.0) * 0.5);
}

// ---------------------------------------------------------------- construction

void wmsearch::checkindex(const ksindex &index) {
    int k = index.getk(), s = index.getstep();
    if (k < 1 || k > MAX_K || s < 1 || s > MAX_STEP)
        teskFatal(
            "Error: The index has k-mer length %d and step %d; the aligner needs a k-mer length of 1 to %d "
            "and a step of 1 to %d.\n",
            k, s, MAX_K, MAX_STEP);
}

wmsearch::wmsearch(teskparam *p, fragdist *const *fd)
    : param(p),
      idx(&p->index),
      stats(p->stats),
      hitset{std::pmr::set<wmhit, hitsetorder>(&pool), std::pmr::set<wmhit, hitsetorder>(&pool)} {
    checkindex(*idx);
    // bisulphite k-mers are looked up in the two converted tables of a bisulphite index
    if (p->bisulphiteMask != 0 && (!idx->isBisulphite() || idx->isColour()))
        teskFatal("Error: Bisulphite alignment (-b) needs a bisulphite index (teskindex -b).\n");
    if (!phredTableReady) initPhredTable();
    if (fd) frag[0] = fd[0], frag[1] = fd[1];
    cal[0] = p->calibration[0];
    cal[1] = p->calibration[1];
    allocreads();
    // the first rescue object also holds the miRNA partner windows: up to a read length more
    const int F0 = frag[0] ? frag[0]->windowLength.load() : 0;
    mate[0] =
        std::make_unique<findamate>(F0 + (p->mirna ? fragdist::MAX_READ : 0), p->gapOpen, p->gapExtend, p->matchReward);
    if (p->pairMode == pairOrientation::MATE_PAIR_PE && frag[1])
        mate[1] = std::make_unique<findamate>(frag[1]->windowLength.load(), p->gapOpen, p->gapExtend, p->matchReward);
    // Where a mate may be split does not depend on the report format: the
    // soft-clip penalties count only when given (Native's default forbids clips).
    const int clip3 = p->softClipGiven ? p->clip3Penalty : 0, clip5 = p->softClipGiven ? p->clip5Penalty : 0;
    for (auto &m : mate)
        if (m) m->setsplitcosts(p->peChimera, clip3, clip5, p->svPenaltyOther);
    ovl.setadapters(p->adapter[0], p->adapter[std::clamp(p->adapterCount - 1, 0, 1)], p->adapterCount);
    for (int i = 0; i < 3; i++) hits[i].reserve(hitroom(i));
    for (auto &r : results) r.reserve(1000);
    if (p->planWeightsSet) {
        for (int i = 0; i < 4; i++) weights.w[i] = p->planWeights[i];
    } else if (p->bisulphiteMask != 0) {
        weights = planweights{{11.0f, 0.5f, 1.5f, 1.6f}};
    }
}

wmsearch::wmsearch(teskparam *p)
    : param(p),
      idx(&p->index),
      stats(p->stats),
      hitset{std::pmr::set<wmhit, hitsetorder>(&pool), std::pmr::set<wmhit, hitsetorder>(&pool)} {
    allocreads();
}

wmsearch::~wmsearch() {
    freereads();
    std::free(winbuf);
    for (uint8_t *b : winmany) std::free(b);
    std::free(detailbuf);
}

bool wmsearch::exhaustive() const { return param->repeatMode == REPEAT_EXHAUSTIVE; }

void wmsearch::ensurewindow(uint8_t *&buf, int &cap, int len) {
    if (len + 48 <= cap) return;
    std::free(buf);
    cap = ((3 * len + 15) / 16 + 4) * 16;
    buf = alignedbuffer(cap);
}

int wmsearch::fetchwindowends(int64_t start, int len, uint8_t *buf, int64_t anchor, bool rc) const {
    // Positions outside the genome read as 0.
    const int64_t glen = idx->seqlength();
    const uint8_t *seq = idx->sequence;
    for (int i = 0; i < len; i++) {
        int64_t p = rc ? start + len - 1 - i : start + i;
        uint8_t c = (p >= 0 && p < glen) ? (uint8_t)((seq[p >> 1] >> ((p & 1) * 4)) & 15) : 0;
        buf[i] = rc ? complement4(c) : c;
    }
    // cut at the separators around the anchor, as the index's own fetch does
    ksindex::clipwindow(buf, len, rc ? start + len - anchor : anchor - start);
    return 0;
}

// ---------------------------------------------------------------- tie-breaks

void wmsearch::seedfromread(const readview &v) {
    // a missing text hashes as an empty one
    const uint64_t none = texthash::plain(nullptr, 0);
    seed = (v.seqtext ? texthash::of(*v.seqtext) : none) ^ (v.qualtext ? texthash::of(*v.qualtext) : none);
}

int32_t wmsearch::drawtiebreak() {
    unsigned short x[3] = {(unsigned short)(seed & 0xffff), (unsigned short)((seed >> 16) & 0xffff),
                           (unsigned short)((seed >> 32) & 0xffff)};
    long r = nrand48(x);
    seed = (uint64_t)x[0] | ((uint64_t)x[1] << 16) | ((uint64_t)x[2] << 32);
    return (int32_t)r;
}

// ---------------------------------------------------------------- probabilities

void wmsearch::initprobsum(probsumrec &rec, int64_t n, int64_t G, int64_t Ndef, int64_t N, double f, double h) {
    // Reads ask for the priors of their effective length, which takes few
    // values over a run: each thread keeps its last answer for each length
    // modulo 64 (the arguments compared bit for bit).
    struct lastpriors {
        bool set = false;
        int64_t n = 0, G = 0, Ndef = 0, N = 0;
        uint64_t f = 0, h = 0;
        double random = 0.0, unrepresented = 0.0;
    };
    static thread_local lastpriors lasts[64];
    lastpriors &last = lasts[(uint64_t)n & 63];
    const uint64_t fbits = std::bit_cast<uint64_t>(f), hbits = std::bit_cast<uint64_t>(h);
    if (last.set && last.n == n && last.G == G && last.Ndef == Ndef && last.N == N && last.f == fbits &&
        last.h == hbits) {
        rec.random = last.random;
        rec.unrepresented = last.unrepresented;
        rec.total = rec.random + rec.unrepresented;
        return;
    }
    last.set = false;
    last.n = n;
    last.G = G;
    last.Ndef = Ndef;
    last.N = N;
    last.f = fbits;
    last.h = hbits;
    rec.total = 0.0;
    double D = std::pow(2.0, (double)n * f);
    if (N < 0) N = Ndef;
    double d = (double)(G - N) * 2.0 / D;
    int t = 0;
    if (d < 0.3 && n >= 2) {
        int64_t m = 4 * n;
        d *= (double)m;
        m -= 4;
        int64_t i = 1;
        for (;;) {
            i++;
            t += 30;
            if (d >= 0.3 || i >= n) break;
            d *= (double)(m / i);
            m -= 4;
            if (t == 3060) break;
        }
    }
    rec.random = d * power10(t);
    rec.unrepresented = ((double)G * h / 100.0 + (double)N) * 2.0 / D;
    rec.total = rec.random + rec.unrepresented;
    last.random = rec.random;
    last.unrepresented = rec.unrepresented;
    last.set = true;
}

double wmsearch::addprob(probsumrec &rec, int64_t p, int64_t r) {
    p = std::llabs(p);
    r = std::llabs(r);
    double term = power10(p);
    if (p > r && r != 0) term *= (double)p / (double)r;
    rec.total += term;
    return -10.0 * std::log10(rec.total);
}

double wmsearch::hitweight(int side, int64_t score) const {
    int32_t p = std::abs((int32_t)(score + offset[side]));
    int32_t r = std::abs(sidewindow[side]);
    double w = power10(p);
    if (p > r && r != 0) w *= (double)p / (double)r;
    return w;
}

// ---------------------------------------------------------------- thresholds

int64_t wmsearch::setthreshold(int side) {
    const readview &v = views[side][FWD];
    const int64_t L = v.efflen();
    const int64_t logNg = idx->getlogNg();
    int64_t c;
    if (param->thresholdMode == 2) {
        c = (int64_t)((float)(L - param->thresholdOffset) * (-param->thresholdSlope));
    } else if (paired) {
        const int64_t Ls = views[side][FWD].length, Lo = views[1 - side][FWD].length;
        int64_t num = Ls - logNg, den = Ls + Lo - logNg;
        c = offset[side] + ((num > 0 && den > 0) ? param->threshold * num / den : 0);
    } else {
        c = offset[side] + param->threshold;
    }
    int64_t m = std::max(L - logNg, L / 2);
    int64_t g = param->bisulphiteMask != 0 ? -4 * m : param->mirna ? -9 * m : -5 * m;
    if (!param->mirna) {
        int64_t E = std::min<int64_t>(param->gapExtend + param->matchReward, 6);
        int64_t room = std::max<int64_t>(L - logNg - std::max<int64_t>(logNg / 2, 5), 0);
        g = std::max(g, -((int64_t)param->gapOpen + E * room));
    }
    if (param->hlimit) g = std::max(g, v.hlimitscore);
    autofloor = (int32_t)g;
    return std::max(c, g);
}

size_t wmsearch::hitroom(int list) const { return list == 0 && param->paired ? 2000 : 1000; }

void wmsearch::clearside(int side) {
    countedset.clear();
    hitset[side].clear();
    hits[side].clear();
    const size_t room = hitroom(side);
    if (hits[side].capacity() != room) {
        std::vector<wmhit>().swap(hits[side]);
        hits[side].reserve(room);
    }
    dropresults(side, 0);
    if (results[side].capacity() != 1000) {
        std::vector<alignmentrpt>().swap(results[side]);
        results[side].reserve(1000);
    }
}

// ---------------------------------------------------------------- search pass

void wmsearch::search(int side, int64_t reach) {
    altcount[side] = 0;
    const int s = idx->getstep();
    const int64_t G = idx->seqlength();
    const int64_t Ndef = std::max<int64_t>(0, G - (int64_t)s * idx->hdr().noffsets[0]);
    initprobsum(probsum[side], views[side][FWD].efflen(), G, Ndef, param->unrepresentedBases, param->bitsPerBase, 0);
    if (paired)
        initprobsum(probsum[2], views[0][FWD].efflen() + views[1][FWD].efflen() - 3, G, Ndef, param->unrepresentedBases,
                    param->bitsPerBase, 0);
    hitset[side].clear();
    besthit[side] = bestscore[side] = NO_ALIGNMENT;
    nbest[side] = 0;
    seedsexamined[side] = 1;
    extendwork[side] = 0;

    if (param->bisulphiteMask != 0) {
        // bisulphite blocks add nothing to the run statistics' seed counter
        searchbisulphite(side, reach);
    } else {
        searchnormal(side, reach);
    }
    seedtotal += seedsexamined[side];
    // the work of the side's passes, which the pair search weighs against its rescues
    searchwork[side] = (int32_t)std::min<int64_t>(INT32_MAX, searchwork[side] + seedsexamined[side]);
}

void wmsearch::searchnormal(int side, int64_t reach) {
    const int k = idx->getk(), s = idx->getstep();
    en.setup(param->gapOpen, param->gapExtend, k, s, &views[side][FWD].seed, false, 0);
    seedtable table{idx->khash[0], idx->hdr().nhash[0], false, idx->kmerbytes(0)};
    seedplan &pl = plan[side];
    int n = pl.plan(window, k, s, 0, en, table, weights);
    plancounted += pl.calltotal();
    if (stats) alignstats::add(stats->seeds, pl.calltotal());
    if (n > 0) {
        countedset.clear();
        // Each segment's walk nearly always yields the read's own k-mer at the
        // segment start first: the index entries of the first segments' ones
        // (both strands) are asked of the cache now, and each seedextend
        // looks ahead into the next segment's (nextseed).
        constexpr int GUESSES = 16;
        seedguess guess[GUESSES];
        const seedread &rs = views[side][FWD].seed;
        for (int i = 0; i < n && i < GUESSES; i++) {
            const seedguess g = exactkmer(rs, pl.segment(i).start, k);
            if (g.code < 0 || std::max(g.code, g.rccode) + 1 >= idx->hdr().nhash[0]) continue;
            __builtin_prefetch(&idx->khash[0][g.code]);
            __builtin_prefetch(&idx->khash[0][g.rccode]);
            guess[i] = g;
        }
        for (int i = 0; i < n; i++) {
            seedsegment &sg = pl.segment(i);
            int64_t b2 = i + 1 < n ? sg.budget + pl.segment(i + 1).budget : sg.budget - 30;
            nextseed = i + 1 < std::min(n, GUESSES) ? guess[i + 1] : seedguess{};
            int32_t got = seedextend(side, 0, true, sg.start, sg.end + 1, (int)sg.budget,
                                     (int)std::max<int64_t>(b2, INT32_MIN / 2), reach, 0);
            sg.examined = got;
            seedsexamined[side] += got;
        }
        nextseed = {};
    }
}

wmsearch::seedguess wmsearch::exactkmer(const seedread &r, int start, int k) {
    // Bit t of free[b]: base b (2-bit code) has penalty 0 at start + t. The
    // rows may be read 32 entries past the read end.
    uint32_t free[4];
    for (int b = 0; b < 4; b++) {
        const uint8_t *p = r.pen[1 << b] + start;
        const __m128i zero = _mm_setzero_si128();
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
        free[b] = (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(lo, zero)) |
                  ((uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(hi, zero)) << 16);
    }
    const uint32_t keep = k >= 32 ? ~0u : (1u << k) - 1;
    if (((free[0] | free[1] | free[2] | free[3]) & keep) != keep) return {};
    // the first free base's code bits: G or T where neither A nor C is free;
    // C, or T where no other base is
    const uint32_t high = ~(free[0] | free[1]);
    const uint32_t low = (free[1] & ~free[0]) | (free[3] & ~(free[0] | free[1] | free[2]));
    // the code of position t in bits 2t and 2t + 1: the first base lowest
    const uint64_t z = spreadbits(low) | spreadbits(high) << 1;
    // complemented, that is the reverse complement's code; with its 2-bit
    // groups in reverse order, the forward one
    const uint64_t rc = k >= 32 ? ~z : ~z & ((1ULL << (2 * k)) - 1);
    uint64_t y = __builtin_bswap64(z);
    y = (y >> 4 & 0x0f0f0f0f0f0f0f0fULL) | (y & 0x0f0f0f0f0f0f0f0fULL) << 4;
    y = (y >> 2 & 0x3333333333333333ULL) | (y & 0x3333333333333333ULL) << 2;
    return {(int64_t)(y >> (64 - 2 * k)), (int64_t)rc};
}

// Inline: it runs for each list's run of windows in a batch.
inline __attribute__((always_inline)) void wmsearch::candidatewindows(const uint32_t *entries, int n, int64_t back,
                                                                      int W, int first, const uint8_t **wins,
                                                                      int64_t *starts) {
    const int s = idx->getstep();
    // a reverse-complemented window meets the read in the other conversion
    const int conv = curstrand == 0 ? curkind : 1 - curkind;
    const bool bisulphite = param->bisulphiteMask != 0;
    for (int i = first; i < first + n; i++) {
        const int64_t Pr = (int64_t)entries[i - first] * s;
        starts[i] = Pr - back;
        uint8_t *buf = winmany[i];
        const int lead =
            curstrand == 0 ? fetchwindow(starts[i], W, buf, Pr, false) : fetchwindow(starts[i] - 1, W, buf, Pr, true);
        if (bisulphite) biseqconvert(conv, buf, buf, lead + W);
        wins[i] = buf + lead;
    }
}

int32_t wmsearch::seedextend(int side, int strand, bool bothStrands, int segStart, int segEnd, int budget, int budget2,
                             int64_t reach, int kind) {
    limitstop = false;
    const seedguess ahead = nextseed;  // taken by this call alone
    nextseed = {};
    const readview &rv = views[side][strand];
    const readview &fv = views[side][FWD];
    const int k = idx->getk(), s = idx->getstep();
    const int g = param->gapOpen, x = std::max(1, (int)param->gapExtend);
    const int64_t B = window;
    const int64_t o = rv.bsoffset[kind];
    int64_t ng =
        std::max<int64_t>(0, (std::max<int64_t>(5, (int64_t)std::trunc(2.0 * (double)reach / 3.0)) - (B + o) - g) / x);
    reachp = !param->altMode ? reach : paired ? std::max<int64_t>(45, reach) : std::max<int64_t>(70, reach);
    pairreach = std::max<int64_t>(70, param->repeatDifference) + (param->altMode && paired ? 90 : 0);
    const int64_t Leff = fv.efflen();
    int64_t limit = std::min<int64_t>(ng + 1, std::max<int64_t>(0, Leff * (paired ? 4 : 6) / 10));
    // mates overlapping by more than 60 bases allow gaps up to half the overlap, others 15
    if (paired) limit = std::min<int64_t>(limit, overlaplen / 2 > 30 ? overlaplen / 2 : 15);
    curband = shortnw::bandclass((int)std::min<int64_t>(limit, shortnw::MAXBAND));
    // Positions of one list go through the kernel several at a time where it
    // can; a single search adds hits only, which changes none of the kernel's
    // inputs.
    const uint32_t most = !paired && !param->mirna && param->bisulphiteMask == 0 ? (uint32_t)nw.batch(curband) : 1;

    const bool bs = param->bisulphiteMask != 0;
    en.setup(param->gapOpen, param->gapExtend, k, s, &rv.seed, bs, kind);
    if (!en.start(segStart, segEnd, budget, budget2)) return 0;
    // The packed reference bytes candidatewindow reads for a list entry, asked
    // of the cache ahead of their use (inlined: a call to a function of
    // prefetches alone is dropped).
    const int Lside = views[side][FWD].length, kidx = idx->getk();
    const int64_t glen = idx->seqlength();
    const uint8_t *const seqbytes = idx->sequence;
    // How far before its index position the window of a k-mer at read offset
    // off on strand str starts (candidatewindow's start).
    auto windowback = [&](int off, int str) __attribute__((always_inline)) {
        return str == strand ? (int64_t)curband + off + segStart : (int64_t)Lside + curband - off - segStart - kidx;
    };
    // The windows of this pass: one length (the band is the pass's).
    const int W = Lside + 2 * curband + 1;
    const int64_t lastfrom = glen - W - 64;
    // fromback: windowback, one more for a reverse-complemented window (it is
    // fetched from a base earlier)
    auto prefetchwindow = [&](int64_t listentry, int64_t fromback) __attribute__((always_inline)) {
        const int64_t from = listentry * s - fromback;
        if (from < 0 || from > lastfrom) return;
        // three lines cover a window of up to 256 bases (longer ones: its start)
        const uint8_t *w = seqbytes + (from >> 1);
        __builtin_prefetch(w);
        __builtin_prefetch(w + W / 4);
        __builtin_prefetch(w + W / 2 + 8);
    };
    kmerset.clear();
    curposcount = 0;
    int64_t v = reach - B;
    const int64_t seedLimit = param->seedLimit;
    const int alignlimit = param->alignLimit;
    // The enumerator runs ahead of the checks: a k-mer's index entry is asked
    // of the cache when the k-mer is found, the start of its position list a
    // few k-mers later, and the windows of a list's first positions while the
    // list before it is checked. The lists are checked in the order the
    // enumerator yields them, as if each were looked up when its turn came.
    struct lookup {
        uint64_t code;
        int offset, strand, kind;
    };
    struct poslist {
        uint32_t lo, hi;
        int offset, strand, kind;
    };
    constexpr unsigned CODERING = 8, CODESAHEAD = 4, LISTRING = 4;
    lookup codes[CODERING];
    poslist lists[LISTRING];
    unsigned chead = 0, ctail = 0, lhead = 0, ltail = 0;
    bool enumerated = false;
    int counter = 0;
    auto fillcodes = [&]() __attribute__((always_inline)) {
        while (!enumerated && ctail - chead < CODESAHEAD) {
            if (counter == s && !en.step()) {
                enumerated = true;
                break;
            }
            if (counter == s) counter = 0;
            const int off = counter++;
            const int64_t code = en.kmerat(off);
            if (code < 0 || !kmerset.add((uint64_t)code)) continue;
            for (int pass = 0; pass < (bothStrands ? 2 : 1); pass++) {
                uint64_t c = pass ? seedenum::revcomp((uint64_t)code, k) : (uint64_t)code;
                // a bisulphite index finds the reverse complement of a converted
                // k-mer in the other conversion, under its base-3 code
                const int kd = bs && pass ? 1 - kind : kind;
                if (bs) c = (uint64_t)seedenum::base3(c, k, kd);
                if ((int64_t)c + 1 >= idx->hdr().nhash[kd]) continue;
                __builtin_prefetch(&idx->khash[kd][c]);
                codes[ctail++ % CODERING] = {c, off, pass ? 1 - strand : strand, kd};
            }
        }
    };
    auto filllists = [&]() __attribute__((always_inline)) {
        while (ltail - lhead < 2) {
            fillcodes();
            if (chead == ctail) break;
            const lookup &q = codes[chead++ % CODERING];
            const uint32_t lo = idx->khash[q.kind][q.code], hi = idx->khash[q.kind][q.code + 1];
            if (hi <= lo) continue;
            __builtin_prefetch(&idx->offsets[q.kind][lo]);
            lists[ltail++ % LISTRING] = {lo, hi, q.offset, q.strand, q.kind};
        }
    };
    // Positions go through the kernel most at a time in the order the lists
    // yield them, a batch running on from one list into the next: the
    // kernel's inputs are the pass's (read, band, bound, reach), whatever the
    // list. Then each position is handled in turn with its own list's strand
    // and kind, as if checked alone. A batch's lists, in order, each for a
    // run of its windows:
    struct batchlist {
        const uint32_t *entries;  // the list entry of the run's first window
        uint32_t to;              // the run ends before window to
        int strand, kind, offset;
        int64_t poscount;  // curposcount once the list was counted
    } batchlists[shortnw::BATCH];
    const uint8_t *wins[shortnw::BATCH];
    int64_t starts[shortnw::BATCH];
    t_qscore raws[shortnw::BATCH];
    int poss[shortnw::BATCH];
    for (uint32_t i = 0; i < most; i++) ensurewindow(winmany[i], wincapmany[i], W);
    // the list being taken: entries e to hi of offs, its windows back from them
    uint32_t e = 0, hi = 0;
    const uint32_t *offs = nullptr;
    int64_t back = 0, fromback = 0;
    poslist cur{};
    bool primed = false;  // the next list's first windows were asked for with the list before
    filllists();
    // The position lists of the next segment's likely first k-mer on both
    // strands (see searchnormal), whose entries were asked for before: their
    // starts now, while this segment is checked.
    if (ahead.code >= 0 && !bs) {
        const uint32_t *const kh = idx->khash[kind];
        __builtin_prefetch(&idx->offsets[kind][kh[ahead.code]]);
        if (bothStrands) __builtin_prefetch(&idx->offsets[kind][kh[ahead.rccode]]);
    }
    for (;;) {
        uint32_t n = 0, nl = 0;
        while (n < most) {
            if (e == hi) {
                if (lhead == ltail) break;
                cur = lists[lhead++ % LISTRING];
                filllists();
                const bool wasprimed = primed;
                primed = false;
                curposcount += cur.hi - cur.lo;
                e = hi = 0;
                if (curposcount > seedLimit) continue;  // list too long: this and every later one is skipped
                e = cur.lo;
                hi = cur.hi;
                offs = idx->offsets[cur.kind];
                // The windows of this list lie one distance before the index
                // positions, taken once per list.
                back = windowback(cur.offset, cur.strand);
                fromback = back + (cur.strand != 0);
                if (!wasprimed)
                    for (uint32_t i = e; i < e + most && i < hi; i++) prefetchwindow(offs[i], fromback);
                if (lhead != ltail) {
                    // the first windows of the next list, unless it will be skipped
                    const poslist &nx = lists[lhead % LISTRING];
                    if (curposcount + (nx.hi - nx.lo) <= seedLimit) {
                        const uint32_t *noffs = idx->offsets[nx.kind];
                        const int64_t nxback = windowback(nx.offset, nx.strand) + (nx.strand != 0);
                        for (uint32_t i = nx.lo; i < nx.lo + most && i < nx.hi; i++) prefetchwindow(noffs[i], nxback);
                        primed = true;
                    }
                }
            }
            const uint32_t m = std::min(hi - e, most - n);
            if (e + m + 1 < hi) __builtin_prefetch(&offs[e + m + 1]);
            for (uint32_t i = e + m; i < e + m + most && i < hi; i++) prefetchwindow(offs[i], fromback);
            curstrand = cur.strand;
            curkind = cur.kind;
            candidatewindows(offs + e, (int)m, back, W, (int)n, wins, starts);
            n += m;
            batchlists[nl++] = {offs + e, n, cur.strand, cur.kind, cur.offset, curposcount};
            e += m;
        }
        if (n == 0) break;
        // n positions through the kernel, side by side when several, then
        // each handled in turn
        if (n == 1) raws[0] = nw.checkalign(fv.nw, curband, (t_qscore)(B + o), wins[0], poss[0], (int)reachp);
        else nw.checkalignmany(fv.nw, curband, (t_qscore)(B + o), wins, (int)n, (int)reachp, raws, poss);
        for (uint32_t j = 0, i = 0; j < nl; j++) {
            const batchlist &l = batchlists[j];
            curoffset = l.offset;
            curstrand = l.strand;
            curkind = l.kind;
            for (const uint32_t *entry = l.entries; i < l.to; i++, entry++) {
                candidates++;
                // most windows hold no alignment within the bound: nothing to record
                const bool checklimit =
                    raws[i] == shortnw::NOALIGN ||
                    checkedposition(side, strand, *entry, starts[i], reachp, v, kind, curband, raws[i], poss[i]);
                if (checklimit && alignlimit != 0 && alignlimit < nbest[side]) {
                    limitstop = true;
                    curposcount = l.poscount;
                    return (int32_t)std::min<int64_t>(curposcount, INT32_MAX);
                }
            }
        }
    }
    return (int32_t)std::min<int64_t>(curposcount, INT32_MAX);
}

bool wmsearch::checkedposition(int side, int strand0, int64_t listentry, int64_t start, int64_t rp, int64_t &v,
                               int kind, int band, t_qscore raw, int pos) {
    const readview &fv = views[side][FWD];
    const int L = fv.length;
    const int64_t B = window;
    const int64_t o = views[side][strand0].bsoffset[kind];
    const bool bisulphite = param->bisulphiteMask != 0;
    const int64_t Pr = listentry * idx->getstep();
    if (raw == shortnw::NOALIGN) return true;
    int64_t sc = raw - o;
    if (sc < B - rp) {
        // a weak candidate still counts toward the probability of a competing location
        searchbest[side] = (int32_t)std::max<int64_t>(searchbest[side], sc);
        if (v < -2) return true;
        // copies on alternate scaffolds are not competing locations of the read
        if (idx->altcount() > 0) {
            int sq = idx->findseq((uint64_t)Pr);
            if (sq >= 0 && (size_t)sq < idx->alts().size() && idx->alts()[(size_t)sq].altnum != 0) return true;
        }
        if (sc < -70 - v) {
            v = std::min<int64_t>(v, (int64_t)std::trunc(addprob(probsum[side], sc, sc)));
        } else if (countedset.add((uint64_t)start)) {
            v = std::min<int64_t>(v, (int64_t)std::trunc(addprob(probsum[side], sc, B)));
        }
        return true;
    }
    int usedband = band;
    int64_t ngap =
        std::clamp<int64_t>((-(int64_t)raw - param->gapOpen) / std::max(1, (int)param->gapExtend), 0, shortnw::MAXBAND);
    int band2 = shortnw::bandclass((int)ngap);
    if (band2 > band) {
        int d = band2 - band;
        start -= d;
        int W2 = L + 2 * band2;
        ensurewindow(winbuf, wincap, W2 + 1);
        const int lead =
            curstrand == 0 ? fetchwindow(start, W2, winbuf, Pr, false) : fetchwindow(start, W2, winbuf, Pr, true);
        const int conv = curstrand == 0 ? curkind : 1 - curkind;
        if (bisulphite) biseqconvert(conv, winbuf, winbuf, lead + W2);
        raw = nw.checkalign(fv.nw, band2, (t_qscore)(B + o), winbuf + lead, pos, (int)rp);
        if (raw == shortnw::NOALIGN) return true;
        sc = raw - o;
        usedband = band2;
    }
    searchbest[side] = (int32_t)std::max<int64_t>(searchbest[side], sc);
    int64_t hitpos = curstrand == 0 ? start + pos : start + (L + 2 * usedband) - pos - 1;
    if (hitpos < 0) hitpos = 0;
    if (newhit(scratchhit, side, curstrand, sc, hitpos, curkind)) {
        if (paired) {
            materescue(side, sc, rp, v, start);
            return false;
        }
        if (param->mirna) partnersearch(side, sc, rp, v, start);
        else addhit(scratchhit, 0, NO_ALIGNMENT, 0, false);
    }
    return true;
}

bool wmsearch::newhit(wmhit &hit, int side, int strand, int64_t score, int64_t position, int kind) {
    // copied from a blank one: building a fresh hit would clear a temporary
    // and then copy it
    static const wmhit blank;
    hit = blank;
    hitpart &p = hit.part[0];
    p.strand = strand;
    p.score = score - offset[side];
    p.pos = position;
    p.refseq = idx->findseq((uint64_t)position);
    p.altid = 0;
    if (idx->altcount() > 0 && p.refseq >= 0 && (size_t)p.refseq < idx->alts().size())
        p.altid = idx->alts()[(size_t)p.refseq].altnum;
    if (p.altid != 0) altcount[side]++;
    hit.ad.side = side;
    hit.ad.pairmode = param->pairMode;
    hit.ad.idxkind = kind;
    hit.ad.fragpen = 0;
    // a stored hit at the same place keeps its place unless the new one scores higher
    hitkey.part[0].pos = position;
    hitkey.part[0].strand = strand;
    hitkey.ad.idxkind = kind;
    auto it = hitset[side].lower_bound(hitkey);
    if (it != hitset[side].end() && it->part[0].pos == position && it->part[0].strand == strand &&
        it->ad.idxkind == kind) {
        if (hit.part[0].score <= it->part[0].score) return false;
        hitset[side].erase(it);
    }
    return true;
}

void wmsearch::addhit(wmhit &hit, int mateStrand, int64_t mateScore, int64_t matePosition, bool secondBest) {
    const int side = hit.ad.side;
    if (paired && mateScore > NO_ALIGNMENT) {
        hitpart &m = hit.part[1];
        m.strand = mateStrand;
        m.score = mateScore - offset[1 - side];
        m.pos = matePosition;
        m.rescued = true;
        m.refseq = hit.part[0].refseq;
        m.altid = hit.part[0].altid;
        // the pair's own probability term
        int64_t t = std::llabs(hit.part[0].score + m.score + offset[0] + offset[1] - hit.ad.svpen - hit.ad.fragpen);
        int64_t R = std::llabs(pairbound);
        double term = power10(t);
        if (t > R && pairbound != 0) term *= (double)t / (double)R;
        probsum[2].total += term;
    } else if (!paired && param->mirna) {
        // the opposite-strand partner of a miRNA hit
        hitpart &m = hit.part[1];
        m.strand = mateStrand;
        m.pos = matePosition;
        m.score = mateScore > NO_ALIGNMENT ? mateScore - offset[0] : NO_ALIGNMENT;
        m.refseq = hit.part[0].refseq;
        m.altid = hit.part[0].altid;
    } else {
        hit.part[1].score = NO_ALIGNMENT;  // no mate
    }
    hit.ad.tiebreak = drawtiebreak();
    hit.ad.secondmate = secondBest;
    hitset[side].insert(hit);
    int64_t t = offset[side] + hit.part[0].score;
    if (t > besthit[side]) {
        besthit[side] = t;
        nbest[side] = 1;
    } else if (t == besthit[side]) {
        nbest[side]++;
    }
}

// ---------------------------------------------------------------- single-end driver

void wmsearch::alignprepared(int side) {
    startside(side);
    resetplans(side);
    searchside(side);
}

void wmsearch::resetplans(int side) {
    plan[side].reset(&views[side][FWD].seed);
    revplan[side].reset(&views[side][REV].seed);
}

void wmsearch::startside(int side) {
    nreported[side] = 0;
    sidewindow[side] = 0;
    searchwork[side] = 0;
    altcount[0] = 0;
    candidates = 0;
    seedfromread(views[side][FWD]);
    status[side] = readStatus::SEARCHED;
    singles = true;
}

bool wmsearch::startsingle(int side) {
    const readview &v = views[side][FWD];
    // quality control: filter, repeat, too little information, polyclonal, homopolymer
    if ((v.qcfail && param->ilqMode != 0) || v.repeatfail || v.efflen() < param->minInformation) {
        status[side] = readStatus::LOW_QUALITY;
        return false;
    }
    if (v.polyclonal) {
        status[side] = readStatus::POLYCLONAL;
        return false;
    }
    if (v.homopolymer) {
        status[side] = readStatus::HOMOPOLYMER;
        return false;
    }
    const int64_t G = idx->seqlength();
    initprobsum(probsum[side], v.efflen(), G,
                std::max<int64_t>(0, G - (int64_t)idx->getstep() * idx->hdr().noffsets[0]), param->unrepresentedBases,
                param->bitsPerBase, 0);
    offset[side] = v.offset();
    return true;
}

void wmsearch::searchside(int side) {
    int64_t M = std::max<int64_t>(param->repeatDifference, 20);
again:
    paired = false;
    besthit[side] = bestscore[side] = NO_ALIGNMENT;
    nbest[side] = 0;
    passcount = 0;
    clearside(side);

    if (!startsingle(side)) return;
    int64_t T = setthreshold(side);
    if (T > 0) {
        window = T - offset[side];
        return;
    }
    const bool exh = exhaustive();
    if (exh) {
        window = T;
        M = std::min<int64_t>(M, T - autofloor);
    } else {
        window = T >= -46 ? T : -32;
    }
    const int64_t K = param->altMode ? 60 : 30;
    // widen the window until the threshold is reached or the best hit is clear
    while (T <= window) {
        searchbest[side] = (int32_t)NO_ALIGNMENT;
        search(side, M);
        if (window == T || exh) break;
        int64_t best = searchbest[side];
        if (T < best - K) {
            T = best - K;
            if (0.95 * (double)(best - K) > (double)window) break;
        }
        if (T < 5 * window / 2) window = T < 4 * window ? 2 * window : T / 2;
        else window = T;
    }
    if (T > searchbest[side]) hitset[side].clear();
    if (hitset[side].empty() && param->trimStep > 0) {
        int t = trim3(side, param->trimStep);
        if (t == 1) goto again;
        if (t == 2) return;
    }
    sidewindow[side] = (int32_t)window;
    if (hitset[side].empty()) {
        if (param->collectCalibration) addunaligned(side);
        return;
    }
    hits[side].assign(hitset[side].begin(), hitset[side].end());
    window -= offset[side];
    if (exh) window -= M;
    scorehits(side);
    finishside(side);
}

// ---------------------------------------------------------------- finishing

void wmsearch::markshadows(int side) {
    std::vector<wmhit> &h = hits[side];
    if (h.size() < 2) return;
    sorthits(h, hitorder_strand);
    for (size_t i = 0; i < h.size(); i++) {
        if (h[i].ad.shadow) continue;
        for (size_t j = i + 1; j < h.size(); j++) {
            wmhit &a = h[i], &b = h[j];
            if (b.part[0].strand != a.part[0].strand) break;
            int64_t d = std::llabs(b.part[0].pos - a.part[0].pos);
            if (d > 10) break;
            if (b.ad.shadow) continue;
            int64_t e = std::llabs(b.part[0].score - a.part[0].score);
            if (d != 0 && e == 0) continue;
            bool shadowpair = a.ad.idxkind == b.ad.idxkind ? e >= 10 * d : (e <= 19 && !param->wcBoth);
            if (!shadowpair) continue;
            if (b.part[0].score > a.part[0].score) {
                a.ad.shadow = 1;
                break;
            }
            b.ad.shadow = 1;
        }
    }
    sorthits(h, hitorder_kept);
    while (!h.empty() && h.back().ad.shadow) h.pop_back();
}

// With --alt, a side whose hits reach an alternate scaffold is finished by the
// alternate-scaffold paths (wmalt.cpp).
static bool onalts(const teskparam &param, const std::vector<wmhit> &h) {
    return param.altMode && std::any_of(h.begin(), h.end(), [](const wmhit &x) { return x.part[0].altid != 0; });
}

void wmsearch::scorehits(int side) {
    std::vector<wmhit> &h = hits[side];
    if (h.size() < 2) return;
    markshadows(side);
    if (onalts(*param, h)) {
        scorealts(side);
        return;
    }
    int64_t b = exhaustive() ? window : h[0].part[0].score - param->repeatDifference;
    while (h.size() > 1 && h.back().part[0].score < b) {
        probsum[side].total += hitweight(side, h.back().part[0].score);
        h.pop_back();
    }
}

void wmsearch::dropresults(int side, size_t keep) {
    std::vector<alignmentrpt> &res = results[side];
    if (keep >= res.size()) return;
    const size_t small = std::string().capacity();
    for (size_t i = keep; i < res.size(); i++)
        for (alignpart &ap : res[i].part) {
            if (ap.trans.capacity() > small) sparestrings.push_back(std::move(ap.trans));
            if (ap.reftext.capacity() > small) sparestrings.push_back(std::move(ap.reftext));
        }
    res.erase(res.begin() + (std::ptrdiff_t)keep, res.end());
}

void wmsearch::reusestring(std::string &s, size_t need) {
    if (s.capacity() < need && !sparestrings.empty()) {
        s.swap(sparestrings.back());
        if (sparestrings.back().capacity() <= std::string().capacity()) sparestrings.pop_back();
    }
    s.clear();
    s.reserve(need);
}

bool wmsearch::isduplicate(const alignmentrpt &r, size_t upto, bool detailscores) const {
    const std::vector<alignmentrpt> &res = results[r.ad.side];
    for (size_t j = 0; j < upto; j++) {
        const alignmentrpt &q = res[j];
        if (q.ad.shadow || q.part[0].strand != r.part[0].strand) continue;
        if (q.part[0].alignedstart() != r.part[0].alignedstart()) continue;
        int64_t diff = detailscores ? q.part[0].hitscore - r.part[0].hitscore : q.part[0].score - r.part[0].score;
        // --WCBoth keeps a read's alignments to both converted strands at one place
        if (q.ad.idxkind == r.ad.idxkind || (!param->wcBoth && std::llabs(diff) < 20)) return true;
    }
    return false;
}

void wmsearch::buildresult(int side, size_t i) {
    results[side].emplace_back(hits[side][i]);
    (void)side;
}

void wmsearch::finishside(int side) {
    std::vector<wmhit> &h = hits[side];
    std::vector<alignmentrpt> &res = results[side];
    const size_t n = h.size();
    // the secondary object's reads are parts of reads: they count nowhere
    amplicons *amps = counting ? param->amplicons.get() : nullptr;
    const bool calibrate = counting && param->collectCalibration && !paired;
    nreported[side] = (int32_t)n;
    dropresults(side, 0);
    if (n == 0) return;
    if (n == 1) {
        h[0].ad.primary = true;
        buildresult(side, 0);
        detailalign(res[0], 0);
        probsum[side].total += hitweight(side, res[0].part[0].score);
        if (calibrate) addSEQCal(res[0]);
        if (amps) setamplicon(res[0].part[0], amps);
        return;
    }
    if (onalts(*param, h)) {
        finishalts(side);
        return;
    }
    const int64_t limit = std::max(1, param->reportLimit);
    const int readlen = views[side][FWD].length;
    size_t dups = 0, i = 0;
    for (; i < n && (int64_t)(i - dups) < limit; i++) {
        buildresult(side, i);
        alignmentrpt &r = res.back();
        detailalign(r, 0);
        if (isduplicate(r, res.size() - 1, true)) {
            r.ad.shadow = 1;
            dups++;
        } else {
            probsum[side].total += hitweight(side, r.part[0].score);
            // Primers are clipped before the next results are compared with
            // this one; the read is counted once, when the kept results are known.
            if (amps) setamplicon(r.part[0], amps, false);
        }
    }
    const size_t kept = res.size();
    for (; i < n; i++) {
        buildresult(side, i);
        alignmentrpt &r = res.back();
        bool near = false;
        for (size_t j = 0; j < kept && !near; j++)
            near = !res[j].ad.shadow && std::llabs(res[j].part[0].pos - r.part[0].pos) < readlen;
        bool dup = false;
        if (near) {
            detailalign(r, 0);
            dup = isduplicate(r, kept, false);
        }
        if (dup) dups++;
        else probsum[side].total += hitweight(side, r.part[0].score);
        r.ad.shadow = 1;
    }
    nreported[side] = (int32_t)(n - dups);
    h.resize(n - dups);
    if (nreported[side] > limit && param->repeatMode == REPEAT_NONE) {
        dropresults(side, 0);
        status[side] = readStatus::REPEAT;
        return;
    }
    sortrpt(res, rptorder_single);
    dropresults(side, std::min<size_t>((size_t)nreported[side], res.size()));
    if ((int64_t)res.size() > limit) dropresults(side, (size_t)limit);
    if (!res.empty()) res[0].ad.primary = true;
    if (amps)
        for (alignmentrpt &r : res) setamplicon(r.part[0], amps);
    if (!res.empty() && calibrate) addSEQCal(res[0]);
}

void wmsearch::detailalign(alignmentrpt &rec, int part) {
    alignpart &ap = rec.part[part];
    const int side = part ^ rec.ad.side;
    const readview &rv = views[side][ap.strand ? REV : FWD];
    const int L = rv.length;
    if (ap.split.linked() && L > 1) {
        // A split read: this part keeps the rows rescue aligned (the first
        // k + 1 of the reverse complement, the read's 3' end), the partner the rest.
        const int k = std::clamp<int>(ap.split.splitpos(), 0, L - 2);
        alignmentrpt &partner = *ap.split.link;
        alignpart &pp = partner.part[0];
        ap.readfrom = (int16_t)(ap.strand != 0 ? 0 : L - k - 1);
        ap.readto = (int16_t)(ap.strand != 0 ? k + 1 : L);
        pp.readfrom = (int16_t)(pp.strand != 0 ? k + 1 : 0);
        pp.readto = (int16_t)(pp.strand != 0 ? L : L - k - 1);
        partner.ad.linked = partner.ad.splitdone = true;
    }
    const bool splitpart = ap.readfrom >= 0 && ap.readto > ap.readfrom && ap.readto <= L;
    const int first = splitpart ? ap.readfrom : 0;
    const int span = splitpart ? ap.readto - ap.readfrom : L;
    const int S = std::max(1, rv.nw.scale);
    const int Gs = rv.nw.gapOpenScaled, Es = std::max(1, (int)rv.nw.gapExtendScaled);
    int64_t g = std::max<int64_t>(0, (-ap.score / S - Gs + 1) / Es);
    int64_t n = span + g;
    // A piece of a mate divided between the two windows of a two-distribution
    // mate pair, in an outward pair, has its window run from its other end
    // (where it meets the junction).
    const bool mirrored =
        splitpart && param->pairMode == pairOrientation::MATE_PAIR_PE && rec.ad.pairmode == pairOrientation::MATE_PAIR;
    int64_t start = (ap.strand == 0) != mirrored ? ap.pos : ap.pos + 1 - n;
    if (start < 0) start = 0;
    int64_t len = n + 1 + (param->pairMode == pairOrientation::MATE_PAIR_PE ? 1 : 0);
    if (len >= 4 * 950 - 30) teskFatal("src/wmsearch: detailalign: Assertion `len < 4*950 - 30' failed.\n");
    ensurewindow(detailbuf, detailcap, (int)len);
    int lead = fetchwindow(start, (int)len, detailbuf, ap.pos, false);
    const uint8_t *w = detailbuf + lead;
    const bool bisulphite = param->bisulphiteMask != 0;
    if (bisulphite) {
        // align against the window converted for the hit's index kind; the
        // reference text keeps the reference's own bases
        rawref.assign(w, w + len);
        biseqconvert(rec.ad.idxkind, detailbuf, detailbuf, lead + (int)len);
    }
    dpcosts costs{param->gapOpen, param->gapExtend, param->matchReward};
    // the hit's own score estimates the penalty (it only sets the first band of the alignment)
    int32_t pen = dp.detaildp(rv.dp, costs, w, (int)len, first, span, std::max<int64_t>(0, -(ap.score + offset[side])));
    ap.hitscore = -offset[side] - pen;
    reusestring(ap.trans, (size_t)L * 3 / 2);
    reusestring(ap.reftext, (size_t)L * 3 / 2);
    ap.gapped = dp.detailtrace(rv.dp, ap.trans, first, span, w);
    ap.startcol = 0;
    ap.endcol = (int16_t)ap.trans.size();
    ap.clip5 = ap.clip3 = 0;
    // a split part ends where the split is: no soft clip beyond it
    if (!splitpart) softclip(ap, rv);
    ap.pos = start + dp.startrow();
    ap.endpos = start + dp.endrow() - 1;
    const uint8_t *ref = bisulphite ? rawref.data() : w;
    const int rowfrom = dp.startrow(), rowto = std::max(rowfrom, dp.endrow());
    ap.reftext.resize((size_t)(rowto - rowfrom));
    windowcodes::letters(ref + rowfrom, ap.reftext.data(), rowto - rowfrom);
    // the miRNA partner spans a read length from its position
    if (param->mirna && part == 0) rec.part[1].endpos = rec.part[1].pos + L - 1;
}

// ---------------------------------------------------------------- mapping qualities

double alignmentrpt::quality(const wmsearch &srch, int side, const teskparam &param, int p) const {
    return mapqsingle(srch.probsum[side].total, part[p].pmapq, part[p].score, srch.offset[side],
                      param.repeatMode == REPEAT_EXHAUSTIVE, srch.sidewindow[side]);
}

double alignmentrpt::ZAquality(const wmsearch &srch, int side, const teskparam &param, int p) const {
    return mapqsingle(srch.probsum[side].total, part[p].pza, part[p].score, srch.offset[side],
                      param.repeatMode == REPEAT_EXHAUSTIVE, srch.sidewindow[side]);
}

double alignmentrpt::pairquality(const wmsearch &srch, const teskparam &param) const {
    return mapqpair(srch.probsum[2].total, ad.pairpmapq, part[0].score, part[1].score, ad.svpen, ad.fragpen,
                    srch.offset[0], srch.offset[1], param.repeatMode == REPEAT_EXHAUSTIVE, srch.pairbound);
}

double alignmentrpt::ZApairquality(const wmsearch &srch, const teskparam &param) const {
    return mapqpair(srch.probsum[2].total, ad.pairpza, part[0].score, part[1].score, ad.svpen, ad.fragpen,
                    srch.offset[0], srch.offset[1], param.repeatMode == REPEAT_EXHAUSTIVE, srch.pairbound);
}
