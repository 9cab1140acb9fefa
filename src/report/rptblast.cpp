/*
 * Builds, in `text`, the pairwise block of a read: its query lines, then a message that nothing
 * was found, a repeat line with the hit count, or one alignment block per stored result. The entry
 * methods for aligned reads run the base class counting first, then point `algnloc` at each result
 * in turn and call getdetails before blastrpt, which uses the members loaded there. A pair record
 * is printed from one end, turned, and printed from the other.
 */
#include "report/rptblast.h"

#include "core/base/ksindex.h"
#include "core/base/numtext.h"
#include "core/input/teskparam.h"
#include "report/rptaccess.h"
#include "report/rptformat.h"

void rptBlast::readline(t_side side) {
    const nawm &r = *srch->getwm(side, wmsearch::FWD);
    text += "\nQuery=";
    text += rpt::hdr(r).c_str();
    text += "\nLength=";
    appendDecimal(text, rpt::length(r));
}

void rptBlast::rptunaligned(int why) {
    // The order follows the NOALIGN_ values of the base class, since `why` is the index; a new
    // reason needs its text at the same place.
    static const char *const message[] = {
        "\nNo significant similarity found. Low quality read.\n",
        "\nNo significant similarity found. Polyclonal read.\n",
        "\nNo significant similarity found. Homopolymer read.\n",
        "\nNo significant similarity found.\n",
    };
    readline(algnloc->ad.side);
    text += message[why];
}

void rptBlast::rptsingle(wmsearch *s, t_side side) {
    ialign = 0;
    int64_t n = countsingle(s, side);
    if (n == 0) return;
    readline(side);
    std::vector<alignmentrpt> &res = rpt::results(*s, side);
    // Hits were counted but no result is stored for printing, so their number stands in for the
    // alignments.
    if (res.empty()) {
        rptprintf("\n REPEAT, %ld ALIGNMENTS", static_cast<long>(n));
        return;
    }
    text += "\nALIGNMENTS";
    for (size_t i = 0; i < res.size(); i++, ialign++) {
        algnloc = &res[i];
        getdetails();
        blastrpt(side);
        if (i == 0) countindels();
    }
}

void rptBlast::rptpair(wmsearch *s) {
    srch = s;
    ialign = 0;
    bool aspair = countpairalign(s);
    rptprintf("\nPair Query1=%s\t Query2=%s\n", rpt::hdr(*s->getwm(0, wmsearch::FWD)).c_str(),
              rpt::hdr(*s->getwm(1, wmsearch::FWD)).c_str());
    if (!aspair) {
        text += "No significant pairs found, reporting individual alignments.\n";
        rptsingle(s, 0);
        rptsingle(s, 1);
        return;
    }
    std::vector<alignmentrpt> &res = rpt::results(*s, 0);
    nalign = static_cast<int32_t>(res.size());
    if (res.empty()) {
        rptprintf("\n REPEAT, %ld ALIGNMENTS", static_cast<long>(rpt::hits(*s, 0).size()));
        return;
    }
    text += "\nALIGNED PAIRS:";
    for (size_t i = 0; i < res.size(); i++, ialign++) {
        alignmentrpt &r = res[i];
        algnloc = &r;
        getdetails();
        int64_t s0 = static_cast<int64_t>(refseq->start);
        // Written before the record is turned, while part[0] still belongs to the side shown
        // first. Positions count from 1 within the sequence: an index-wide start of 1050 in a
        // sequence starting at 1000 gives 51.
        rptprintf("\nPair Alignment(%d) %s %ld<->%ld Score=%d Quality= %.*f", ialign + 1, idx->recheader(*refseq),
                  static_cast<long>(rpt::start(r.part[0]) + 1 - s0), static_cast<long>(rpt::start(r.part[1]) + 1 - s0),
                  static_cast<int32_t>(r.part[0].score + r.part[1].score), param->qualityDecimals, pairq);
        readline(r.ad.side);
        blastrpt(r.ad.side);
        if (i == 0) countindels();
        rptturn(r);
        // The parts have changed places, so the details must be loaded again; otherwise the mate's
        // rows would be drawn from the first side's transcript.
        getdetails();
        readline(r.ad.side);
        blastrpt(r.ad.side);
        if (i == 0) countindels();
    }
}

void rptBlast::blastrpt(t_side side) {
    (void)side;
    const alignmentrpt &r = *algnloc;
    const alignpart &p0 = r.part[0];
    text += '\n';
    text += idx->recheader(*refseq);
    text += "\nLength=";
    appendDecimal(text, static_cast<uint32_t>(refseq->length));
    text += "\n\n Score=";
    // The sign is turned for display: a hitscore of 30 appears as -30.
    appendDecimal(text, static_cast<int64_t>(-p0.hitscore));
    text += ", Quality=";
    if (param->qualityDecimals != 0 || !appendWhole(text, pairq)) rptprintf("%.*f", param->qualityDecimals, pairq);
    if (param->bisulphiteMask != 0) text += r.ad.idxkind != 0 ? ", IndexMode=GA" : ", IndexMode=CT";
    if (param->mirna) {
        text += ", miRNA=";
        appendDecimal(text, -static_cast<int64_t>(r.part[1].score));
    }
    text += p0.strand == 0 ? "\n Strand=Plus/Plus\n" : "\n Strand=Minus/Plus\n";
    rptTranscript t = transcript();
    blastRows(t, p0.strand, rpt::start(p0) + 1 - static_cast<int64_t>(refseq->start), text);
}
