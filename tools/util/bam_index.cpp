/*
 * Builds a BAI index in memory from the records of each written block and saves it in one go. The
 * order is open, init, addblock in file order, close or finish, then save. addblock keeps one open
 * chunk in the _cur fields and _chunkStart, and a change of bin or reference writes it to the bin
 * table. finish ends the last chunk, merges neighbours and fills the gaps of the linear index,
 * after which placed records are ignored.
 */
#include "util/bam_index.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/base/fatal.h"
#include "core/base/ioretry.h"

bam_index::~bam_index() {
    if (_file) fclose(_file);
}

bool bam_index::open(const std::string &outname) {
    _name = outname + ".bai";
    _file = fopen(_name.c_str(), "wb");
    if (!_file) {
        perror("# bam_index::open - ");
        return false;
    }
    return true;
}

void bam_index::init(int32_t nref) {
    clear();
    _nref = nref < 0 ? 0 : nref;
    _bins.assign(static_cast<size_t>(_nref), bintable());
    _linear.assign(static_cast<size_t>(_nref), std::vector<uint64_t>());
    _linearUsed.assign(static_cast<size_t>(_nref), 0);
    _curRef = -1;
    _finished = false;
}

void bam_index::clear() {
    _bins.clear();
    _linear.clear();
    _linearUsed.clear();
    _nref = 0;
    _curRef = -1;
}

void bam_index::addchunk(bintable &bins, uint32_t bin, uint64_t begin, uint64_t end) {
    bins[bin].push_back(chunk{begin, end});
}

// The record that opens a chunk is not counted on arrival but here, when its chunk ends. For
// mapped records in bins A, A, B the second adds 1, the third first adds the opener of A, and
// closing the reference adds the third, which makes 3.
void bam_index::countOpener() {
    if (_openerMapped) ++_nmapped;
    else ++_nunmapped;
}

// Ends the current reference: its last chunk and the pseudo-bin with the
// reference's extent and its mapped and unmapped counts.
void bam_index::closeReference(uint64_t vend) {
    if (_curRef < 0) return;
    bintable &bins = _bins[_curRef];
    countOpener();
    addchunk(bins, _curBin, _chunkStart, vend);
    addchunk(bins, PSEUDO_BIN, _refStart, vend);
    addchunk(bins, PSEUDO_BIN, _nmapped, _nunmapped);
    // Makes a second call do nothing, so finish may follow a reference that is already closed.
    _curRef = -1;
}

void bam_index::addblock(uint64_t blockStart, uint64_t /*blockEnd*/, const indexrec *recs, size_t n,
                         int32_t inputBase) {
    const uint64_t base = blockStart << 16;
    for (size_t i = 0; i < n; ++i) {
        const indexrec &r = recs[i];
        // A virtual offset has the block's file offset above the low 16 bits and the place inside
        // the block in them. For a block at 1000, a record at 70000 and an inputBase of 65280 this
        // gives 65536000 + 4720.
        const uint64_t voff = base + static_cast<uint64_t>(r.offset - inputBase);

        if (r.refid < 0) {
            ++_nocoor;
            // The first record without a reference ends the last chunk at its own start; later
            // ones are just counted.
            if (!_finished) finish(voff);
            continue;
        }
        // Records after the unplaced ones, or with a reference the header does not
        // list, cannot be indexed.
        if (_finished || r.refid >= _nref) continue;

        // Every placed record opens the 16 kbp windows it covers, unmapped ones
        // (flag 4 with a position) included, as samtools index does: a region
        // query starts at the first record of its window.
        {
            // Both ends are inclusive, so a record from 16000 to 17000 covers windows 0 and 1. A
            // position of -1 is moved to window 0.
            int32_t first = r.pos >> 14;
            int32_t last = r.end >> 14;
            if (first < 0) first = 0;
            if (last < first) last = first;
            std::vector<uint64_t> &lin = _linear[r.refid];
            if (static_cast<size_t>(last) >= lin.size()) {
                size_t size = 1;
                while (size <= static_cast<size_t>(last)) size <<= 1;
                lin.resize(size, 0);
            }
            // Records come in file order, so the first offset is the lowest and must stay. 0 can
            // mean "not set" because a BAM file begins with its header.
            for (int32_t w = first; w <= last; ++w)
                if (lin[w] == 0) lin[w] = voff;
            if (_linearUsed[r.refid] <= last) _linearUsed[r.refid] = last + 1;
        }

        if (r.refid == _curRef) {
            if (r.bin == _curBin) {
                if (r.mapped) ++_nmapped;
                else ++_nunmapped;
            } else {
                countOpener();
                addchunk(_bins[_curRef], _curBin, _chunkStart, voff);
                _chunkStart = voff;
                _curBin = r.bin;
                _openerMapped = r.mapped;
            }
        } else {
            // Must come before the assignments below, since it still uses the old reference's bin,
            // chunk start and counts.
            closeReference(voff);
            _refStart = voff;
            _chunkStart = voff;
            _curBin = r.bin;
            _openerMapped = r.mapped;
            _nmapped = 0;
            _nunmapped = 0;
            _curRef = r.refid;
        }
    }
}

void bam_index::mergechunks() {
    for (bintable &bins : _bins) {
        for (auto &[bin, chunks] : bins) {
            // The second pseudo-bin entry holds counts, not offsets, and must not be merged.
            if (bin == PSEUDO_BIN || chunks.size() < 2) continue;
            size_t out = 0;
            for (size_t i = 1; i < chunks.size(); ++i) {
                // Chunks that meet in the same BGZF block become one, as a reader has to inflate
                // that block anyway: block 5 to 7 and block 7 to 9 become 5 to 9.
                if (chunks[out].end >> 16 == chunks[i].begin >> 16) {
                    chunks[out].end = chunks[i].end;
                } else {
                    chunks[++out] = chunks[i];
                }
            }
            chunks.resize(out + 1);
        }
    }
}

void bam_index::filllinear() {
    for (size_t r = 0; r < _linear.size(); ++r) {
        std::vector<uint64_t> &lin = _linear[r];
        // An empty window takes the offset before it: 0, 500, 0, 900 becomes 0, 500, 500, 900.
        // This has to wait for the last record, because addblock reads 0 as not set.
        for (int32_t w = 1; w < _linearUsed[r]; ++w)
            if (lin[w] == 0) lin[w] = lin[w - 1];
    }
}

void bam_index::finish(uint64_t vend) {
    closeReference(vend);
    mergechunks();
    filllinear();
    _finished = true;
}

namespace {
template <typename T> void put(std::string &s, T v) {
    char b[sizeof(T)];
    // Shifting gives little-endian bytes on any host.
    for (size_t i = 0; i < sizeof(T); ++i) b[i] = static_cast<char>((static_cast<uint64_t>(v) >> (8 * i)) & 0xff);
    s.append(b, sizeof(T));
}
}  // namespace

std::string bam_index::serialise() const {
    std::string s;
    s.append("BAI\1", 4);
    put<int32_t>(s, _nref);
    for (int32_t r = 0; r < _nref; ++r) {
        const bintable &bins = _bins[r];
        put<int32_t>(s, static_cast<int32_t>(bins.size()));
        for (const auto &[bin, chunks] : bins) {
            put<uint32_t>(s, bin);
            put<int32_t>(s, static_cast<int32_t>(chunks.size()));
            for (const chunk &c : chunks) {
                put<uint64_t>(s, c.begin);
                put<uint64_t>(s, c.end);
            }
        }
        put<int32_t>(s, _linearUsed[r]);
        // Stops at the used windows, as the vector itself is padded to a power of two.
        for (int32_t w = 0; w < _linearUsed[r]; ++w) put<uint64_t>(s, _linear[r][w]);
    }
    put<uint64_t>(s, _nocoor);
    return s;
}

void bam_index::save() {
    if (!_file) return;
    std::string s = serialise();
    // Through the descriptor with the full-disk retry, so that the close has
    // no buffered bytes left to fail on.
    bool ok = fflush(_file) == 0 && retryWrite(fileno(_file), s.data(), s.size());
    // Kept before fclose, which may change errno; the close error counts only when the write went
    // well.
    int e = errno;
    if (fclose(_file) != 0 && ok) {
        ok = false;
        e = errno;
    }
    _file = nullptr;
    if (!ok) teskFatal(" writing bam index file.: %s\n", strerror(e));
}
