/*
 * Turns pileup text into cytosine methylation calls and drives the whole run. After the options,
 * run fills three line slots and then alternates site, which classifies and reports the current
 * line, with readslot, which refills that slot with the line three ahead. The two following lines
 * are thus loaded while a line is processed, and before keeps the two already done, so context can
 * look two bases either way. Sites also feed counters and depth histograms, which are printed once
 * the report is closed.
 */
#include "methyl/methylcaller.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include "core/base/fatal.h"
#include "core/base/iubcodes.h"
#include "core/base/numparse.h"

namespace {

const char *const kUsage =
    "\nUsage:   teskmethyl [options] < mpileup.txt\n\nOptions (with default value shown):\n"
    "    -1       Sets Haploid mode\n"
    "    -2       Sets Diploid mode with report of only Homozygous Cytosine's (default)\n"
    "    -h       Sets Diploid mode with report of both Homozygous & Heterozygous Cytosine's\n"
    "    -%%       Report %% methylated rather than methylation status and quality.\n"
    "    -o [CONSENSUS|BED|VCF]  Sets output report format.\n"
    "    -s 0.001 Sets prior probability of a SNP\n"
    "    -e 0.98  Sets bisulphite conversion efficiency.\n"
    "    -m 0.5   Sets prior probability of Cytosine being methylated\n"
    "    -q 10    Sets quality limit for reporting Cytosine methylation status.\n"
    "    -c 1     Sets minimum number of reads covering a Cytosine (strand specific).\n"
    "    -Q 10    Lower limit on base quality for counting bases for %% methylation and conversion rates.\n"
    "    -d dbname  Indexed reference genome(optional)\n"
    "    -D       Debug mode (prints pileup details)\n\n";

[[noreturn]] void optionError(const char *argv0) {
    fprintf(stderr, "teskmethyl: For full list of options enter %s --help\n", argv0);
    teskExit(255);
}

// A decimal number in [lo, hi] (lo itself allowed when loOpen is false).
float probArg(int opt, const char *text, double lo, bool loOpen, const char *argv0) {
    char *end = nullptr;
    errno = 0;
    double v = strtod(text, &end);
    // The range tests are negated so that a NaN, which fails these comparisons, is refused along
    // with values out of range.
    if (*text == 0 || *end != 0 || errno != 0 || !(v <= 1.0) || (loOpen ? !(v > lo) : !(v >= lo))) {
        fprintf(stderr, "teskmethyl: Invalid -%c value '%s' (a number %s %g and at most 1 is expected).\n", opt, text,
                loOpen ? "above" : "from", lo);
        optionError(argv0);
    }
    return static_cast<float>(v);
}

int intArg(int opt, const char *text, const char *argv0) {
    const bool neg = *text == '-';
    int64_t v = 0;
    if (!digitsValue(text + (neg ? 1 : 0), INT32_MAX, v) || text[neg ? 1 : 0] == 0) {
        fprintf(stderr, "teskmethyl: Invalid -%c value '%s' (an integer is expected).\n", opt, text);
        optionError(argv0);
    }
    return static_cast<int>(neg ? -v : v);
}

// BED, CONSENSUS or VCF by a case-sensitive prefix; -1 when none or several fit.
int formatWord(const char *w) {
    // The order must match the BED, CONSENSUS and VCF enumerators, because run stores the position
    // as format.
    static const char *const words[3] = {"BED", "CONSENSUS", "VCF"};
    int found = -1, fits = 0;
    for (int i = 0; i < 3; i++) {
        if (strcmp(words[i], w) == 0) return i;
        // An empty word is a prefix of all three, so fits reaches 3 and the result is -1; "C" fits
        // CONSENSUS alone and gives 1.
        if (strncmp(words[i], w, strlen(w)) == 0) found = i, fits++;
    }
    return fits == 1 ? found : -1;
}

}  // namespace

// The names are kept in sequence order, so a position in them is the index's sequence number. Just
// the pointer is stored: idx must stay alive while look-ups are made.
void refnames::bind(const ksindex *idx) {
    index = idx;
    names.clear();
    for (int64_t i = 0; i < idx->nsequences(); i++) names.push_back(idx->gettagname(static_cast<int>(i)));
    current = 0;
}

int refnames::find(const char *chrom) {
    if (current < static_cast<int>(names.size()) && names[current] == chrom) return current;
    for (size_t i = 0; i < names.size(); i++)
        if (names[i] == chrom) return current = static_cast<int>(i);
    teskFatal("Fatal Error: Sequence '%s' in mpileup is not in the index.\n", chrom);
}

int refnames::code(int s, long pos) const {
    const seqrec &r = index->seq(s);
    if (pos < 1 || pos > static_cast<long>(r.length)) return 0;
    uint8_t c = 0;
    // Positions are 1-based and offsets 0-based, so position 1 reads r.start itself.
    index->GetRefSequence4(r.start + static_cast<uint64_t>(pos - 1), &c, 1);
    return c;
}

char refnames::letter(int s, long pos) const {
    const int c = code(s, pos);
    return c == 0 ? 'N' : static_cast<char>(iubcodes::rec[c].letter);
}

methylcaller::methylcaller() {
    depth[0].assign(100, 0);
    depth[1].assign(100, 0);
}

methylcaller::~methylcaller() = default;

int methylcaller::run(int argc, char **argv) {
    float snp = 0.001f, conversion = 0.98f, methprior = 0.5f;
    gt.setQualityLimit(10);
    haploid = false;
    opterr = 0;
    optind = 0;
    int c;
    // The "-:" entry makes --help arrive as option '-' with the argument "help".
    while ((c = getopt(argc, argv, "12s:e:m:q:hDd:%Q:c:o:r:-:h")) != -1) {
        switch (c) {
        case '1': haploid = true, mode = 1, hapHeading = true; break;
        case '2': haploid = false, mode = 1, hapHeading = false; break;
        case 'h': haploid = false, mode = 2, hapHeading = false; break;
        case '%': percentMode = true; break;
        case 'D': debug = true; break;
        case 's': snp = probArg(c, optarg, 0, true, argv[0]); break;
        case 'e': conversion = probArg(c, optarg, 0, false, argv[0]); break;
        case 'm': methprior = probArg(c, optarg, 0, true, argv[0]); break;
        case 'q': qlimit = intArg(c, optarg, argv[0]); break;
        case 'c': minreads = intArg(c, optarg, argv[0]); break;
        case 'Q': gt.setQualityLimit(intArg(c, optarg, argv[0])); break;
        case 'r': depthname = optarg; break;
        case 'd': {
            index = std::make_unique<ksindex>();
            ksindex::loadOptions opt;
            opt.useMmap = true;
            index->load("Teskmethyl", optarg, opt);
            names.bind(index.get());
            indexpath = optarg;
            break;
        }
        case 'o': {
            const int f = formatWord(optarg);
            if (f < 0) {
                fprintf(stderr, "teskmethyl: Unknown -o option '%s'.\n", optarg);
                return -1;
            }
            format = f;
            break;
        }
        case '-':
            if (strcmp(optarg, "help") == 0) {
                printf(kUsage);
                teskExit(0);
            }
            fprintf(stderr, "teskmethyl: Unknown option `-%c'.\n", c);
            optionError(argv[0]);
        default: fprintf(stderr, "teskmethyl: Unknown option `-%c'.\n", optopt); optionError(argv[0]);
        }
    }
    if (format == VCF && !index) {
        fprintf(stderr, "teskmethyl: The teskindex file (-d option) must be specified for VCF format report.\n");
        teskExit(255);
    }
    int fd = 0;
    const char *inname = "standard input";
    if (argc - optind > 1) {
        fprintf(stderr, "teskmethyl: Extra arguments on command line.. %s\n", argv[optind + 1]);
        optionError(argv[0]);
    }
    if (optind < argc) {
        inname = argv[optind];
        fd = open(inname, O_RDONLY);
        if (fd < 0) {
            fprintf(stderr, "teskmethyl: Failed to open '%s'.\n", inname);
            teskExit(255);
        }
    }
    FILE *depthfile = nullptr;
    if (!depthname.empty() && (depthfile = fopen(depthname.c_str(), "w")) == nullptr)
        teskFatal("teskmethyl: Failed to create '%s': %s.\n", depthname.c_str(), strerror(errno));

    gt.setSNPprior(snp);
    gt.setConversion(conversion);
    gt.setMethylationPrior(methprior);
    gt.setHaploid(haploid);
    input = std::make_unique<linereader>(fd, inname);

    // Short input leaves the later slots invalid, and the loop below stops at the first of them.
    for (int s = 0; s < 3; s++) readslot(s);
    if (format == VCF) {
        vcf = std::make_unique<vcfreport>(names, out);
        vcf->header(kMethylVersion, indexpath.c_str());
    }
    for (int cur = 0; slot[cur].valid; cur = (cur + 1) % 3) {
        site(cur);
        readslot(cur);
    }
    // The VCF writer still holds two records, so they must go out before the report is closed.
    if (vcf) vcf->finish();
    out.close();
    if (fd > 0) ::close(fd);

    summary(hapHeading, mode, percentMode || format == CONSENSUS, !percentMode || format == CONSENSUS);
    if (depthfile != nullptr) {
        fprintf(depthfile, "Strand\tReadDepth\tCount\n");
        for (int s = 0; s < 2; s++)
            for (size_t d = 0; d < depth[s].size(); d++)
                if (depth[s][d] != 0)
                    fprintf(depthfile, "%s\t%d\t%d\n", s == 0 ? "CT" : "GA", static_cast<int>(d),
                            static_cast<int>(depth[s][d]));
        // The error flag is read first because the stream cannot be queried after fclose.
        const bool bad = ferror(depthfile) != 0;
        if (fclose(depthfile) != 0 || bad)
            teskFatal("teskmethyl: Error writing '%s': %s.\n", depthname.c_str(), strerror(errno ? errno : EIO));
    }
    gt.conversionReport(stderr);
    return 0;
}

bool methylcaller::readslot(int s) {
    mpileup &L = slot[s];
    // Cleared first so that at the end of the input the slot stops run's loop and its serial of -1
    // matches no site in neighbour.
    L.valid = false;
    info[s].serial = -1;
    const char *line;
    size_t len;
    for (;;) {
        if (!input->next(line, len)) return false;
        if (len > 0) break;
        pendingBreak = true;  // a blank line breaks the context, reading goes on
    }
    L.parse(line, len, input->lineno());
    const char *name = L.field(0);
    const long pos = strtol(L.field(1), nullptr, 10);
    // A repeated or smaller position starts a new serial as well, so 100 followed by 100 is a
    // break. A gap such as 100 to 105 keeps the serial; neighbour's exact position test deals with
    // it.
    if (pendingBreak || lastName != name || pos <= lastPos) {
        serial++;
        lastName = name;
    }
    pendingBreak = false;
    lastPos = pos;
    info[s] = {serial, pos, iub.codeOf(L.field(2)[0])};
    return true;
}

// Returns the reference code delta bases away, or 0 when the window has no such position in the
// same unbroken stretch. Two sites are held on either side, so delta must lie within -2 to 2.
int methylcaller::neighbour(const siteinfo &at, long delta, int cur) const {
    const siteinfo *near[4] = {&before[0], &before[1], &info[(cur + 1) % 3], &info[(cur + 2) % 3]};
    for (const siteinfo *n : near)
        if (n->serial == at.serial && n->pos == at.pos + delta) return n->code;
    return 0;
}

// Gives 0, 1 or 2 for CpG, CHG or CHH. Base codes have one bit per letter (A 1, C 2, G 4, T 8), so
// the test with 4 also accepts an ambiguity code containing G. For a C at 100 with A at 101 and G
// at 102, the first test fails and the second gives 1. The other strand mirrors this, looking for
// C at lower positions. The state must come from this site's classify.
int methylcaller::context(int cur) {
    const bool cstate = gt.state <= 2;
    if (!index) {
        const siteinfo &s = info[cur];
        if (cstate) return (neighbour(s, 1, cur) & 4) ? 0 : (neighbour(s, 2, cur) & 4) ? 1 : 2;
        return (neighbour(s, -1, cur) & 2) ? 0 : (neighbour(s, -2, cur) & 2) ? 1 : 2;
    }
    const int sq = names.find(slot[cur].field(0));
    const long pos = info[cur].pos;
    if (cstate) {
        const int after = names.code(sq, pos + 1);
        if (after == 0) return 2;
        return (after & 4) ? 0 : (names.code(sq, pos + 2) & 4) ? 1 : 2;
    }
    const int prev = names.code(sq, pos - 1);
    if (prev == 0) return 2;
    return (prev & 2) ? 0 : (names.code(sq, pos - 2) & 2) ? 1 : 2;
}

// Enlarges both strands' histograms together until d is a valid index: for d 200 the size goes
// 100, 150, 225. Counts already made are kept.
void methylcaller::growdepth(long d) {
    size_t n = depth[0].size();
    while (n <= static_cast<size_t>(d)) n = static_cast<size_t>(static_cast<double>(n) * 1.5);
    depth[0].resize(n, 0);
    depth[1].resize(n, 0);
}

// The steps depend on each other: classify sets the genotype, context needs its state, and the
// report writers may change called and lowCover, which the tally near the end reads.
void methylcaller::site(int cur) {
    mpileup &L = slot[cur];
    curpos = info[cur].pos;
    called = lowCover = false;
    gt.classify(L);
    ctx = 2;
    // Bits 2 and 4 are C and G, so a genotype with neither has no cytosine to call.
    if (gt.status & 6) {
        ctx = context(cur);
        called = gt.gq >= qlimit && gt.callq > 5;
        if (called) countcall(gt.state);
    }
    if (format == VCF) vcf->record(L.field(0), curpos, gt);
    else if (format == CONSENSUS) consensusline(L);
    else if (percentMode) bedpercent(L);
    else bedline(L);

    for (int g = 0; g < 2; g++) {
        const long d = gt.depths[g];
        if (d < 0) {
            fprintf(stderr, "# Warning: line %ld has a negative read depth (%ld); it is left out of the histograms.\n",
                    L.lineno, d);
            continue;
        }
        if (static_cast<size_t>(d) >= depth[g].size()) growdepth(d);
        depth[g][static_cast<size_t>(d)]++;
    }
    if (!called) {
        const char ref = L.field(2)[0];
        if (debug && format != CONSENSUS)
            out.printf("Not Called \t%s\t%ld\t%c\t%s\t%s\t%s\t%s\n", L.field(0), curpos, ref, L.field(4), L.field(5),
                       L.field(7), L.field(8));
        const float p = static_cast<float>(gt.probability());
        // Phred scale of the remaining doubt: a probability of 0.99 gives 20, and one that rounds
        // to 1 gives infinity, which passes the limit.
        const double x = -10.0 * std::log10(1.0 - static_cast<double>(p));
        const int strand = (ref == 'C' || ref == 'c') ? 0 : (ref == 'G' || ref == 'g') ? 1 : -1;
        if (strand >= 0) {
            // The first reason that fits is counted: no reads, then a quality at or above the
            // limit, then low cover, and low quality for the rest.
            if (gt.depths[strand] <= 0) notcalled[strand][3]++;
            else if (x >= qlimit) notcalled[strand][0]++;
            else notcalled[strand][lowCover ? 1 : 2]++;
        }
    }
    gt.addconversion(ctx);
    // Saved here because run refills this slot as soon as site returns.
    before[1] = before[0];
    before[0] = info[cur];
}
