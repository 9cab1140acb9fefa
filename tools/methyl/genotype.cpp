/*
 * Turns the two base columns of a pileup line into a genotype call, a methylation call and
 * conversion counts. classify loads prior scores into S (one copy) or D (two copies), scan adds
 * the penalties of each group's bases, finishH or finishD turns the scores into posteriors that
 * sum to 1, and calls derives the public results, which addconversion and vcfgenotype read
 * afterwards. A read's mapping quality stands only where the read begins and is carried in mq from
 * line to line, so lines must be classified in order with none left out.
 */
#include "methyl/genotype.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/base/fatal.h"
#include "core/base/iubcodes.h"
#include "core/input/qualtables.h"
#include "methyl/mpileup.h"

namespace {

// Slightly more than 1, so that a posterior of exactly 1 leaves the logarithm a positive argument;
// phredScore(1) is then 150, where a plain 1 would give infinity.
constexpr double kOne = 1.000000000000001;
constexpr int stateBit[6] = {1, 2, 2, 4, 4, 8};
constexpr int stateBase[6] = {0, 1, 1, 2, 2, 3};
const char *const groupName[2] = {"CT", "GA"};

// Phred value of a read drawn from either of two alleles of Phred scores a and b.
int pairDirect(int a, int b) {
    // The two probabilities are averaged and the 0.5 rounds to the nearest integer: scores 10 and
    // 30 give (0.1 + 0.001) / 2 = 0.0505, which is 12.97 and becomes 13.
    return static_cast<int>(0.5 - 10.0 * std::log10((std::pow(10.0, -a / 10.0) + std::pow(10.0, -b / 10.0)) / 2.0));
}

constexpr int kPairSize = 128;
struct pairTable {
    int16_t v[kPairSize][kPairSize];
    pairTable() {
        for (int a = 0; a < kPairSize; a++)
            for (int b = 0; b < kPairSize; b++) v[a][b] = static_cast<int16_t>(a == b ? a : pairDirect(a, b));
    }
};

const pairTable pairTab;

inline int pairScore(int a, int b) {
    const pairTable &table = pairTab;
    if (a == b) return a;
    if (static_cast<unsigned>(a) < kPairSize && static_cast<unsigned>(b) < kPairSize) return table.v[a][b];
    return pairDirect(a, b);
}

inline int phredScore(double presence) { return static_cast<int>(0.5 - 10.0 * std::log10(kOne - presence)); }

int baseOf(char c) {
    switch (c) {
    case 'A':
    case 'a': return 0;
    case 'C':
    case 'c': return 1;
    case 'G':
    case 'g': return 2;
    case 'T':
    case 't': return 3;
    default: return -1;
    }
}

}  // namespace

genotype::genotype() {
    setSNPprior(0.001f);
    setConversion(0.98f);
    setMethylationPrior(0.5f);
    mq[0].assign(1, 126);
    mq[1].assign(1, 126);
}

// A prior of 0.001 becomes 30 Phred. The cached diploid priors contain it and must be refilled;
// the pair terms do not depend on it.
void genotype::setSNPprior(float s) {
    Qsnp = static_cast<double>(-10.0f * std::log10(s));
    std::fill(dpriorReady, dpriorReady + 16, false);
}

// A conversion rate of 0.98 leaves 0.02 unconverted, about 17 Phred. The pair terms contain this
// penalty, and emptying termready makes pairterms compute them again.
void genotype::setConversion(float e) {
    Qconv = -10.0 * std::log10(kOne - static_cast<double>(e));
    termready.clear();
}

void genotype::setMethylationPrior(float m) {
    Qm = static_cast<double>(-10.0f * std::log10(m));
    Qu = -10.0 * std::log10(kOne - static_cast<double>(m));
    const double p[6] = {0, Qm, Qu, Qm, Qu, 0};
    std::copy(p, p + 6, prior);
    termready.clear();
    std::fill(dpriorReady, dpriorReady + 16, false);
}

// Penalty of each state for one base (A 0, C 1, G 2, T 3) of a group; M is the
// match and X the mismatch term of the base's quality.
static void stateRow(int group, int base, double M, double X, double Qm, double Qu, double Qconv, int ref,
                     double h[6]) {
    // In the CT group a T read fits state 5 and also state 2, an unmethylated C that was
    // converted, so both get the match term plus 3. The reference then decides: 3 more on state 5
    // when it holds C but no T, 3 more on state 2 when it holds T. A C read from state 2 pays
    // Qconv. The GA branch mirrors this with A and G.
    if (group == 0) {
        switch (base) {
        case 0: h[0] = M, h[1] = X + Qm, h[2] = X + Qu, h[3] = X + Qm, h[4] = X + Qu, h[5] = X; break;
        case 1: h[0] = X, h[1] = M, h[2] = M + Qconv, h[3] = X + Qm, h[4] = X + Qu, h[5] = X; break;
        case 2: h[0] = X, h[1] = X + Qm, h[2] = X + Qu, h[3] = M + Qm, h[4] = M + Qu, h[5] = X; break;
        default:
            h[0] = X, h[1] = X + Qm, h[2] = M + 3, h[3] = X + Qm, h[4] = X + Qu, h[5] = M + 3;
            if ((ref & 2) && !(ref & 8)) h[5] += 3;
            else if (ref & 8) h[2] += 3;
        }
    } else {
        switch (base) {
        case 0:
            h[0] = M + 3, h[1] = X + Qm, h[2] = X + Qu, h[3] = X + Qm, h[4] = M + 3, h[5] = X;
            if ((ref & 4) && !(ref & 1)) h[0] += 3;
            else if (ref & 1) h[4] += 3;
            break;
        case 1: h[0] = X, h[1] = M + Qm, h[2] = M + Qu, h[3] = X + Qm, h[4] = X + Qu, h[5] = X; break;
        case 2: h[0] = X, h[1] = X + Qm, h[2] = X + Qu, h[3] = M, h[4] = M + Qconv, h[5] = X; break;
        default: h[0] = X, h[1] = X + Qm, h[2] = X + Qu, h[3] = X + Qm, h[4] = X + Qu, h[5] = M;
        }
    }
}

void genotype::scorebase(int group, int base, int q) {
    const int qt = std::min(q, 60);
    double h[6];
    stateRow(group, base, qualityTables.phredMatch[qt], qualityTables.phredMismatch[qt], Qm, Qu, Qconv, refcode, h);
    for (int k = 0; k < 6; k++) S[k] += h[k];
}

// Adds the integer pair terms summed so far to the diploid scores.
void genotype::addterms() {
    // The order (0,0), (0,1) to (5,5) must be the one in which pairterms stores its terms. Only 21
    // of the 24 lanes are used; the rest fill up the vectors.
    int t = 0;
    for (int k = 0; k < 6; k++)
        for (int l = k; l < 6; l++) D[k][l] += static_cast<double>(termsum[t++]);
    std::fill(termsum, termsum + 24, 0);
    termbases = 0;
}

// The terms of every letter and quality of the group, for the reference's
// class (the converted letter's extra depends on it); rows of 24 ints, row
// ((base * 256 + quality) * 3) from the returned pointer. Filled once per run.
const int32_t *genotype::pairterms(int group) {
    // Class 1 is a reference with C but no T, class 2 one with T, class 0 one with neither; the GA
    // group uses G and A likewise. stateRow tells only these cases apart, so one code per class is
    // enough.
    const int ctClass = ((refcode & 2) && !(refcode & 8)) ? 1 : (refcode & 8) ? 2 : 0;
    const int gaClass = ((refcode & 4) && !(refcode & 1)) ? 1 : (refcode & 1) ? 2 : 0;
    const int refclass = group == 0 ? ctClass : gaClass;
    if (termready.empty()) {
        termready.assign(1, 1);
        termcache.assign(static_cast<size_t>(2 * 4 * 256 * 3) * 24, 0);
        static const int classRef[2][3] = {{0, 2, 8}, {0, 4, 1}};  // a reference code of each class
        for (int g = 0; g < 2; g++)
            for (int b = 0; b < 4; b++)
                for (int q = 0; q < 256; q++)
                    for (int c = 0; c < 3; c++) {
                        const int qt = std::min(q, 60);
                        const double X = g == 0 ? q + 4.77 : qualityTables.phredMismatch[qt];
                        double h[6];
                        stateRow(g, b, qualityTables.phredMatch[qt], X, Qm, Qu, Qconv, classRef[g][c], h);
                        int hi[6];
                        for (int k = 0; k < 6; k++) hi[k] = static_cast<int>(h[k]);
                        // Group 1, base 2, quality 30, class 1 is row ((4 + 2) * 256 + 30) * 3 + 1
                        // = 4699. scan reaches the same row from the returned pointer: 3073 for
                        // group and class plus 2 * 768 + 30 * 3 = 1626.
                        int32_t *terms = &termcache[((static_cast<size_t>(g * 4 + b) * 256 + q) * 3 + c) * 24];
                        int i = 0;
                        for (int k = 0; k < 6; k++)
                            for (int l = k; l < 6; l++) terms[i++] = pairScore(hi[k], hi[l]);
                    }
    }
    return &termcache[(static_cast<size_t>(group * 4) * 256 * 3 + static_cast<size_t>(refclass)) * 24];
}

void genotype::scan(mpileup &line, int group, char ref) {
    const char *dfield = line.field(3 + 3 * group);
    char *bases = line.field(4 + 3 * group);
    const char *quals = line.field(5 + 3 * group);
    const long depth = strtol(dfield, nullptr, 10);
    depths[group] = depth;
    // A group without reads adds no evidence, and the placeholder that mpileup prints in its empty
    // columns must not be counted as a read.
    if (depth <= 0) return;
    const size_t qlen = strlen(quals);
    std::vector<uint8_t> &buf = mq[group];
    const char upper = static_cast<char>(toupper(static_cast<unsigned char>(ref)));
    const char lower = static_cast<char>(tolower(static_cast<unsigned char>(ref)));
    long i = 0, j = 0;
    // the pair terms of this group's letters by quality, for this reference
    const int32_t *rows = haploid ? nullptr : pairterms(group);
    // running sums of the 21 pair terms (24 lanes) in six vector registers
    typedef int32_t lanes __attribute__((vector_size(16)));
    lanes acc0 = {}, acc1 = {}, acc2 = {}, acc3 = {}, acc4 = {}, acc5 = {};
    auto flush = [&] {
        int32_t sums[24];
        const lanes all[6] = {acc0, acc1, acc2, acc3, acc4, acc5};
        memcpy(sums, all, sizeof sums);
        for (int t = 0; t < 24; t++) termsum[t] += sums[t];
        acc0 = acc1 = acc2 = acc3 = acc4 = acc5 = lanes{};
    };
    // Makes slot n usable by doubling the size: from 1 slot, n = 5 leads to 8. New slots hold 126
    // until a read start sets them.
    auto room = [&buf](long n) {
        size_t size = buf.size();
        while (static_cast<size_t>(n) >= size) size *= 2;
        if (size != buf.size()) buf.resize(size, 126);
    };
    for (char *p = bases; *p; p++) {
        char c = *p;
        if (c == '^') {
            if (p[1] == 0) break;
            room(i);
            // The mapping quality belongs to the base that follows, which will be read i, so it
            // goes into slot i before that base is scored.
            buf[i] = static_cast<uint8_t>(std::clamp(p[1] - 33, 0, 255));
            p++;
            continue;
        }
        if (c == '$') {
            // The read just stored ends here, so its slot is given back and the next read takes
            // it; i still counts it towards this line's depth.
            if (j > 0) j--;
            continue;
        }
        if (c == '+' || c == '-') {
            char *e;
            long n = strtol(p + 1, &e, 10);
            // For +2AG, p stops on the digit and then on the G, and the loop goes on behind it.
            // Otherwise the inserted or deleted letters would count as reads.
            p = e - 1;
            while (n-- > 0 && p[1] != 0) p++;
            continue;
        }
        if (c == '.' || c == ',') {
            c = group == 0 ? (c == '.' ? upper : lower) : ref;
            *p = c;
        }
        if (i >= depth)
            teskFatal("teskmethyl: Error: line %ld: the %s bases hold more reads than the depth %ld.\n", line.lineno,
                      groupName[group], depth);
        if (static_cast<size_t>(i) >= qlen)
            teskFatal("teskmethyl: Error: line %ld: the %s qualities are fewer than the depth %ld.\n", line.lineno,
                      groupName[group], depth);
        room(i);
        // A base counts for no more than the placement of its read: base quality 40 with mapping
        // quality 20 is scored as 20.
        const int q = std::min(std::max(0, quals[i] - 33), static_cast<int>(buf[i]));
        const int b = baseOf(c);
        // Other letters, such as N or the deletion mark *, score nothing but still use up a read
        // slot and a quality.
        if (b >= 0) {
            if (haploid) {
                scorebase(group, b, q);
            } else {
                const int32_t *terms = rows + static_cast<size_t>(b * 256 * 3 + std::min(q, 255) * 3) * 24;
                lanes t[6];
                memcpy(t, terms, sizeof t);
                acc0 += t[0], acc1 += t[1], acc2 += t[2], acc3 += t[3], acc4 += t[4], acc5 += t[5];
                // After 65536 bases the 32-bit sums move into the doubles; terms up to 32767
                // cannot overflow by then. The counter runs on from the CT to the GA group because
                // termsum holds both.
                if (++termbases == 1 << 16) {
                    flush();
                    addterms();
                }
            }
            // Bases below qlimit still weigh in the scores; they are only missing from the counts
            // behind percent methylated.
            if (q >= qlimit) counts[group][b]++;
        }
        // Reads that continue are packed to the front, so slot k on the next line belongs to the
        // read that continued as number k. As j never passes i, no slot still to be read is
        // overwritten.
        buf[j] = buf[i];
        i++;
        j++;
    }
    flush();
    if (i != depth)
        teskFatal("teskmethyl: Error: line %ld: the %s bases hold %ld reads where the depth is %ld.\n", line.lineno,
                  groupName[group], i, depth);
}

void genotype::classify(mpileup &line) {
    const char ref = line.field(2)[0];
    refcode = iub.codeOf(ref);
    memset(counts, 0, sizeof counts);
    const int nref = iubcodes::rec[refcode].nbases;
    if (haploid) {
        // An ambiguous reference shares its probability among its bases: 3 Phred for two, 5 for
        // three. With four, every state gets the same 0, so nothing needs adding.
        const double d = nref == 2 ? 3 : nref == 3 ? 5 : 0;
        for (int k = 0; k < 6; k++) S[k] = ((stateBit[k] & refcode) ? d : Qsnp) + prior[k];
    } else {
        if (!dpriorReady[refcode]) {
            static const double amb[5] = {0, 0, 3, 5, 6};
            double b[6];
            for (int k = 0; k < 6; k++) b[k] = (stateBit[k] & refcode) ? amb[nref] : Qsnp;
            for (int k = 0; k < 6; k++)
                for (int l = k; l < 6; l++) {
                    double v = k == l ? 2 * (prior[k] + b[k]) : prior[k] + prior[l] + b[k] + b[l];
                    // Two different bases can be drawn in two orders, and 3 Phred less doubles the
                    // probability.
                    if (stateBase[k] != stateBase[l]) v -= 3;
                    const bool same = k == l || (k == 1 && l == 2) || (k == 3 && l == 4);
                    // A change in both copies would pay Qsnp twice; this leaves one Qsnp plus 8.
                    // With reference C and Qsnp 30, A/A drops from 60 to 38.
                    if (same && v >= 2 * Qsnp) v += 8 - Qsnp;
                    dprior[refcode][k][l] = v;
                }
            dpriorReady[refcode] = true;
        }
        memcpy(D, dprior[refcode], sizeof D);
    }
    scan(line, 0, ref);
    scan(line, 1, ref);
    // The last pair terms still wait in termsum and must reach D before finishD reads it.
    if (!haploid) addterms();
    if (haploid) finishH();
    else finishD();
    calls();
}

void genotype::finishH() {
    // Measuring from the best score keeps one power near 1, so the sum of a deep site cannot
    // underflow to 0; the shift cancels in the division.
    const double m = static_cast<int>(*std::min_element(S, S + 6));
    double sum = 0;
    for (int k = 0; k < 6; k++) sum += (ph[k] = std::pow(10.0, -(S[k] - m) / 10.0));
    std::fill(bh, bh + 4, 0.0);
    for (int k = 0; k < 6; k++) {
        ph[k] /= sum;
        bh[stateBase[k]] += ph[k];
    }
}

// 10^(-v/10), remembered for the score differences seen before: sites of equal
// depth and qualities repeat the same differences, and the value is the one a
// new computation would give.
double genotype::tenPower(double v) {
    uint64_t bits;
    memcpy(&bits, &v, sizeof bits);
    // The top 12 bits of the product pick one of the 4096 slots, and a colliding value replaces
    // the older one. The whole bit pattern is compared, so another value's result is never
    // returned.
    powmemo &e = memo[(bits * 0x9E3779B97F4A7C15ULL) >> 52];
    if (e.bits != bits) {
        e.bits = bits;
        e.value = std::pow(10.0, -v / 10.0);
    }
    return e.value;
}

void genotype::finishD() {
    double m = D[0][0];
    for (int k = 0; k < 6; k++)
        for (int l = k; l < 6; l++) m = std::min(m, D[k][l]);
    double total = 0;
    for (int k = 0; k < 6; k++)
        for (int l = k; l < 6; l++) {
            const double v = D[k][l] - m;
            const double p = v >= 150 ? 0.0 : tenPower(v);
            pd[k][l] = pd[l][k] = p;
            total += k == l ? p : 2 * p;
        }
    // a methylated and an unmethylated copy of one cytosine count as both homozygotes
    for (int k : {1, 3}) {
        // The mixed pair counted twice in total. Adding it once to each homozygote and clearing it
        // keeps that sum, so the division below still makes the 36 cells add up to 1.
        pd[k][k] += pd[k][k + 1];
        pd[k + 1][k + 1] += pd[k][k + 1];
        pd[k][k + 1] = pd[k + 1][k] = 0;
    }
    for (auto &row : pd)
        for (double &p : row) p /= total;
    // the states of base a are first[a] .. first[a + 1] - 1
    static const int first[5] = {0, 1, 3, 5, 6};
    for (int a = 0; a < 4; a++)
        for (int b = 0; b < 4; b++) {
            // A homozygote has its whole posterior in one cell; a heterozygote's is split between
            // bd[a][b] and bd[b][a], hence the factor 2 in calls.
            double sum = 0;
            for (int k = first[a]; k < first[a + 1]; k++)
                for (int l = first[b]; l < first[b + 1]; l++) sum += pd[k][l];
            bd[a][b] = sum;
        }
}

void genotype::calls() {
    double best;
    if (haploid) {
        int a = 0;
        for (int x = 1; x < 4; x++)
            if (bh[x] > bh[a]) a = x;
        status = 1 << a;
        best = bh[a];
    } else {
        int ba = 0, bb = 0;
        best = bd[0][0];
        for (int a = 0; a < 4; a++)
            for (int b = a; b < 4; b++) {
                const double v = a == b ? bd[a][a] : 2 * bd[a][b];
                if (v > best) best = v, ba = a, bb = b;
            }
        status = (1 << ba) | (1 << bb);
    }
    gq = std::min(255.0, -10.0 * std::log10(kOne - best));
    state = callq = baseidx = meth = unmeth = 0;
    percent = NAN;
    if (!(status & 6)) return;

    const bool het = !haploid && __builtin_popcount(static_cast<unsigned>(status)) > 1;
    // Probability that the genotype holds state k. For a heterozygous call it includes the pairs
    // with A, with T and with both states of the other of C and G, the first of which is o. The
    // pair with the opposite methylation of the same base is 0 after finishD.
    auto presence = [&](int k) {
        if (haploid) return ph[k];
        if (!het) return pd[k][k];
        const int o = k <= 2 ? 3 : 1;
        return pd[k][k] + 2 * (pd[k][0] + pd[k][5] + pd[k][o] + pd[k][o + 1]);
    };
    int e = 1, bestScore = phredScore(presence(1));
    for (int k = 2; k <= 4; k++) {
        const int s = phredScore(presence(k));
        if (s > bestScore) bestScore = s, e = k;
    }
    const int f = (e == 1 || e == 3) ? e + 1 : e - 1;
    double h, g;
    if (haploid) {
        h = ph[e], g = ph[f];
    } else {
        h = pd[e][e], g = pd[f][f];
        if (het)
            for (int s = 0; s < 6; s++)
                if (s != e && s != f) h += pd[s][e], g += pd[s][f];
    }
    state = e;
    // Weighs the called state only against the opposite methylation of the same base: h = 0.99 and
    // g = 0.01 give 20.
    callq = g + h > 0 ? phredScore(h / (g + h)) : 0;
    baseidx = e <= 2 ? 1 : 2;

    const int c = baseidx == 1 ? counts[0][1] : counts[1][2];
    const int t = baseidx == 1 ? counts[0][3] : counts[1][0];
    meth = c, unmeth = t;
    percent = 100.0f * static_cast<float>(c) / static_cast<float>(c + t);
    if (hetDominantBase(baseidx)) {
        int other = 0, otherScore = 0;
        for (int x = 0; x < 4; x++) {
            if (x == baseidx) continue;
            double p = bd[x][x];
            for (int y = 0; y < 4; y++)
                if (y != x) p += 2 * bd[y][x];
            const int s = phredScore(p);
            if (s > otherScore) otherScore = s, other = x;
        }
        if ((baseidx == 1 && other == 3) || (baseidx == 2 && other == 0)) {
            // At a C/T genotype (G/A on the GA side) the other allele's reads look unmethylated,
            // so only half of the reads are taken as cytosine: c = 6 and t = 14 give a = 10, meth
            // 6, unmeth 4 and 60 percent. With c = 15 and t = 5, the maximum keeps unmeth at 0 and
            // percent is capped at 100.
            const int a = std::max((c + t) / 2, c);
            meth = c, unmeth = a - c;
            percent = 200.0f * static_cast<float>(c) / static_cast<float>(c + t);
            if (percent > 100.0f) percent = 100.0f;
        }
    }
}

double genotype::probability() const {
    if (haploid) return ph[0] + ph[5];
    return pd[0][0] + pd[0][5] + pd[5][0] + pd[5][5];
}

bool genotype::hetDominantBase(int base) const {
    if (haploid) return false;
    double s = 0;
    for (int a = 0; a < 4; a++)
        if (a != base) s += 2 * bd[a][base];
    return s > bd[base][base];
}

bool genotype::hetDominantState(int e) const {
    if (haploid) return false;
    double s = 0;
    for (int k = 0; k < 6; k++)
        if (k != e) s += 2 * pd[k][e];
    return s > pd[e][e];
}

// Returns the full counts, without the halving in calls: at a C/T site with 6 C and 14 T it is 20,
// while meth + unmeth is 10.
int genotype::methylationReads() const {
    if (baseidx == 1) return counts[0][1] + counts[0][3];
    if (baseidx == 2) return counts[1][2] + counts[1][0];
    return 0;
}

void genotype::addconversion(int context) {
    if (__builtin_popcount(static_cast<unsigned>(status)) > 1 || gq < 60) return;
    if (status == 2) convAll[0] += counts[0][1], convAll[1] += counts[0][3];
    if (status == 4) convAll[0] += counts[1][2], convAll[1] += counts[1][0];
    // A confident C or G site has already entered convAll, whatever its methylation. The context
    // counters also need a valid context, which is their index, and a clear unmethylated call.
    if (context < 0 || context > 2 || callq <= 30) return;
    if (state == 2 && counts[0][1] + counts[0][3] > 10) {
        conv[context][0] += counts[0][1];
        conv[context][1] += counts[0][3];
    } else if (state == 4 && counts[1][2] + counts[1][0] > 10) {
        conv[context][0] += counts[1][2];
        conv[context][1] += counts[1][0];
    }
}

void genotype::conversionReport(FILE *out) const {
    double un = 0, cv = 0;
    for (auto &c : conv) un += static_cast<double>(c[0]), cv += static_cast<double>(c[1]);
    fprintf(out, "#\n#\tConversion Efficiency Estimates\n");
    fprintf(out, "#\t%3.2f%%\tUsing Cytosine sites called as unmethylated with quality > 30 and read depth > 10.\n",
            100.0 * cv / (cv + un));
    fprintf(out, "#\t%3.2f%%\tAssuming all Cytosines are unmethylated e.g. A Spike in sample.\n",
            100.0 * static_cast<double>(convAll[1]) / static_cast<double>(convAll[0] + convAll[1]));
}

static double phredOf(double v) {
    // A posterior of 1 would give infinity, so it is reported as 150.
    if (1.0 - v <= 0) return 150;
    if (1.0 - v >= 1) return 0;
    return -10.0 * std::log10(1.0 - v);
}

void genotype::vcfgenotype(std::string &alt, std::string &gt, std::string &gqtext) const {
    char text[96];
    if (haploid) {
        if (status == refcode) {
            alt = ".", gt = "0";
        } else {
            alt = std::string(1, static_cast<char>(iubcodes::rec[status].letter));
            gt = "1";
        }
        snprintf(text, sizeof text, "%.3lg", -gq);
        gqtext = text;
        return;
    }
    static const char letters[] = "ACGT";
    int a1 = 0, a2 = 0;
    double best = bd[0][0];
    for (int a = 0; a < 4; a++)
        for (int b = a; b < 4; b++) {
            const double v = a == b ? bd[a][a] : 4 * bd[a][b];
            if (v > best) best = v, a1 = a, a2 = b;
        }
    // The A bit is dropped first, so code 5 (A or G) counts as G; a code with several of C, G and
    // T ends up as A.
    const int rc = refcode & ~1;
    const int r = rc == 2 ? 1 : rc == 4 ? 2 : rc == 8 ? 3 : 0;
    int x, y;
    if (a1 == a2 && a1 == r) {
        alt = ".", gt = "0/0";
        snprintf(text, sizeof text, "%.1lf", phredOf(best));
        gqtext = text;
        return;
    }
    if (a1 == a2) {
        alt = std::string(1, letters[a1]), gt = "1/1", x = r, y = a1;
    } else if (a1 == r || a2 == r) {
        y = a1 == r ? a2 : a1;
        alt = std::string(1, letters[y]), gt = "0/1", x = r;
    } else {
        // Neither allele is the reference, so the one with the larger homozygous posterior is
        // listed first in ALT.
        x = bd[a2][a2] > bd[a1][a1] ? a2 : a1;
        y = x == a1 ? a2 : a1;
        alt = std::string(1, letters[x]) + "," + letters[y];
        gt = "1/2";
    }
    // The three values follow the genotypes x/x, x/y and y/y; the middle one is doubled because bd
    // holds each order separately.
    snprintf(text, sizeof text, "%.1lf,%.1lf,%.1lf", phredOf(bd[x][x]), phredOf(2 * bd[x][y]), phredOf(bd[y][y]));
    gqtext = text;
}
