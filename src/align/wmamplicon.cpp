// Amplicon assignment of finished alignments: the amplicon holding the read's
// 5' end is recorded, its primer bases are soft-clipped (the 3' primer too when
// the same amplicon holds the 3' end) and the amplicon's counter grows.
#include "align/wmsearch.h"
#include "core/input/amplicons.h"

namespace {

// Soft-clips the primer of amplicon record r that lies at the 5' end of a read
// on the strand: the forward primer [lo, ilo) for a forward read, the reverse
// primer (ihi, hi] for a reverse read.
void clip5primer(alignpart &ap, int strand, const amplicons::lookuprec &r) {
    if (strand == 0) ap.clipstart(static_cast<int64_t>(r.ilo));
    else ap.clipend(static_cast<int64_t>(r.ihi));
}

// The primer at the 3' end of a read on the strand.
void clip3primer(alignpart &ap, int strand, const amplicons::lookuprec &r) {
    if (strand == 0) ap.clipend(static_cast<int64_t>(r.ihi));
    else ap.clipstart(static_cast<int64_t>(r.ilo));
}

}  // namespace

void wmsearch::setamplicon(alignpart &ap, amplicons *amps, bool count) {
    const int strand = ap.strand;
    int32_t e = -1;
    const int d =
        amps->lookup(static_cast<uint64_t>(ap.alignedstart()), strand, static_cast<uint64_t>(ap.alignedend()), &e);
    ap.amplicon = d < 0 ? -1 : d;
    if (d < 0) return;
    const amplicons::lookuprec &D = amps->record(d);
    clip5primer(ap, strand, D);
    if (e >= 0) {
        // Another amplicon holding the 3' end still ends at d's inner boundary
        // when it shares d's primer on that side.
        const amplicons::lookuprec &E = amps->record(e);
        const bool same = e == d || (strand == 0 ? E.ihi == D.ihi : E.ilo == D.ilo);
        if (same) clip3primer(ap, strand, D);
    }
    if (count) amps->addcount(d);
}

void wmsearch::setpairamplicon(alignmentrpt &rec, amplicons *amps) {
    alignpart &a = rec.part[0], &m = rec.part[1];
    a.amplicon = m.amplicon = -1;
    const int strand = a.strand, matestrand = 1 - strand;
    int32_t g = -1;
    const int e =
        amps->lookup(static_cast<uint64_t>(a.alignedstart()), strand, static_cast<uint64_t>(m.alignedstart()), &g);
    if (e >= 0 && g == e) {
        // Both reads on one amplicon: each loses the primer at its 5' end and
        // the one at its 3' end.
        const amplicons::lookuprec &E = amps->record(e);
        clip5primer(a, strand, E);
        clip5primer(m, matestrand, E);
        clip3primer(a, strand, E);
        clip3primer(m, matestrand, E);
        a.amplicon = m.amplicon = e;
        amps->addcount(e);
        return;
    }
    if (e >= 0) {
        clip5primer(a, strand, amps->record(e));
        amps->addsecond(e);
    }
    if (g >= 0) {
        clip5primer(m, matestrand, amps->record(g));
        amps->addsecond(g);
    }
}
