/*
 * Runs one polishing job from the parsed options to the closed output. Read groups are sorted into
 * short and long, the range of references is settled and checked against the FASTA file, and then
 * the BAM records stream through filters into a pileup engine whose single visitor does the
 * polishing. The group lists must be filled before the first record, because they decide the read
 * class each record carries into the engine. The record loop relies on coordinate order: it stops
 * at the first record past the range and flushes the engine whenever the reference changes.
 */
#include "longread/lrpolishtool.h"

#include <algorithm>
#include <cstring>

#include "core/base/fatal.h"
#include "longread/lrbam.h"
#include "longread/lrtags.h"

namespace {

bool contains(const std::vector<std::string> &list, const std::string &s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

// Every reference of the range is in the FASTA file with the same length:
// bases are looked up by name, so the file's order does not matter.
bool checkContigs(const std::vector<lrReference> &refs, int32_t first, int32_t last, const fastaref &fasta,
                  const std::string &fastaName) {
    // An empty range, such as first 0 and last -1 for a BAM file without references, passes
    // without a lookup.
    for (int32_t i = first; i <= last; i++) {
        const lrReference &r = refs[size_t(i)];
        const int32_t id = fasta.find(r.name);
        if (id < 0) {
            fprintf(stderr, "%s: Error: reference '%s' of the BAM file is not in '%s'.\n", kPolishName, r.name.c_str(),
                    fastaName.c_str());
            return false;
        }
        const int64_t length = fasta.contigs()[size_t(id)].length;
        if (length != r.length) {
            fprintf(stderr, "%s: Error: reference '%s' has %d bases in the BAM file but %lld in '%s'.\n", kPolishName,
                    r.name.c_str(), r.length, static_cast<long long>(length), fastaName.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

LRPolishTool::LRPolishTool()
    : lrTool(kPolishName, "LRPolish", "Quendrel Long Read Polisher",
             "Polishes assemplies using short & long read alignments.",
             "[-in <filename>] [-out <filename>]  [-region <REGION>] [format-specific options]") {
    // The options take the addresses of the settings they fill, so run may read _settings only
    // after lrTool::Run has parsed the command line.
    LRPolishSettings &s = _settings;
    _options.group("Options:");
    _options.text("in", "BAM filename", "the input BAM file", &s.inGiven, &s.in, "stdin");
    _options.text("LBShort", "Library ID's for short reads.",
                  "identifies the libraries that contain short reads (e.g. Illumina)", &s.shortGiven,
                  &s.shortLibraries);
    _options.text("LBLong", "Library ID's for long single molecule reads.",
                  "identifies the libraries with long single molecule reads", &s.longGiven, &s.longLibraries);
    _options.text("out", "filename", "the output file as alternative to stdout.", &s.outGiven, &s.out, "stdout");
    _options.text("region", "REGION",
                  "genomic region (chr:99..[chr:]999). Index file is recommended for better performance, and is used "
                  "automatically if it exists. See 'bamtools help index' for more details on creating one",
                  &s.regionGiven, &s.regionText);
    _options.text("fasta", "FASTA filename", "The contigs to be polished.", &s.fastaGiven, &s.fasta);
    _options.flag("fq", "Output is in FASTQ, Default is FASTA format.", &s.fastq);
    _options.number("baseq", "unsigned int", "Assumed phred scaled base quality for fasta input.", nullptr, &s.baseq);
    _options.number("minq", "unsigned int", "Minimum quality for a correction.", nullptr, &s.minq);
    _options.number("minMAPQ", "unsigned int", "Minimum MAPQ for using a read in pileup.", nullptr, &s.minMAPQ);
}

void LRPolishTool::classifyLibraries(const std::vector<lrReadGroup> &groups) {
    LRPolishSettings &s = _settings;
    if (s.longGiven || s.shortGiven) {
        // Commas around the list and around each library make the search match whole names: the
        // list "lib1,lib10" becomes ",lib1,lib10,", which holds ",lib10," but not ",lib,".
        s.shortLibraries = "," + s.shortLibraries + ",";
        s.longLibraries = "," + s.longLibraries + ",";
        if (groups.empty()) fputs("Input BAM does not have Read Groups.\n", stderr);
        for (const lrReadGroup &g : groups) {
            const std::string key = "," + g.library + ",";
            // The short list is tested first, so a library named in both lists counts as short.
            if (s.shortLibraries.find(key) != std::string::npos) s.shortGroups.push_back(g.id);
            else if (s.longLibraries.find(key) != std::string::npos) s.longGroups.push_back(g.id);
            else fprintf(stderr, "Library %s will be ignored.\n", g.library.c_str());
        }
    }
    // These notices stand outside the branch above, so they also appear when neither option was
    // given; they do not stop the run.
    if (s.longGroups.empty())
        fprintf(stderr, "No Read Groups found for Long libraries '%s'\n", s.longLibraries.c_str());
    if (s.shortGroups.empty())
        fprintf(stderr, "No Read Groups found for Short libraries '%s'\n", s.shortLibraries.c_str());
}

int32_t LRPolishTool::readClass(const bamrecord *r) const {
    const LRPolishSettings &s = _settings;
    // Without a group on either list every read is short and its RG tag is not looked at, so files
    // without read groups can be used. Once one group is listed, a read without the tag is fatal.
    if (s.shortGroups.empty() && s.longGroups.empty()) return 0;
    std::string group;
    if (!textTag(r, "RG", group)) teskFatal("RG tag missing from read.\n");
    if (contains(s.longGroups, group)) return 1;
    // A read of a short library is a short read, whether or not any long
    // library was found; reads of other libraries count as long.
    return contains(s.shortGroups, group) ? 0 : 1;
}

bool LRPolishTool::run(lrRunContext &context) {
    LRPolishSettings &s = _settings;
    // The visitor reads every base it writes from the draft.
    if (!s.fastaGiven || s.fasta.empty()) {
        fprintf(stderr, "%s: Error: no contigs to polish: give their FASTA file with -fasta.\n", kPolishName);
        return false;
    }
    if (s.outGiven && !context.openOutput(s.out)) return false;
    lrBamSource bam;
    if (!bam.open(s.in)) return false;
    context.references = bam.references();
    const std::vector<lrReference> &refs = context.references;
    fastaref fasta;
    if (!fasta.open(s.fasta)) return false;

    classifyLibraries(bam.readGroups());

    // Without a region the range is the whole reference list; an empty list gives last = -1.
    int32_t first = 0, last = int32_t(refs.size()) - 1;
    if (s.regionGiven) {
        if (!parseRegion(s.regionText, refs, s.region)) {
            fprintf(stderr,
                    "bamtools  ERROR: could not parse REGION: %s\nCheck that REGION is in valid format (see "
                    "documentation) and that the coordinates are valid\n",
                    s.regionText.c_str());
            return false;
        }
        // START is 1-based and becomes 0-based here, so 100 turns into 99; the whole-reference
        // form already holds 0. The right position needs no change, as STOP is also the 0-based
        // exclusive end.
        if (s.region.leftPos > 0) s.region.leftPos--;
        // The index only saves reading: without one the loop starts at the head of the file and
        // skips the records left of the range.
        if (bam.hasIndex() && !bam.seekTo(s.region)) {
            fputs("bamtools  ERROR: set region failed. Check that REGION describes a valid range\n", stderr);
            return false;
        }
        first = s.region.leftRefId;
        last = s.region.rightRefId;
    }
    if (!checkContigs(refs, first, last, fasta, s.fasta)) return false;

    LRPolish polish(refs, context.out, s, fasta);
    PileupEngine engine;
    engine.AddVisitor(&polish);
    lrAlignment a;
    while (const bamrecord *r = bam.next()) {
        // Duplicates (0x400) and secondary alignments (0x100) are left out.
        if (r->flag() & (0x400 | 0x100)) continue;
        a.assign(r);
        if (s.regionGiven) {
            const lrRegion &g = s.region;
            // The left test uses the end of the alignment, so a read that starts before the range
            // but reaches into it is kept. The right test may end the loop because later records
            // start no earlier.
            if (r->refID() < g.leftRefId || (r->refID() == g.leftRefId && a.EndPosition < g.leftPos)) continue;
            if (r->refID() > g.rightRefId || (r->refID() == g.rightRefId && r->pos() > g.rightPos)) break;
        }
        // Records without a reference come last in a sorted file, so the first one ends the loop.
        if (r->refID() < 0) break;
        // A place outside the references would have the engine walk to it.
        if (r->refID() >= int32_t(refs.size()) || r->pos() < 0 || r->pos() >= refs[size_t(r->refID())].length)
            teskFatal("Error: read '%s' lies outside the references of '%s' (reference %d, position %d).\n", r->qname(),
                      s.in.c_str(), r->refID(), r->pos());
        // Only paired reads must be properly paired; single reads, which lack 0x1, pass.
        if ((r->flag() & 0x1) && !(r->flag() & 0x2)) continue;
        if (r->mapq() < s.minMAPQ) continue;
        // Flush has to come first: AddAlignment would also visit the leftover columns of the old
        // reference, but only after polish had moved on to the new one.
        if (polish.currentReference() < r->refID()) {
            engine.Flush();
            polish.AdvanceToReference(r->refID());
        }
        // The class is set before AddAlignment, since the engine keeps its own copy of the record.
        a.ReadClass = readClass(r);
        engine.AddAlignment(a);
        if (polish.failed()) break;
    }
    if (!polish.failed()) {
        engine.Flush();
        // The target is one past the last reference of the range, so references after the one with
        // the last read are passed through as well.
        if (!refs.empty()) polish.AdvanceToReference(s.regionGiven ? s.region.rightRefId + 1 : int32_t(refs.size()));
        polish.FlushOutput();
    }
    if (polish.writeError())
        fprintf(stderr, "%s: Error writing '%s': %s.\n", kPolishName, context.outName.c_str(),
                strerror(polish.writeError()));
    if (polish.failed()) return false;
    if (!context.closeOutput(kPolishName)) return false;
    // The statistics appear only after the output has been flushed and closed without an error.
    polish.PrintStatistics();
    return true;
}
