#include <algorithm>
#include <new>

#include "align/matchclip.h"
#include "align/splitcache.h"
#include "align/wmsearch.h"
#include "core/base/fatal.h"
#include "core/base/hugemem.h"
#include "core/base/ksindex.h"
#include "core/input/nawm.h"
#include "core/input/prbcalibrate.h"
#include "core/input/teskparam.h"

// The search object's read objects: allocation, binding of the search's views
// to them, preparation, trimming, soft clipping and calibration counts.

namespace {
// The four read objects of a search object, in one block.
constexpr size_t READBLOCK = 4 * sizeof(nawm);
}  // namespace

void wmsearch::allocreads() {
    // The four read objects share one block of memory on huge pages (the
    // first object starts it): their tables, some 240 KiB an object, then cost
    // one page fault in place of some 240 when a thread's search object is
    // made, and take one TLB entry while a read is aligned.
    nawm *slot = static_cast<nawm *>(hugeAlloc(READBLOCK));
    if (slot == nullptr) TESK_ALLOC_FAILURE();
    for (int side = 0; side < 2; side++)
        for (int strand = 0; strand < 2; strand++) {
            nawm *w = new (slot++) nawm();
            w->param = param;
            w->side = side;
            wm[side][strand] = w;
            views[side][strand].seqtext = &w->seq;
            views[side][strand].qualtext = &w->qualText;
        }
}

void wmsearch::setparam(teskparam *p) {
    param = p;
    idx = &p->index;
    stats = p->stats;
    for (auto &side : wm)
        for (nawm *w : side) w->param = p;
}

void wmsearch::freereads() {
    nawm *block = wm[0][0];
    for (auto &side : wm)
        for (nawm *&w : side) {
            if (w != nullptr) w->~nawm();
            w = nullptr;
        }
    hugeFree(block, READBLOCK);
}


static_assert(sizeof(posstat) == seedread::STAT_FIELDS * sizeof(int64_t), "statistics record layout");

void wmsearch::bindviews(int side) {
    nrescued = 0;
    for (int strand = 0; strand < 2; strand++) {
        const nawm &r = *wm[side][strand];
        readview &v = views[side][strand];
        v.nw = r.view();
        v.length = r.length;
        v.strand = r.strand;
        v.seed.length = r.length;
        v.dp.length = r.length;
        v.dp.reverse = strand != 0;
        for (int c = 0; c < 16; c++) v.seed.pen[c] = v.dp.pen[c] = &r.pen[c][nawm::MARGIN];
        v.seed.stats = reinterpret_cast<const int64_t *>(&r.posstats[nawm::MARGIN]);
        v.dp.minpen = &r.posstats[nawm::MARGIN].minpen;
        v.dp.minpenStride = seedread::STAT_FIELDS;
        v.seqtext = &r.seq;
        v.qualtext = &r.qualText;
        v.obj = &r;
        v.qcfail = !r.qcPass;
        v.repeatfail = r.repeatFail;
        v.polyclonal = r.polyclonalFail;
        v.homopolymer = r.homopolymerFail;
        v.hlimitscore = r.hlimitScore;
        v.bsoffset[0] = r.bsOffset[0];
        v.bsoffset[1] = r.bsOffset[1];
    }
    resetplans(side);
}

void wmsearch::alignsingle(int side) {
    if (scache) scache->clear();
    // the tie-break generator is seeded from the read as loaded
    views[side][FWD].seqtext = &wm[side][FWD]->seq;
    views[side][FWD].qualtext = &wm[side][FWD]->qualText;
    startside(side);
    wm[side][FWD]->setwm(false);
    wm[side][REV]->setreverse(*wm[side][FWD]);
    bindviews(side);
    searchside(side);
}

int wmsearch::trim3(int side, int n) {
    nawm *f = wm[side][FWD];
    if (!f || views[side][FWD].obj != f) return 0;  // views without read objects cannot be cut
    if (views[side][FWD].efflen() - n < param->minInformation) return 0;
    f->clip3(n);
    wm[side][REV]->setreverse(*f);
    bindviews(side);
    return f->length >= param->minInformation ? 1 : 2;
}

// Soft clipping of a detailed alignment by the transcript's score.
void wmsearch::softclip(alignpart &ap, const readview &rv) {
    if (!param->softClip || !rv.obj || ap.trans.empty()) return;
    const int n = (int)ap.trans.size();
    int first = 0, end = n;
    if (!matchonlyclip(*rv.obj, ap.trans, *param, first)) {
        cliprecord c;
        scoretranscript(*rv.obj, ap.trans.c_str(), c, *param);
        first = std::min<int>(c.first, n);
        end = std::clamp<int>(c.end, first, n);
        if (end <= first) return;  // nothing would be left: keep the whole alignment
    }
    ap.startcol = (int16_t)first;
    ap.endcol = (int16_t)end;
    // reference positions under the clipped columns (insertions use none)
    ap.clip5 = (int16_t)std::count_if(ap.trans.begin(), ap.trans.begin() + first, [](char ch) { return ch != '+'; });
    ap.clip3 = (int16_t)std::count_if(ap.trans.begin() + end, ap.trans.end(), [](char ch) { return ch != '+'; });
}

// Calibration counts of a confidently aligned single read: ungapped, the whole read.
void wmsearch::addSEQCal(const alignmentrpt &rec) {
    if (!calcountable(rec, 0) || rec.quality(*this, rec.ad.side, *param, 0) < 60.0) return;
    calcount(rec, 0);
}

// ... and of one read of a confidently aligned pair.
void wmsearch::addPairQCal(const alignmentrpt &rec, int part) {
    if (!calcountable(rec, part) || rec.pairquality(*this, *param) < 70.0) return;
    calcount(rec, part);
}

bool wmsearch::calcountable(const alignmentrpt &rec, int part) const {
    const alignpart &ap = rec.part[part];
    const int side = part ^ rec.ad.side;
    return cal[side] && !ap.gapped && (ap.readfrom == -1 || (ap.readfrom == 0 && ap.readto == views[side][FWD].length));
}

void wmsearch::calcount(const alignmentrpt &rec, int part) {
    const alignpart &ap = rec.part[part];
    const int side = part ^ rec.ad.side;
    const nawm &r = *wm[side][ap.strand ? REV : FWD];
    const int L = r.length;
    if (L <= 0 || L + 48 >= 4 * 950 - 30) return;
    ensurewindow(detailbuf, detailcap, L + 1);
    int lead = fetchwindow(ap.pos, L, detailbuf, ap.pos, false);
    if (param->bisulphiteMask != 0) biseqconvert(rec.ad.idxkind, detailbuf, detailbuf, lead + L);
    calcodes.resize((size_t)L);
    for (int i = 0; i < L; i++)
        calcodes[(size_t)i] = (uint8_t)iubtable.codeOf(i < (int)r.seq.size() ? r.seq[(size_t)i] : 'N');
    unsigned short rstate[3] = {(unsigned short)(seed & 0xffff), (unsigned short)((seed >> 16) & 0xffff),
                                (unsigned short)((seed >> 32) & 0xffff)};
    cal[side]->addalignment(rstate, calcodes.data(), r.phredQual.c_str(), (int)r.phredQual.size(), L, r.trim5count,
                            ap.strand != 0, detailbuf + lead);
    seed = (uint64_t)rstate[0] | ((uint64_t)rstate[1] << 16) | ((uint64_t)rstate[2] << 32);
}

void wmsearch::addunaligned(int side) {
    if (!cal[side] || !wm[side][FWD]) return;
    const nawm &r = *wm[side][FWD];
    calcodes.resize((size_t)std::max(0, r.length));
    for (int i = 0; i < r.length; i++)
        calcodes[(size_t)i] = (uint8_t)iubtable.codeOf(i < (int)r.seq.size() ? r.seq[(size_t)i] : 'N');
    cal[side]->addunaligned(calcodes.data(), r.phredQual.c_str(), (int)r.phredQual.size(), r.length, r.trim5count);
}
