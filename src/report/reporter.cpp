/*
 * Turns finished searches into counts, alignment details and text, and writes the run log around
 * them. A main reporter logs to standard output, while a reporter built from it has no log stream
 * and only fills `text` and its counters. For a read, the counting methods read the search's hits,
 * bump `stats` and send a read without hits to its unaligned reason. `getdetails` loads the fields
 * for the record in `algnloc`, which `transcript` and `countindels` then read, so it has to run
 * before them. Indel counts stay with the reporter until `mergeindels` adds them to the shared
 * parameters.
 */
#include "report/reporter.h"

#include <cstdarg>
#include <cstdlib>
#include <ctime>

#include "align/fragdist.h"
#include "core/input/amplicons.h"
#include "core/base/helpers.h"
#include "core/base/fatal.h"
#include "core/base/ksindex.h"
#include "core/input/teskparam.h"
#include "report/rptaccess.h"
#include "report/rptformat.h"

// `fmtbuf` starts at 1024 bytes and grows in `rptprintf`. `indelcounts` exists only when `hpStats`
// is set, and a null one turns `countindels` and `mergeindels` into no-ops.
reporter::reporter(ksindex *idx_, teskparam *param_, alignstats *stats_)
    : param(param_), idx(idx_), hdrfile(stdout), stats(stats_) {
    fmtsize = 1024;
    fmtbuf = static_cast<char *>(malloc(static_cast<size_t>(fmtsize)));
    if (fmtbuf == nullptr) TESK_ALLOC_FAILURE();
    if (param != nullptr && param->hpStats) indelcounts = std::make_unique<indelStats>();
}

// Delegates to the main constructor, so the new reporter gets its own format buffer and indel
// counts. With a null `hdrfile`, `logtext` writes nothing and the destructor has no stream to
// close. `progname` must point at this object's own string, not at the main reporter's.
reporter::reporter(const reporter &main) : reporter(main.idx, main.param, main.stats) {
    hdrfile = nullptr;
    prognameText = main.prognameText;
    progname = prognameText.c_str();
}

reporter::~reporter() {
    if (hdrfile != nullptr && hdrfile != stdout && hdrfile != stderr) fclose(hdrfile);
    free(fmtbuf);
}

// Formats into `fmtbuf` and appends to `text`, doubling the buffer until the result fits. The
// argument list is restarted on every pass because `vsnprintf` uses it up. A result of exactly
// 1024 characters does not fit 1024 bytes, as the terminator needs one more, so the buffer goes to
// 2048.
void reporter::rptprintf(const char *fmt, ...) {
    for (;;) {
        va_list ap;
        va_start(ap, fmt);
        int n = vsnprintf(fmtbuf, static_cast<size_t>(fmtsize), fmt, ap);
        va_end(ap);
        if (n < 0) return;
        if (n < fmtsize) {
            text.append(fmtbuf, static_cast<size_t>(n));
            return;
        }
        // The old contents are not needed, since the next pass formats everything again from the
        // start.
        free(fmtbuf);
        fmtsize *= 2;
        fmtbuf = static_cast<char *>(malloc(static_cast<size_t>(fmtsize)));
        if (fmtbuf == nullptr) TESK_ALLOC_FAILURE();
    }
}

void reporter::logtext(const std::string &t) {
    if (hdrfile != nullptr) reportWrite(hdrfile, t);
}

std::string commandLineText(int argc, char **argv) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *mem = open_memstream(&buf, &len);
    if (mem == nullptr) TESK_ALLOC_FAILURE();
    printCommandLine(argc, argv, mem);
    // `buf` and `len` are only sure to be current after a flush or close, so the stream is closed
    // before they are read; the buffer then belongs to the caller and is freed below.
    fclose(mem);
    std::string out(buf, len);
    free(buf);
    return out;
}

namespace {

// The local time as the 24-character date text with its newline.
std::string nowText() {
    time_t now = time(nullptr);
    char buf[64];
    struct tm tmv;
    localtime_r(&now, &tmv);
    // `%e` pads a one-digit day with a space, which keeps the text at a fixed width.
    strftime(buf, sizeof buf, "%a %b %e %H:%M:%S %Y\n", &tmv);
    return buf;
}

}  // namespace

// ----------------------------------------------------------------- run log

void reporter::rptheader(int argc, char **argv, int major, int minor, const char *name) {
    prognameText = name != nullptr ? name : "";
    progname = prognameText.c_str();
    std::string t;
    appendFormat(t, "# %s%s (V%d.%2.2d.%s - Build %s @ %s) - A short read aligner with qualities.\n", progname,
                 cpusuffix(), major, minor, TESK_VERSION_BUILD, __DATE__, __TIME__);
    appendFormat(t, "#  %s", progname);
    t += commandLineText(argc, argv);
    t += "\n# Starting at ";
    t += nowText();
    logtext(t);
}

void reporter::rptinputformat(const char *format) {
    std::string t;
    appendFormat(t, "# Interpreting input files as %s.\n", format);
    logtext(t);
}

void reporter::rptindexinfo() {
    std::string lines;
    indexlines(lines);
    reportWrite(stdout, lines);
    rptindexlog();
}

// The base adds no index lines and reports them as quick, so `alignrun::start` writes them
// directly instead of starting a thread.
void reporter::indexlines(std::string &) {}

bool reporter::slowindexlines() { return false; }

// Kept apart from `indexlines` so that a run holding back its index lines can still log these at
// once.
void reporter::rptindexlog() {
    const ksheader &h = idx->hdr();
    std::string t;
    appendFormat(t, "# Index Build Version: %d.%d\n", h.versionMajor, h.versionMinor);
    if (param->bisulphiteMask != 0) t += "# Methylation Mode ON - For bisulphite treated sequences.\n";
    appendFormat(t, "#   Hash length: %4u\n", static_cast<unsigned>(h.kmer & 0xff));
    appendFormat(t, "#     Step size: %4u\n", static_cast<unsigned>(h.step & 0xff));
    if (idx->altcount() > 0) appendFormat(t, "# Alt Scaffolds: %4d\n", idx->altcount());
    logtext(t);
}

void reporter::rptsummary() {
    // The timers stop before the stream check, so they end even for a reporter that has no log.
    stats->stopTimers();
    if (hdrfile == nullptr) return;
    stats->print(hdrfile);
    if (param->paired) {
        fragdist *f0 = param->fragDist[0], *f1 = param->fragDist[1];
        std::string t;
        if (param->pairMode == pairOrientation::MATE_PAIR_PE && f1 != nullptr) {
            appendFormat(t, "# Fragment Length Distribution (Long Inserts %d)\n",
                         static_cast<int>(f0->total.load()) - 2000);
            logtext(t);
            f0->print(hdrfile);
            t.clear();
            appendFormat(t, "# Fragment Length Distribution (Short Inserts %d)\n",
                         static_cast<int>(f1->total.load()) - 2000);
            logtext(t);
            f1->print(hdrfile);
        } else if (f0 != nullptr) {
            logtext("# Fragment Length Distribution\n");
            f0->print(hdrfile);
        }
        // The distribution tables go through stdio; a failure shows at this flush.
        if (fflush(hdrfile) != 0 && hdrfile != stderr) reportWriteFailed(0, errno);
    }
    if (param->amplicons) {
        logtext(param->amplicons->counttext());
        // A BED file that cannot be written is reported here; the run then ends
        // with status 255 once the summary is out (alignrun::finish).
        if (!param->amplicons->writebed(param->ampliconOut)) bedFailed = true;
    }
    logtext("# Done at " + nowText());
}

// ----------------------------------------------------------------- counting

void reporter::countpair() {
    alignstats::addOwn(stats->pairs, 1);
    alignstats::addOwn(stats->reads, 2);
}

// Makes the shared `noalign` record the current one, with only its side set here, so
// `rptunaligned` finds a valid `algnloc`. `counter` is a field of `stats`, chosen by the caller to
// match the reason `why`.
void reporter::setnoalign(wmsearch *s, t_side side, int64_t &counter, int why) {
    srch = s;
    noalign.ad.side = side;
    algnloc = &noalign;
    alignstats::addOwn(counter, 1);
    rptunaligned(why);
}

void reporter::rptlowquality(wmsearch *s, t_side side) { setnoalign(s, side, stats->readlength, NOALIGN_LOWQUALITY); }
void reporter::rptpolyclonal(wmsearch *s, t_side side) { setnoalign(s, side, stats->polyclonal, NOALIGN_POLYCLONAL); }
void reporter::rpthomopolymer(wmsearch *s, t_side side) {
    setnoalign(s, side, stats->homopolymer, NOALIGN_HOMOPOLYMER);
}
void reporter::rptnomapping(wmsearch *s, t_side side) { setnoalign(s, side, stats->nomapping, NOALIGN_NOMAPPING); }

void reporter::dispatchstatus(wmsearch *s, t_side side) {
    switch (rpt::status(*s, side)) {
    case readStatus::LOW_QUALITY: rptlowquality(s, side); break;
    case readStatus::POLYCLONAL: rptpolyclonal(s, side); break;
    case readStatus::HOMOPOLYMER: rpthomopolymer(s, side); break;
    // Any status without a case of its own is counted as no mapping, so each read without hits
    // gets exactly one reason.
    default: rptnomapping(s, side); break;
    }
}

namespace {

void countBisulphite(alignstats *stats, const alignmentrpt &r) {
    // Strand gives the high bit and index kind the low one, so the slot is 0 to 3: a nonzero
    // strand with `idxkind` 0 lands in slot 2.
    int i = 2 * (r.part[0].strand != 0 ? 1 : 0) + (r.ad.idxkind != 0 ? 1 : 0);
    alignstats::addOwn(stats->bisulphite[i], 1);
}

}  // namespace

// Returns the number of hits. One hit counts as both unique and aligned, several as aligned only,
// and none goes through `dispatchstatus`, which also reports the read.
int64_t reporter::countsingle(wmsearch *s, t_side side) {
    srch = s;
    alignstats::addOwn(stats->candidates, rpt::candidates(*s));
    int64_t n = static_cast<int64_t>(rpt::hits(*s, side).size());
    if (n == 1) {
        alignstats::addOwn(stats->unique, 1);
        if (param->bisulphiteMask != 0 && !param->paired && !rpt::results(*s, side).empty())
            countBisulphite(stats, rpt::results(*s, side)[0]);
    }
    if (n == 0) dispatchstatus(s, side);
    else alignstats::addOwn(stats->aligned, 1);
    return n;
}

// False means the sides are to be handled one by one, and no counter has been touched, so
// `rptpair` can count each side without doubling. For a proper pair, side 0's hits alone decide
// whether both reads count as unique.
bool reporter::countpairalign(wmsearch *s) {
    srch = s;
    if (rpt::singles(*s)) return false;
    alignstats::addOwn(stats->properpairs, 1);
    alignstats::addOwn(stats->aligned, 2);
    if (rpt::hits(*s, 0).size() == 1) {
        alignstats::addOwn(stats->unique, 2);
        if (param->bisulphiteMask != 0 && !rpt::results(*s, 0).empty()) countBisulphite(stats, rpt::results(*s, 0)[0]);
    }
    return true;
}

void reporter::rptsingle(wmsearch *s, t_side side) { countsingle(s, side); }

void reporter::rptpair(wmsearch *s) {
    if (!countpairalign(s)) {
        rptsingle(s, 0);
        rptsingle(s, 1);
    }
}

// ----------------------------------------------------------------- details

void reporter::getdetails() {
    const alignpart &p0 = algnloc->part[0];
    int side = algnloc->ad.side;
    // `wm` is the read as it aligned, reversed for a nonzero strand, while `fwdwm` stays forward
    // and supplies the read length.
    wm = srch->getwm(side, p0.strand != 0 ? wmsearch::REV : wmsearch::FWD);
    fwdwm = srch->getwm(side, wmsearch::FWD);
    quality = algnloc->quality(*srch, side, *param, 0);
    if (rpt::paired(*srch) && !rpt::singles(*srch) && !algnloc->ad.linked) {
        pairq = algnloc->pairquality(*srch, *param);
        // The read's own quality is capped by its score margin plus 20 and clamped to 0 to 70. It
        // can only raise `pairq`, and only outside mate-pair mode when the score beats the
        // reference score. With quality 60, score 30 and reference 15, the cap is 35, so a `pairq`
        // of 20 becomes 35.
        double c = quality;
        double byscore = static_cast<double>(p0.score + 20 - rpt::scoreref(*srch, side));
        if (byscore < c) c = byscore;
        if (c < 0) c = 0;
        if (c > 70) c = 70;
        c = static_cast<float>(c);
        if (c > pairq && param->pairMode != pairOrientation::MATE_PAIR_PE && p0.score > rpt::scoreref(*srch, side))
            pairq = c;
    } else {
        pairq = quality;
    }
    if (param->bisulphiteMask != 0) wm->calQual.clear();
    // `qry`, like `tgt` below, is borrowed from the read or alignment, so it must not be used once
    // that text changes.
    qry = rpt::bases(*wm).c_str();
    al = p0.trans;
    allen = static_cast<int32_t>(al.size());
    if (p0.gapped) alignstats::addOwn(stats->traced, 1);
    tgt = p0.reftext.c_str();
    int si = p0.refseq;
    // An index outside the sequence table is replaced by a lookup from the alignment's start
    // position.
    if (si < 0 || si >= idx->nsequences()) si = idx->findseq(static_cast<uint64_t>(rpt::start(p0)));
    TESK_ASSERT(si >= 0);
    refseq = &idx->seq(si);
    TESK_ASSERT(qry != nullptr);
}

rptTranscript reporter::transcript() const {
    const alignpart &p0 = algnloc->part[0];
    rptTranscript t;
    t.al = al.c_str();
    t.allen = allen;
    t.qry = qry;
    t.tgt = tgt;
    t.tstart = p0.startcol;
    t.tend = p0.endcol;
    t.qstart = rpt::qstart(p0);
    t.qend = rpt::qend(p0);
    t.readlen = rpt::length(*fwdwm);
    return t;
}

void reporter::countindels() {
    if (!indelcounts) return;
    const rptTranscript t = transcript();
    indelStats::alignment a;
    a.al = t.al;
    a.allen = t.allen;
    a.qry = t.qry;
    // `qlen` measures the bases of the strand that aligned, whereas `readlen` comes from the
    // forward read.
    a.qlen = static_cast<int>(rpt::bases(*wm).size());
    a.tgt = t.tgt;
    a.tlen = static_cast<int>(algnloc->part[0].reftext.size());
    a.tstart = t.tstart;
    a.tend = t.tend;
    a.qstart = t.qstart;
    a.reverse = algnloc->part[0].strand != 0;
    a.readlen = t.readlen;
    indelcounts->addalignment(a, flowcell[algnloc->ad.side != 0 ? 1 : 0]);
}

// Adds to counts shared by all jobs without locking here; `job_wmsearch::run` calls it under the
// input lock when there are several threads. Clearing afterwards keeps a second call from adding
// the same counts again.
void reporter::mergeindels() {
    if (!indelcounts) return;
    param->indels.add(*indelcounts);
    indelcounts->clearcounts();
}

// Shows a pair from its mate's point of view: side 0 with template length 250 becomes side 1 with
// -250. Turning twice restores the record.
void rptturn(alignmentrpt &r) {
    std::swap(r.part[0], r.part[1]);
    r.ad.templen = -r.ad.templen;
    r.ad.side = 1 - r.ad.side;
}
