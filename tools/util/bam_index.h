// BAI index built while a coordinate-sorted BAM file is written. The BGZF
// writer reports every block it writes, in file order, with the index entries
// of the BAM records whose bytes the block holds.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

// Index entry of one BAM record, appended by the BAM writer to the input buffer
// that holds the record.
struct indexrec {
    int32_t offset;  // offset of the record's length word in the uncompressed buffer
    int32_t refid;   // -1 for records without a reference
    int32_t pos;     // 0-based leftmost position
    int32_t end;     // last reference position covered, inclusive
    uint32_t bin;    // bin stored in the record
    uint8_t mapped;  // 1 when flag 0x4 is clear
};

class bam_index {
public:
    static constexpr uint32_t PSEUDO_BIN = 37450;

    struct chunk {
        uint64_t begin;
        uint64_t end;
    };
    using chunklist = std::vector<chunk>;
    using bintable = std::map<uint32_t, chunklist>;

    bam_index() = default;
    bam_index(const bam_index &) = delete;
    bam_index &operator=(const bam_index &) = delete;
    ~bam_index();

    // Opens "<name>.bai" for writing; on failure prints the system error and returns false.
    bool open(const std::string &outname);
    bool isopen() const { return _file != nullptr; }
    // Starts a fresh index for nref references (the no-coordinate count is kept).
    void init(int32_t nref);

    // One written BGZF block starting at file offset blockStart. Each record's
    // offset is taken relative to inputBase, the uncompressed offset in the input
    // buffer where this block's data begins.
    void addblock(uint64_t blockStart, uint64_t blockEnd, const indexrec *recs, size_t n, int32_t inputBase = 0);

    void addchunk(bintable &bins, uint32_t bin, uint64_t begin, uint64_t end);
    void mergechunks();
    void filllinear();
    // Closes the current reference at virtual offset vend and completes the index.
    void finish(uint64_t vend);
    void close(uint64_t vend) {
        if (!_finished) finish(vend);
    }
    // Writes the file and closes it; a write failure is fatal.
    void save();
    void clear();

    // Read access for tests and callers.
    int32_t nref() const { return _nref; }
    uint64_t nocoor() const { return _nocoor; }
    bool finished() const { return _finished; }
    const bintable &bins(int32_t ref) const { return _bins[ref]; }
    const std::vector<uint64_t> &linear(int32_t ref) const { return _linear[ref]; }
    int32_t linearUsed(int32_t ref) const { return _linearUsed[ref]; }
    // The index as it would be written to the file.
    std::string serialise() const;

private:
    void countOpener();
    void closeReference(uint64_t vend);

    int32_t _nref = 0;
    uint64_t _nocoor = 0;
    std::vector<bintable> _bins;
    std::vector<std::vector<uint64_t>> _linear;
    std::vector<int32_t> _linearUsed;

    uint64_t _chunkStart = 0;  // virtual offset of the record that opened the current chunk
    int32_t _curRef = -1;
    uint32_t _curBin = 0;
    uint8_t _openerMapped = 0;
    uint32_t _nmapped = 0;
    uint32_t _nunmapped = 0;
    uint64_t _refStart = 0;
    bool _finished = false;
    FILE *_file = nullptr;
    std::string _name;
};
