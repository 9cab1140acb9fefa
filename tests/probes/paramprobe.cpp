// Test probe: parses aligner command lines, sets up the fragment-length
// distributions, optionally loads the index and completes the settings
// and prints the resulting settings as name=value lines.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "align/fragdist.h"
#include "core/input/qualtables.h"
#include "core/base/seqgroups.h"
#include "core/input/teskparam.h"

namespace {

// Turns each command line into an argument vector, lets teskparam parse it, sets up two
// fragment-length distributions from the result and prints everything as text. Each call of probe
// makes new distributions and a new teskparam and resets the global quality tables, so one line of
// a batch does not carry these settings into the next. Parsing comes before the distribution
// setup, the optional finish step follows, and printing comes last so that it shows what the
// earlier steps changed. Batch lines skip the finish step.
std::string hex(const std::string &s) {
    std::string out;
    char buf[4];
    // The loop variable is unsigned because a negative char would be widened to a value such as
    // fffffff0 and cut off by the 4-byte buffer. Values are not padded: bytes 1, 2 and 16 come out
    // as "1210".
    for (unsigned char c : s) {
        snprintf(buf, sizeof buf, "%x", c);
        out += buf;
    }
    return out;
}

void printDist(const char *name, const fragdist *fd) {
    printf("%s.fixed=%d\n", name, fd->fixed ? 1 : 0);
    printf("%s.tableLength=%d\n", name, fd->tableLength);
    printf("%s.binWidth=%d\n", name, fd->binWidth);
    printf("%s.binCount=%d\n", name, fd->binCount);
    // The window length is atomic, so its plain value has to be loaded before it can go through
    // printf's variable arguments.
    printf("%s.windowLength=%d\n", name, fd->windowLength.load());
    printf("%s.maxPenalty=%d\n", name, fd->maxPenalty);
    printf("%s.gapOffset=%d\n", name, fd->gapOffset);
    // A distribution may have no penalty table, in which case its block ends without a pen line.
    const fragtables *t = fd->penalties();
    if (!t) return;
    std::string pens;
    // The sample lengths rise, so the loop can stop at the first one outside the table. With
    // tableLength 400, lengths 0 to 250 are printed and 400 is not, since the last valid index is
    // 399.
    for (int L : {0, 50, 199, 200, 250, 400, 600, 1000}) {
        if (L >= fd->tableLength) break;
        pens += (pens.empty() ? "" : ",") + std::to_string(L) + ":" + std::to_string(t->t[0][L]);
    }
    printf("%s.pen=%s\n", name, pens.c_str());
}

void printSettings(teskparam &p, fragdist &d0, fragdist &d1) {
    // printf must not get a null pointer for %s, so an unset path prints as empty; groupRegex is
    // treated the same way below.
    printf("indexPath=%s\n", p.indexPath ? p.indexPath : "");
    printf("readFile0=%s\nreadFile1=%s\n", p.readFile[0].c_str(), p.readFile[1].c_str());
    printf("paired=%d\ninterleaved=%d\nreadFormat=%d\n", p.paired, p.interleaved, p.readFormat);
    // The casts to long long here and below make the argument match %lld whatever integer type the
    // field has.
    printf("readLimit=%lld\nsampleFraction=%g\nsampleSkip=%d\nsampleStep=%d\n", static_cast<long long>(p.readLimit),
           p.sampleFraction, p.sampleSkip, p.sampleStep);
    printf("ilqMode=%d\nheaderDistance=%d\nq2Indicator=%d\n", p.ilqMode, p.headerDistance, p.q2Indicator);
    printf("qualityBinning=%d\n", p.qualityBinning);
    if (p.qualityBinning) {
        std::string bins;
        // The table is indexed by the quality's character, so qualities 0 to 93 read entries 33 to
        // 126 and give a string of 94 characters.
        for (int q = 0; q <= 93; q++) bins += static_cast<char>(p.qbinTable[q + 33]);
        printf("qbin=%s\n", bins.c_str());
    }
    printf("maxReadLength=%d\nminInformation=%d\n", p.maxReadLength, p.minInformation);
    printf("poly=%g,%d %g,%d\n", p.polyCount, p.polyQuality, p.polyFraction, p.polyFractionQuality);
    printf("homopolymerFilter=%d\ndinucleotideFilter=%d\n", p.homopolymerFilter, p.dinucleotideFilter);
    printf("hardClip=%d,%d,%d\ntrim3Homopolymer=%d\ntrimStep=%d\n", p.hardClip, p.hardClipQuality, p.hardClipMargin,
           p.trim3Homopolymer, p.trimStep);
    printf("adapterCount=%d\nadapter0=%s\nadapter1=%s\n", p.adapterCount, p.adapter[0].c_str(), p.adapter[1].c_str());
    // The codes are raw byte values that need not be printable, hence the hex form.
    printf("adapterCodes0=%s\nadapterCodes1=%s\n", hex(p.adapterCodes[0]).c_str(), hex(p.adapterCodes[1]).c_str());
    printf("primerClip=%d\nprimer0=%s,%d\nprimer1=%s,%d\n", p.primerClip, p.primer[0].sequence.c_str(),
           p.primer[0].minTrim, p.primer[1].sequence.c_str(), p.primer[1].minTrim);
    printf("mirna=%d\nmirnaDistance=%d\n", p.mirna, p.mirnaDistance);
    printf("gapOpen=%d\ngapExtend=%d\nmatchReward=%d\nclipReward=%d\nmaxBasePenalty=%d\n", p.gapOpen, p.gapExtend,
           p.matchReward, p.clipReward, p.maxBasePenalty);
    printf("softClip=%d\nclip5Penalty=%d\nclip3Penalty=%d\n", p.softClip, p.clip5Penalty, p.clip3Penalty);
    printf("unconvertedPenalty=%d\nbisulphiteMask=%d\nwcBoth=%d\n", p.unconvertedPenalty, p.bisulphiteMask, p.wcBoth);
    printf("thresholdMode=%d\nthreshold=%lld\nthresholdOffset=%d\nthresholdSlope=%g\n", p.thresholdMode,
           static_cast<long long>(p.threshold), p.thresholdOffset, p.thresholdSlope);
    printf("exhaustiveThreshold=%lld\n", static_cast<long long>(p.exhaustiveThreshold));
    printf("hlimit=%d,%d\nunrepresentedBases=%lld\nbitsPerBase=%g\nseedLimit=%d\n", p.hlimit, p.hlimitFactor,
           static_cast<long long>(p.unrepresentedBases), p.bitsPerBase, p.seedLimit);
    printf("planWeights=%d:%g,%g,%g,%g\n", p.planWeightsSet, p.planWeights[0], p.planWeights[1], p.planWeights[2],
           p.planWeights[3]);
    printf("repeatMode=%d\nqufMode=%d\nreportLimit=%d\nrepeatDifference=%lld\nalignLimit=%d\n", p.repeatMode, p.qufMode,
           p.reportLimit, static_cast<long long>(p.repeatDifference), p.alignLimit);
    printf("outputFormat=%d\nsyncOutput=%d\niubMatch=%d\nheaderText=%s\n", p.outputFormat, p.syncOutput, p.iubMatch,
           p.headerText.c_str());
    printf("unmappedOriginal=%d\ncommentTags=%d\nqualityDecimals=%d\npeChimera=%d\nnonConcordant=%d\n",
           p.unmappedOriginal, p.commentTags, p.qualityDecimals, p.peChimera, p.nonConcordant);
    std::string tags, btags;
    // samTags and samTagNames share one index, so a set flag at i selects the name at i. bamTags
    // already holds the names and is only joined.
    for (int i = 0; i < SAM_TAG_COUNT; i++)
        if (p.samTags[i]) tags += std::string(tags.empty() ? "" : ",") + samTagNames[i];
    for (auto &t : p.bamTags) btags += (btags.empty() ? "" : ",") + t;
    printf("samTags=%s\nbamTags=%s\n", tags.c_str(), btags.c_str());
    printf("readGroup.id=%s\nreadGroup.library=%s\nreadGroup.platformUnit=%s\n", p.readGroup.id.c_str(),
           p.readGroup.library.c_str(), p.readGroup.platformUnit.c_str());
    printf("pairMode=%d\nfragMean=%g,%g\nfragSD=%g,%g\nfragRange=%d,%d\n", static_cast<int>(p.pairMode), p.fragMean[0],
           p.fragMean[1], p.fragSD[0], p.fragSD[1], p.fragRange[0], p.fragRange[1]);
    printf("fragLog4=%d\nsplitMinLength=%d\n", p.fragLog4, p.splitMinLength);
    printf("svForm=%d\nsvPenalty=%d,%d,%d,%d,%d\ngroupRegex=%s\nsvScoreWindow=%d\n", p.svForm, p.svPenaltyOther,
           p.svPenaltySequence, p.svPenaltyGroup, p.svPenaltyMin, p.svPenaltyMax, p.groupRegex ? p.groupRegex : "",
           p.svScoreWindow);
    printf("calibrate=%d\ncollectCalibration=%d\ncalibrationIn=%s\ncalibrationOut=%s\n", p.calibrate,
           p.collectCalibration, p.calibrationIn.c_str(), p.calibrationOut.c_str());
    printf("hpStats=%d\nindelFile=%s\n", p.hpStats, p.indelFile.c_str());
    printf("ampliconBed=%s\nampliconDelta=%d\nampliconOut=%s\n", p.ampliconBed.c_str(), p.ampliconDelta,
           p.ampliconOut.c_str());
    printf("masterCpus=%d\naltMode=%d\n", p.masterCpus, p.altMode);
    printf("validateIndex=%d\nmmapIndex=%d\nlockIndex=%d\nhugePages=%d\n", p.validateIndex, p.mmapIndex, p.lockIndex,
           p.hugePages);
    // These come from the global tables and not from p, because parsing can change them; entry 2
    // stands as a sample of each table.
    printf("phredMatch2=%d\nphredMismatch2=%d\nqualityCap=%d\n", qualityTables.phredMatch[2],
           qualityTables.phredMismatch[2], qualityTables.cap);
    printDist("frag0", &d0);
    printDist("frag1", &d1);
}

// Parses one command line (program name first) and prints its settings.
void probe(std::vector<char *> args, bool doFinish) {
    // The reset has to come before parsing, or changes made by the previous batch line would still
    // be in the tables.
    qualityTables = qualTables();
    initQualityTables(qualityTables, 30);  // --mm and the Q2 rule change the run's tables
    // The distributions are declared before p, which is given pointers to them, so they are
    // destroyed after it.
    fragdist d0, d1;
    fragdist *dists[2] = {&d0, &d1};
    teskparam p(dists);
    // The count is taken before the null pointer is added, which matches main's convention:
    // argv[argc] is null and not counted.
    const int argc = static_cast<int>(args.size());
    args.push_back(nullptr);
    p.parse(argc, args.data(), true);
    setupFragDists(p);
    if (doFinish) {
        // The index values below are printed only on this path, after finish has run.
        p.finish("teskalign", p.validateIndex);
        printf("index.bisulphite=%d\nindex.logNg=%d\nindex.altcount=%d\n", p.index.isBisulphite(), p.index.getlogNg(),
               p.index.altcount());
        // groups may be null, and then no groups line appears.
        if (p.groups) {
            std::string groups;
            for (size_t i = 0; i < p.groups->size(); i++)
                groups += (i ? "," : "") + std::to_string(p.groups->group(static_cast<int>(i)));
            printf("groups=%s\n", groups.c_str());
        }
    }
    printSettings(p, d0, d1);
}

}  // namespace

// paramprobe [--finish] arguments...: one command line.
// paramprobe --batch: one command line per line of standard input (split at
// blanks), each block of output preceded by "@@ " and the line.
int main(int argc, char **argv) {
    // The count must be exactly 2: with further arguments, --batch is passed on to the parser like
    // any other word.
    if (argc == 2 && strcmp(argv[1], "--batch") == 0) {
        char *line = nullptr;
        size_t cap = 0;
        ssize_t len;
        while ((len = getline(&line, &cap, stdin)) > 0) {
            // The last line may lack a newline, so the length is checked before cutting; the split
            // below relies on the terminating zero.
            if (line[len - 1] == '\n') line[--len] = '\0';
            printf("@@ %s\n", line);
            std::vector<std::string> words;
            std::string w;
            for (char *c = line;; c++) {
                // The terminating zero closes a word just as a blank does, so the last word is
                // kept. Empty words are skipped: "-d  x" with two blanks gives "-d" and "x".
                if (*c == ' ' || *c == '\0') {
                    if (!w.empty()) words.push_back(w);
                    w.clear();
                    if (!*c) break;
                } else {
                    w += *c;
                }
            }
            std::vector<char *> args = {argv[0]};
            // The pointers lead into the strings of words, so they are taken only once the list is
            // complete; a later push_back could move the strings. words must also outlive the call
            // of probe.
            for (auto &x : words) args.push_back(x.data());
            probe(args, false);
            // Flushing after each block keeps finished output even if a later line ends the
            // process abruptly.
            fflush(stdout);
        }
        free(line);
        return 0;
    }
    // --finish counts only as the first argument; the copy below then starts at 2, so the parser
    // never sees it.
    const bool doFinish = argc > 1 && strcmp(argv[1], "--finish") == 0;
    std::vector<char *> args = {argv[0]};
    for (int i = doFinish ? 2 : 1; i < argc; i++) args.push_back(argv[i]);
    probe(args, doFinish);
    return 0;
}
