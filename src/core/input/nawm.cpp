// The read object: loading, decoding, trimming, statistics, filters, score
// scale, reverse complement and sub-reads.
#include "core/input/nawm.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/base/fatal.h"
#include "core/base/iubcodes.h"
#include "core/base/ksindex.h"
#include "core/input/ctxentropy.h"
#include "core/input/normrows.h"
#include "core/input/othercodes.h"
#include "core/input/penrows.h"
#include "core/input/prbcalibrate.h"
#include "core/input/qualrows.h"
#include "core/input/qualtables.h"
#include "core/input/teskparam.h"

namespace {

constexpr int A_ = 1, C_ = 2, G_ = 4, T_ = 8;
constexpr int BASECODE[4] = {A_, C_, G_, T_};

inline uint8_t sat8(int x) { return uint8_t(x < 0 ? 0 : x > 255 ? 255 : x); }
inline int imin(int a, int b) { return a < b ? a : b; }
inline int imax(int a, int b) { return a > b ? a : b; }

// Dinucleotide repeat patterns: two bases alternating, ending in a 0 code.
struct repeatPatterns {
    uint8_t pat[6][1601];
    int len[6];
    repeatPatterns() {
        static const int pairs[6][2] = {{A_, C_}, {A_, G_}, {A_, T_}, {C_, G_}, {C_, T_}, {G_, T_}};
        static const int lens[6] = {1000, 1000, 1600, 1000, 1600, 1600};
        for (int k = 0; k < 6; k++) {
            len[k] = lens[k];
            for (int i = 0; i < lens[k] - 1; i++) pat[k][i] = uint8_t(pairs[k][i & 1]);
            pat[k][lens[k] - 1] = 0;
        }
    }
};
const repeatPatterns REPEATS;

// The code of each code's complement, for the rows of the reverse complement.
struct complementCodes {
    uint8_t code[16];
    complementCodes() {
        for (int c = 0; c < 16; c++) code[c] = uint8_t(iubcodes::rec[c].complementCode);
    }
};
const complementCodes COMPLEMENT;

// Solexa-score match penalty: scores above 60 give 0, below -60 count as -60.
inline int solexaMatchClamped(int s) { return s > 60 ? 0 : qualityTables.solexaMatch(imax(s, -60)); }

// out := in reversed, in out's own storage (no temporary string).
void reversed(std::string &out, const std::string &in) {
    out.resize(in.size());
    penrows::reverseRow(reinterpret_cast<uint8_t *>(out.data()), reinterpret_cast<const uint8_t *>(in.data()),
                        int(in.size()));
}

// out := the reverse complement of in, in out's own storage; plain letters
// 16 at a time.
void revcomp(std::string &out, const std::string &in) {
    out.resize(in.size());
    if (!penrows::revcompPlain(reinterpret_cast<uint8_t *>(out.data()), reinterpret_cast<const uint8_t *>(in.data()),
                               int(in.size())))
        iub.revcompn(out.data(), in.data(), in.size());
}

[[noreturn]] void qualityError(const char *what, const nawm &r) {
    teskFatal("%s\n%s\n%s\n+\n%s\n", what, r.name.c_str(), r.seq.c_str(), r.qualText.c_str());
}
const char *const END_OF_QUALITY = "Error: End of quality string reached before end of read sequence.";
const char *const OUT_OF_RANGE =
    "Error: Base quality out of range for file format. Please specify file format with -F option.";

inline bool isspaceChar(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Next decimal integer of a numeric quality text (strtol rules); false when none is left.
bool nextNumber(const char *&p, long &value) {
    while (isspaceChar(*p)) p++;
    if (!*p) return false;
    char *end = nullptr;
    errno = 0;
    value = std::strtol(p, &end, 10);
    if (end == p) return false;
    p = end;
    return true;
}

}  // namespace

nawm::nawm() {
    std::memset(pen, 0, sizeof pen);
    std::memset(spen, 0, sizeof spen);
    for (auto &s : posstats) s.reset();
    kernelWork = std::make_unique<shortnw>();
}

nawm::~nawm() = default;

nwread nawm::view() const {
    nwread v;
    v.length = length;
    v.pen = pen;
    v.spen = spen;
    v.scale = scale;
    v.gapOpenScaled = gapOpenScaled;
    v.gapExtendScaled = gapExtendScaled;
    v.gapExtendRewardScaled = gapExtendRewardScaled;
    return v;
}

// ---- loading ---------------------------------------------------------------

void nawm::reset() {
    trim5count = clip3count = 0;
    adapterDone = prepared = statsReady = polyclonalFail = false;
    lowQualFirst20 = lowQualAll = basesCounted = 0;
    molBarcode.clear();
    molBarcodeQual.clear();
}

void nawm::setreadFASTA(const std::string &bases) {
    reset();
    seq.assign(bases);
    qualText.clear();
    trim();
}

void nawm::setreadFASTQ(const std::string &bases, const std::string &qualities, int offset) {
    reset();
    seq.assign(bases);
    qualText.assign(qualities);
    qualOffset = offset;
    trim();
}

void nawm::setreadSLXFQ(const std::string &bases, const std::string &qualities) {
    reset();
    seq.assign(bases);
    qualText.assign(qualities);
    trim();
}

void nawm::setreadFASTAQUAL(const std::string &bases, const std::string &numericQualities) {
    reset();
    seq.assign(bases);
    qualText.clear();
    trim();
    qualText.assign(numericQualities);
}

void nawm::setreadPRB(const std::string &scores) {
    reset();
    qualText.assign(scores);
}

void nawm::setreadSYMPRB(const std::string &scores) {
    reset();
    qualText.assign(scores);
}

void nawm::trim() {
    size_t n = seq.size();
    while (n > 1 && isspaceChar(seq[n - 1])) n--;
    seq.resize(n);
    size_t q = qualText.size();
    while (q > n && isspaceChar(qualText[q - 1])) q--;
    qualText.resize(q);
}

void nawm::setqcflag() {
    qcPass = true;
    const int fmt = param ? param->readFormat : 0;
    if (fmt == FMT_QSEQ) {
        qcPass = !name.empty() && name.back() == '1';
    } else if (fmt == FMT_ILM18) {
        const size_t sp = name.find(' ');
        if (sp != std::string::npos) {
            const size_t colon = name.find(':', sp);
            if (colon != std::string::npos && colon + 1 < name.size() && name[colon + 1] == 'Y') qcPass = false;
        }
    }
}

// ---- decoding ----------------------------------------------------------------

void nawm::setwm(bool paired) {
    pairedPrep = paired;
    switch (param->readFormat) {
    case FMT_FA: decodeBases(DEC_FASTA); break;
    case FMT_FAQUAL: decodeBases(DEC_FASTAQUAL); break;
    case FMT_SLXFQ: decodeBases(DEC_SLXFQ); break;
    case FMT_STDFQ:
    case FMT_ILMFQ:
    case FMT_QSEQ:
    case FMT_ILM18: decodeBases(DEC_FASTQ); break;
    case FMT_PRB:
    case FMT_PRBNSEQ: decodeScores(false); break;
    case FMT_SYMPRB:
    case FMT_SYMPRBNSEQ: decodeScores(true); break;
    case FMT_BAMSE:
    case FMT_BAMPE:
    case FMT_BAM:
    case FMT_TSV: decodeBases(qualText.empty() ? DEC_FASTA : DEC_FASTQ); break;
    default: teskFatal("Internal error: read format %d has no preparation (nawm::setwm).\n", int(param->readFormat));
    }
}

// Inlined into the per-base loop of decodeBases.
__attribute__((always_inline)) inline void nawm::countQuality(int i, int q) {
    basesCounted++;
    if (param->polyCount >= 0 && i <= 19 && q < param->polyQuality) lowQualFirst20++;
    if (param->polyFraction >= 0 && q < param->polyFractionQuality) lowQualAll++;
}

void nawm::uncountQuality(int i, int q) {
    basesCounted--;
    if (param->polyCount >= 0 && i <= 19 && q < param->polyQuality) lowQualFirst20--;
    if (param->polyFraction >= 0 && q < param->polyFractionQuality) lowQualAll--;
}

void nawm::decodeBases(decodeKind kind) {
    switch (kind) {
    case DEC_FASTA: decodeBasesAs<DEC_FASTA>(); break;
    case DEC_FASTQ: decodeBasesAs<DEC_FASTQ>(); break;
    case DEC_SLXFQ: decodeBasesAs<DEC_SLXFQ>(); break;
    case DEC_FASTAQUAL: decodeBasesAs<DEC_FASTAQUAL>(); break;
    }
}

// The decoding of one kind of record, the kind fixed for the per-base loop.
// The loop keeps what it reads of the record and the run in locals: its byte
// stores into the penalty rows could alias anything, which would otherwise
// make every base reload them.
template <int KIND> void nawm::decodeBasesAs() {
    constexpr decodeKind kind = decodeKind(KIND);
    const teskparam &P = *param;
    const int maxL = P.maxReadLength;
    if (int(seq.size()) > maxL) seq.resize(maxL);
    const prbcalibrate *cal = P.calibrate ? P.calibration[side] : nullptr;
    // A record prepared before (a pair member prepared again) has lost its
    // 5'-trimmed bases from seq but not from the quality text: skip those
    // qualities so every base keeps its own. Its counters stay as the first
    // preparation left them.
    const int skip = prepared ? trim5count : 0;
    const bool count = !prepared && kind != DEC_FASTA;

    if (kind == DEC_FASTA) phredQual.clear();
    else phredQual.resize(seq.size());
    if (cal) calQual.resize(kind == DEC_FASTA ? seq.size() : phredQual.size());

    const char *numbers = qualText.c_str();
    if (kind == DEC_FASTAQUAL) {
        long v;
        for (int k = 0; k < skip && nextNumber(numbers, v); k++) {
        }
    }
    const int n = int(seq.size());
    char *const bases = seq.data();
    char *const quals = phredQual.data();
    const unsigned char *const qtext = reinterpret_cast<const unsigned char *>(qualText.data());
    const size_t qsize = qualText.size();
    const int offset = qualOffset;
    // the polyclonal filter's counters (as countQuality keeps them)
    const bool countFirst20 = count && P.polyCount >= 0, countAll = count && P.polyFraction >= 0;
    const int polyQuality = P.polyQuality, fractionQuality = P.polyFractionQuality;
    int32_t first20 = lowQualFirst20, all = lowQualAll;
    auto one = [&](int i) {
        int q = 30, s = 0;
        if constexpr (kind == DEC_FASTQ) {
            const size_t qi = size_t(i + skip);
            if (qi >= qsize) qualityError(END_OF_QUALITY, *this);
            const int byte = qtext[qi];
            q = byte - offset;
            // Above '~' no quality character exists (SAM could not carry it).
            if (q < 0 || byte > '~') qualityError(OUT_OF_RANGE, *this);
        } else if constexpr (kind == DEC_SLXFQ) {
            const size_t qi = size_t(i + skip);
            if (qi >= qsize) qualityError(END_OF_QUALITY, *this);
            s = imax(-60, imin(60, int(qtext[qi]) - 64));
            q = qualityTables.solexaToPhred(s) - 33;
        } else if constexpr (kind == DEC_FASTAQUAL) {
            long v;
            if (!nextNumber(numbers, v)) qualityError(END_OF_QUALITY, *this);
            // Negative values count as 0; the quality character stays printable.
            q = v < 0 ? 0 : v > 93 ? 93 : int(v);
        }
        // A character outside the IUB code set (RNA U, '-', '*', a digit, a
        // blank, a NUL) is an N, in the text the reports print too.
        int code = iub.codeOf(bases[i]);
        if (code == 0) {
            code = 15;
            bases[i] = 'N';
        }
        const char letter = bases[i];
        if (count) {
            const int cq = (letter == 'N' || letter == 'n') ? 2 : q;
            if (countFirst20 && i <= 19 && cq < polyQuality) first20++;
            if (countAll && cq < fractionQuality) all++;
        }
        if (kind != DEC_FASTA) quals[i] = char(q + 33);
        const iubrec &rec = iubcodes::rec[code];
        if (rec.nbases <= 1) {
            const int b = rec.base[0];
            if (cal) {
                // calibration is by position in the read as sequenced
                const int qq = imin(q, 50), at = imin(i + skip, prbcalibrate::POSITIONS - 1);
                calQual[size_t(i)] = char(cal->quality(at, qq, b) + 33);
                for (int m = 0; m < 4; m++) pe(BASECODE[m], i) = sat8(cal->penalty(at, qq, b, m));
            } else {
                int match, mismatch;
                if (kind == DEC_SLXFQ) {
                    match = qualityTables.solexaMatch(s);
                    mismatch = qualityTables.solexaMismatch(s);
                } else {
                    match = qualityTables.phredMatch[imin(q, 60)];
                    mismatch = qualityTables.phredMismatch[imin(q, 60)];
                }
                const uint8_t other = sat8(mismatch);
                pe(A_, i) = pe(C_, i) = pe(G_, i) = pe(T_, i) = other;
                pe(code, i) = sat8(match);  // code is the single base's own
            }
        } else {
            if (cal) calQual[size_t(i)] = char(q + 33);
            for (int m = 0; m < 4; m++) pe(BASECODE[m], i) = sat8(solexaMatchClamped(rec.score[m]));
        }
    };
    int i = 0;
    if constexpr (kind == DEC_FASTQ) {
        // Blocks of 16 bases that are all A, C, G or T (either case) with
        // qualities in range go 16 at a time; any other block base by base.
        if (!cal && offset >= 0 && offset <= '~') {
            const __m128i lowest = _mm_set1_epi8(char(offset)), highest = _mm_set1_epi8('~');
            const __m128i lower = _mm_set1_epi8(0x20), qbase = _mm_set1_epi8(33);
            auto block = [&](int at) {
                const __m128i b = penrows::load16(reinterpret_cast<const uint8_t *>(bases) + at);
                const __m128i qb = penrows::load16(qtext + at + skip);
                const __m128i l = _mm_or_si128(b, lower);
                const __m128i isA = _mm_cmpeq_epi8(l, _mm_set1_epi8('a')), isC = _mm_cmpeq_epi8(l, _mm_set1_epi8('c'));
                const __m128i isG = _mm_cmpeq_epi8(l, _mm_set1_epi8('g')), isT = _mm_cmpeq_epi8(l, _mm_set1_epi8('t'));
                const __m128i inRange = _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(qb, lowest), qb),
                                                      _mm_cmpeq_epi8(_mm_min_epu8(qb, highest), qb));
                const __m128i base = _mm_or_si128(_mm_or_si128(isA, isC), _mm_or_si128(isG, isT));
                if (_mm_movemask_epi8(_mm_and_si128(base, inRange)) != 0xFFFF) return false;
                const __m128i q = _mm_sub_epi8(qb, lowest);
                penrows::store16(reinterpret_cast<uint8_t *>(quals) + at, _mm_add_epi8(q, qbase));
                alignas(16) uint8_t qs[16], match[16], mismatch[16];
                _mm_store_si128(reinterpret_cast<__m128i *>(qs), q);
                qualrows::lookup(qs, match, mismatch);
                if (countAll)
                    for (int k = 0; k < 16; k++) all += qs[k] < fractionQuality;
                if (countFirst20)
                    for (int k = 0; k < 16 && at + k <= 19; k++) first20 += qs[k] < polyQuality;
                const __m128i mt = _mm_load_si128(reinterpret_cast<const __m128i *>(match));
                const __m128i mm = _mm_load_si128(reinterpret_cast<const __m128i *>(mismatch));
                auto pick = [mt, mm](__m128i own) {
                    return _mm_or_si128(_mm_and_si128(own, mt), _mm_andnot_si128(own, mm));
                };
                penrows::store16(&pen[A_][at + MARGIN], pick(isA));
                penrows::store16(&pen[C_][at + MARGIN], pick(isC));
                penrows::store16(&pen[G_][at + MARGIN], pick(isG));
                penrows::store16(&pen[T_][at + MARGIN], pick(isT));
                return true;
            };
            while (i + 16 <= n && size_t(i + skip + 16) <= qsize) {
                if (block(i)) {
                    i += 16;
                    continue;
                }
                for (const int end = i + 16; i < end; i++) one(i);
            }
        }
    }
    for (; i < n; i++) one(i);
    if (count) {
        basesCounted += n;
        lowQualFirst20 = first20;
        lowQualAll = all;
    }
    finishDecode(n);
}

// Keeps the decoded record's untrimmed copies (on its first preparation only),
// then trims it and computes its statistics.
void nawm::finishDecode(int n) {
    if (!prepared) {
        seqUntrimmed.assign(seq);
        phredQualUntrimmed.assign(phredQual);
    }
    seedkeys(prepare(n));
}

void nawm::decodeScores(bool symbolic) {
    const teskparam &P = *param;
    // A record prepared before keeps the positions its trimming left.
    const int skip = prepared ? trim5count : 0;
    const int maxL = prepared ? imin(int(seq.size()), P.maxReadLength) : P.maxReadLength;
    phredQual.resize(size_t(maxL));
    const char *p = qualText.c_str();
    const char *const end = p + qualText.size();
    int L = 0;
    for (int group = 0; L < maxL; group++) {
        int sc[4];
        if (symbolic) {
            // four characters a position; an incomplete last group is ignored
            if (end - p < 4) break;
            for (int m = 0; m < 4; m++) sc[m] = int(static_cast<unsigned char>(p[m])) - 64;
            p += 4;
        } else {
            long v[4];
            const char *save = p;
            bool ok = true;
            for (int m = 0; m < 4 && ok; m++) ok = nextNumber(p, v[m]);
            if (!ok) {
                p = save;
                break;
            }
            for (int m = 0; m < 4; m++) sc[m] = v[m] < -1000 ? -1000 : v[m] > 1000 ? 1000 : int(v[m]);
        }
        if (group < skip) continue;
        const int i = L++;
        int best = sc[0];
        for (int m = 0; m < 4; m++) {
            pe(BASECODE[m], i) = sat8(solexaMatchClamped(sc[m]));
            best = imax(best, sc[m]);
        }
        const int ch = qualityTables.solexaToPhred(imax(-60, imin(60, best)));
        phredQual[size_t(i)] = char(ch);
        if (!prepared) countQuality(i, ch - 33);
    }
    phredQual.resize(size_t(L));
    length = L;
    basecalls(seq);
    finishDecode(L);
}

// ---- trimming and clipping -------------------------------------------------------

void nawm::cutStrings(int L) {
    seq.resize(size_t(imin(int(seq.size()), L)));
    if (int(phredQual.size()) > L) phredQual.resize(size_t(L));
    if (int(calQual.size()) > L) calQual.resize(size_t(L));
}

void nawm::clearFrom(int from, int to) {
    to = imin(to, TABLE - MARGIN);
    for (int p = from; p < to; p++) {
        for (int c = 0; c < 16; c++) pen[c][p + MARGIN] = spen[c][p + MARGIN] = 0;
        stat(p).reset();
    }
}

int nawm::prepare(int n) {
    const teskparam &P = *param;
    int L = n;
    length = n;
    cleanLength = imax(cleanLength, n);

    if (P.primerClip && !prepared) {
        pairpenalties();
        int t = trim5(L);
        if (t > 0 && L > 0) {
            t = imin(t, L - 1);
            trim5count = t;
            L -= t;
            for (int m = 0; m < 4; m++) {
                uint8_t *row = pen[BASECODE[m]] + MARGIN;
                std::memmove(row, row + t, size_t(L));
                std::memset(row + L, 0, size_t(t));
            }
            if (!phredQual.empty()) phredQual.erase(0, size_t(imin(t, int(phredQual.size()))));
            if (!calQual.empty()) calQual.erase(0, size_t(imin(t, int(calQual.size()))));
            seq.erase(0, size_t(imin(t, int(seq.size()))));
            cutStrings(L);
            length = L;
        }
    }

    int m = L;
    if (P.hardClip && !prepared) {
        if (int(phredQual.size()) != L) {
            while (m > 0 && (seq[size_t(m - 1)] == 'N' || seq[size_t(m - 1)] == 'n')) m--;
        } else if (P.hardClipQuality <= 2) {
            while (m > 0 &&
                   (static_cast<unsigned char>(phredQual[size_t(m - 1)]) <= '#' || seq[size_t(m - 1)] == 'N')) {
                m--;
                uncountQuality(m, phredQual[size_t(m)] - 33);
            }
        } else {
            const int t = P.hardClipQuality;
            int s = P.hardClipMargin, best = s;
            if (L >= 2 && s > 0) {
                for (int i = L - 1; i >= 1; i--) {
                    int q = phredQual[size_t(i)] - 33;
                    if (seq[size_t(i)] == 'N' || q <= 1) q = 2;
                    s += t - q;
                    if (s >= best) {
                        best = s;
                        m = i;
                    }
                    if (s <= 0) break;
                }
            }
            for (int i = m; i < L; i++) uncountQuality(i, phredQual[size_t(i)] - 33);
        }
    }

    if (P.trim3Homopolymer && !prepared && m >= 3) {
        const char b = seq[size_t(m - 1)];
        int s = 10, best = 0, cut = m;
        for (int j = m - 2; j >= 1; j--) {
            s += seq[size_t(j)] == b ? 1 : -7;
            if (s >= best) {
                best = s;
                cut = j;
            }
            if (s <= 0) break;
        }
        if (best > 25) m = cut;
    }

    m = imax(m, 1);
    if (m < L) {
        clip3count += L - m;
        L = m;
        cutStrings(L);
    }
    if (cleanLength > L) clearFrom(L, cleanLength);
    cleanLength = L;
    length = L;
    prepared = true;

    if (P.adapterCount > 0 && !pairedPrep && !adapterDone) {
        adapterDone = true;
        const std::string &codes = (P.adapterCount != 1 && side == 1) ? P.adapterCodes[1] : P.adapterCodes[0];
        // An adapter with ambiguity letters needs this read's penalties of those codes.
        for (char c : codes)
            if (iubcodes::rec[uint8_t(c) & 15].nbases != 1) {
                pairpenalties();
                break;
            }
        // The rows are as decoded, every base penalty its own: no position
        // has a least penalty taken off yet (seedkeys sets them after).
        for (int p = 0; p < L; p++) stat(p).minpen = 0;
        const int r = imax(adapter.se_strip_adapter(*this, codes), 1);
        if (r != L) {
            clip3count += L - r;
            L = r;
            cutStrings(L);
        }
    }
    return L;
}

int nawm::trim5(int L) {
    const primerrec &pr = param->primer[side];
    const std::string &T = pr.sequence;
    const int tl = int(T.size());
    if (tl == 0) return imax(pr.minTrim, 0);
    if (T.find_first_not_of('X') == std::string::npos) {
        const size_t k = size_t(imin(tl, int(seq.size())));
        molBarcode.assign(seq, 0, k);
        molBarcodeQual.assign(phredQual, 0, imin(int(k), int(phredQual.size())));
        return imax(pr.minTrim, tl);
    }
    if (T.find_first_not_of('N') == std::string::npos) return imax(pr.minTrim, tl);

    // The longest suffix of the template whose evidence at the read start is negative.
    int kstar = 0;
    for (int o = 0; o < tl && kstar == 0; o++) {
        int S = 0;
        const int upto = imin(tl - o, L);
        for (int i = 0; i < upto; i++) {
            const char c = T[size_t(o + i)];
            if (c == 'X' || c == 'N') {
                S += 1;
            } else {
                const int p = pe(iub.codeOf(c), i);
                if (p > 5) S += p - 5;
                else if (p <= 3) S -= 5;
                else S += 1;
            }
        }
        if (S < 0) kstar = tl - o;
    }
    if (kstar == tl) {
        const bool quals = int(phredQual.size()) >= tl;
        for (int j = 0; j < tl && j < int(seq.size()); j++) {
            if (T[size_t(j)] != 'X') continue;
            molBarcode += seq[size_t(j)];
            if (quals) molBarcodeQual += phredQual[size_t(j)];
        }
    }
    return imax(pr.minTrim, kstar);
}

int se_adapter::se_strip_adapter(const nawm &read, const std::string &codes) {
    const int n = int(codes.size());
    if (n >= max_adapter) teskFatal("Assertion failed: max_it < max_adapter (adapter of %d bases).\n", n);
    const int L = read.length;
    if (L <= 0) return 0;
    if (n == 0) return L;
    for (int j = 0; j < n; j++) {
        H[j] = 0;
        F[j] = 35;
    }
    auto add = [](int x, int y) { return x + y > 255 ? 255 : x + y; };
    for (int b = (L - 1) / 16; b >= 0; b--) {
        const int c = 16 * b;
        uint8_t Hprev[16] = {}, E[16], Hn[16] = {};
        std::memset(E, 35, sizeof E);
        int carry = 0;
        for (int j = n - 1; j >= 0; j--) {
            const uint8_t *row = read.pen[uint8_t(codes[size_t(j)]) & 15] + nawm::MARGIN + c;
            uint8_t H1[16], Fv[16], G[16];
            for (int k = 0; k < 16; k++) {
                const int D = k < 15 ? Hprev[k + 1] : carry;
                H1[k] = uint8_t(imin(add(D, row[k]), E[k]));
                E[k] = uint8_t(add(E[k], 35));
            }
            carry = H[j];
            for (int k = 0; k < 15; k++) Fv[k] = uint8_t(add(H1[k + 1], 35));
            Fv[15] = F[j];
            for (int k = 0; k < 15; k++) G[k] = uint8_t(imin(Fv[k], add(Fv[k + 1], 35)));
            G[15] = Fv[15];
            for (int k = 0; k < 16; k++) Hn[k] = uint8_t(imin(H1[k], G[k]));
            F[j] = uint8_t(imin(imin(G[0] + 35, 255), add(H1[0], 35)));
            H[j] = Hn[0];
            for (int k = 0; k < 16; k++) E[k] = uint8_t(imin(E[k], add(Hn[k], 35)));
            std::memcpy(Hprev, Hn, 16);
        }
        std::memcpy(result + c, Hn, 16);
    }
    int d = 5, best = 0, cut = L;
    for (int i = L - 1; i >= 0; i--) {
        if (result[i] == 255) continue;
        const int v = result[i] - d;
        if (v < best) {
            best = v;
            cut = i;
        }
        d += 5 - int(read.stat(i).minpen);
        if (i + n < L) d -= 5 - int(read.stat(i + n).minpen);
    }
    return best <= -5 ? cut : L;
}

void nawm::clip3(int n) {
    const int L = length;
    n = imax(0, imin(n, L - 1));
    clip3count += n;
    adapterDone = true;
    for (int p = 0; p < L; p++) {
        const int mp = int(stat(p).minpen);
        for (int m = 0; m < 4; m++) pe(BASECODE[m], p) = sat8(pe(BASECODE[m], p) + mp);
    }
    if (int(phredQual.size()) > L - n) phredQual.resize(size_t(L - n));
    if (int(calQual.size()) > L - n) calQual.resize(size_t(L - n));
    seedkeys(L - n);
    seq.resize(size_t(imin(int(seq.size()), length)));
}

// ---- statistics, filters and score scale ------------------------------------------

void nawm::pairpenalties() {
    const bool bs = param->bisulphiteMask != 0;
    othercodes::fill(&pen[0][MARGIN], TABLE, length, bs);
}

namespace {

// contextStats: the context fields of positions [from, n) whose entropies e
// are in the usual range (0 or more) from e and o, the redundancy field of
// position 0's record of the index kind at ctx, the running sum of the
// redundancies in sum. Returns the first position out of that range, or n.
int storeUsual(int64_t *ctx, const int32_t *ev, const int32_t *ov, int from, int n, int divShift, int64_t &sum) {
    static_assert(sizeof(posstat) % sizeof(int64_t) == 0, "statistics records of whole 64-bit fields");
    constexpr ptrdiff_t F = sizeof(posstat) / sizeof(int64_t);
    constexpr ptrdiff_t SUM = (offsetof(posstat, ctxpenSum) - offsetof(posstat, ctxpen)) / sizeof(int64_t),
                        OCC = (offsetof(posstat, occ) - offsetof(posstat, ctxpen)) / sizeof(int64_t);
    // The end of the run first, four entropies a test, so that the stores
    // run on without one.
    int end = from;
    for (; end + 4 <= n; end += 4) {
        const int neg = _mm_movemask_ps(_mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i *>(ev + end))));
        if (neg != 0) break;
    }
    while (end < n && ev[end] >= 0) end++;
    int64_t s = sum;
    int64_t *f = ctx + from * F;
    for (int l = from; l < end; l++, f += F) {
        const int64_t c = 96 - ev[l];
        s += c;
        f[0] = c;
        f[SUM] = s;
        f[OCC] = ov[l] >> divShift;
    }
    const int l = end;
    sum = s;
    return l;
}

}  // namespace

// seedkeys and setreverse store unc and minpen, and their sums, as pairs.
static_assert(offsetof(posstat, minpen) == offsetof(posstat, unc) + 8 &&
                  offsetof(posstat, uncSum) == offsetof(posstat, unc) + 16 &&
                  offsetof(posstat, minpenSum) == offsetof(posstat, unc) + 24,
              "unc, minpen and their sums in pairs");

void nawm::seedkeys(int L) {
    const teskparam &P = *param;
    const bool bs = P.bisulphiteMask != 0;
    length = L;
    homopolymerFail = repeatFail = polyclonalFail = false;

    if ((P.polyCount >= 0 && float(lowQualFirst20) >= P.polyCount) ||
        (P.polyFraction >= 0 && float(lowQualAll) >= float(basesCounted) * P.polyFraction))
        polyclonalFail = true;

    // Least and excess penalty per position and the read's homopolymer and
    // dinucleotide sums, 16 to 64 positions at a time, from the rows as decoded.
    uint8_t least[TABLE], excess[TABLE];
    penrows::baseRowSums rs;
    const uint8_t *const baseRows[4] = {pen[A_] + MARGIN, pen[C_] + MARGIN, pen[G_] + MARGIN, pen[T_] + MARGIN};
    normrows::baseRowStats(baseRows, L, least, excess, rs);
    prefetchContextEnds(least);
    const int64_t *const sum = rs.homopolymer;  // A, C, G, T
    const int64_t *const di = rs.alternating;   // AC, AG, AT, CG, CT, GT
    // The codes that are not single bases, from the rows as decoded.
    othercodes::fill(&pen[0][MARGIN], TABLE, L, bs);
    // The uncertainties, then the rows normalised so that the best base costs
    // 0; values that the tables put below the best base stop at 0 rather than
    // wrapping around.
    uint8_t unc[TABLE];
    normrows::fill(&pen[0][MARGIN], TABLE, L, least, unc);
    if (L > 0) std::memset(spen[0] + MARGIN, 255, size_t(L));
    // unc and minpen, and their running sums next to them, go as pairs: 16
    // positions' bytes widen to eight pairs of 64-bit fields at a time.
    __m128i sums = _mm_setzero_si128();  // uncSum, minpenSum
    posstat *const st = &stat(0);
    auto put = [&sums](posstat &to, __m128i own, int subpen) {
        sums = _mm_add_epi64(sums, own);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(&to.unc), own);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(&to.uncSum), sums);
        to.subpen = subpen;
    };
    int i = 0;
    for (const __m128i zero = _mm_setzero_si128(); i + 16 <= L; i += 16) {
        const __m128i u = penrows::load16(unc + i), m = penrows::load16(least + i);
        const __m128i bytePairs[2] = {_mm_unpacklo_epi8(u, m), _mm_unpackhi_epi8(u, m)};
        for (int h = 0; h < 2; h++) {
            const __m128i lo = _mm_unpacklo_epi8(bytePairs[h], zero), hi = _mm_unpackhi_epi8(bytePairs[h], zero);
            const __m128i dwordPairs[4] = {_mm_unpacklo_epi16(lo, zero), _mm_unpackhi_epi16(lo, zero),
                                           _mm_unpacklo_epi16(hi, zero), _mm_unpackhi_epi16(hi, zero)};
            for (int q = 0; q < 4; q++) {
                const int at = i + 8 * h + 2 * q;
                put(st[at], _mm_unpacklo_epi32(dwordPairs[q], zero), excess[at]);
                put(st[at + 1], _mm_unpackhi_epi32(dwordPairs[q], zero), excess[at + 1]);
            }
        }
    }
    for (; i < L; i++)
        put(st[i], _mm_unpacklo_epi64(_mm_cvtsi32_si128(unc[i]), _mm_cvtsi32_si128(least[i])), excess[i]);
    int64_t uncSum = _mm_cvtsi128_si64(sums), minpenSum = _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));

    for (int m = 0; m < 4; m++)
        if (sum[m] < P.homopolymerFilter) homopolymerFail = true;
    int64_t hl = -9999;
    for (int m = 0; m < 4; m++) {
        const int64_t v = -(sum[m] * P.hlimitFactor / (P.maxBasePenalty ? P.maxBasePenalty : 1));
        if (v > hl) hl = v;
    }
    hlimitScore = int32_t(hl);

    // Clear what an earlier, longer record left, then let the sums run on past the
    // read end as if unknown bases followed.
    if (cleanLength > L) clearFrom(L, cleanLength);
    cleanLength = L;
    for (int p = L; p < L + 19 && p < TABLE - MARGIN; p++) {
        stat(p).reset();
        uncSum += 96;
        minpenSum += 6;
        stat(p).uncSum = uncSum;
        stat(p).minpenSum = minpenSum;
    }

    // Score scale: the largest useful penalty must fit in a byte.
    const double u = double(stat(L - 1).uncSum) / 48.0;
    const int Leff = L - int((double(float(u)) + 1.0) * 0.5);
    int64_t T = int64_t(Leff - L / 10 - P.splitMinLength) * imin(P.gapExtend + P.matchReward, 6) + P.gapOpen;
    if (!pairedPrep) {
        const int64_t rd = P.repeatDifference > 60 ? P.repeatDifference : 60;
        int64_t C;
        if (P.thresholdMode == 2) C = int64_t(float(float(Leff - P.thresholdOffset) * P.thresholdSlope + float(rd)));
        else C = rd - P.threshold;
        if (C < T) T = C;
    }
    int sc = int((T + 253) / 254);
    sc = imax(1, imin(6, sc));
    if (P.mirna) sc = 1;
    scale = sc;
    const float f = float(sc);
    auto scaled = [f](int x) { return int(double(float(x) / f) + 0.5); };
    int g = scaled(P.gapOpen);
    if (g > 254) g = 255;
    if (g == 0 && P.gapOpen != 0) g = 1;
    gapOpenScaled = uint8_t(g);
    gapExtendScaled = uint8_t(imax(1, imin(255, scaled(P.gapExtend))));
    int ger = imax(1, imin(255, scaled(P.gapExtend + P.matchReward)));
    if (P.matchReward != 0 && ger == gapExtendScaled) ger = imin(255, ger + 1);
    gapExtendRewardScaled = uint8_t(ger);
    normrows::scaleRows(&spen[0][MARGIN], &pen[0][MARGIN], TABLE, L, sc);

    contextStats(IDX_NORMAL);
    if (bs) {
        contextStats(IDX_GA);
        bsOffset[IDX_NORMAL] = bsOffsetOf(IDX_NORMAL);
        bsOffset[IDX_GA] = bsOffsetOf(IDX_GA);
    } else {
        bsOffset[0] = bsOffset[1] = 0;
    }
    statsReady = true;
    strand = 0;

    // Dinucleotide repeat filter.
    int best = 0;
    for (int k = 1; k < 6; k++)
        if (di[k] < di[best]) best = k;
    if (P.dinucleotideFilter > 0 && di[best] <= 2 * int64_t(P.dinucleotideFilter) && L > 0) {
        int gaps = (P.dinucleotideFilter - P.gapOpen) / (P.gapExtend ? P.gapExtend : 1);
        gaps = imax(0, imin(3, gaps));
        int pos = 0;
        const nwread v = view();
        const t_qscore r1 = kernelWork->checkalign(v, gaps, -P.dinucleotideFilter, REPEATS.pat[best], pos, 0);
        const t_qscore r2 = kernelWork->checkalign(v, gaps, -P.dinucleotideFilter, REPEATS.pat[best] + 1, pos, 0);
        repeatFail = -r1 < P.dinucleotideFilter || -r2 < P.dinucleotideFilter;
    }
    planReady[0] = planReady[1] = false;
}

void nawm::seedkeysBS(int kind) { contextStats(kind); }

// The window length of the context statistics before the cap by k and the
// read length: how often the kind's offset count divides by 3 (bisulphite)
// or 4 while above 100, at least 2. A constant divisor in each branch: no
// division instruction.
int nawm::contextWidth(int kind) const {
    const int64_t noff = param->index.hdr().noffsets[kind];
    int w = 0;
    if (param->bisulphiteMask != 0)
        for (int64_t x = noff; x > 100; x /= 3) w++;
    else
        for (int64_t x = noff; x > 100; x /= 4) w++;
    return imax(w, 2);
}

// Prefetches the prefix counts that contextStats looks up for the positions
// at the read ends (those not in the middle of their window, which take the
// context table): random cache lines of a table the middle positions do not
// keep warm, asked for while the rest of seedkeys runs. Only a hint: the
// calls here are those contextStats makes, from the rows as decoded and their
// least penalties, for the usual index and no bisulphite mask.
void nawm::prefetchContextEnds(const uint8_t *least) const {
    const ksindex &idx = param->index;
    const int L = length;
    if (idx.getorigin() == ksindex::ORIGIN_NONE || !idx.khash[IDX_NORMAL] || param->bisulphiteMask != 0 ||
        (idx.isBisulphite() && !idx.isColour()))
        return;
    const int k = idx.getk(), kk = imin(contextWidth(IDX_NORMAL), k);
    if (kk < 2 || kk > L || kk > 16) return;
    uint64_t span = 1;
    for (int i = kk; i < k; i++) span *= 4;
    const int32_t *prefix = idx.prefixcounts(IDX_NORMAL, span, uint64_t(1) << (2 * kk));
    if (prefix == nullptr) return;
    // The calls of the first and the last kk positions, 16 at a time (kk is
    // at most 16; the rows and least have room for 16 bytes from L - kk on).
    alignas(16) uint8_t head[16], tail[16];
    const __m128i cval = _mm_set1_epi8(1), gval = _mm_set1_epi8(2), tval = _mm_set1_epi8(3);
    auto calls = [&](int at, uint8_t *out) {
        _mm_store_si128(
            reinterpret_cast<__m128i *>(out),
            penrows::calls16(penrows::load16(&pen[C_][at + MARGIN]), penrows::load16(&pen[G_][at + MARGIN]),
                             penrows::load16(&pen[T_][at + MARGIN]), penrows::load16(least + at), cval, gval, tval));
    };
    calls(0, head);
    calls(L - kk, tail);
    uint32_t first = 0, final = 0;
    for (int i = 0; i < kk; i++) {
        first = (first << 2) | head[i];
        final = (final << 2) | tail[i];
    }
    auto fetch = [prefix](uint32_t x, int sh) {
        const uint32_t x0 = x & ~(3u << sh);
        for (uint32_t b = 0; b < 4; b++) __builtin_prefetch(prefix + x0 + (b << sh));
    };
    const int h = kk / 2;
    for (int p = 0; p < h; p++) fetch(first, 2 * (kk - 1 - p));
    for (int i = h + 1; i < kk; i++) fetch(final, 2 * (kk - 1 - i));
}

// Context statistics of one index kind from the loaded index: how predictable
// each base is from the k-mer around it, and how often that k-mer occurs.
void nawm::contextStats(int kind) {
    const ksindex &idx = param->index;
    if (idx.getorigin() == ksindex::ORIGIN_NONE || !idx.khash[kind]) return;
    const int L = length;
    if (L <= 0) return;
    const bool bsIndex = idx.isBisulphite() && !idx.isColour();
    const bool bsMode = param->bisulphiteMask != 0;
    const int k = idx.getk();
    const int w = contextWidth(kind);
    const int kk = imin(imin(w, k), L);
    int64_t div = 1;
    for (int i = kk; i < 13; i++) div *= 4;
    int64_t span = 1;  // 4^(k - kk) or 3^(k - kk)
    for (int i = kk; i < k; i++) span *= bsIndex ? 3 : 4;
    const uint32_t *khash = idx.khash[kind];
    // The index's table of prefix counts (when it has one for this length)
    // gives the same counts without a cache miss per look-up.
    uint64_t nprefix = 1;
    for (int i = 0; i < kk; i++) nprefix *= bsIndex ? 3 : 4;
    const int32_t *prefix = kk == imin(w, k) ? idx.prefixcounts(kind, uint64_t(span), nprefix) : nullptr;

    // 2-bit base calls from the normalised penalties: A 0, C (or M) 1, G (or R)
    // 2, T (or W) 3, anything else 0; with a bisulphite mask C counts as T on
    // the usual strand and G as A on the other.
    uint8_t calls[TABLE];
    const uint8_t *const baseRows[4] = {pen[A_] + MARGIN, pen[C_] + MARGIN, pen[G_] + MARGIN, pen[T_] + MARGIN};
    penrows::baseCalls(baseRows, L, bsMode && kind == IDX_NORMAL ? 3 : 1, bsMode && kind == IDX_GA ? 0 : 2, 3, calls);
    auto count = [&](uint64_t y) -> int64_t {
        uint64_t h = y;
        if (bsIndex) {
            // base-3 digits of the kind: IDX_NORMAL A0 G1 C2 T2, IDX_GA A0 G0 C1 T2
            static const int dig[2][4] = {{0, 2, 1, 2}, {0, 1, 0, 2}};
            h = 0;
            for (int i = kk - 1; i >= 0; i--) h = h * 3 + uint64_t(dig[kind][(y >> (2 * i)) & 3]);
        }
        if (prefix) return prefix[h];
        return int64_t(khash[(h + 1) * uint64_t(span)]) - int64_t(khash[h * uint64_t(span)]);
    };
    const uint64_t keep = kk >= 32 ? ~uint64_t(0) : (uint64_t(1) << (2 * kk)) - 1;
    // occurrences are given per 4^(13 - kk): a shift for the counts, which are not negative
    const int divShift = 2 * imax(0, 13 - kk);
    int64_t sum = 0, lastO = 100;
    auto store = [&](int l, int e, int64_t o) {
        posstat &st = stat(l);
        st.ctxpen[kind] = 96 - e;
        st.occ[kind] = o >= 0 ? o >> divShift : o / div;
        sum += st.ctxpen[kind];
        st.ctxpenSum[kind] = sum;
        lastO = o;
    };
    // The summed entropy of the four bases at the call of x at the shift, and
    // o, 4 plus their counts, one count at a time.
    auto exact = [&count](uint64_t x, int shift, int64_t &o) {
        int64_t c[4];
        o = 4;
        for (int i = 0; i < 4; i++) {
            c[i] = count(x ^ (uint64_t(i) << shift));
            o += c[i];
        }
        const frequencyBins bin(o);
        return ctxentropy::entropy(bin(c[0])) + ctxentropy::entropy(bin(c[1])) + ctxentropy::entropy(bin(c[2])) +
               ctxentropy::entropy(bin(c[3]));
    };
    if (prefix && !bsIndex) {
        // The usual index: counts straight from the prefix table (codes of at
        // most 20 bits). Position l has its k-mer from s = l - kk / 2 on, held
        // at [0, L - kk]: the first kk / 2 positions share the first k-mer and
        // the last ones the last.
        const int h = kk / 2;
        uint32_t x0[TABLE];
        int32_t ev[TABLE], ov[TABLE];
        // The positions in the middle of their window look their entropies up
        // in the index's context table, built once from the prefix counts.
        const int32_t *contexts =
            idx.prefixderived(kind, uint64_t(span), nprefix, nprefix / 4, ctxentropy::contextTable);
        ctxentropy::fromCallsTable(prefix, contexts, calls, kk, L, x0, ev, ov);
        // The positions in the usual range store straight from ev and ov (o
        // is at least 4 there).
        int64_t *const ctxpen0 = &stat(0).ctxpen[kind];
        for (int l = 0; l < L; l++) {
            l = storeUsual(ctxpen0, ev, ov, l, L, divShift, sum);
            if (l == L) break;
            // a count out of the usual range: its bins one count at a time
            const int s = imin(imax(l - h, 0), L - kk), sh = 2 * (kk - 1 - (l - s));
            int64_t o;
            const int ex = exact(x0[l], sh, o);
            store(l, ex, o);
        }
        if (ev[L - 1] >= 0) lastO = ov[L - 1];
    } else {
        // x holds the kk calls from xs on. The window start s moves by at most
        // one from one position to the next, so x rolls on by a call rather
        // than being rebuilt.
        uint64_t x = 0;
        for (int i = 0; i < kk; i++) x = (x << 2) | calls[i];
        int xs = 0;
        for (int l = 0; l < L; l++) {
            const int s = imin(imax(l - kk / 2, 0), L - kk);
            if (s != xs) {
                x = ((x << 2) | calls[s + kk - 1]) & keep;
                xs = s;
            }
            int64_t o;
            const int e = exact(x, 2 * (kk - 1 - (l - s)), o);
            store(l, e, o);
        }
    }
    const int end = imin(L + k + idx.getstep() + 2, TABLE - MARGIN);
    for (int p = imax(L, 1); p < end; p++) {
        posstat &st = stat(p);
        st.ctxpen[kind] = 12;
        sum += 12;
        st.ctxpenSum[kind] = sum;
        st.occ[kind] = lastO;
    }
}

int frequencyBins::quotient(int64_t c) const {
    const float r = float((double(c) + 0.25) * 127.0 / double(o_));
    return imax(0, imin(127, int(std::nearbyint(r))));
}

int nawm::bsOffsetOf(int kind) const {
    const int L = length;
    int n = 0;
    if (kind == IDX_NORMAL) {
        for (int p = 0; p + 1 < L; p++)
            if (pe(C_, p) == 0 && pe(A_, p) && pe(G_, p) && pe(T_, p) && pe(G_, p + 1) != 0) n++;
    } else {
        for (int p = 1; p < L; p++)
            if (pe(G_, p) == 0 && pe(A_, p) && pe(C_, p) && pe(T_, p) && pe(C_, p - 1) != 0) n++;
    }
    return n * param->unconvertedPenalty;
}

// ---- reverse complement, sub-reads, base calls ------------------------------------

void nawm::reverseContext(const nawm &other, int kind) {
    const int L = length;
    int64_t sum = 0;
    for (int i = 0; i < L; i++) {
        const posstat &o = other.stat(L - 1 - i);
        posstat &st = stat(i);
        st.ctxpen[kind] = o.ctxpen[kind];
        st.occ[kind] = o.occ[kind];
        sum += st.ctxpen[kind];
        st.ctxpenSum[kind] = sum;
    }
    contextTail(kind, sum);
}

// Past the read end every position has redundancy 12 and the occurrence of the
// last position; sum is the running redundancy sum at the end.
void nawm::contextTail(int kind, int64_t sum) {
    const int L = length;
    const ksindex &idx = param->index;
    if (idx.getorigin() == ksindex::ORIGIN_NONE || L <= 0) return;
    const int end = imin(L + idx.getk() + idx.getstep() + 2, TABLE - MARGIN);
    const int64_t last = stat(L - 1).occ[kind];
    for (int p = L; p < end; p++) {
        stat(p).ctxpen[kind] = 12;
        sum += 12;
        stat(p).ctxpenSum[kind] = sum;
        stat(p).occ[kind] = last;
    }
}

void nawm::setreversepos(const nawm &other, int kind) { reverseContext(other, kind); }

void nawm::setreverse(const nawm &other) {
    const int L = other.length;
    length = L;
    hlimitScore = other.hlimitScore;
    gapOpenScaled = other.gapOpenScaled;
    gapExtendScaled = other.gapExtendScaled;
    gapExtendRewardScaled = other.gapExtendRewardScaled;
    scale = other.scale;
    homopolymerFail = other.homopolymerFail;
    polyclonalFail = other.polyclonalFail;
    repeatFail = other.repeatFail;
    trim5count = other.clip3count;
    clip3count = other.trim5count;

    revcomp(seq, other.seq);
    revcomp(seqUntrimmed, other.seqUntrimmed);
    reversed(phredQual, other.phredQual);
    reversed(phredQualUntrimmed, other.phredQualUntrimmed);
    reversed(calQual, other.calQual);

    // The other read's scaled rows are its rows divided by the same scale
    // (seedkeys and setreverse leave them so), which reversing keeps.
    normrows::reverseRows(&pen[0][MARGIN], &other.pen[0][MARGIN], TABLE, COMPLEMENT.code, L);
    normrows::reverseRows(&spen[0][MARGIN], &other.spen[0][MARGIN], TABLE, COMPLEMENT.code, L);
    for (int i = cleanLength; i < L; i++) pen[0][i + MARGIN] = spen[0][i + MARGIN] = 255;
    // The statistics of the positions in reverse order, with their running sums
    // and the usual index kind's context statistics in the same pass; unc and
    // minpen, and their sums next to them, go as pairs.
    __m128i sums = _mm_setzero_si128();  // uncSum, minpenSum
    int64_t ctxSum = 0;
    for (int i = 0; i < L; i++) {
        const posstat &o = other.stat(L - 1 - i);
        posstat &st = stat(i);
        const __m128i own = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&o.unc));
        sums = _mm_add_epi64(sums, own);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(&st.unc), own);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(&st.uncSum), sums);
        st.subpen = o.subpen;
        st.occ[IDX_NORMAL] = o.occ[IDX_NORMAL];
        st.ctxpen[IDX_NORMAL] = o.ctxpen[IDX_NORMAL];
        ctxSum += st.ctxpen[IDX_NORMAL];
        st.ctxpenSum[IDX_NORMAL] = ctxSum;
    }
    int64_t uncSum = _mm_cvtsi128_si64(sums), minpenSum = _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));
    if (cleanLength > L) clearFrom(L, cleanLength);
    // the sums run on past the read end as if unknown bases followed
    for (int p = L; p < L + 19 && p < TABLE - MARGIN; p++) {
        posstat &st = stat(p);
        st.reset();
        uncSum += st.unc;
        minpenSum += st.minpen;
        st.uncSum = uncSum;
        st.minpenSum = minpenSum;
    }
    contextTail(IDX_NORMAL, ctxSum);
    if (param->bisulphiteMask != 0) {
        reverseContext(other, IDX_GA);
        bsOffset[IDX_NORMAL] = bsOffsetOf(IDX_NORMAL);
        bsOffset[IDX_GA] = bsOffsetOf(IDX_GA);
    } else {
        bsOffset[0] = bsOffset[1] = 0;
    }
    cleanLength = L;
    statsReady = true;
    strand = 1;
    planReady[0] = planReady[1] = false;
}

void nawm::setsubread(const nawm &other, int start, int end) {
    reset();
    pairedPrep = false;
    start = imax(0, imin(start, other.length));
    end = imax(start, imin(end, other.length));
    const int L = end - start;
    length = L;
    cleanLength = imax(cleanLength, L);
    seq.assign(other.seq, size_t(imin(start, int(other.seq.size()))), size_t(L));
    if (int(other.phredQual.size()) >= end) phredQual.assign(other.phredQual, size_t(start), size_t(L));
    else phredQual.clear();
    for (int m = 0; m < 4; m++)
        for (int i = 0; i < L; i++)
            pe(BASECODE[m], i) = sat8(other.pe(BASECODE[m], start + i) + int(other.stat(start + i).minpen));
    seedkeys(L);
}

// The IUB letter of the bases with the smallest penalty at position p.
char nawm::callAt(int p) const {
    int v[4], mp = 255;
    for (int m = 0; m < 4; m++) {
        v[m] = pe(BASECODE[m], p);
        mp = imin(mp, v[m]);
    }
    int mask = 0;
    for (int m = 0; m < 4; m++)
        if (v[m] == mp) mask |= BASECODE[m];
    return char(iubcodes::rec[mask].letter);
}

std::string &nawm::basecalls(std::string &out) const {
    out.resize(size_t(length > 0 ? length : 0));
    for (int p = 0; p < length; p++) out[size_t(p)] = callAt(p);
    return out;
}

int nawm::basecalls(char *buf) const {
    const int n = length > 0 ? length : 0;
    for (int p = 0; p < n; p++) buf[p] = callAt(p);
    buf[n] = 0;
    return n;
}

int nawm::findseq(const char *bases, int &best) const {
    const int L = length;
    int S[TABLE] = {};
    if (L >= TABLE) return L;
    for (int o = 0; o <= L; o++) S[o] = 0;
    const int m = int(std::strlen(bases));
    for (int i = 0; i < m; i++) {
        const int c = iub.codeOf(bases[i]);
        for (int o = 0; i + o < L; o++) S[o] += pe(c, i + o) + int(stat(i + o).minpen) - 6;
    }
    int at = 0;
    best = S[0];
    for (int o = 1; o <= L; o++)
        if (S[o] < best) {
            best = S[o];
            at = o;
        }
    return best < -5 ? at : L;
}

// ---- soft-clip scoring ----------------------------------------------------------------

namespace {

// End of the run of matching columns ('|') of a transcript from col, at most end.
int matchrun(const char *transcript, int col, int end) {
    const __m128i bar = _mm_set1_epi8('|');
    for (; col + 16 <= end; col += 16) {
        const unsigned other =
            ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(transcript + col)), bar))) &
            0xFFFFu;
        if (other != 0) return col + __builtin_ctz(other);
    }
    while (col < end && transcript[col] == '|') col++;
    return col;
}

}  // namespace

int scoretranscript(const nawm &read, const char *transcript, cliprecord &clip, const teskparam &param) {
    const int n = int(std::strlen(transcript));
    const int g = param.gapOpen, x = param.gapExtend, e = imin(x, 3);
    const int m = param.clipReward >= 0 ? param.clipReward : (param.matchReward ? param.matchReward : 6);
    const float h = float(m) / 30.0f;
    const int r5 = param.clip5Penalty, r3 = param.clip3Penalty;
    float threshold = -float(read.strand == 0 ? r5 : r3);
    const float bonus = float(read.strand == 0 ? r3 : r5);

    float s = 0, best = 0;
    int segStart = 0, segRef = 0, ref = 0, p = 0, run = 0;
    int bestFirst = 0, bestEnd = 0, bestRef = 0;  // the best segment so far
    char runKind = 0;
    clip = cliprecord();
    // Each column's score change, then the segment bookkeeping: a score at or
    // below the threshold starts a new segment after the column.
    auto account = [&](int col) {
        if (s <= threshold) {
            s = 0;
            threshold = 0;
            segStart = col + 1;
            segRef = ref;
        } else if (s >= best) {
            best = s;
            bestFirst = segStart;
            bestEnd = col + 1;
            bestRef = segRef;
        }
    };
    for (int col = 0; col < n; col++) {
        const char t = transcript[col];
        if (t == '|') {
            // A run of matching columns: every one adds its base's share.
            runKind = 0;
            for (;;) {
                if (s > threshold && s >= best) {
                    // While the shares are not negative the score only grows:
                    // no column can start a segment, and each one is the best
                    // end so far. Only the last of them needs the bookkeeping.
                    const int cols = matchrun(transcript, col, imin(n, col + (nawm::TABLE - nawm::MARGIN - p))) - col;
                    float sum = s;
                    int k = 0;
                    for (; k < cols; k++) {
                        const float add = float(int(read.stat(p + k).subpen)) * h;
                        if (!(add >= 0)) break;
                        sum += add;
                    }
                    if (k > 0) {
                        s = sum;
                        col += k;
                        p += k;
                        ref += k;
                        best = s;
                        bestFirst = segStart;
                        bestEnd = col;
                        bestRef = segRef;
                    }
                    if (col >= n || transcript[col] != '|') {
                        col--;
                        break;
                    }
                }
                const int sp = p < nawm::TABLE - nawm::MARGIN ? int(read.stat(p).subpen) : 0;
                s += float(sp) * h;
                p++;
                ref++;
                account(col);
                if (col + 1 >= n || transcript[col + 1] != '|') break;
                col++;
            }
            continue;
        }
        if (t == '+' || t == '-') {
            if (runKind != t) {
                run = 0;
                runKind = t;
                s -= float(g);
            }
            s -= float(run <= 3 ? x : run <= 5 ? e : 1);
            run++;
        } else {
            runKind = 0;
            const int sp = p < nawm::TABLE - nawm::MARGIN ? int(read.stat(p).subpen) : 0;
            if (t == '1') s += 1;
            else if (t != '2') s -= float(sp);
        }
        if (t != '-') p++;
        if (t != '+') ref++;
        account(col);
    }
    clip.first = uint16_t(bestFirst);
    clip.end = uint16_t(bestEnd);
    clip.refOffset = uint16_t(bestRef);
    clip.dropped = uint16_t(n - bestEnd);
    if (best == 0) {
        clip.first = 0;
        clip.end = uint16_t(n);
        clip.refOffset = 0;
        clip.dropped = 0;
        return 0;
    }
    if (best > s && s + bonus > best) {
        clip.end = uint16_t(n);
        clip.dropped = 0;
        return int(s);
    }
    return int(best);
}
