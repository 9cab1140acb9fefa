/*
 * Sets up and drives one correction run: option values land in _s, the BAM file supplies the list
 * of long reads, and those in range are checked against the FASTA file before the first alignment
 * is fetched. Alignments then pass in file order through the pileup engine, which has the
 * corrector as its visitor, and the corrector writes to the context's output. The loop relies on
 * coordinate order, both to stop early and to finish a long read once an alignment to a later one
 * arrives. After the output has been opened, each failing return closes it first.
 */
#include "longread/correcttool.h"

#include "core/base/fatal.h"
#include "longread/fastaref.h"
#include "longread/lrbam.h"
#include "longread/pileup.h"

// The options are given the addresses of fields in _s. That member is constructed before this body
// runs, and the object must stay in place for as long as the options may write through those
// addresses.
lrCorrectorTool::lrCorrectorTool()
    : lrTool("tesklrcorrector", "LRCorrector", "Quendrel Long Read Corrector",
             "Prints consensus corrected long reads for improved assemblies.",
             "[-in <filename>] [-out <filename>]  [-region <REGION>] [format-specific options]") {
    lroptions &o = _options;
    o.group("Options:");
    o.text("in", "BAM filename", "the input BAM file", &_s.haveInput, &_s.input, "stdin");
    o.text("out", "filename", "the output file as alternative to stdout.", &_s.haveOutput, &_s.output, "stdout");
    o.text("region", "REGION",
           "genomic region (chr:99..[chr:]999). Index file is recommended for better performance, and is used "
           "automatically if it exists. See 'bamtools help index' for more details on creating one",
           &_s.haveRegion, &_s.regionText);
    o.text("fasta", "FASTA filename", "Original Pacbio FASTA reads file as used in alignment process.", &_s.haveFasta,
           &_s.fasta);
    // The default stands twice, as the text 0.33 here and as 0.33f in lrCorrectorSettings, so a
    // change to one needs the other.
    o.real("use", "0.0 to 1.0",
           "Fraction of alignments to use when calling a consensus base. Chooses the alignments with the lowest "
           "Alignment Score plus Single End Penalty.",
           nullptr, &_s.use, "0.33");
    o.number("atLeast", "unsigned int", "Use at least this many alignments if fraction rule would use less alignments.",
             nullptr, &_s.atLeast);
    o.number("atMost", "unsigned int",
             "Don't use more this many alignments even if fraction rule would use more alignments.", nullptr,
             &_s.atMost);
    o.number("minCover", "unsigned int", "Only correct if we have at least this many alignments.", nullptr,
             &_s.minCover);
    o.number("sePenalty", "unsigned int",
             "Penalty applied to improper pairs and single end reads when ranking alignments.", nullptr, &_s.sePenalty);
    o.flag("fullLR",
           "Output full length of Long Read read including uncorrected bases. Default trims uncorrected ends of reads.",
           &_s.fullLR);
    o.flag("SVSplit", "Split Reads at locii not covered by a proper pair. Default is not to split the reads.",
           &_s.svSplit);
    o.flag("uncorrectedLR",
           "Output all Long Reads including those with no alignments. Default is to skip output of reads with no "
           "alignments.",
           &_s.uncorrectedLR);
    o.flag("fq", "Output is in FASTQ, Default is FASTA format.", &_s.fastq);
    o.number("baseq", "unsigned int", "Assumed phred scaled base quality for input fasta.", nullptr, &_s.baseq);
}

std::unique_ptr<lrTool> makeCorrectorTool() { return std::make_unique<lrCorrectorTool>(); }

namespace {

// The long reads first to last of the BAM file must be the FASTA file's
// reads: each by its name, with the same length.
bool sameReads(const std::vector<lrReference> &refs, int32_t first, int32_t last, fastaref &fasta,
               const std::string &bam, const std::string &fastaName) {
    // With a region, only the long reads it spans are checked. A BAM file without references gives
    // last = -1, so the loop does not run.
    for (int32_t i = first; i <= last; i++) {
        const lrReference &r = refs[size_t(i)];
        const int32_t id = fasta.find(r.name);
        if (id < 0) {
            fprintf(stderr, "Error: long read '%s' of '%s' is not in '%s'.\n", r.name.c_str(), bam.c_str(),
                    fastaName.c_str());
            return false;
        }
        // The number from find is the contig's index in the FASTA list, not the BAM reference
        // number, so the two files may list the reads in different orders.
        const int64_t length = fasta.contigs()[size_t(id)].length;
        if (length != r.length) {
            fprintf(stderr, "Error: long read '%s' has %d bases in '%s' but %ld in '%s'.\n", r.name.c_str(), r.length,
                    bam.c_str(), long(length), fastaName.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

bool lrCorrectorTool::run(lrRunContext &context) {
    const char *program = "tesklrcorrector";
    if (_s.haveOutput && !context.openOutput(_s.output)) return false;

    lrBamSource bam;
    if (!bam.open(_s.input)) {
        context.closeOutput(program);
        return false;
    }
    context.references = bam.references();
    const std::vector<lrReference> &refs = context.references;
    const int32_t nref = int32_t(refs.size());

    // Every base written comes from the long reads' FASTA file.
    fastaref fasta;
    if (!_s.haveFasta || _s.fasta.empty()) {
        fprintf(stderr, "%s: Error: the long reads' FASTA file (-fasta) is needed.\n", program);
        context.closeOutput(program);
        return false;
    }
    if (!fasta.open(_s.fasta)) {
        context.closeOutput(program);
        return false;
    }

    // Both positions of the region count from 0: its first position and the
    // end of the range. With an index reading starts where the range does;
    // without one the whole file is read and the filters below keep to it.
    lrRegion &region = _s.region;
    int32_t first = 0, last = nref - 1;
    if (_s.haveRegion) {
        // region refers to _s.region, so the parsed range also reaches the corrector, which is
        // handed _s below.
        if (!parseRegion(_s.regionText, refs, region)) {
            fprintf(stderr,
                    "bamtools  ERROR: could not parse REGION: %s\nCheck that REGION is in valid format (see "
                    "documentation) and that the coordinates are valid\n",
                    _s.regionText.c_str());
            context.closeOutput(program);
            return false;
        }
        if (bam.hasIndex() && !bam.seekTo(region)) {
            fputs("bamtools  ERROR: set region failed. Check that REGION describes a valid range\n", stderr);
            context.closeOutput(program);
            return false;
        }
        first = region.leftRefId;
        last = region.rightRefId;
    }
    if (!sameReads(refs, first, last, fasta, _s.input, _s.fasta)) {
        context.closeOutput(program);
        return false;
    }

    // The corrector keeps references to _s and fasta, so both must outlive it. fasta is declared
    // earlier in this function and is therefore destroyed later.
    lrCorrector corrector(refs, context.out, _s, fasta);
    PileupEngine engine;
    engine.AddVisitor(&corrector);
    lrAlignment alignment;
    while (const bamrecord *r = bam.next()) {
        const int32_t refId = r->refID();
        if (r->flag() & (0x400 | 0x100)) continue;  // duplicates, secondary alignments
        if (refId == -1) break;                     // the unplaced records at the end
        // -1 was handled above, so what fails here is a number that would index outside the
        // reference list.
        if (refId < -1 || refId >= nref)
            teskFatal("Error: read '%s' in '%s' is aligned to reference %d; the file has %d.\n", r->qname(),
                      _s.input.c_str(), refId, nref);
        alignment.assign(r);
        if (_s.haveRegion) {
            // For a region on reference 2 from 100 to 500, an alignment to reference 1, or one
            // ending at 80, is skipped, since later records may still fall inside. One starting at
            // 600, or on reference 3, ends the loop, because sorted input has nothing in range
            // after it.
            if (refId < region.leftRefId || (refId == region.leftRefId && alignment.EndPosition < region.leftPos))
                continue;
            if (refId > region.rightRefId || (refId == region.rightRefId && r->pos() > region.rightPos)) break;
        }
        // Flag 99 (paired and proper) and flag 16 (single-end) go on to the pileup, while flag 65
        // (paired, not proper) is dropped.
        if ((r->flag() & 0x1) && !(r->flag() & 0x2)) continue;  // paired, not a proper pair
        if (corrector.currentReference() < refId) {
            // The flush must come first: columns still held by the engine belong to the earlier
            // long read and have to reach the corrector before advanceToReference writes that read
            // out.
            engine.Flush();
            corrector.advanceToReference(refId);
        }
        engine.AddAlignment(alignment);
    }
    engine.Flush();
    // The target itself is not written, so it lies one past the last read wanted: a region ending
    // on reference 4 passes 5.
    corrector.advanceToReference(_s.haveRegion ? region.rightRefId + 1 : nref);
    // The run's result is that of closing the output, so a failure reported only at that point
    // still fails the run. The statistics are printed either way.
    const bool written = context.closeOutput(program);
    corrector.printStatistics(stderr);
    return written;
}
