// Reader of a BAM index (.bai): the bins with their chunks and the linear
// index of every reference, for finding the parts of a coordinate-sorted BAM
// file that can hold records overlapping a range. Every count is checked
// against the bytes that remain, so a damaged index is refused rather than
// read past its end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class baiReader {
public:
    // A stretch of the BAM file between two virtual offsets (compressed block
    // offset << 16 | offset inside the block), end exclusive.
    struct chunk {
        uint64_t beg;
        uint64_t end;
    };
    // What the index records of a reference besides its bins: the virtual
    // offsets of its first and past its last record, and its mapped and
    // unmapped record counts. present is false when the index has none.
    struct refStats {
        bool present = false;
        uint64_t firstOffset = 0, endOffset = 0, mapped = 0, unmapped = 0;
    };

    // Reads the whole index. False with "Error: ..." on standard error when
    // the file cannot be read or is not a well-formed index.
    bool load(const std::string &path);
    int32_t refCount() const { return int32_t(_refs.size()); }
    const refStats &stats(int32_t ref) const { return _refs[size_t(ref)].stats; }
    // Records without a position, when the index says (-1 when it does not).
    int64_t unplaced() const { return _unplaced; }

    // The chunks that can hold records of reference ref overlapping the 0-based
    // range [beg, end), in file order, overlapping ones merged. Empty for a
    // reference the index does not hold or an empty range.
    std::vector<chunk> query(int32_t ref, int64_t beg, int64_t end) const;

    // The bins of a binning scheme with six levels (16 kb to 512 Mb) that
    // overlap [beg, end).
    static std::vector<uint32_t> overlappingBins(int64_t beg, int64_t end);

    static constexpr uint32_t kStatsBin = 37450;

private:
    struct bin {
        uint32_t id;
        std::vector<chunk> chunks;
    };
    struct reference {
        std::vector<bin> bins;  // sorted by id
        std::vector<uint64_t> linear;
        refStats stats;
    };
    std::vector<reference> _refs;
    int64_t _unplaced = -1;
};
