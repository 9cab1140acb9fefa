// The report writers of teskmethyl and its end-of-run summary.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "core/base/iubcodes.h"
#include "methyl/methylcaller.h"

namespace {

const char *const ctxName[3] = {"CpG", "CHG", "CHH"};
// Indexed by the state: 1 and 2 are methylated and unmethylated for a cytosine on the CT strand, 3
// and 4 the same for the GA strand.
const char stateLetter[6] = {'x', 'm', 'u', 'm', 'u', 'x'};
// Indexed by the genotype's bit set (A 1, C 2, G 4, T 8): 10 is 2 + 8, hence C/T, while three
// bases use their single ambiguity letter, such as 7 for V.
const char *const gtName[16] = {"",  "A",   "C",   "A/C", "G",   "A/G", "C/G", "V",
                                "T", "A/T", "C/T", "H",   "G/T", "D",   "B",   "N"};

bool homozygous(int status) { return __builtin_popcount(static_cast<unsigned>(status)) <= 1; }

}  // namespace

// Low-cover test of the call's cytosine; when covered, the percent goes into its
// histogram. A site without methylation reads is always low-cover (with -c 0 or
// below its percent is undefined).
bool methylcaller::lowcover() {
    const int reads = gt.methylationReads();
    // When hetDominantBase holds, 2.5 times the reads are needed: with the default minimum of 1
    // that means 3 reads, as 2 is below 2.5.
    const double limit = minreads * (gt.hetDominantBase(gt.baseidx) ? 2.5 : 1.0);
    lowCover = reads < limit || reads == 0;
    if (!lowCover && !std::isnan(gt.percent)) {
        // Rounds to the nearest whole percent, so 66.7 goes to bin 67. The NaN test must come
        // first, as converting NaN to int is undefined.
        int bin = static_cast<int>(gt.percent + 0.5f);
        bin = bin < 0 ? 0 : bin > 100 ? 100 : bin;
        // baseidx must be 1 or 2 here; the callers come this far only for genotypes with C or G. A
        // second call for the same site would count it twice.
        pcthist[gt.baseidx - 1][ctx][bin]++;
    }
    return lowCover;
}

void methylcaller::debugcolumns(const mpileup &L) {
    out.printf("\t%c\t%s\t%s\t%s\t%s", L.field(2)[0], L.field(4), L.field(5), L.field(7), L.field(8));
}

void methylcaller::bedline(const mpileup &L) {
    // Sites without C or G, or below the limit, leave before lowcover, so they stay out of the
    // percent histogram too.
    if (!(gt.status & 6) || gt.gq < qlimit) return;
    called = gt.callq > 5;
    if (called) {
        const bool hom = homozygous(gt.status);
        if (hom || mode == 2) {
            // chromosome, start, end, context and state, call quality, strand
            char text[96], *p = text;
            // Three numbers of at most 20 characters, five tabs and ten other characters fit in
            // the 96 bytes. The chromosome name has no such bound and goes straight to the writer.
            auto num = [&p](long v) { p = std::to_chars(p, p + 21, v).ptr; };  // at most 20 digits and a sign
            out.put(L.field(0));
            *p++ = '\t';
            // BED intervals count from 0 and exclude their end, so position 100 becomes 99 to 100.
            num(curpos - 1);
            *p++ = '\t';
            num(curpos);
            *p++ = '\t';
            p = std::copy_n(ctxName[ctx], 3, p);
            *p++ = stateLetter[gt.state];
            if (!hom) p = std::copy_n("(Het)", 5, p);
            *p++ = '\t';
            num(gt.callq);
            *p++ = '\t';
            *p++ = gt.baseidx == 1 ? '+' : '-';
            out.put(text, static_cast<size_t>(p - text));
            if (debug) debugcolumns(L);
            out.put("\n", 1);
        }
    }
    // Runs for uncalled sites as well, because site uses lowCover to tell low cover from low
    // quality.
    lowcover();
}

// Applies no quality limit, unlike bedline: a cytosine with enough methylation reads is reported
// whatever its quality.
void methylcaller::bedpercent(const mpileup &L) {
    if (!(gt.status & 6)) return;
    if (lowcover()) return;
    const bool hom = homozygous(gt.status);
    if (hom || mode == 2) {
        out.printf("%s\t%ld\t%ld\t%s%s\t%.0f\t%c", L.field(0), curpos - 1, curpos, ctxName[ctx], hom ? "" : "(Het)",
                   static_cast<double>(gt.percent), gt.baseidx == 1 ? '+' : '-');
        if (debug) debugcolumns(L);
        out.put("\n", 1);
    }
    // Set even when a heterozygous site was not printed, so that site does not tally it as not
    // called.
    called = true;
}

void methylcaller::consensusline(const mpileup &L) {
    out.printf("%s\t%ld\t%c\t%s\t%d", L.field(0), curpos, L.field(2)[0], gtName[gt.status & 15],
               static_cast<int>(gt.gq + 0.5));
    if (gt.status & 6) {
        out.printf("\t%s", ctxName[ctx]);
        if (gt.callq > 3) out.put(&stateLetter[gt.state], 1);
        out.printf("\t%c\t%d", gt.baseidx == 1 ? '+' : '-', gt.callq);
        if (lowcover()) out.put("\t.");
        else out.printf("\t%.0f", static_cast<double>(gt.percent));
        out.printf("\t%d\t%d", gt.meth, gt.meth + gt.unmeth);
    } else {
        // Six placeholders stand for the six cytosine columns, so the pileup columns after them
        // keep their place.
        out.put("\t.\t.\t.\t.\t.\t.");
    }
    out.printf("\t%d\t%s\t%s\t%d\t%s\t%s\n", atoi(L.field(3)), L.field(4), L.field(5), atoi(L.field(6)), L.field(7),
               L.field(8));
}

void methylcaller::countcall(int e) {
    const int strand = e <= 2 ? 0 : 1;
    const int zyg = gt.hetDominantState(e) ? 1 : 0;
    const int m = (e == 1 || e == 3) ? 0 : 1;
    callcount[strand][ctx][zyg][m]++;
}

void methylcaller::summary(bool hapHead, int reportMode, bool pct, bool ctables) {
    static const char *const ncName[4] = {"SNP (C in reference but not in reads.)", "Low Read Cover", "Low Quality",
                                          "No Read Cover"};
    static const char *const strandName[2] = {"CT", "GA"};
    fprintf(stderr, "#\n#\tCytosine Classifications\n");
    for (int s = 0; s < 2; s++) {
        fprintf(stderr, "#\n#\t%s strand\n", strandName[s]);
        for (int k = 0; k < 4; k++) fprintf(stderr, "#\t%10ld\t%s\n", static_cast<long>(notcalled[s][k]), ncName[k]);
        if (ctables) {
            for (int z = 0; z < (reportMode == 2 ? 2 : 1); z++) {
                fprintf(stderr, "#\n#\t%sCytosines\n#\tContext\tMethylated\tUnmethylated\t%% Methylated\n",
                        z == 1    ? "Heterozygous "
                        : hapHead ? ""
                                  : "Homozygous ");
                for (int c = 0; c < 3; c++) {
                    const uint64_t m = callcount[s][c][z][0], u = callcount[s][c][z][1];
                    fprintf(stderr, "#\t%s\t%10ld\t%10ld\t%10.1f%%\n", ctxName[c], static_cast<long>(m),
                            static_cast<long>(u), 100.0 * static_cast<double>(m) / static_cast<double>(m + u));
                }
            }
        }
        if (pct) {
            fprintf(stderr, "#\t%% Meth\tCpG\tCHG\tCHH\n");
            for (int p = 0; p <= 100; p++)
                fprintf(stderr, "#\t%d\t%ld\t%ld\t%ld\n", p, static_cast<long>(pcthist[s][0][p]),
                        static_cast<long>(pcthist[s][1][p]), static_cast<long>(pcthist[s][2][p]));
        }
    }
    fprintf(stderr, "#\n#\tAverage Read Depth (Cover)\n");
    for (int s = 0; s < 2; s++) {
        // Mean of the histogram, where a site of depth 0 counts too: two sites at 3 and one at 6
        // give 12 / 3 = 4.0.
        double sum = 0, n = 0;
        for (size_t d = 0; d < depth[s].size(); d++) {
            sum += static_cast<double>(d) * depth[s][d];
            n += depth[s][d];
        }
        fprintf(stderr, "#\t%s strand\t%.1f reads.\n", strandName[s],
                static_cast<double>(static_cast<float>(sum) / static_cast<float>(n)));
    }
}

vcfreport::vcfreport(refnames &n, reportout &o) : names(n), out(o) {}

void vcfreport::header(const char *version, const char *indexpath) {
    char date[16];
    time_t t = time(nullptr);
    struct tm tmv;
    localtime_r(&t, &tmv);
    strftime(date, sizeof date, "%Y%m%d", &tmv);
    out.printf("##fileformat=VCFv4.3\n##fileDate=%s\n##source=teskmethyl%s\n", date, version);
    out.printf("##reference=file://%s\n", indexpath);
    for (size_t i = 0; i < names.names.size(); i++)
        out.printf("##contig=<ID=%s,length=%u>\n", names.names[i].c_str(),
                   names.index->seq(static_cast<int>(i)).length);
    out.put(
        "##INFO=<ID=NS,Number=1,Type=Integer,Description=\"Number of Samples With Data\">\n"
        "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Total Depth\">\n"
        "##INFO=<ID=AF,Number=A,Type=Float,Description=\"Allele Frequency\">\n"
        "##INFO=<ID=AA,Number=1,Type=String,Description=\"Ancestral Allele\">\n"
        "##INFO=<ID=CX,Number=1,Type=String,Description=\"5 base sequence context (from position -2 to +2 on the "
        "positive strand) determined from the reference\">\n"
        "##FILTER=<ID=q10,Description=\"Quality below 10\">\n"
        "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
        "##FORMAT=<ID=PL,Number=G,Type=Float,Description=\"Phred Scaled Genotype Likelihoods\">\n"
        "##FORMAT=<ID=MC8,Number=8,Type=Integer,Description=\"Base counts non-informative for methylation (ACGT) "
        "followed by informative for methylation (ACGT)\">\n"
        "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Read Depth\">\n"
        "##FORMAT=<ID=CG,Number=1,Type=String,Description=\"CpG Status (from genotype calls)\">\n"
        "##FORMAT=<ID=CS,Number=1,Type=String,Description=\"Strand of Cytosine relative to reference sequence "
        "(+/-/+-/NA)\">\n"
        "##FORMAT=<ID=CX,Number=1,Type=String,Description=\"5 base sequence context (from position -2 to +2 on the "
        "positive strand) determined from genotype call\">\n"
        "##FORMAT=<ID=GQ,Number=1,Type=String,Description=\"Genotype quality (diploid: of the homozygous reference "
        "call, or of the reference homozygote, the heterozygote and the alternate homozygote)\">\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tSAMPLE1\n");
}

// Uses the two records as a ring. For sites 100, 101 and 102, the call for 102 gives 100 its +2
// letter and 101 its +1 letter, prints 100 if it has data and reuses its place. Where the
// positions do not follow on like this, the letter comes from the reference instead of a genotype.
void vcfreport::record(const char *chrom, long pos, const genotype &gt) {
    const int sq = names.find(chrom);
    const char G = static_cast<char>(iubcodes::rec[gt.status & 15].letter);
    rec &older = recs[next];
    rec &prev = recs[1 - next];
    older.gctx[4] = (older.seq == sq && pos == older.pos + 2) ? G : names.letter(older.seq, older.pos + 2);
    prev.gctx[3] = (prev.seq == sq && pos == prev.pos + 1) ? G : names.letter(prev.seq, prev.pos + 1);
    if (older.hasdata) print(older);

    rec &r = older;
    gt.vcfgenotype(r.alt, r.gt, r.gq);
    r.qual = static_cast<int>(gt.gq + 0.5);
    for (int k = -2; k <= 2; k++) r.refctx[k + 2] = names.letter(sq, pos + k);
    // Picks the strand whose counts go first: a C reference puts counts[1] in the first four
    // columns and counts[0] in the last four, and a G reference the reverse.
    const int first = (gt.refcode & 4) ? 0 : 1;
    r.dp = 0;
    for (int b = 0; b < 4; b++) {
        r.mc8[b] = gt.counts[first][b];
        r.mc8[4 + b] = gt.counts[1 - first][b];
        r.dp += r.mc8[b] + r.mc8[4 + b];
    }
    // Printed later if there are reads and the genotype has a base the reference lacks or contains
    // C or G. Reference A (1) with genotype A is dropped; with A/G (5) it is written. A dropped
    // site still fills its record, as its letter serves the neighbours.
    r.hasdata = r.dp > 0 && ((gt.status & ~gt.refcode) != 0 || (gt.status & 6) != 0);
    if (prev.seq == sq && prev.pos == pos - 1) {
        // The previous site's letters at -1 and 0 are this site's -2 and -1, so genotype calls
        // carry over.
        r.gctx[0] = prev.gctx[1];
        r.gctx[1] = prev.gctx[2];
    } else {
        r.gctx[0] = names.letter(sq, pos - 2);
        r.gctx[1] = names.letter(sq, pos - 1);
    }
    r.gctx[2] = G;
    r.gctx[3] = r.gctx[4] = 'N';
    r.seq = sq;
    r.pos = pos;
    next = 1 - next;
}

// No later site can supply letters, so the reference does. older already got its +1 letter when
// prev was recorded, and it is printed first to keep the input order. Records that were not filled
// have hasdata false and are skipped.
void vcfreport::finish() {
    rec &older = recs[next];
    rec &prev = recs[1 - next];
    older.gctx[4] = names.letter(older.seq, older.pos + 2);
    prev.gctx[3] = names.letter(prev.seq, prev.pos + 1);
    prev.gctx[4] = names.letter(prev.seq, prev.pos + 2);
    if (older.hasdata) print(older);
    if (prev.hasdata) print(prev);
}

void vcfreport::print(const rec &r) {
    auto code = [](char c) {
        // N has all four bits and would match both C and G, so it becomes 0.
        const int x = iub.codeOf(c);
        return x == 15 ? 0 : x;
    };
    const int p = code(r.gctx[1]), s = code(r.gctx[2]), n = code(r.gctx[3]);
    char cg = 'N';
    // Y when a C is directly followed by a G, with this site as either of the two.
    if ((p & 2) && (s & 4)) cg = 'Y';
    else if ((s & 2) && (n & 4)) cg = 'Y';
    const char *cs = "NA";
    // One or two bases with C but no G give plus, with G but no C minus, and C/G gives both;
    // everything else, three-base sets included, stays NA.
    if (s == 2 || s == 3 || s == 10) cs = "+";
    else if (s == 4 || s == 5 || s == 12) cs = "-";
    else if (s == 6) cs = "+-";
    out.printf(
        "%s\t%ld\t.\t%c\t%s\t%d\tPASS\tCX=%5.5s\tGT:DP:GQ:MC8:CG:CS:CX\t%s:%d:%s:%d,%d,%d,%d,%d,%d,%d,%d:%c:%s:%5.5s\n",
        names.names[r.seq].c_str(), r.pos, names.letter(r.seq, r.pos), r.alt.c_str(), r.qual, r.refctx, r.gt.c_str(),
        r.dp, r.gq.c_str(), r.mc8[0], r.mc8[1], r.mc8[2], r.mc8[3], r.mc8[4], r.mc8[5], r.mc8[6], r.mc8[7], cg, cs,
        r.gctx);
}
