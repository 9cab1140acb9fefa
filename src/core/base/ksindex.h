// The reference index (.kdx): the one definition of its 360-byte header and
// section layout, the checksum fold, the validity checks shared by every
// reader, and the in-memory index object `ksindex` that maps or loads a file
// and answers sequence, window, name and MD5 questions about it.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/altscaffold.h"
#include "core/base/windowcodes.h"

static_assert(std::endian::native == std::endian::little, "the index file is little-endian and used in place");

// File header, 360 bytes, little-endian, used in place in the mapped image.
struct ksheader {
    int32_t versionMajor;   // 0
    int32_t versionMinor;   // 4
    int32_t kmer;           // 8
    int32_t step;           // 12
    uint8_t lowerMasked;    // 16
    uint8_t indexFlags;     // 17: bit 0 bisulphite, bit 1 colour space
    uint8_t reserved18[2];  // 18
    uint16_t checksum;      // 20
    uint8_t reserved22[2];  // 22
    int64_t nhash[2];       // 24, 32
    int64_t seqlength;      // 40
    int64_t reserved48;     // 48
    int64_t nsequences;     // 56
    int64_t reserved64;     // 64
    int64_t headerbytes;    // 72
    int64_t reserved80;     // 80
    int64_t noffsets[2];    // 88, 96
    char indexName[256];    // 104, NUL-terminated, byte 359 always 0
};

static_assert(sizeof(ksheader) == 360);
static_assert(offsetof(ksheader, versionMajor) == 0);
static_assert(offsetof(ksheader, versionMinor) == 4);
static_assert(offsetof(ksheader, kmer) == 8);
static_assert(offsetof(ksheader, step) == 12);
static_assert(offsetof(ksheader, lowerMasked) == 16);
static_assert(offsetof(ksheader, indexFlags) == 17);
static_assert(offsetof(ksheader, reserved18) == 18);
static_assert(offsetof(ksheader, checksum) == 20);
static_assert(offsetof(ksheader, reserved22) == 22);
static_assert(offsetof(ksheader, nhash) == 24);
static_assert(offsetof(ksheader, seqlength) == 40);
static_assert(offsetof(ksheader, reserved48) == 48);
static_assert(offsetof(ksheader, nsequences) == 56);
static_assert(offsetof(ksheader, reserved64) == 64);
static_assert(offsetof(ksheader, headerbytes) == 72);
static_assert(offsetof(ksheader, reserved80) == 80);
static_assert(offsetof(ksheader, noffsets) == 88);
static_assert(offsetof(ksheader, indexName) == 104);

// One reference sequence: 16 bytes. The table follows 4-byte hash and
// position lists, so it is only 4-byte aligned in the image.
struct __attribute__((packed, aligned(4))) seqrec {
    uint64_t start;      // genome position of the first base
    uint32_t length;     // bases
    uint32_t hdroffset;  // offset of the header text within the headers section
};
static_assert(sizeof(seqrec) == 16 && alignof(seqrec) == 4);
static_assert(offsetof(seqrec, length) == 8);
static_assert(offsetof(seqrec, hdroffset) == 12);

constexpr int KSINDEX_VERSION_MAJOR = 3;
constexpr int KSINDEX_VERSION_MINOR = 9;
constexpr int KSINDEX_OLDEST_MAJOR = 0;
constexpr int KSINDEX_OLDEST_MINOR = 14;
constexpr int KSINDEX_MAX_STEP = 8;
constexpr int64_t KSINDEX_HEADER_SIZE = 360;
// Positions of code 0 the builder leaves at least after the last sequence
// (seqlength = its end + 256, rounded down to a multiple of 32). The word reads
// of a window of up to 200 bases that starts inside a sequence stay in them.
constexpr int64_t KSINDEX_END_PADDING = 225;

constexpr uint8_t KSFLAG_BISULPHITE = 1;
constexpr uint8_t KSFLAG_COLOUR = 2;

// Validity codes beyond the classic 1..20.
enum : int {
    KSCODE_BADCOUNT = 21,     // a negative count, or counts whose image size overflows
    KSCODE_BADSTEP = 22,      // step below 1
    KSCODE_BADRECORD = 23,    // a sequence record outside the genome, its end padding or the headers
    KSCODE_HEADERS_NUL = 24,  // the headers section does not end in NUL
};

// XOR fold of a byte range to 16 bits: 64-bit little-endian words XORed
// together (a short tail padded with zeros), then the four 16-bit lanes XORed.
uint16_t ksChecksumFold(const void *data, uint64_t len);

// Image size in bytes from header counts; -1 when a count is negative or the
// sum overflows. bisulphite selects the layout with the GA tables.
int64_t ksImageSize(const ksheader &h, bool bisulphite);

class ksindex {
public:
    enum { IDX_NORMAL = 0, IDX_GA = 1 };
    enum origin_t { ORIGIN_NONE = 0, ORIGIN_MMAP, ORIGIN_HUGEPAGE, ORIGIN_HEAP };

    ksindex();
    ~ksindex();
    ksindex(const ksindex &) = delete;
    ksindex &operator=(const ksindex &) = delete;

    // How load brings the file in and what it checks.
    struct loadOptions {
        // Run the complete checks (else only the basic ones); without useMmap
        // the image is read into memory.
        bool validate = false;
        // Stop once the image is in memory, before any check.
        bool returnAfterLoad = false;
        // Map the file (shared, read-only) in place of reading it.
        bool useMmap = false;
        // Lock the mapped pages in memory (with validate).
        bool mapLocked = false;
        // Read into 1 GiB huge pages when the system has them (validate, no mmap).
        bool hugePages = false;
    };

    // Maps or reads the file; every failure ends the process with status 255.
    void load(const char *progname, const char *path, const loadOptions &opt);

    // Checks the loaded image without ending the process: the flags byte when
    // everything passes, else minus the first failing validity code. full
    // selects the complete set of checks; the basic ones always run.
    int validate(bool full);

    int64_t imagesize() const;
    void setptrs();
    uint16_t checksum() const;
    void touchpages();
    void buildlookup();

    int findseq(uint64_t pos) const;
    int GetRefSequence4(uint64_t offset, uint8_t *buf, int64_t len) const;
    int GetRefSequencena(uint64_t offset, char *buf, int64_t len) const;
    // The codes of [pos, pos + len) one a byte, forward or reverse-complemented,
    // from the aligned word holding the first: returns the buffer index of
    // the first code (the lead). Inline: every candidate window of the aligner
    // comes through here.
    int getwindow4(uint64_t pos, uint8_t *buf, int len, uint64_t anchor) const {
        const uintptr_t seqaddr = reinterpret_cast<uintptr_t>(sequence);
        const uint8_t *w = reinterpret_cast<const uint8_t *>((seqaddr + pos / 2) & ~static_cast<uintptr_t>(7));
        const int lead = static_cast<int>((pos + 2 * seqaddr) & 15);
        const int total = len + lead;
        // most windows hold no separator (a zero code, maybe just past the
        // window): then there is nothing to clip
        if (windowcodes::forward(w, buf, total)) [[unlikely]]
            clipwindow(buf, total, static_cast<int64_t>(anchor) - static_cast<int64_t>(pos) + lead);
        return lead;
    }
    int getwindowrc4(uint64_t pos, uint8_t *buf, int len, uint64_t anchor) const {
        const uintptr_t seqaddr = reinterpret_cast<uintptr_t>(sequence);
        const uint64_t last = pos + static_cast<uint64_t>(len) - 1;
        const uint8_t *w = reinterpret_cast<const uint8_t *>((seqaddr + last / 2) & ~static_cast<uintptr_t>(7));
        const int lead = static_cast<int>((0 - (pos + static_cast<uint64_t>(len) + 2 * seqaddr)) & 15);
        const int total = len + lead;
        if (windowcodes::reversecomplement(w, buf, total)) [[unlikely]]
            clipwindow(buf, total,
                       lead + static_cast<int64_t>(pos + static_cast<uint64_t>(len)) - static_cast<int64_t>(anchor));
        return lead;
    }
    // Keeps only the sequence around index a of a window of n codes: from the
    // first separator at or after a everything is cleared, and everything up
    // to the last separator before a.
    static void clipwindow(uint8_t *buf, int n, int64_t a);

    const char *recheader(const seqrec &r) const { return headers + r.hdroffset; }
    const char *getheader(int i) const { return headers + sequences[i].hdroffset; }
    std::string gettitle(int i) const { return std::string(getheader(i) + 1); }
    std::string recname(const seqrec &r) const { return std::string(recnameview(r)); }
    // The name of a title: up to the first white-space or unprintable
    // character; a title that starts with one is its own name.
    static std::string titlename(const char *title) { return std::string(titleview(title)); }
    std::string getname(int i) const { return recname(sequences[i]); }
    // The same names as views into the index's titles (valid while the index
    // is loaded), for writers that must not build a string per record.
    static std::string_view titleview(const char *title);
    std::string_view recnameview(const seqrec &r) const { return titleview(recheader(r) + 1); }
    std::string_view nameview(int i) const { return recnameview(sequences[i]); }
    // The title up to its first blank or tab, or its end: the name under which
    // site lists and tag searches refer to a sequence.
    std::string gettagname(int i) const;
    int findname(const char *name, int hint) const;
    // Returns a newly allocated 33-byte text (free with free()).
    char *getM5(int i) const;
    // Frees the digest library's state of the calling thread: called by a
    // thread that computed MD5 sums and may still be alive when the process
    // exits (the state is otherwise freed when the thread ends).
    static void releaseDigestThread();

    // Index positions of every k-mer prefix: entry h is khash[kind][(h + 1) *
    // span] - khash[kind][h * span] for h < n, the same difference a direct
    // look-up gives, in a table small enough to stay in the cache. Built at the
    // first call (thread-safe) and dropped when the tables move; nullptr when n
    // is too large, a count does not fit 32 bits, or a table of another prefix
    // length was built first (callers then look the counts up directly).
    const int32_t *prefixcounts(int kind, uint64_t span, uint64_t n) const;
    // A table of nout entries that build(counts, n, out) derives from those
    // prefix counts, built at the first call (thread-safe) and kept and
    // dropped with them; nullptr when prefixcounts gives no table, or when a
    // table of another builder or size was derived first.
    using prefixbuilder = void (*)(const int32_t *counts, uint64_t n, int32_t *out);
    const int32_t *prefixderived(int kind, uint64_t span, uint64_t n, uint64_t nout, prefixbuilder build) const;
    // Index positions of every k-mer code in one byte: entry c is khash[kind][c
    // + 1] - khash[kind][c] (as 32-bit unsigned difference) when that is below
    // 255, and 255 otherwise (look the code up directly then), for the nhash -
    // 1 codes of the kind. A quarter of the k-mer table's size, so that the
    // seed planner's neighbourhood counts miss the cache less. Built at the
    // first call (thread-safe) and dropped when the tables move; nullptr when
    // the table would pass KMERBYTES_MAX entries or too many counts do not fit
    // a byte (a direct look-up is then as good).
    static constexpr uint64_t KMERBYTES_MAX = uint64_t(1) << 24;
    const uint8_t *kmerbytes(int kind) const;

    static uint64_t physmem();
    static uint64_t availmem();

    // Header access.
    const ksheader &hdr() const { return *image; }
    ksheader &tmpl() { return templ; }
    int getk() const { return image->kmer; }
    int getstep() const { return image->step; }
    int64_t seqlength() const { return image->seqlength; }
    int64_t nsequences() const { return image->nsequences; }
    int64_t headerbytes() const { return image->headerbytes; }
    int64_t getfilesize() const { return filesize; }
    bool isBisulphite() const;
    bool isColour() const { return (image->indexFlags & KSFLAG_COLOUR) != 0; }
    bool isLowerMasked() const { return image->lowerMasked != 0; }
    int getlogNg() const { return logNg; }
    const char *indexName() const { return image->indexName; }
    const seqrec &seq(int i) const { return sequences[i]; }
    origin_t getorigin() const { return origin; }
    int64_t touchsum() const { return touchSum; }

    // Alternate scaffolds (altscaffold.cpp).
    bool loadAlts();
    void mergeAlts();
    int altcount() const { return altCount; }
    const std::vector<altscaffold> &alts() const { return altRecs; }
    const std::vector<altscaffold> &mergedalts() const { return altMerged; }
    bool altblock(uint64_t pos) const {
        uint64_t b = pos >> 14;
        return b < altBitmapBits && ((altBitmap[b >> 6] >> (b & 63)) & 1) != 0;
    }

    // Image handling for the builder: a zeroed heap image of the given size
    // with the template header copied in, and growth keeping the contents.
    void allocHeapImage(int64_t size, const char *pathForMessage);
    void growHeapImage(int64_t size, const char *pathForMessage);
    uint8_t *rawimage() { return reinterpret_cast<uint8_t *>(image); }
    ksheader &header() { return *image; }

    // Table pointers, set by setptrs from the header counts.
    seqrec *sequences = nullptr;
    uint32_t *khash[2] = {nullptr, nullptr};
    uint32_t *offsets[2] = {nullptr, nullptr};
    uint8_t *sequence = nullptr;
    char *headers = nullptr;

    bool bsFromFlags = false;
    bool addM5 = false;
    int64_t filesize = 0;

private:
    void release();
    void dropprefixcounts();

    struct derivedtable {
        prefixbuilder build = nullptr;
        std::vector<int32_t> values;
    };
    struct prefixtable {
        const uint32_t *khash = nullptr;
        uint64_t span = 0, n = 0;
        bool usable = false;
        std::vector<int32_t> counts;
        mutable std::atomic<const derivedtable *> derived = nullptr;
        mutable std::unique_ptr<derivedtable> derivedOwn;
    };
    mutable std::mutex prefixLock;
    mutable std::atomic<const prefixtable *> prefixTab[2] = {nullptr, nullptr};
    mutable std::unique_ptr<prefixtable> prefixOwn[2];
    struct bytetable {
        const uint32_t *khash = nullptr;
        bool usable = false;
        std::vector<uint8_t> counts;
    };
    mutable std::atomic<const bytetable *> byteTab[2] = {nullptr, nullptr};
    mutable std::unique_ptr<bytetable> byteOwn[2];
    int basicchecks(bool full);
    [[noreturn]] void invalid(const char *path, int code);

    ksheader *image;
    ksheader templ;
    origin_t origin = ORIGIN_NONE;
    uint64_t mappedLength = 0;
    int64_t touchSum = 0;
    int64_t seqlookup[1024] = {};
    int64_t lookupWidth = 1;
    int32_t logNg = 0;

    int32_t altCount = 0;
    std::vector<altscaffold> altRecs;
    std::vector<altscaffold> altMerged;
    std::vector<uint64_t> altBitmap;
    uint64_t altBitmapBits = 0;
};
