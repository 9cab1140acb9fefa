/*
 * Two line-by-line passes over SAM text that pick out fields by column and never hold more than
 * two records. qualityfilter keeps one record back until its neighbour shows whether the pair
 * passes, so it depends on mates being adjacent; extractchimeras judges each record by its flags
 * alone.
 */
#include "util/samfilters.h"

#include <string>

#include "core/base/samflags.h"

const char *const usageQfilter =
    "Filters a SAM files removing pairs where one read has an alignment quality below the limit.\n"
    "Pairs where one end is unaligned will also be removed.\n"
    "Single end reads can also be filtered.\n\n"
    "This should be run before sorting the SAM/BAM file as we expect two reads of a pair to be adjacent within "
    "the file.Usage:\n"
    "    teskutil qfilter threshold\n"
    "        threshold    Quality threshold";

const char *const usageExtractsv =
    "Extract Chimeric pairs (non-proper pairs) from a sam file\n"
    " Usage:\n"
    "        teskutil extractsv <samfile >svlocations.txt";

namespace {
enum samcol { QNAME = 0, FLAG = 1, RNAME = 2, POS = 3, MAPQ = 4, RNEXT = 6, PNEXT = 7 };
}  // namespace

int qualityfilter(long threshold, lineReader &in, textOut &out) {
    // A record whose mate may follow; once its pair is decided the slot is
    // emptied, so a further record of the same name waits for a mate of its own.
    std::string line, waiting;
    bool cr = false, waitingCr = false, hasWaiting = false;
    long waitingMapq = 0;
    while (readLine(in, line, cr)) {
        if (!line.empty() && line[0] == '@') {
            out.line(line, cr);
            continue;
        }
        long flag = leadingLong(tabField(line, FLAG));
        long mapq = leadingLong(tabField(line, MAPQ));
        // An unpaired record below the threshold goes on to the waiting slot, but its quality
        // fails the pair test there, so it is not written.
        if (!(flag & samflag::PAIRED) && mapq >= threshold) {
            out.line(line, cr);
            continue;
        }
        if (hasWaiting && tabField(waiting, QNAME) == tabField(line, QNAME)) {
            if (waitingMapq >= threshold && mapq >= threshold) {
                out.line(waiting, waitingCr);
                out.line(line, cr);
            }
            hasWaiting = false;
            continue;
        }
        // A record still waiting under another name is dropped here, as its mate did not follow.
        // The swap also leaves its old buffer in line for the next read. Whatever waits at the end
        // of the input is not written.
        waiting.swap(line);
        waitingCr = cr;
        waitingMapq = mapq;
        hasWaiting = true;
    }
    return 0;
}

int extractchimeras(lineReader &in, textOut &out) {
    // Any one of these bits rules a record out.
    constexpr long skip = samflag::PROPER_PAIR | samflag::UNMAPPED | samflag::MATE_UNMAPPED | samflag::DUPLICATE;
    std::string line;
    bool cr = false;
    while (readLine(in, line, cr)) {
        if (!line.empty() && line[0] == '@') continue;
        long flag = leadingLong(tabField(line, FLAG));
        if (!(flag & samflag::PAIRED) || (flag & skip)) continue;
        std::string_view rname = tabField(line, RNAME);
        std::string_view rnext = tabField(line, RNEXT);
        out.put(rname);
        out.put('\t');
        out.put(tabField(line, POS));
        out.put('\t');
        // In SAM, "=" stands for the record's own reference, so the name is written out.
        out.put(rnext == "=" ? rname : rnext);
        out.put('\t');
        out.put(tabField(line, PNEXT));
        out.put('\n');
    }
    return 0;
}
