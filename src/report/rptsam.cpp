/*
 * Writes SAM: the header lines, and one record per reported alignment or unaligned read, appended
 * to text. The entry methods rptsingle and rptpair pick a result, point algnloc at it and call
 * getdetails; rptalign, or rptNM when there is no result, then builds the record. The steps of a
 * record share members such as flag, refseq, cigar, nm and pairq, so their order matters. The MC
 * and SA fields depend on another record and are inserted into finished text afterwards, which is
 * why that code keeps offsets and takes care of what each insertion moves.
 */
#include "report/rptsam.h"

#include <algorithm>
#include <cstdarg>
#include <cstdlib>

#include "core/input/amplicons.h"
#include "core/base/fatal.h"
#include "core/base/ksindex.h"
#include "core/base/numtext.h"
#include "core/base/samflags.h"
#include "core/input/teskparam.h"
#include "report/rptaccess.h"
#include "report/rptformat.h"

namespace {

// A field's leading text and its number.
void appendField(std::string &out, const char *head, int64_t v) {
    out += head;
    appendDecimal(out, v);
}

}  // namespace

rptSAM::rptSAM(ksindex *idx_, teskparam *param_, alignstats *stats_) : reporter(idx_, param_, stats_) {
    hdrfile = stderr;
}

rptSAM::rptSAM(const reporter &main) : reporter(main) {}

bool rptSAM::tag(int t) const { return param->samTags[t]; }

void rptSAM::rptsprintf(std::string &out, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    appendFormatV(out, fmt, ap);
    va_end(ap);
}

// The index stored in the part is used only if the part's start lies inside that sequence;
// otherwise the sequence is looked up by position. The range is half open: with start 1000 and
// length 500, position 1499 belongs to it and 1500 does not.
int rptSAM::seqof(const alignpart &p) const {
    if (p.refseq >= 0 && p.refseq < idx->nsequences()) {
        const seqrec &r = idx->seq(p.refseq);
        uint64_t s = static_cast<uint64_t>(rpt::start(p));
        if (s >= r.start && s < r.start + r.length) return p.refseq;
    }
    int i = idx->findseq(static_cast<uint64_t>(rpt::start(p)));
    TESK_ASSERT(i >= 0);
    return i;
}

// Gives the 1-based position SAM wants, measured from the part's own sequence, so it also works
// for a mate on another sequence: 1500 in a sequence starting at 1000 gives 501.
int64_t rptSAM::posof(const alignpart &p) const {
    return rpt::start(p) - static_cast<int64_t>(idx->seq(seqof(p)).start) + 1;
}

// Decides the PROPER_PAIR flag, the form of the mate columns and which quality goes into ZA.
bool rptSAM::notproper(const alignmentrpt &r) const { return r.ad.linked; }

// ----------------------------------------------------------------- header

void rptSAM::rptheader(int argc, char **argv, int major, int minor, const char *name) {
    reporter::rptheader(argc, argv, major, minor, name);
    // SAM requires @HD to be the first header line, so it goes in before the read group.
    std::string h = "@HD\tVN:1.0\tSO:unsorted\n";
    if (!param->readGroup.line.empty()) {
        h += param->readGroup.line;
        h += '\n';
    }
    // The minor number is padded to two digits: major 3 and minor 5 give "V3.05." followed by the
    // build.
    appendFormat(h, "@PG\tID:%s\tPN:%s\tVN:V%d.%2.2d.%s\tCL:%s", progname, progname, major, minor, TESK_VERSION_BUILD,
                 progname);
    h += commandLineText(argc, argv);
    h += '\n';
    reportWrite(stdout, h);
}

void rptSAM::sqline(int i, std::string &out) {
    const seqrec &r = idx->seq(i);
    std::string hdrline = idx->getheader(i);
    appendFormat(out, "@SQ\tSN:%s\tLN:%u", idx->getname(i).c_str(), static_cast<unsigned>(r.length));
    // Tags in the sequence's own header line win; the index name is only the fallback for AS.
    if (!copyHeaderTag(hdrline, "AS", nullptr, out)) appendFormat(out, "\tAS:%s", idx->indexName());
    // The size test has to come before alts() is indexed by i. For an alternate scaffold the rg
    // tag is written under the name AH.
    bool isalt = idx->altcount() > 0 && i < static_cast<int>(idx->alts().size()) && idx->alts()[i].altnum != 0;
    copyHeaderTag(hdrline, "rg", isalt ? "AH" : nullptr, out);
    for (const char *t : {"rl", "gi", "tp", "hm"}) copyHeaderTag(hdrline, t, nullptr, out);
    if (!copyHeaderTag(hdrline, "M5", nullptr, out)) {
        // Without an M5 tag the checksum comes from getM5, whose buffer belongs to this function
        // and is released with free.
        char *m5 = idx->getM5(i);
        appendFormat(out, "\tM5:%s", m5);
        free(m5);
    }
    copyHeaderTag(hdrline, "SP", nullptr, out);
    copyHeaderTag(hdrline, "UR", nullptr, out);
    copyHeaderTag(hdrline, "AC", "ac", out);
    out += '\n';
}

void rptSAM::indexlines(std::string &out) {
    int64_t n = idx->nsequences();
    for (int i = 0; i < n; i++) sqline(i, out);
}

// True as soon as one sequence has no M5 tag, the case in which sqline has to call getM5. The
// string only serves as a target for copyHeaderTag and its content is dropped. An index without
// sequences gives false.
bool rptSAM::slowindexlines() {
    int64_t n = idx->nsequences();
    std::string unused;
    for (int i = 0; i < n; i++)
        if (!copyHeaderTag(idx->getheader(i), "M5", nullptr, unused)) return true;
    return false;
}

// ----------------------------------------------------------------- single reads

void rptSAM::rptsingle(wmsearch *s, t_side side) {
    srch = s;
    // Set before anything is counted because rptunaligned leads to rptNM, which takes the side
    // from algnloc.
    noalign.ad.side = side;
    algnloc = &noalign;
    ialign = 0;
    hinum = 1;
    mateidx[0] = mateidx[1] = 0;
    int64_t n = countsingle(s, side);
    if (n == 0) return;
    std::vector<alignmentrpt> &res = rpt::results(*s, side);
    nalign = static_cast<int32_t>(res.size());
    // There are hits but no stored result, so a single unmapped record with status 'R' stands for
    // all of them.
    if (res.empty()) {
        noalign.ad.side = side;
        algnloc = &noalign;
        rptNM("R", static_cast<int>(n));
        return;
    }
    const char *st = n < 2 ? "U" : "R";
    for (size_t i = 0; i < res.size(); i++) {
        algnloc = &res[i];
        getdetails();
        rptalign(st, static_cast<int>(n), side);
        if (i == 0) countindels();
        // hinum starts at 1 and becomes the HI value; ialign starts at 0 and is used to find the
        // next result for CC and CP. Both must advance once per record.
        hinum++;
        ialign++;
    }
}

void rptSAM::rptunaligned(int why) { rptNM(why == NOALIGN_NOMAPPING ? "NM" : "QC", 0); }

// ----------------------------------------------------------------- columns

void rptSAM::rptqname() {
    const nawm &me = *fwdwm;
    // Remembers where the name begins, so that the check below covers exactly this field, with
    // headerText counted towards its length.
    const size_t from = text.size();
    if (!rpt::paired(*srch)) {
        samQname(rpt::hdr(me), nullptr, text);
    } else {
        int other = 1 - algnloc->ad.side;
        samQname(rpt::hdr(me), &rpt::hdr(*srch->getwm(other, wmsearch::FWD)), text);
    }
    text += param->headerText;
    // A name SAM cannot carry would make the record, or the whole file, unreadable.
    if (!samQnameValid(text.data() + from, text.size() - from))
        teskFatal(
            "Error: The read name '%s' cannot be written as a SAM read name (1 to 254 printable "
            "characters, not beginning with '@').\n",
            rpt::hdr(me).c_str());
}

void rptSAM::rptcigar() {
    TESK_ASSERT(!al.empty() || allen == 0);
    rptTranscript t = transcript();
    samEdit &e = edit;
    // Every base the read object cut before the search (-5 primers, -H, 3'
    // homopolymers, adapters, a mate's overlap, -s trimming) is a hard clip:
    // SEQ holds only what is left.
    samCigarMd(t, rpt::trim5(*wm), rpt::clip3(*wm), e);
    // Swapping hands the strings over without a copy. It leaves the previous record's strings in
    // edit, so cigar and md are the ones to read from here on.
    cigar.swap(e.cigar);
    md.swap(e.md);
    nm = e.nm;
    nmismatch = e.nmismatch;
    ngapopen = e.ngapopen;
}

void rptSAM::rptpairlocn() {
    const alignmentrpt &r = *algnloc;
    if (!rpt::paired(*srch)) {
        text += "\t*\t0\t0";
        return;
    }
    // Such a pair may have its reads on different sequences. Then the mate's sequence is named and
    // the template length is 0, since a distance across two sequences has no meaning.
    if (!rpt::singles(*srch) && (r.ad.svpair || notproper(r))) {
        int ms = seqof(r.part[1]);
        if (&idx->seq(ms) == refseq) {
            appendField(text, "\t=\t", posof(r.part[1]));
            appendField(text, "\t", r.ad.templen);
        } else {
            text += '\t';
            text += idx->nameview(ms);
            appendField(text, "\t", posof(r.part[1]));
            text += "\t0";
        }
        return;
    }
    if (rpt::singles(*srch)) {
        int64_t tl = rptmate(MATE_COMPARE);
        appendField(text, "\t", tl);
        return;
    }
    appendField(text, "\t=\t", posof(r.part[1]));
    appendField(text, "\t", r.ad.templen);
}

// Appends two columns, the mate's sequence and position, and returns the template length for the
// caller to write. MATE_COMPARE prints '=' when both reads share a sequence, MATE_EQUAL prints it
// regardless, and MATE_NAME writes the sequence name. Without a mate result the columns are '*'
// and 0.
int64_t rptSAM::rptmate(matemode mode) {
    int me = algnloc->ad.side, other = 1 - me;
    std::vector<alignmentrpt> &mres = rpt::results(*srch, other);
    if (rpt::hits(*srch, other).empty() || mres.empty()) {
        text += "\t*\t0";
        return 0;
    }
    const alignpart &mp = mres[static_cast<size_t>(mateidx[other])].part[0];
    int ms = seqof(mp);
    int64_t mpos = posof(mp);
    if ((mode == MATE_COMPARE && &idx->seq(ms) == refseq) || mode == MATE_EQUAL) {
        appendField(text, "\t=\t", mpos);
        if (rpt::hits(*srch, me).empty() || mode == MATE_EQUAL) return 0;
        const alignpart &p0 = algnloc->part[0];
        int64_t s0 = rpt::start(p0), e0 = rpt::end(p0), s1 = rpt::start(mp), e1 = rpt::end(mp);
        // The length spans both reads and counts both ends: a read at 1000 to 1099 with its mate
        // at 1250 to 1349 gets 350. The sign is negative when the mate starts first, so the mate's
        // own record gets -350.
        int64_t len = std::max(e0, e1) - std::min(s0, s1) + 1;
        return s1 < s0 ? -len : len;
    }
    text += '\t';
    text += idx->nameview(ms);
    appendField(text, "\t", mpos);
    return 0;
}

// The mate is unmapped, and rptNM places its record at this read's result number mateidx. The mate
// columns must name that same place, which for a secondary record differs from the record's own
// position.
void rptSAM::rptmateunpaired() {
    int me = algnloc->ad.side;
    const alignpart &p = rpt::results(*srch, me)[static_cast<size_t>(mateidx[me])].part[0];
    int s = seqof(p);
    if (&idx->seq(s) == refseq) {
        appendField(text, "\t=\t", posof(p));
    } else {
        text += '\t';
        text += idx->nameview(s);
        appendField(text, "\t", posof(p));
    }
    text += "\t0";
}

// ----------------------------------------------------------------- records

void rptSAM::rptalign(const char *status, int nhits, t_side side) {
    TESK_ASSERT(algnloc != nullptr);
    (void)nhits;
    alignmentrpt &r = *algnloc;
    const alignpart &p0 = r.part[0];
    const int me = r.ad.side, other = 1 - me;
    const bool paired = rpt::paired(*srch), singles = rpt::singles(*srch);

    rptqname();

    flag = 0;
    if (paired) {
        std::vector<alignmentrpt> &mres = rpt::results(*srch, other);
        bool materev = false;
        if (!singles) materev = r.part[1].strand == 1;
        else materev = !rpt::hits(*srch, other).empty() && !mres.empty() && mres[0].part[0].strand == 1;
        // Example: the first read of a proper pair, forward with a reverse mate, gets 1 + 64 + 2 +
        // 32 = 99; after the turn its mate gets 1 + 128 + 2 + 16 = 147.
        flag = samflag::PAIRED | (me == 0 ? samflag::FIRST : samflag::SECOND);
        // (a linked equivalent of a read reported on its own has the same mate as the read)
        if (!singles) {
            if (!notproper(r)) flag |= samflag::PROPER_PAIR;
            if (materev) flag |= samflag::MATE_REVERSE;
        } else if (mres.empty()) {
            flag |= samflag::MATE_UNMAPPED;
        } else if (materev) {
            flag |= samflag::MATE_REVERSE;
        }
    }
    if (p0.strand == 1) flag |= samflag::REVERSE;
    if (!r.ad.primary) flag |= samflag::SECONDARY;
    if (r.ad.linked) flag |= samflag::SUPPLEMENTARY;
    appendField(text, "\t", flag);

    // Kept in a member because buildsa needs the name again once the record is finished.
    rname.assign(idx->recnameview(*refseq));
    text += '\t';
    text += rname;

    rptcigar();
    // Only the primary record's CIGAR is kept. It becomes the MC value of the mate's records,
    // which rptpair fills in after both reads are written.
    if (tag(TAG_MC) && paired && singles && r.ad.primary) matecigar[side] = cigar;

    appendField(text, "\t", posof(p0));
    // MAPQ is held within 0 to 255 and then cut to a whole number, so 37.9 is written as 37.
    double q = pairq < 0 ? 0 : (pairq > 255 ? 255 : pairq);
    appendField(text, "\t", static_cast<int>(q));
    text += '\t';
    text += cigar;

    if (!paired) text += "\t*\t0\t0";
    else if (flag & samflag::MATE_UNMAPPED) rptmateunpaired();
    else rptpairlocn();

    const std::string &b = rpt::bases(*wm);
    text += '\t';
    appendOr(text, b, "*");
    const std::string &cq = rpt::recal(*wm);
    const std::string &qq = cq.empty() ? rpt::quals(*wm) : cq;
    text += '\t';
    // SAM allows qualities only together with a sequence, so an empty SEQ forces '*' here as well.
    if (qq.empty() || b.empty()) {
        text += '*';
    } else if (param->qualityBinning) {
        for (char c : qq) text += static_cast<char>(param->qbinTable[static_cast<unsigned char>(c)]);
    } else {
        text += qq;
    }

    optionalaligned(status, side);
    text += '\n';
}

void rptSAM::rptNM(const char *status, int nhits) {
    (void)nhits;
    const int a = algnloc->ad.side, other = 1 - a;
    // An unaligned read has no strand, so both pointers go to the forward read; the name, sequence
    // and tag helpers read them.
    wm = fwdwm = srch->getwm(a, wmsearch::FWD);
    const bool paired = rpt::paired(*srch), singles = rpt::singles(*srch);

    rptqname();

    flag = samflag::UNMAPPED;
    if (paired) {
        flag |= samflag::PAIRED;
        std::vector<alignmentrpt> &mres = rpt::results(*srch, other);
        // The mate counts as mapped only when it has a stored result, because its position is
        // copied into this record below.
        if (singles && !mres.empty()) {
            flag |= a == 0 ? samflag::FIRST : samflag::SECOND;
            if (!rpt::hits(*srch, other).empty() && mres[0].part[0].strand == 1) flag |= samflag::MATE_REVERSE;
        } else {
            flag |= samflag::MATE_UNMAPPED | (a == 0 ? samflag::FIRST : samflag::SECOND);
        }
    }
    if (!rpt::passfilter(*wm) && param->ilqMode != 0) flag |= samflag::QC_FAIL;  // not --ILQ_USE
    appendField(text, "\t", flag);

    // No sequence belongs to this record. The columns below follow SAM practice for an unmapped
    // read with a mapped mate: it takes the mate's sequence and position as its own, and the mate
    // columns then say '=' with the same position.
    refseq = nullptr;
    if (!paired || (flag & samflag::MATE_UNMAPPED)) text += "\t*\t0";
    else rptmate(MATE_NAME);
    text += "\t0\t*";
    if (!paired || (flag & samflag::MATE_UNMAPPED)) text += "\t*\t0";
    else rptmate(MATE_EQUAL);
    text += "\t0";

    const std::string *seq = &rpt::bases(*wm);
    // The untrimmed read is used when asked for and present. The qualities below are chosen by the
    // same rule, so that SEQ and QUAL describe the same bases.
    if (param->unmappedOriginal && !rpt::basesorig(*wm).empty()) seq = &rpt::basesorig(*wm);
    text += '\t';
    appendOr(text, *seq, "*");

    const std::string *qual = nullptr;
    if (param->unmappedOriginal && !rpt::qualsorig(*wm).empty()) qual = &rpt::qualsorig(*wm);
    else if (!rpt::recal(*wm).empty()) qual = &rpt::recal(*wm);
    else if (!rpt::quals(*wm).empty()) qual = &rpt::quals(*wm);
    text += '\t';
    if (qual == nullptr || seq->empty()) {
        text += '*';
    } else if (*qual == "*") {
        // A lone '*' in QUAL means that no qualities are stored, so a quality string consisting of
        // just that character is written as the next lower one, ')'.
        text += param->qualityBinning ? static_cast<char>(param->qbinTable[static_cast<unsigned char>(')')]) : ')';
    } else if (param->qualityBinning) {
        for (char c : *qual) text += static_cast<char>(param->qbinTable[static_cast<unsigned char>(c)]);
    } else {
        text += *qual;
    }

    optionalunaligned(status, a);
    text += '\n';
}

// ----------------------------------------------------------------- optional fields

void rptSAM::readgroupfields() {
    auto field = [this](const char *head, const char *value) {
        text += head;
        text += value;
    };
    if (tag(TAG_PG)) field("\tPG:Z:", progname);
    const rgrecord &rg = param->readGroup;
    if (!rg.id.empty() && tag(TAG_RG)) field("\tRG:Z:", rg.id.c_str());
    if (!rg.platformUnit.empty() && tag(TAG_PU)) field("\tPU:Z:", rg.platformUnit.c_str());
    if (!rg.library.empty() && tag(TAG_LB)) field("\tLB:Z:", rg.library.c_str());
}

// Keeps the bases and qualities that hard clipping removed from SEQ; an untrimmed read gets
// neither field.
void rptSAM::hardclipfields(bool yq) {
    int h5 = rpt::trim5(*wm), h3 = rpt::clip3(*wm);
    if (h5 == 0 && h3 == 0) return;
    auto cut = [&](const std::string &s) {
        // The 5' part comes first, then '|' and the 3' part. With 2 and 3 bases cut, ACGTACGTAC
        // gives "AC|TAC"; with nothing cut at the 3' end the bar is left out. Both lengths are
        // limited to the size of the string.
        std::string out = s.substr(0, static_cast<size_t>(std::max(0, h5)));
        if (h3 > 0) {
            size_t n = std::min(s.size(), static_cast<size_t>(h3));
            out += '|';
            out.append(s, s.size() - n, n);
        }
        return out;
    };
    if (tag(TAG_YH)) rptprintf("\tYH:Z:%s", cut(rpt::basesorig(*wm)).c_str());
    if (yq && tag(TAG_YQ) && !rpt::qualsorig(*wm).empty()) rptprintf("\tYQ:Z:%s", cut(rpt::qualsorig(*wm)).c_str());
}

void rptSAM::barcodefields() {
    if (param->commentTags) rpttags();
    if (param->primerClip) {
        const nawm &s0 = *srch->getwm(0, wmsearch::FWD);
        const nawm &s1 = *srch->getwm(1, wmsearch::FWD);
        // For an unpaired read the second barcode must stay empty. The conditional yields a
        // temporary string, which the reference keeps alive to the end of the block.
        const std::string &b1 = rpt::paired(*srch) ? rpt::barcode(s1) : std::string();
        const std::string &q1 = rpt::paired(*srch) ? rpt::barcodequal(s1) : std::string();
        if (!rpt::barcode(s0).empty() || !b1.empty()) {
            // Both barcodes are joined in the order of the sides, not of the record, so the two
            // records of a pair carry the same RX and QX. QX is written only along with RX.
            text += "\tRX:Z:";
            text += rpt::barcode(s0);
            text += b1;
            if (!rpt::barcodequal(s0).empty() || !q1.empty()) {
                text += "\tQX:Z:";
                text += rpt::barcodequal(s0);
                text += q1;
            }
        }
    }
    if (tag(TAG_BC)) rptbarcode();
}

// The fields are copied as they stand, from their start to the end of the header line. The read's
// own header is preferred; the mate's is consulted only when the read's has none.
void rptSAM::rpttags() {
    size_t at = headerTagStart(rpt::hdr(*fwdwm));
    if (at != std::string::npos) {
        text += '\t';
        text.append(rpt::hdr(*fwdwm), at, std::string::npos);
        return;
    }
    if (!rpt::paired(*srch)) return;
    const nawm &mate = *srch->getwm(1 - algnloc->ad.side, wmsearch::FWD);
    at = headerTagStart(rpt::hdr(mate));
    if (at != std::string::npos) {
        text += '\t';
        text.append(rpt::hdr(mate), at, std::string::npos);
    }
}

void rptSAM::rptbarcode() {
    std::string bc = casavaBarcode(rpt::hdr(*fwdwm));
    if (!bc.empty()) rptprintf("\tBC:Z:%s", bc.c_str());
}

// Returns false, leaving value untouched, when the record gets no ZA. With alternate hits the
// quality is computed anew; without them only a record on an alternate scaffold, or on a stretch
// covered by one, gets a value.
bool rptSAM::za(double &value, t_side side) {
    const alignmentrpt &r = *algnloc;
    const alignpart &p0 = r.part[0];
    auto capped = [](double q) { return q < 0.01 ? 0.0 : (q > 255 ? 255.0 : q); };
    if (rpt::althits(*srch, side) != 0) {
        double q;
        if (rpt::paired(*srch) && !rpt::singles(*srch) && !notproper(r)) q = r.ZApairquality(*srch, *param);
        else q = r.ZAquality(*srch, r.ad.side, *param, 0);
        value = capped(q);
        return true;
    }
    bool onalt = p0.altid != 0;
    if (!onalt) {
        // The middle of the alignment decides whether it counts as covered, so an overlap at one
        // edge is not enough. altblock is asked first, and the search runs only when it says yes.
        uint64_t mid = static_cast<uint64_t>((p0.pos + p0.endpos) / 2);
        if (idx->altblock(mid)) {
            const std::vector<altscaffold> &m = idx->mergedalts();
            // Finds the first entry that begins after mid; the one before it is the only
            // candidate. This needs mergedalts to be sorted by begin and free of overlaps. The end
            // is inclusive.
            auto it =
                std::upper_bound(m.begin(), m.end(), mid, [](uint64_t v, const altscaffold &a) { return v < a.begin; });
            onalt = it != m.begin() && mid <= std::prev(it)->end;
        }
    }
    if (!onalt) return false;
    // Unlike the recomputed value above, this one is cut to a whole number: 37.9 becomes 37.
    value = pairq < 0.01 ? 0.0 : static_cast<double>(static_cast<int>(pairq > 255 ? 255 : pairq));
    return true;
}

void rptSAM::optionalaligned(const char *status, t_side side) {
    alignmentrpt &r = *algnloc;
    const alignpart &p0 = r.part[0];
    const bool paired = rpt::paired(*srch), singles = rpt::singles(*srch);
    readgroupfields();
    if (param->qualityDecimals > 0 && tag(TAG_ZQ))
        rptprintf("\tZQ:f:%.*f", param->qualityDecimals, pairq > 255 ? 255.0 : pairq);
    if (!(paired && singles) && param->pairMode == pairOrientation::MATE_PAIR_PE && tag(TAG_ZO))
        text += r.ad.pairmode != pairOrientation::PAIRED_END ? "\tZO:Z:-+" : "\tZO:Z:+-";
    // Scores are stored as negative penalties, so the sign is turned for output: -30 is written as
    // 30.
    long as = static_cast<long>(-p0.hitscore);
    if (tag(TAG_AS)) appendField(text, "\tAS:i:", as);
    if (tag(TAG_UQ)) appendField(text, "\tUQ:i:", as);
    if (tag(TAG_NM)) appendField(text, "\tNM:i:", nm);
    if (tag(TAG_XM)) appendField(text, "\tXM:i:", nmismatch);
    if (tag(TAG_XO)) appendField(text, "\tX0:i:", ngapopen);
    if (tag(TAG_MD)) {
        text += "\tMD:Z:";
        text += md;
    }
    std::vector<alignmentrpt> &res = rpt::results(*srch, side);
    // CC and CP point to the next reported result, so the last one has neither.
    if (ialign + 1 < nalign && static_cast<size_t>(ialign + 1) < res.size()) {
        const alignmentrpt &nx = res[static_cast<size_t>(ialign + 1)];
        // The current pair may have been turned while the next one has not. Comparing the sides
        // picks the part of the same read in both.
        const alignpart &np = nx.part[nx.ad.side == r.ad.side ? 0 : 1];
        int ns = seqof(np);
        if (tag(TAG_CC)) {
            if (ns == seqof(p0)) text += "\tCC:Z:=";
            else {
                text += "\tCC:Z:";
                text += idx->nameview(ns);
            }
        }
        if (tag(TAG_CP)) appendField(text, "\tCP:i:", posof(np));
    }
    if (flag & samflag::PROPER_PAIR) {
        // Subtracting the negative scores adds both penalties to the fragment term: 6 with scores
        // of -30 and -12 gives 48.
        if (tag(TAG_PQ))
            appendField(text, "\tPQ:i:", static_cast<long>(r.ad.fragbyte - r.part[0].hitscore - r.part[1].hitscore));
        double qc = quality > 255 ? 255 : quality;
        if (tag(TAG_SM)) appendField(text, "\tSM:i:", static_cast<int>(qc));
        if (tag(TAG_AM)) {
            // AM is the lower of the two reads' qualities, so the mate's has to be computed here;
            // quality holds only this read's.
            double mq = r.quality(*srch, 1 - r.ad.side, *param, 1);
            double am = std::min(quality, mq);
            appendField(text, "\tAM:i:", static_cast<int>(am > 255 ? 255 : am));
        }
    }
    if (status[0] == 'R' && tag(TAG_ZS)) {
        text += "\tZS:Z:";
        text += status;
    }
    int64_t h = rpt::nhcount(*srch, side);
    // NH is the number of hits found, IH the number of results reported. They can differ, which is
    // why HI and IH also appear when only nalign reaches 2.
    if (h >= 2 && tag(TAG_NH)) appendField(text, "\tNH:i:", h);
    if ((h >= 2 || nalign >= 2) && tag(TAG_HI)) appendField(text, "\tHI:i:", hinum);
    if ((h >= 2 || nalign >= 2) && tag(TAG_IH)) appendField(text, "\tIH:i:", nalign);
    if (param->mirna && tag(TAG_ZH)) appendField(text, "\tZH:i:", -static_cast<int64_t>(r.part[1].score));
    if (param->mirna && tag(TAG_ZL))
        appendField(text, "\tZL:i:", rpt::start(r.part[1]) - static_cast<int64_t>(refseq->start) + 1);
    double zav;
    // zav has no value unless za returns true, so the call must stay ahead of the print in this
    // condition.
    if (idx->altcount() > 0 && tag(TAG_ZA) && za(zav, side)) rptprintf("\tZA:f:%.3g", zav);
    if (tag(TAG_OQ) && !rpt::recal(*wm).empty() && !rpt::quals(*wm).empty())
        rptprintf("\tOQ:Z:%s", rpt::quals(*wm).c_str());
    if (param->bisulphiteMask != 0 && tag(TAG_ZB)) text += r.ad.idxkind != 0 ? "\tZB:Z:GA" : "\tZB:Z:CT";
    hardclipfields(true);
    if (tag(TAG_Z3)) appendField(text, "\tZ3:i:", rpt::end(p0) - static_cast<int64_t>(refseq->start) + 1);
    barcodefields();
    if (tag(TAG_ZP) && param->amplicons) {
        // A pair names an amplicon only when it was aligned as a pair and both
        // reads fell on the same one.
        int32_t k = -1;
        if (!paired) k = p0.amplicon;
        else if (!singles && p0.amplicon == r.part[1].amplicon) k = p0.amplicon;
        if (k >= 0) rptprintf("\tZP:Z:%s", param->amplicons->name(k).c_str());
    }
    // Marks the place just before the newline that rptalign is about to add, where rptpair later
    // inserts the MC field.
    if (tag(TAG_MC) && paired && singles) mcpos[side].push_back(text.size());
}

void rptSAM::optionalunaligned(const char *status, int a) {
    readgroupfields();
    if (tag(TAG_ZS)) {
        text += "\tZS:Z:";
        text += status;
    }
    int64_t h = rpt::nhcount(*srch, a);
    if (h > 1 && tag(TAG_NH)) appendField(text, "\tNH:i:", h);
    // With unmappedOriginal set, SEQ and QUAL come from the untrimmed read, so fields that
    // preserve original qualities or clipped bases are not added.
    if (!param->unmappedOriginal) {
        if (tag(TAG_OQ) && !rpt::recal(*wm).empty() && !rpt::quals(*wm).empty())
            rptprintf("\tOQ:Z:%s", rpt::quals(*wm).c_str());
        hardclipfields(true);
    }
    barcodefields();
    if (tag(TAG_MC)) mcpos[a].push_back(text.size());
}

// ----------------------------------------------------------------- pairs

void rptSAM::buildsa() {
    satext.clear();
    if (!tag(TAG_SA)) return;
    double q = pairq < 0 ? 0 : (pairq > 255 ? 255 : pairq);
    rptsprintf(satext, "\tSA:Z:%s,%ld,%c,%s,%d,%u;", rname.c_str(), static_cast<long>(posof(algnloc->part[0])),
               algnloc->part[0].strand == 1 ? '-' : '+', cigar.c_str(), static_cast<int>(q), nm);
}

void rptSAM::rptpair(wmsearch *s) {
    srch = s;
    hinum = 1;
    mateidx[0] = mateidx[1] = 0;
    // Reads placed separately are written one after the other. The first read's records come
    // before the mate's CIGAR is known, so the MC fields wait until both are done.
    if (rpt::singles(*s)) {
        if (tag(TAG_MC)) {
            matecigar[0].clear();
            matecigar[1].clear();
            mcpos[0].clear();
            mcpos[1].clear();
        }
        this->rptsingle(s, 0);
        this->rptsingle(s, 1);
        if (tag(TAG_MC)) {
            for (int i = 0; i < 2; i++) {
                // Without a primary alignment on side i there is no CIGAR to pass on, and the
                // other read's records get no MC.
                if (matecigar[i].empty()) continue;
                // Side 1's places are filled first and each list is walked backwards, so every
                // insertion falls behind the offsets still to be used and these stay valid.
                std::vector<uint64_t> &pos = mcpos[1 - i];
                for (auto it = pos.rbegin(); it != pos.rend(); ++it) {
                    // The field goes before the record's newline.
                    size_t at = static_cast<size_t>(*it);
                    text.insert(at, matecigar[i]);
                    text.insert(at, "\tMC:Z:");
                }
            }
        }
        return;
    }
    countpairalign(s);
    std::vector<alignmentrpt> &res = rpt::results(*s, 0);
    int64_t h = static_cast<int64_t>(rpt::hits(*s, 0).size());
    nalign = static_cast<int32_t>(res.size());
    // Both reads get an unmapped record carrying the hit count's status 'R'; the side has to be
    // set in noalign before each call.
    if (res.empty()) {
        noalign.ad.side = 0;
        algnloc = &noalign;
        rptNM("R", static_cast<int>(h));
        noalign.ad.side = 1;
        algnloc = &noalign;
        rptNM("R", static_cast<int>(h));
        return;
    }
    const char *st = h < 2 ? "U" : "R";
    for (size_t i = 0; i < res.size(); i++) {
        ialign = static_cast<int32_t>(i);
        alignmentrpt &r = res[i];
        algnloc = &r;
        getdetails();
        rptalign(st, static_cast<int>(h), 0);
        if (i == 0) countindels();
        std::string c0;
        // The second read's record overwrites cigar, so the first one is saved for the mate's MC
        // field.
        if (tag(TAG_MC)) c0 = cigar;
        // Offset of the newline that ends the first read's record, where fields can still be
        // added. It holds as long as nothing is inserted before it.
        size_t p = text.size() - 1;
        size_t q = 0;
        std::string sa;
        // The first read is split: its SA entry is saved for the partner's record, and q marks
        // where the partner's entry will go.
        if (r.part[0].split.linked()) {
            buildsa();
            sa = satext;
            q = p;
        }
        rptturn(r);
        getdetails();
        rptalign(st, static_cast<int>(h), 0);
        // A split partner's supplementary record below is not counted again.
        if (i == 0) countindels();
        if (tag(TAG_MC)) {
            // The second read's record is still the last one, so its field goes in by lifting the
            // newline. The first read's field is inserted at p, value first and tag second,
            // because the later insertion pushes the earlier one back.
            text.pop_back();
            text += "\tMC:Z:";
            text += c0;
            text += '\n';
            text.insert(p, cigar);
            text.insert(p, "\tMC:Z:");
            // The insertion at p also moves the place marked by q, by the CIGAR and the 6
            // characters of the tag: 10 for "100M".
            q += cigar.size() + 6;
        }
        const alignmentref *link = nullptr;
        int x = 0;
        // After the turn part[0] is the second read. If it is split, its SA entry replaces the
        // first read's and q moves to its own record. If only the first read is split, it is now
        // in part[1], and sa and q from above still apply.
        if (r.part[0].split.linked()) {
            buildsa();
            sa = satext;
            if (i == 0) {
                q = text.size() - 1;
                link = &r.part[0].split;
                x = 0;
            }
        } else if (i == 0 && r.part[1].split.linked()) {
            link = &r.part[1].split;
            x = 1;
        }
        // Only the first result gets the extra record for the split partner, since link is set
        // only when i is 0.
        if (link != nullptr) {
            // Copied before algnloc moves to the partner.
            float lq = r.part[x].split.qual;
            algnloc = link->link;
            getdetails();
            // Must come after getdetails and before rptalign, so that MAPQ and the SA entry both
            // show the quality stored with the link.
            pairq = lq;
            rptalign(st, static_cast<int>(h), 0);
            buildsa();
            // Each of the two records receives the other's SA entry. The one at the end of text
            // goes in first, because inserting at q moves everything behind it.
            text.insert(text.size() - 1, sa);
            text.insert(q, satext);
        }
        hinum++;
    }
}
