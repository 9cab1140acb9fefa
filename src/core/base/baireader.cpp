/*
 * Loads a BAM index into memory and turns a coordinate range into the file chunks worth reading.
 * load parses the file through a bounds-checked cursor and sorts the bins of a reference by id;
 * query relies on that order for its binary search, collects the chunks of the overlapping bins,
 * drops those the linear index rules out and merges the rest. A failed load leaves no references
 * behind, so later queries return nothing.
 */
#include "core/base/baireader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Little-endian reads over the file's bytes; a read past the end sets bad.
struct cursor {
    const std::vector<uint8_t> &data;
    size_t at = 0;
    bool bad = false;
    // Compares n with what remains rather than adding it to at, so a huge n cannot wrap. Needs at
    // <= data.size(), which load ensures by checking the size before the first read.
    bool has(uint64_t n) const { return !bad && n <= data.size() - at; }
    uint64_t take(int bytes) {
        if (!has(uint64_t(bytes))) {
            bad = true;
            return 0;
        }
        uint64_t v = 0;
        for (int i = bytes - 1; i >= 0; i--) v = v << 8 | data[at + size_t(i)];
        at += size_t(bytes);
        return v;
    }
    // A count whose items each take at least itemBytes of what remains.
    bool count(uint64_t itemBytes, int64_t &n) {
        // Taken as signed, so 0xffffffff is -1 and refused. Checking the items' minimum size
        // bounds the loops in load by the file's length.
        int64_t v = int32_t(take(4));
        if (bad || v < 0 || !has(uint64_t(v) * itemBytes)) return bad = true, false;
        n = v;
        return true;
    }
};

}  // namespace

bool baiReader::load(const std::string &path) {
    _refs.clear();
    _unplaced = -1;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        fprintf(stderr, "Error: could not open BAM index '%s': %s.\n", path.c_str(), strerror(errno));
        return false;
    }
    std::vector<uint8_t> data;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    bool readError = ferror(f);
    fclose(f);
    cursor c{data};
    bool ok = !readError && data.size() >= 8 && memcmp(data.data(), "BAI\1", 4) == 0;
    c.at = 4;
    int64_t nref = 0;
    if (ok) ok = c.count(8, nref);  // each reference: bin and interval counts
    for (int64_t r = 0; ok && r < nref; r++) {
        reference ref;
        int64_t nbin = 0;
        ok = c.count(8, nbin);
        for (int64_t b = 0; ok && b < nbin; b++) {
            bin bn;
            bn.id = uint32_t(c.take(4));
            int64_t nchunk = 0;
            ok = c.count(16, nchunk) && bn.id <= kStatsBin;
            for (int64_t k = 0; ok && k < nchunk; k++) {
                chunk ch{c.take(8), c.take(8)};
                bn.chunks.push_back(ch);
            }
            if (!ok) break;
            // This bin holds no record chunks: its first pair is an offset range, its second the
            // mapped and unmapped counts. It is kept out of bins so that query cannot return it.
            if (bn.id == kStatsBin) {
                ok = nchunk == 2 && !ref.stats.present;
                if (ok) ref.stats = {true, bn.chunks[0].beg, bn.chunks[0].end, bn.chunks[1].beg, bn.chunks[1].end};
            } else {
                ref.bins.push_back(std::move(bn));
            }
        }
        int64_t nintv = 0;
        if (ok) ok = c.count(8, nintv);
        for (int64_t i = 0; ok && i < nintv; i++) ref.linear.push_back(c.take(8));
        if (!ok) break;
        std::sort(ref.bins.begin(), ref.bins.end(), [](const bin &a, const bin &b) { return a.id < b.id; });
        // Sorting has made equal ids neighbours; they are refused because query looks up a single
        // entry per id.
        for (size_t i = 1; ok && i < ref.bins.size(); i++) ok = ref.bins[i].id != ref.bins[i - 1].id;
        _refs.push_back(std::move(ref));
    }
    // The trailing count is optional, but nothing else may follow: three leftover bytes fail the
    // size test below.
    if (ok && c.has(8)) _unplaced = int64_t(c.take(8));
    ok = ok && !c.bad && c.at == data.size();
    if (!ok) {
        fprintf(stderr, "Error: '%s' is not a valid BAM index.\n", path.c_str());
        _refs.clear();
        _unplaced = -1;
    }
    return ok;
}

std::vector<uint32_t> baiReader::overlappingBins(int64_t beg, int64_t end) {
    std::vector<uint32_t> bins;
    if (end <= beg) return bins;
    const uint64_t b = uint64_t(beg), e = uint64_t(end - 1);
    bins.push_back(0);
    // Levels of 64 Mb, 8 Mb, 1 Mb, 128 kb and 16 kb bins.
    const uint32_t first[] = {1, 9, 73, 585, 4681};
    const int shift[] = {26, 23, 20, 17, 14};
    // For [16384, 32769) the result is 0, 1, 9, 73, 585, 4682 and 4683. beg must not be negative;
    // the kStatsBin bound ends the loop for ranges far past 512 Mb.
    for (int l = 0; l < 5; l++)
        for (uint64_t k = first[l] + (b >> shift[l]); k <= first[l] + (e >> shift[l]) && k < kStatsBin; k++)
            bins.push_back(uint32_t(k));
    return bins;
}

std::vector<baiReader::chunk> baiReader::query(int32_t ref, int64_t beg, int64_t end) const {
    std::vector<chunk> out;
    if (ref < 0 || size_t(ref) >= _refs.size()) return out;
    beg = std::max<int64_t>(beg, 0);
    if (end <= beg) return out;
    const reference &r = _refs[size_t(ref)];
    // No record that starts before this offset can reach the range.
    uint64_t minOffset = 0;
    if (!r.linear.empty()) {
        // A window spans 16,384 positions, so beg 50000 falls in window 3. Past the end of the
        // list the last entry serves.
        size_t w = std::min(size_t(beg >> 14), r.linear.size() - 1);
        minOffset = r.linear[w];
    }
    for (uint32_t id : overlappingBins(beg, end)) {
        auto it = std::lower_bound(r.bins.begin(), r.bins.end(), id, [](const bin &b, uint32_t v) { return b.id < v; });
        if (it == r.bins.end() || it->id != id) continue;
        for (const chunk &ch : it->chunks)
            if (ch.end > minOffset) out.push_back(ch);
    }
    // Chunks were collected in bin order; the single merging pass needs them by offset. It also
    // joins touching ones: 100-200 and 200-300 become 100-300.
    std::sort(out.begin(), out.end(), [](const chunk &a, const chunk &b) { return a.beg < b.beg; });
    std::vector<chunk> merged;
    for (const chunk &ch : out) {
        if (!merged.empty() && ch.beg <= merged.back().end) merged.back().end = std::max(merged.back().end, ch.end);
        else merged.push_back(ch);
    }
    return merged;
}
