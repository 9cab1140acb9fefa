// Alternate scaffolds: reads the rg:/rl:alt-scaffold tags of the header texts
// into per-sequence intervals on the primary genome, merges overlapping
// intervals and marks the 16-kbp blocks they touch.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/base/fatal.h"
#include "core/base/ksindex.h"

namespace {

[[noreturn]] void altFormatError(const char *hdr) {
    teskFatal("Error processing Alt sequences rg: tag on '%s', Format issue!\n", hdr);
}

// Reads a run of decimal digits at *p; false when there is none or it overflows.
bool readDigits(const char *&p, uint64_t &v) {
    if (*p < '0' || *p > '9') return false;
    v = 0;
    while (*p >= '0' && *p <= '9') {
        // (UINT64_MAX - 9) / 10 is the largest v for which v * 10 + 9 still fits, so the next
        // digit can be added whatever it is.
        if (v > (UINT64_MAX - 9) / 10) return false;
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        ++p;
    }
    return true;
}

}  // namespace

// Rebuilds the alt records, the merged intervals and the bitmap from the headers, so a repeated
// call starts afresh. A sequence without both tags keeps altnum 0; one with a malformed rg: tag
// ends the run.
bool ksindex::loadAlts() {
    const int64_t nseq = nsequences();
    altCount = 0;
    altRecs.assign(static_cast<size_t>(nseq), altscaffold{0, 0, 0, 0});
    altMerged.clear();
    // One spare bit: an interval ending in the last block also marks the block after it.
    altBitmapBits = static_cast<uint64_t>(seqlength()) / (1u << ALT_BLOCK_SHIFT) + 2;
    altBitmap.assign((altBitmapBits + 63) / 64, 0);

    for (int64_t i = 0; i < nseq; ++i) {
        const char *hdr = getheader(static_cast<int>(i));
        const char *rg = strstr(hdr, "rg:");
        if (rg == nullptr || strstr(hdr, "rl:alt-scaffold") == nullptr) continue;
        std::string tok(rg + 3);
        size_t cut = tok.find_first_of(" \t");
        if (cut != std::string::npos) tok.resize(cut);
        // The first colon ends the chromosome name: chr1:100-200 gives chr1, and p then points at
        // 100 inside tok, which must stay unchanged while p is in use.
        size_t colon = tok.find(':');
        if (colon == std::string::npos) altFormatError(hdr);
        std::string chrom = tok.substr(0, colon);
        const char *p = tok.c_str() + colon + 1;
        uint64_t begin = 0, end = 0;
        if (!readDigits(p, begin) || (*p != '-' && *p != ':')) altFormatError(hdr);
        ++p;
        if (!readDigits(p, end)) end = 0;  // no digits: an invalid range below
        int c = findname(chrom.c_str(), -1);
        if (c < 0) {
            teskFatal("Error processing Alt sequences rg: tag on '%s'\nChromosome %s does not exist.", hdr,
                      chrom.c_str());
        }
        const seqrec &cr = seq(c);
        // Header coordinates are 1-based and inclusive. The range needs at least two bases and
        // must end within the chromosome.
        if (!(begin > 0 && begin < end && end <= cr.length)) {
            teskFatal("Error processing Alt sequences rg: tag on '%s'\nCoordinates are invalid for target chromosome.",
                      hdr);
        }
        ++altCount;
        altscaffold &a = altRecs[static_cast<size_t>(i)];
        a.altnum = altCount;
        // With a chromosome starting at genome position 1000, the tag range 1-10 becomes 1000 to
        // 1009, both inclusive.
        a.begin = cr.start + begin - 1;
        a.end = cr.start + end - 1;
        // Genome positions 16000 to 20000 lie in blocks 0 and 1, and block 2 is marked as well.
        // The second condition keeps the writes inside the bitmap.
        for (uint64_t b = a.begin >> ALT_BLOCK_SHIFT; b <= (a.end >> ALT_BLOCK_SHIFT) + 1 && b < altBitmapBits; ++b)
            altBitmap[b >> 6] |= 1ULL << (b & 63);
    }
    mergeAlts();
    return altCount > 0;
}

void ksindex::mergeAlts() {
    std::vector<int32_t> order;
    for (size_t i = 0; i < altRecs.size(); ++i)
        if (altRecs[i].altnum != 0) order.push_back(static_cast<int32_t>(i));
    // Sorting by begin lets the loop below compare a record with the last merged interval alone.
    // Equal ranges keep their sequence order.
    std::stable_sort(order.begin(), order.end(), [&](int32_t x, int32_t y) {
        const altscaffold &a = altRecs[static_cast<size_t>(x)], &b = altRecs[static_cast<size_t>(y)];
        if (a.begin != b.begin) return a.begin < b.begin;
        return a.end < b.end;
    });
    altMerged.clear();
    for (int32_t i : order) {
        altscaffold &r = altRecs[static_cast<size_t>(i)];
        // 100-200 followed by 150-300 becomes 100-300. The max matters for a nested range: 150-180
        // must not shorten 100-200.
        if (!altMerged.empty() && r.begin < altMerged.back().end) {
            altMerged.back().end = std::max(altMerged.back().end, r.end);
            r.merged = static_cast<int32_t>(altMerged.size() - 1);
        } else {
            altMerged.push_back(altscaffold{i, 0, r.begin, r.end});
            r.merged = static_cast<int32_t>(altMerged.size() - 1);
        }
    }
}
