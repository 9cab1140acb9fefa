// Tag scoring and classification.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "barcode/tagsums.h"
#include "barcode/tagset.h"
#include "core/input/nawm.h"

namespace {

// The first two entries of a list of at least two in (score, index) order,
// without branches: each entry as one 64-bit key, score above index.
void topTwo(const std::vector<tagScore> &list, tagScore &first, tagScore &second) {
    // Both keys start at the largest value, so the first entry replaces a and the second can
    // settle in b. With fewer than two entries, b would be unpacked as a made-up index.
    int64_t a = INT64_MAX, b = INT64_MAX;
    for (const tagScore &t : list) {
        const int64_t k = int64_t(uint64_t(int64_t(t.score)) << 32 | uint32_t(t.index));
        // b has to be updated while a still holds the old minimum. With a = 3, b = 7 and k = 2, b
        // becomes max(3, 2) = 3 and then a becomes 2; in the other order, b would also become 2
        // and the runner-up would be lost.
        b = std::min(b, std::max(a, k));
        a = std::min(a, k);
    }
    // The low half of the key is the index and the high half the score, so entries with equal
    // scores come out with the lower index first.
    first = {int32_t(uint32_t(a)), int32_t(a >> 32)};
    second = {int32_t(uint32_t(b)), int32_t(b >> 32)};
}

// Running total of the lowest base penalties over positions 0 to p (0 before the read).
inline int64_t lowestSum(const nawm &r, int p) { return p < 0 ? 0 : r.stat(p).minpenSum; }

}  // namespace

// Fills list with one score per tag, lower being better, and returns the best tag with its lead
// over the next. The early returns give the catch-all and leave list as it was, so its contents
// count only when the result names a tag. headerTag stays set for writeread, which then does not
// trim.
tagResult barcodes::scoreTags(const std::string &name, std::vector<tagScore> &list, const nawm &read, int pos) {
    headerTag = false;
    const int L = tagLength, nt = catchall();
    const char *letters = nullptr;
    int a = 0, W = 0;
    if (pos == TAGHDR) {
        // The barcode lies between '#' and the next '/': in "x#ACGT/1" the length s - h - 1 is 4.
        // A longer barcode is compared by its first L letters.
        const size_t h = name.find('#');
        const size_t s = h == std::string::npos ? h : name.find('/', h + 1);
        if (s == std::string::npos) {
            std::fprintf(stderr, "Error: Barcode not found in fastq header '%s'.\n", name.c_str());
            return catchallResult();
        }
        headerTag = true;
        if (s - h - 1 < size_t(L)) {
            std::fprintf(stderr, "Error: Barcode in fastq header '%s' is shorter than the barcodes in the tag file.\n",
                         name.c_str());
            return catchallResult();
        }
        letters = name.c_str() + h + 1;
    } else if (pos == TAGHDR18) {
        // The barcode is what follows the last colon, so "1:N:0:ACGT" yields ACGT. As above, a
        // missing or short barcode is reported on stderr and the run goes on.
        const size_t c = name.rfind(':');
        if (c == std::string::npos) {
            std::fprintf(stderr, "Error: Barcode not found in fastq header '%s'.\n", name.c_str());
            return catchallResult();
        }
        headerTag = true;
        if (name.size() - c - 1 < size_t(L)) {
            std::fprintf(stderr,
                         "Error: Barcode (%s) in fastq header '%s' is shorter than the barcodes in the tag file.\n",
                         name.c_str() + c + 1, name.c_str());
            return catchallResult();
        }
        letters = name.c_str() + c + 1;
    } else {
        // A 3' window starts readTagLength bases before the end, not tagLength. With 36 bases, a
        // read tag length of 7 and tags of 6, scoring covers positions 29 to 34 and leaves 35 out.
        a = (pos == TAG5 || pos == TAGQSEQ) ? 0 : read.length - readTagLength;
        // a read too short to hold the tag window has no tag
        if (a < 0 || a + L > read.length) return catchallResult();
        // Subtracting two running totals avoids a loop over the window; for a = 0 the lower total
        // is 0.
        W = int(lowestSum(read, a + L - 2) - lowestSum(read, a - 1));
        // A window whose lowest penalties already add up to more than two per tag base is too
        // uncertain to score: with L = 6 the limit is 12.
        if (W > 2 * L) return catchallResult();
    }
    list.resize(size_t(nt));
    if (letters) {
        for (int j = 0; j < nt; j++) {
            const std::string &t = tags[size_t(j)]->tag;
            int s = 0;
            // An uncalled letter costs 6 and a wrong one 30: letters ACNA against tag ACGT score 0
            // + 0 + 6 + 30 = 36.
            for (int k = 0; k < L; k++)
                if (letters[k] != t[size_t(k)]) s += (letters[k] == 'N' || letters[k] == 'n') ? 6 : 30;
            list[size_t(j)] = {j, s};
        }
    } else {
        // the window's penalties of every code, then each tag's sum over them
        uint8_t win[MAX_TAG_LENGTH][16];
        for (int k = 0; k < L; k++)
            for (int c = 0; c < 16; c++) win[k][c] = read.pe(c, a + k);
        tagSums(win, L, tagCodes_.data(), codeStride_, sums16_.data(), simd_);
        // sums16_ is padded to a multiple of sixteen, so just the first nt sums belong to tags.
        for (int j = 0; j < nt; j++) list[size_t(j)] = {j, sums16_[size_t(j)]};
    }
    if (nt == 1) {
        // one tag: accepted when twice its doubtful positions stay below the distance
        const barcode &b = *tags[0];
        // With Distance 4, one doubtful position passes (2 < 4) and two do not (4 < 4 fails).
        // Index 1 is the catch-all here. With no second tag to compare, the gap is made from the
        // score: a best of 30 gives 2 * (60 - 30) = 60, which just meets the driver's default
        // threshold of 15 * 4.
        int doubtful = 0;
        for (int k = 0; k < L; k++)
            doubtful += letters ? letters[k] != b.tag[size_t(k)] : read.pe(b.iubcode[k], a + k) > 1;
        const int best = W + list[0].score;
        return {2 * doubtful < distance ? 0 : 1, best, std::max(0, 2 * (15 * distance - best))};
    }
    tagScore x, y;
    topTwo(list, x, y);
    return {x.index, W + x.score, std::max(0, y.score - x.score)};
}

// Places each tag's matchText on the read with findseq and scores it there, then clips the read
// object at the winner's position. classify may still reject that winner, but the text written for
// a catch-all read is not trimmed.
tagResult barcodes::scoreTagsAdapter(std::vector<tagScore> &list, nawm &read) {
    const int L = tagLength, nt = catchall();
    list.resize(size_t(nt));
    int place0 = read.length;
    for (int j = 0; j < nt; j++) {
        const barcode &b = *tags[size_t(j)];
        int s = 0;
        const int p = read.findseq(b.matchText.c_str(), s);
        // Tag bases that would fall beyond the read's end cost 30 each, as mismatches do: with L =
        // 6 and four bases left from p, s grows by 60. Without this, a placement at the very end
        // would look cheap.
        const int present = std::min(read.length - p, int(b.matchText.size()));
        if (present < L) s += 30 * (L - present);
        list[size_t(j)] = {j, s};
        if (j == 0) place0 = p;
    }
    tagResult r;
    if (nt == 1) {
        // one tag: the single-tag rule on its placement
        const barcode &b = *tags[0];
        int doubtful = 0;
        for (int k = 0; k < L; k++) {
            const int q = place0 + k;
            doubtful += q >= read.length || read.pe(b.iubcode[k], q) > 1;
        }
        r = {2 * doubtful < distance ? 0 : 1, list[0].score, std::max(0, 2 * (15 * distance - list[0].score))};
    } else {
        tagScore x, y;
        topTwo(list, x, y);
        r = {x.index, x.score, std::max(0, y.score - x.score)};
    }
    if (r.index != catchall()) {
        // the read object now ends where its tag begins
        int s = 0;
        // The loop keeps the position of tag 0 alone, so the winner is searched for again. The
        // shortened length is what writeread uses as the start of its cut.
        const int p = read.findseq(tags[size_t(r.index)]->matchText.c_str(), s);
        if (read.length - p > 0) read.clip3(read.length - p);
    }
    return r;
}

tagResult barcodes::classifySide(const std::string &name, nawm &read, int pos, std::vector<tagScore> &list) {
    const tagResult r = pos == TAG3ADAPT ? scoreTagsAdapter(list, read) : scoreTags(name, list, read, pos);
    // The best score must also be good in itself, not just better than the others: with Distance
    // 4, a score of 60 or more goes to the catch-all.
    return r.best >= 15 * distance ? catchallResult() : r;
}

// Scores both sides separately. If they agree, the result with the lower score stands; if one side
// has no tag, the other decides alone.
tagResult barcodes::classifyPair(const std::string &name, nawm &read1, int pos1, nawm &read2, int pos2) {
    const tagResult r1 =
        pos1 == TAG3ADAPT ? scoreTagsAdapter(lists_[0], read1) : scoreTags(name, lists_[0], read1, pos1);
    const tagResult r2 =
        pos2 == TAG3ADAPT ? scoreTagsAdapter(lists_[1], read2) : scoreTags(name, lists_[1], read2, pos2);
    const int nc = catchall();
    if (r1.index == r2.index) return r1.best < r2.best ? r1 : r2;
    if (r1.index == nc) return r2;
    if (r2.index == nc) return r1;
    // two different tags: the summed scores of both sides decide
    sums_.resize(size_t(nc));
    // Two different indexes, neither of them the catch-all, mean that both lists are filled and
    // hold at least two tags, as topTwo needs. Scores 0 and 60 on one side and 40 and 10 on the
    // other sum to 40 and 70: tag 0 wins with best 20 and gap 15, halved to the scale of one side.
    for (int j = 0; j < nc; j++) sums_[size_t(j)] = {j, lists_[0][size_t(j)].score + lists_[1][size_t(j)].score};
    tagScore x, y;
    topTwo(sums_, x, y);
    return {x.index, x.score / 2, std::max(0, (y.score - x.score) / 2)};
}

int32_t barcodes::classify(nawm &side1, nawm *side2, const std::string &name1, const std::string &name2,
                           int64_t threshold, int ilqMode) {
    // The quality check looks at side 1 alone, and a failing read is not scored at all.
    if (!side1.qcPass && ilqMode != 0) return catchall();
    tagResult r;
    if (tagPos[1] == TAGNONE || !side2) r = classifySide(name1, side1, tagPos[0], lists_[0]);
    else if (tagPos[0] == TAGNONE) r = classifySide(name2, *side2, tagPos[1], lists_[1]);
    else r = classifyPair(name1, side1, tagPos[0], *side2, tagPos[1]);
    // A tag with a good score still loses the read to the catch-all when the runner-up is closer
    // than the threshold.
    return r.gap >= threshold ? r.index : catchall();
}
