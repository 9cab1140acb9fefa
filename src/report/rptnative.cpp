/*
 * Turns the results found for a read or a pair into tab-separated lines appended to text. The
 * entry methods rptsingle and rptpair choose a result, point algnloc at it and call getdetails,
 * which must come before rptalign because the columns are built from that shared state. After the
 * read columns, status, score and quality, rptalign lets rptlocn, rptpairlocn and rptmismatch
 * append theirs, so the order of these calls is the order of the columns. A read without a
 * printable result goes through rptstatus, which fetches the forward read itself.
 */
#include "report/rptnative.h"

#include "core/base/fatal.h"
#include "core/base/ksindex.h"
#include "core/base/numtext.h"
#include "core/input/teskparam.h"
#include "report/rptaccess.h"
#include "report/rptformat.h"

namespace {

// A column's leading text and its number.
void appendColumn(std::string &out, const char *head, int64_t v) {
    out += head;
    appendDecimal(out, v);
}

// A tab, a position and the strand letter.
void appendPlace(std::string &out, int64_t pos, char strand) {
    appendColumn(out, "\t", pos);
    out += '\t';
    out += strand;
}

}  // namespace

// The name ends at the first tab, so that fields behind it in the header line do not become extra
// columns. An empty read is '.' on a status line but an empty column on an aligned line. The recal
// string, when there is one, takes the place of the quals.
void rptNative::readcolumns(const nawm &r, bool aligned) {
    const std::string &h = rpt::hdr(r);
    size_t tab = h.find('\t');
    text.append(h, 0, tab == std::string::npos ? h.size() : tab);
    text += param->headerText;
    text += '\t';
    text += !rpt::paired(*srch) ? 'S' : (r.side == 0 ? 'L' : 'R');
    text += '\t';
    const std::string &b = rpt::bases(r);
    appendOr(text, b, aligned ? "" : ".");
    text += '\t';
    const std::string &cq = rpt::recal(r);
    const std::string &q = cq.empty() ? rpt::quals(r) : cq;
    appendOr(text, q, ".");
    if (extcols) {
        appendColumn(text, "\t", rpt::trim5(r));
        appendColumn(text, "\t", rpt::clip3(r));
    }
}

void rptNative::rptstatus(const char *status, int64_t count) {
    // The side is read from algnloc, which must therefore be set even without a result, if only to
    // noalign.
    fwdwm = srch->getwm(algnloc->ad.side, wmsearch::FWD);
    readcolumns(*fwdwm, false);
    text += '\t';
    text += status;
    // Only an 'R' status carries the count; the 0 passed by rptunaligned is not printed.
    if (status[0] == 'R') appendColumn(text, "\t", count);
    text += '\n';
}

void rptNative::rptunaligned(int why) { rptstatus(why == NOALIGN_NOMAPPING ? "NM" : "QC", 0); }

void rptNative::rptalign(const char *status, int64_t count) {
    (void)count;
    TESK_ASSERT(algnloc != nullptr);
    const alignmentrpt &r = *algnloc;
    readcolumns(*fwdwm, true);
    text += '\t';
    text += status;
    appendColumn(text, "\t", static_cast<long>(-r.part[0].hitscore));
    text += '\t';
    // With no decimals asked for, the formatted print runs only when appendWhole returns false;
    // otherwise appendWhole is not called at all.
    if (param->qualityDecimals != 0 || !appendWhole(text, pairq)) rptprintf("%.*f", param->qualityDecimals, pairq);
    if (extpair) text += rpt::paired(*srch) && !rpt::singles(*srch) ? "\t1" : "\t0";
    if (param->mirna) appendColumn(text, "\t", -static_cast<int64_t>(r.part[1].score));
    rptlocn();
    rptpairlocn();
    rptmismatch();
    text += '\n';
}

void rptNative::rptlocn() {
    const alignpart &p0 = algnloc->part[0];
    int64_t s = static_cast<int64_t>(refseq->start);
    text += "\t>";
    text += idx->recnameview(*refseq);
    // Positions count through the whole index, so the sequence start is taken off and 1 added:
    // 1500 in a sequence starting at 1000 prints 501.
    appendColumn(text, "\t", rpt::start(p0) + 1 - s);
    if (param->samTags[TAG_Z3]) appendColumn(text, "\t", rpt::end(p0) + 1 - s);
    text += p0.strand == 0 ? "\tF" : "\tR";
}

void rptNative::matecolumns(const alignpart &mate) {
    int ms = mate.refseq;
    // A stored index outside the sequence table is replaced by a lookup of the mate's start.
    if (ms < 0 || ms >= idx->nsequences()) ms = idx->findseq(static_cast<uint64_t>(rpt::start(mate)));
    TESK_ASSERT(ms >= 0);
    const seqrec &m = idx->seq(ms);
    text += '\t';
    if (&m == refseq) text += '.';
    else {
        text += '>';
        text += idx->recnameview(m);
    }
    appendPlace(text, rpt::start(mate) + 1 - static_cast<int64_t>(m.start), mate.strand == 0 ? 'F' : 'R');
}

// Each branch appends exactly three columns (sequence, position, strand), which keeps the mismatch
// column in its place.
void rptNative::rptpairlocn() {
    const alignmentrpt &r = *algnloc;
    int64_t s = static_cast<int64_t>(refseq->start);
    if (param->mirna) {
        text += "\t.";
        appendPlace(text, r.part[1].pos + 1 - s, r.part[1].strand == 1 ? 'R' : 'F');
    } else if (!rpt::paired(*srch)) {
        text += "\t.\t.\t.";
    } else if (r.ad.svpair) {
        matecolumns(r.part[1]);
    } else if (!rpt::singles(*srch)) {
        text += "\t.";
        appendPlace(text, rpt::start(r.part[1]) + 1 - s, r.part[1].strand == 1 ? 'R' : 'F');
    } else {
        int other = 1 - r.ad.side;
        std::vector<alignmentrpt> &res = rpt::results(*srch, other);
        // The reads were placed separately here, so the mate's place is given only when it has a
        // single hit and that hit has a stored result.
        if (rpt::hits(*srch, other).size() == 1 && !res.empty()) matecolumns(res[0].part[0]);
        else text += "\t.\t.\t.";
    }
}

void rptNative::rptmismatch() {
    rptTranscript t = transcript();
    nativeMismatch(t, param->bisulphiteMask != 0 ? (algnloc->ad.idxkind != 0 ? 1 : 0) : -1, param->iubMatch, text);
}

void rptNative::rptsingle(wmsearch *s, t_side side) {
    ialign = 0;
    int64_t n = countsingle(s, side);
    if (n == 0) return;
    std::vector<alignmentrpt> &res = rpt::results(*s, side);
    // Hits were counted but no result is stored: one 'R' line with the count stands for them.
    if (res.empty()) {
        noalign.ad.side = side;
        algnloc = &noalign;
        rptstatus("R", n);
        return;
    }
    for (size_t i = 0; i < res.size(); i++, ialign++) {
        algnloc = &res[i];
        getdetails();
        rptalign(n == 1 ? "U" : "R", n);
        if (i == 0) countindels();
    }
}

void rptNative::rptpair(wmsearch *s) {
    srch = s;
    ialign = 0;
    if (rpt::singles(*s)) {
        rptsingle(s, 0);
        rptsingle(s, 1);
        return;
    }
    countpairalign(s);
    int64_t h = static_cast<int64_t>(rpt::hits(*s, 0).size());
    std::vector<alignmentrpt> &res = rpt::results(*s, 0);
    nalign = static_cast<int32_t>(res.size());
    if (res.empty()) {
        if (h > param->reportLimit) {
            for (int side = 0; side < 2; side++) {
                noalign.ad.side = side;
                algnloc = &noalign;
                rptstatus("R", h);
            }
        }
        return;
    }
    const char *st = h < 2 ? "U" : "R";
    for (size_t i = 0; i < res.size(); i++, ialign++) {
        alignmentrpt &r = res[i];
        // Side 0 is written first, so a result now showing side 1 is turned. The second turn
        // brings the other read into part[0], and getdetails has to run again after it because the
        // details belong to one read.
        if (r.ad.side == 1) rptturn(r);
        algnloc = &r;
        getdetails();
        rptalign(st, h);
        if (i == 0) countindels();
        rptturn(r);
        getdetails();
        rptalign(st, h);
        if (i == 0) countindels();
    }
}
