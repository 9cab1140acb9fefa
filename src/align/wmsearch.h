// The search object: one per alignment job, reused for every read. It holds
// the job's read objects, the hits the search collects, the finished results
// the report writers print, the probability sums behind the mapping
// qualities and the read-seeded tie-break generator.
//
// Scores are negated penalties (0 perfect). Every read side has a quality
// offset (the sum of its smallest per-base penalties); relative score = score
// + offset, so the best possible alignment of a read has relative score 0.
// Windows, thresholds and floors are relative scores.
#pragma once

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "align/alignmentrpt.h"
#include "align/altset.h"
#include "align/detail.h"
#include "align/findamate.h"
#include "align/kmerenum.h"
#include "align/mateoverlap.h"
#include "align/seedplan.h"
#include "align/shortnw.h"
#include "align/stampset.h"
#include "core/base/iubcodes.h"
#include "core/base/ksindex.h"

class alignstats;
class teskparam;
class amplicons;
class nawm;
class fragdist;
class prbcalibrate;
struct splitcache;

// What the search made of one read side; a side without alignments is
// reported by it.
enum class readStatus : int32_t {
    SEARCHED = 0,     // searched: aligned, or no alignment found
    LOW_QUALITY = 1,  // failed the filter, a repeat read or too little information
    POLYCLONAL = 2,   // a polyclonal read
    HOMOPOLYMER = 3,  // a homopolymer read
    REPEAT = 4        // more alignments than the repeat limit, reported without alignments
};

// Everything the search reads of one prepared read object: the views the
// kernels, the seed code and the detailed alignment take, the read's texts
// (for the tie-break seed) and its filter results.
struct readview {
    nwread nw;
    seedread seed;
    dpread dp;
    int length = 0;
    int strand = 0;
    const std::string *seqtext = nullptr;
    const std::string *qualtext = nullptr;
    const nawm *obj = nullptr;  // the read object behind the views, when there is one
    bool qcfail = false;        // failed the base caller's filter
    bool repeatfail = false;    // dinucleotide repeat filter
    bool polyclonal = false;
    bool homopolymer = false;
    int64_t hlimitscore = -9999;
    int32_t bsoffset[2] = {0, 0};

    // Sum of the smallest base penalties over the read.
    int64_t offset() const;
    // Read length less the bases' worth of call uncertainty.
    int efflen() const;
};

class wmsearch {
public:
    enum { FWD = 0, REV = 1 };
    struct probsumrec {
        double total = 0.0;          // running sum of probabilities, from the priors
        double unrepresented = 0.0;  // prior of an origin the index does not hold
        double random = 0.0;         // prior of a random match
    };

    // Checks the engine's own needs on a loaded index (k-mer length, step); a
    // violation ends the run with a message.
    static void checkindex(const ksindex &idx);

    wmsearch(teskparam *param, fragdist *const *frag);
    // A read-pair container only: the four read objects, for a tool that
    // scores reads without an index (teskbarcode). No search may run on it.
    explicit wmsearch(teskparam *param);
    ~wmsearch();
    wmsearch(const wmsearch &) = delete;
    wmsearch &operator=(const wmsearch &) = delete;

    nawm *getwm(int side, int strand) { return wm[side][strand]; }
    // The candidate kernels' object, whose build a test or benchmark may force
    // (how many windows go through it at once; no result depends on it).
    shortnw &kernels() { return nw; }
    // Binds the container and its four read objects to the parameters.
    void setparam(teskparam *param);

    // Aligns the read of side as a single-end read: prepares the read object,
    // then searches and finishes it.
    void alignsingle(int side);
    // The same on read views that are already prepared (views[side][FWD/REV]).
    void alignprepared(int side);
    // Aligns the pair held in sides 0 and 1 (wmpairdriver.cpp): on return
    // either singles is false and the pair alignments are in results[0], or
    // singles is true and each side was finished as a single end.
    void alignpair();
    // Parts of the single-end driver: per-read resets and seeding, then the
    // search passes with widening windows and the finishing of the results.
    void startside(int side);
    // Points the side's seed plans at its current read views (after bindviews).
    void resetplans(int side);
    void searchside(int side);
    // Cuts n bases from the 3' end of a side's read and rebinds its views:
    // 0 when the read is too short to cut, 1 when cut, 2 when cut below the
    // information minimum.
    int trim3(int side, int n);
    // Binds the views of a side to its read objects after they were prepared.
    void bindviews(int side);
    int64_t setthreshold(int side);
    void clearside(int side);
    // Records the hit list keeps room for between reads (hits[list]): a
    // side's hits; in paired runs hits[0] also holds the pairs of both sides.
    size_t hitroom(int list) const;

    // One search pass of a side at the current window.
    void search(int side, int64_t reach);
    int32_t seedextend(int side, int strand, bool bothStrands, int segStart, int segEnd, int budget, int budget2,
                       int64_t reach, int kind);
    bool newhit(wmhit &hit, int side, int strand, int64_t score, int64_t position, int kind);
    // miRNA mode: looks for the read's reverse complement near the current hit
    // (score s, relative) and stores the hit with the best partner found.
    // winstart is the hit's candidate window start, rp the reach of the checks.
    void partnersearch(int side, int64_t s, int64_t rp, int64_t &v, int64_t winstart);
    void addhit(wmhit &hit, int mateStrand, int64_t mateScore, int64_t matePosition, bool secondBest);
    // Paired mode: rescues the mate of the current hit (score s) and stores the
    // hit with it (wmrescue.cpp); winstart is the hit's candidate window start,
    // rp the reach of the checks.
    void materescue(int side, int64_t s, int64_t rp, int64_t &v, int64_t winstart);
    // The rescue of two-distribution mate pairs: the mate in the short
    // window, in the long one, or divided between them at the library's
    // junction (then reported by its larger piece, readfrom/readto).
    void splitrescue(int side, int64_t s, int64_t rp, int64_t &v, int64_t winstart);
    // splitrescue's end: the mate placed at pos (penalty pen, read bases
    // from .. to, an inward pair with shortpair) beside the hit of score s.
    void placesplit(int side, int64_t s, int pen, int64_t pos, int16_t from, int16_t to, bool shortpair);
    // Stores the current hit without a mate when it is good enough, else only
    // counts it toward the side's probability sum; exhaustiveclause also keeps
    // it within the window in Exhaustive mode.
    void nomate(int side, int64_t s, int64_t rp, int64_t &v, int64_t winstart, bool exhaustiveclause);
    // Fragment-length estimate of a pair whose reads overlap (0 when they do
    // not), from the prepared forward read objects of both sides; bases the 5'
    // clip removed count as part of the reads.
    int32_t mateoverlap();

    // Pairing (wmpair.cpp). The pair score threshold (a negated penalty),
    // storing the automatic pair floor in pairautofloor.
    int64_t setpairthreshold();
    // Builds the pair list in hits[0] from both hit sets (and the
    // structural-variant pairs in hits[2]): part 0 is side 0's read, pairs found
    // twice are removed, fragment penalties of rescued mates move to the pair,
    // the probability sums are fed, and the list is sorted best first and
    // trimmed. Sets singles when no pair is left.
    void pairhits();
    void pairprobs();
    // The pair results (wmfinishpair.cpp): the pair hits of hits[0] become
    // detailed pair alignments in results[0], ranked, with duplicates removed;
    // the best one teaches the fragment-length distribution.
    void finishpair();
    void rankpairs();
    // The end of the pair path once both sides are searched: the pair list and
    // its results, or, when no pair hit is left, both reads finished as single
    // ends within margin of their best hits.
    void pairorsingles(int64_t margin);

    // Split-read search (wmsplit.cpp): for every hit of side whose mate
    // rescue kept clipped, searches the mate's rest and, when the two together
    // beat the best pair so far, links the rest's alignment to the mate as its
    // split partner and raises the mate's score to match.
    void splitsearch(int side);
    // On the secondary object: searches side's read (the rest of a mate) as a
    // single end, finding nothing scoring below budget.
    void alignclip(int side, int64_t budget);

    // Structural-variant pairs (wmsvpair.cpp), on both sides' hit lists
    // sorted best first: pairs a side-0 hit with a side-1 hit when they score
    // better together, less the -v penalty, than with their own mates, keeping
    // those within the -M margin of the best in hits[2]; returns the best
    // score found (bound when none beats it). addsvpair tries one combination
    // (false: enough records tie for the best); trimsv_results sorts the list
    // and drops records more than -R below its best.
    int32_t svpairs(int64_t bound);
    bool addsvpair(const wmhit &a, const wmhit &b, int32_t &best, int32_t &count);
    void trimsv_results();

    void scorehits(int side);
    void markshadows(int side);
    void finishside(int side);

    // Alternate scaffolds (wmalt.cpp). Links records of a list that stand for
    // one placement (a primary-assembly region and an alternate scaffold of it,
    // or two overlapping scaffolds): the hits of a side (or, with pair, the
    // pair list of side 0), or the finished results of a side.
    void linkpairalts(int side, bool pair);
    void linkalts(int side, bool pair);
    // The hit scoring and result finishing of a side with hits on alternate
    // scaffolds (with --alt).
    void scorealts(int side);
    void finishalts(int side);
    // The same for the pair list (pairhits) and the pair results (finishpair).
    void scorepairalts();
    bool finishpairalts();
    void detailalign(alignmentrpt &rec, int part);
    // Amplicon of a finished alignment (by its 5' end) with primer soft clipping;
    // count adds the alignment to the amplicon's counter.
    static void setamplicon(alignpart &ap, amplicons *amps, bool count = true);
    // The same for a pair record: both reads on one amplicon count as a pair,
    // a read alone on an amplicon counts in its second counter.
    static void setpairamplicon(alignmentrpt &rec, amplicons *amps);

    // Bisulphite conversion of n 4-bit reference codes, 16 at a time (buffers
    // hold whole 16-byte blocks; dst may be src): kind 0 lets every C also read
    // as T, kind 1 lets every G also read as A.
    static void biseqconvert(int kind, uint8_t *dst, const uint8_t *src, int n);

    static void initprobsum(probsumrec &rec, int64_t n, int64_t G, int64_t Ndef, int64_t N, double f, double h);
    static double addprob(probsumrec &rec, int64_t p, int64_t r);
    // Weight of a score of a side: its relative score's probability, scaled by
    // p / r beyond the side's window r.
    double hitweight(int side, int64_t score) const;

    // A k-mer of the read from a start: its 2-bit code (the first base
    // highest) and its reverse complement's, or -1 for both.
    struct seedguess {
        int64_t code = -1, rccode = -1;
    };
    // The read's k bases (k at most 32) from start on, taking at each the
    // first base of penalty 0, none where no base is free: the k-mer a
    // segment's walk yields first.
    static seedguess exactkmer(const seedread &r, int start, int k);

    void seedfromread(const readview &v);
    int32_t drawtiebreak();

    // Fetches reference codes [start, start + len) into buf (16-byte aligned,
    // room for len + 48 bytes), reverse-complemented when rc, cut at the
    // sequence separators around anchor; positions outside the genome read as
    // 0. Returns the buffer index of the first base.
    int fetchwindow(int64_t start, int len, uint8_t *buf, int64_t anchor, bool rc) const {
        // The index reads whole aligned words around the window: keep well inside.
        if (start >= 0 && start + len + 64 <= idx->seqlength()) [[likely]]
            return rc ? idx->getwindowrc4((uint64_t)start, buf, len, (uint64_t)anchor)
                      : idx->getwindow4((uint64_t)start, buf, len, (uint64_t)anchor);
        return fetchwindowends(start, len, buf, anchor, rc);
    }
    // fetchwindow near the genome's ends, a code at a time.
    int fetchwindowends(int64_t start, int len, uint8_t *buf, int64_t anchor, bool rc) const;

    // Read views of the current read: what the search reads of each prepared read object.
    readview views[2][2];

    // --- data model ---
    teskparam *param = nullptr;
    const ksindex *idx = nullptr;
    // Where the seed counts go: the run's (param->stats) unless a job counts apart.
    alignstats *stats = nullptr;
    nawm *wm[2][2] = {{nullptr, nullptr}, {nullptr, nullptr}};
    probsumrec probsum[3];
    prbcalibrate *cal[2] = {nullptr, nullptr};
    bool paired = false;
    int32_t overlapfrag = 0;
    int32_t overlaplen = 0;
    fragdist *frag[2] = {nullptr, nullptr};
    int64_t window = 0;
    int64_t pairbound = 0;
    int32_t sidewindow[2] = {0, 0};
    int64_t floor[2] = {0, 0};
    int64_t sidethresh[2] = {0, 0};
    std::vector<wmhit> hits[3];
    std::vector<alignmentrpt> results[2];
    readStatus status[2] = {readStatus::SEARCHED, readStatus::SEARCHED};
    int64_t besthit[2] = {NO_ALIGNMENT, NO_ALIGNMENT};
    int64_t bestscore[2] = {NO_ALIGNMENT, NO_ALIGNMENT};
    int64_t offset[2] = {0, 0};
    int32_t nbest[2] = {0, 0};
    int32_t nreported[2] = {0, 0};
    int32_t searchbest[2] = {(int32_t)NO_ALIGNMENT, (int32_t)NO_ALIGNMENT};
    bool singles = true;
    int32_t altcount[2] = {0, 0};
    wmhit scratchhit;
    // newhit's look-up key: only its position, strand, kind and mate position
    // (0) are compared, so it is built once and those fields set per look-up.
    wmhit hitkey;
    uint64_t seed = 0;
    int32_t autofloor = 0;
    int32_t pairautofloor = 0;
    // Split-read search (--pechimera): the cache of the current pair's
    // searches, with its secondary search object, made on first use.
    std::unique_ptr<splitcache> scache;
    // Whether finishing a read adds to the run's shared counts (calibration,
    // amplicons); off in the secondary object, whose reads are parts of reads.
    bool counting = true;
    int32_t searchwork[2] = {0, 0};
    int32_t passcount = 0;
    int32_t extendwork[2] = {0, 0};
    int64_t seedsexamined[2] = {0, 0};
    int64_t seedtotal = 0;    // grand total of seeds examined
    int64_t plancounted = 0;  // index positions counted by the seed plans (for the run statistics)
    uint32_t candidates = 0;  // candidate windows checked for the current read
    // Rescue objects: the first serves the primary distribution (and the miRNA
    // partner windows), the second the secondary one of two-distribution mate pairs.
    std::unique_ptr<findamate> mate[2];
    overlapwork ovl;  // work area of mateoverlap
    // The current pair's mate rescues by everything their outcome depends on:
    // a widened search finds the same hits again and would rescue their
    // mates anew. Emptied whenever the read views change.
    struct rescuememo {
        int64_t key[16];  // key[0]: 0 for one window, 1 for two (splitrescue)
        int32_t pen, end, second, secondoff;
        // --pechimera: the best clipped form (findamate::bestclip) and what it recorded
        int32_t form;
        int64_t clipvalue;
        int32_t cliptotal, clipaligned, cliprow;
        // two windows: where the mate is placed, its aligned part and orientation
        int64_t pos;
        int16_t from, to;
        bool shortpair;
    };
    static constexpr int MEMOKEY = 16;
    static constexpr int RESCUEMEMOS = 8;
    rescuememo rescued[RESCUEMEMOS];
    int32_t nrescued = 0;  // rescues remembered; the next goes to slot nrescued % RESCUEMEMOS
    // The remembered rescue of these inputs, or null; a new entry for them.
    const rescuememo *findrescue(const int64_t *key) const;
    rescuememo &newrescue(const int64_t *key);

private:
    std::pmr::unsynchronized_pool_resource pool;  // set nodes are recycled, not allocated per read
public:
    std::pmr::set<wmhit, hitsetorder> hitset[2];
    stampset kmerset;     // the k-mers a seed step has looked up
    stampset countedset;  // window starts a pass has added to the probability sum

private:
    // Steps of pairhits: appends a side's hits with mates to the pair list;
    // near-duplicate removal of pairs (-i modes 0 to 2) and, with -r QUF, of
    // pairs sharing a mate; both return how many they removed.
    void takehits(int side);
    int removepairduplicates();
    // The same for two-distribution mate pairs, by kind of pair and strand.
    int removeclassduplicates();
    int removesharedmates();
    // Removes the worse of two pairs (q on a tie), adding it to the pair sum;
    // true when q went.
    bool dropworse(wmhit &q, wmhit &r);
    // Weight of a pair score in the pair probability sum; the distribution a
    // pair record of the given mode belongs to; a record's template length and
    // its fragment penalty; cutting the removed pair results (sorted last).
    double pairweight(int64_t pairscore) const;
    fragdist *pairdist(pairOrientation recordmode) const;
    void settemplate(alignmentrpt &rec) const;
    // Both parts of a pair result aligned in detail, its template length set,
    // and its split partners told of the other read.
    void detailpair(alignmentrpt &rec);
    void cutremoved();
    // r repeats a kept pair result among the first upto: both parts on the
    // same strands with the same aligned start or end, and the same index kind
    // or (without --WCBoth) detailed pair scores at most 19 apart.
    bool pairduplicate(const alignmentrpt &r, size_t upto) const;
    // Steps of alignpair: preparing a side's read objects and views; copying
    // a side's hit set into its hit list within margin of its best hit;
    // finishing both sides as single ends; the joint widening of both sides'
    // windows from the lead side (tightening the pair threshold P); the
    // catch-up search of a side left behind.
    void prepareside(int side, bool pairedprep);
    void keephits(int side, int64_t margin);
    void finishsingles(int64_t margin);
    void jointsearch(int lead, int64_t &P, float f, int64_t reach);
    void catchup(int side, int64_t reach);
    // Looks up the sequence group of a hit's read (three-value -v) once.
    void takegroup(wmhit &h);
    // Finishes both sides as single ends from their kept hit lists.
    void finishkept();
    // Quality control of a single side (false, with its status set, when it
    // fails) and the start of its probability sum and offset.
    bool startsingle(int side);
    // The plan-and-extend steps of a search pass outside bisulphite mode.
    void searchnormal(int side, int64_t reach);
    // The next segment's likely first k-mer (exactkmer): seedextend asks the
    // cache for its position lists ahead, and clears it.
    seedguess nextseed;
    // The plan-and-extend blocks of a bisulphite search pass.
    void searchbisulphite(int side, int64_t reach);
    // The reference windows of n entries of the current list (curstrand,
    // curkind) at the current band: W codes from each entry's reference
    // position less back (a reverse-complemented one a base earlier), into
    // winmany from slot first on (room for W made). wins[first + i] gets where
    // entry i's window's first base is, starts[first + i] its reference start.
    void candidatewindows(const uint32_t *entries, int n, int64_t back, int W, int first, const uint8_t **wins,
                          int64_t *starts);
    // An index position once the kernel has scored its window (raw, pos, not
    // NOALIGN); false when a mate rescue followed (no -e check then).
    bool checkedposition(int side, int strand0, int64_t listentry, int64_t start, int64_t reach2, int64_t &v, int kind,
                         int band, t_qscore raw, int pos);
    int64_t relscore(int side, int64_t score) const { return score + offset[side]; }
    bool exhaustive() const;
    void buildresult(int side, size_t i);
    // Result records hand their strings (transcript, reference text) to a
    // spare list when they are dropped, and new records take them back, so
    // that reporting allocates nothing once the strings have grown.
    void dropresults(int side, size_t keep);
    void reusestring(std::string &s, size_t need);
    std::vector<std::string> sparestrings;
    // r repeats a kept result among the first upto: same strand and aligned start, and the same
    // index kind or scores less than 20 apart (detailed scores, or the hit scores).
    bool isduplicate(const alignmentrpt &r, size_t upto, bool detailscores) const;
    template <class R> void linkrecords(std::vector<R> &list, int side, bool pair);
    // Cuts the hits marked removed, keeping the order and the links of the rest.
    void cutdropped(std::vector<wmhit> &h);
    std::vector<std::pair<int32_t, int32_t>> altentries;  // (merged interval, list index), reused per call
    std::vector<int32_t> altremap;                        // old to new hit indices when hits are cut
    altset altlinked;                                     // alt numbers linked to the current leader

    dpwork dp;
    shortnw nw;
    seedenum en;
    seedplan plan[2];
    seedplan revplan[2];          // plans over the reverse-complement reads (bisulphite blocks)
    std::vector<uint8_t> rawref;  // detail window before bisulphite conversion
    planweights weights;
    uint8_t *winbuf = nullptr;  // candidate window buffer, 16-byte aligned
    int wincap = 0;
    uint8_t *winmany[shortnw::BATCH] = {};  // the windows checked side by side
    int wincapmany[shortnw::BATCH] = {};
    uint8_t *detailbuf = nullptr;
    int detailcap = 0;
    // seed cursor state shared by the steps of seedextend
    int curband = 0;
    int64_t curposcount = 0;
    int curstrand = 0;
    int curkind = 0;
    int curoffset = 0;
    bool limitstop = false;
    int64_t reachp = 0;  // r': reach of the candidate checks
    int64_t pairreach = 0;

    void ensurewindow(uint8_t *&buf, int &cap, int len);
    void allocreads();
    void freereads();
    void softclip(alignpart &ap, const readview &rv);
    std::vector<uint8_t> calcodes;  // read codes handed to the calibration tables
    iubcodes iubtable;

public:
    // Calibration counts: a confidently aligned single read, or a read without alignment.
    void addSEQCal(const alignmentrpt &rec);
    void addPairQCal(const alignmentrpt &rec, int part);
    void addunaligned(int side);

private:
    // Whether a part of a record may be counted (ungapped, the whole read, a
    // table to count in), and the counting itself.
    bool calcountable(const alignmentrpt &rec, int part) const;
    void calcount(const alignmentrpt &rec, int part);
};
