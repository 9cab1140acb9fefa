// Hit records found by the search and the alignment records that are reported.
//
// Positions are 64-bit positions in the index's concatenated reference
// coordinates. Scores are negated penalties (0 is a perfect alignment); a
// side's relative score is score + the side's quality offset. Strand 0 is
// forward, 1 the reverse complement.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/input/pairmode.h"

struct alignmentrpt;
class wmsearch;
class teskparam;

// Value of linkval for a hit that is not linked to an alternate-scaffold equivalent.
constexpr int64_t NOT_LINKED = 12321;
// Score of a missing alignment (in the mate part of a hit: no mate).
constexpr int64_t NO_ALIGNMENT = -9999;

// Link to a further alignment (the partner of a split alignment). The linked
// record belongs to the search object's split-read cache, which reuses it from
// the next read pair on; copies of a link share the record.
struct alignmentref {
    alignmentrpt *link = nullptr;
    float qual = 0.0f;  // mapping quality of the linked alignment
    int64_t value = 0;  // reference position of the clipped alignment that rescue recorded
    // What rescue recorded of a mate it could clip: the penalty of the clipped
    // alignment with the cost of its clip, the penalty of the aligned part
    // alone, and the last aligned row of the mate's reverse complement (the
    // read is split after it). 32 bits: long reads with large gap costs
    // overflow 16.
    int32_t total = 0;
    int32_t aligned = 0;
    int32_t cliprow = 0;

    void reset() { link = nullptr; }  // clears the link (the record stays with its owner)
    bool linked() const { return link != nullptr; }
    int32_t splitpos() const { return cliprow; }
};

// Fields shared by the half of a hit and the half of an alignment record.
struct hitcore {
    double pmapq = 0.0;  // probability term added for this part's mapping quality
    double pza = 0.0;    // the same for the alternate-scaffold-aware quality
    int64_t pos = 0;     // hit: first window base (forward) or last (reverse);
                         // alignment: first reference base of the aligned span
    int64_t score = 0;
    int32_t strand = 0;
    int32_t refseq = -1;    // reference sequence holding pos, -1 for an empty mate part
    int32_t altid = 0;      // alternate-scaffold number of that sequence, 0 = primary assembly
    int32_t altlink = -1;   // index of the linked alignment in the side's result list
    int16_t readfrom = -1;  // read span of a split part; -1 = the whole read
    int16_t readto = -1;
    int32_t reserved = 0;
    alignmentref split;            // split partner
    bool rescued = false;          // found by mate rescue (the mate flag of a pair hit)
    int64_t linkval = NOT_LINKED;  // score of the equivalent alignment on the other assembly
};

// One half of a hit.
struct hitpart : hitcore {
    int32_t seqgroup = -1;  // sequence group, looked up lazily; -1 = not looked up
};

// Pair tail shared by hits and alignment records.
struct pairtail {
    double pairpmapq = 0.0;
    double pairpza = 0.0;
    pairOrientation pairmode = pairOrientation::PAIRED_END;
    int32_t shadow = 0;   // 0 reportable, 1 duplicate or shadow, 2 beyond the report limit
    int32_t svpen = 0;    // structural-variant penalty of a pair
    int32_t svpair = 0;   // 1 for a structural-variant pair
    int32_t side = 0;     // read side of part 0
    int32_t idxkind = 0;  // index kind the hit was found in
    bool secondmate = false;
    int32_t tiebreak = 0;  // key drawn from the read-seeded generator
    int32_t fragpen = 0;   // fragment-length penalty of a pair
    bool primary = false;  // first (best) alignment of a side or pair (the "used" flag)
};

// A candidate alignment kept by the search. Part 0 is the read of side ad.side,
// part 1 the mate of a pair hit (score NO_ALIGNMENT when there is none).
struct wmhit {
    hitpart part[2];
    pairtail ad;

    // pair score: both parts' scores less the structural-variant and fragment penalties
    int64_t pairscore() const { return part[0].score + part[1].score - ad.svpen - ad.fragpen; }
};

// One half of a reported alignment.
struct alignpart : hitcore {
    std::string trans;      // transcript, one character per column
    std::string reftext;    // reference letters of the aligned span
    int64_t endpos = 0;     // last reference position of the aligned span (inclusive)
    int64_t hitscore = 0;   // the detailed alignment score once detailed
    int16_t startcol = 0;   // first reported transcript column (earlier ones are soft-clipped)
    int16_t endcol = 0;     // end column (exclusive)
    int16_t clip5 = 0;      // reference positions covered by the soft clip at the start
    int16_t clip3 = 0;      // ... and at the end
    bool gapped = false;    // the transcript holds insertions or deletions
    int32_t amplicon = -1;  // assigned amplicon, -1 = none

    // Soft-clips the start (end) of the alignment up to the reference position;
    // leaves the part unchanged when the clip would not leave an aligned column.
    void clipstart(int64_t refpos);
    void clipend(int64_t refpos);

    // Reported span: first and last reference position after soft clipping.
    int64_t clippedstart() const { return pos + clip5; }
    int64_t clippedend() const { return endpos - clip3; }
    // 5' end of the read on the reference, and its 3' end.
    int64_t alignedstart() const { return strand == 0 ? clippedstart() : clippedend(); }
    int64_t alignedend() const { return strand == 0 ? clippedend() : clippedstart(); }
};

struct rpttail : pairtail {
    int32_t templen = 0;   // template length of a pair, 0 when on different sequences
    int32_t fragbyte = 0;  // fragment-length penalty for |templen|
    bool linked = false;   // set on the partner of a split
    bool splitdone = false;
    bool flag3 = false;
};

// A reported alignment: part 0 the read of side ad.side, part 1 the mate.
struct alignmentrpt {
    alignpart part[2];
    rpttail ad;

    alignmentrpt() = default;
    explicit alignmentrpt(const wmhit &h);

    int32_t tlen() const;
    // pair score from the copied hit scores
    int64_t pairscore() const { return part[0].score + part[1].score - ad.svpen - ad.fragpen; }
    // pair score from the detailed scores and the record's own fragment penalty
    int64_t detailpairscore() const { return part[0].hitscore + part[1].hitscore - ad.svpen - ad.fragbyte; }

    // Mapping qualities (defined with the search object).
    double quality(const wmsearch &srch, int side, const teskparam &param, int p) const;
    double pairquality(const wmsearch &srch, const teskparam &param) const;
    double ZAquality(const wmsearch &srch, int side, const teskparam &param, int p) const;
    double ZApairquality(const wmsearch &srch, const teskparam &param) const;
};

// Strict weak orders of hits and alignment records; each ends on the tie-break key.
bool pairorder_side0(const wmhit &a, const wmhit &b);
bool pairorder_side1(const wmhit &a, const wmhit &b);
bool hitorder_score(const wmhit &a, const wmhit &b);
bool pairorder_score(const wmhit &a, const wmhit &b);
bool pairorder_mate(const wmhit &a, const wmhit &b);
bool pairorder_class(const wmhit &a, const wmhit &b);
bool pairorder_strands(const wmhit &a, const wmhit &b);
bool hitorder_kept(const wmhit &a, const wmhit &b);
bool hitorder_strand(const wmhit &a, const wmhit &b);
bool rptorder_start(const alignmentrpt &a, const alignmentrpt &b);
bool rptorder_end(const alignmentrpt &a, const alignmentrpt &b);
bool rptorder_pair(const alignmentrpt &a, const alignmentrpt &b);
bool rptorder_pairalt(const alignmentrpt &a, const alignmentrpt &b);
bool rptorder_single(const alignmentrpt &a, const alignmentrpt &b);

typedef bool (*hitorder)(const wmhit &, const wmhit &);
typedef bool (*rptorder)(const alignmentrpt &, const alignmentrpt &);

// Unstable sorts of hit and result lists; records that compare equal may end in any order.
void sorthits(std::vector<wmhit> &list, hitorder cmp);
void sortrpt(std::vector<alignmentrpt> &list, rptorder cmp);
void sortpairrpt(std::vector<alignmentrpt> &list);

// Key of the per-side ordered hit set: position, strand, index kind, mate position.
struct hitsetorder {
    bool operator()(const wmhit &a, const wmhit &b) const;
};
