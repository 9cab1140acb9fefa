// Index object: loading (shared read-only mapping, huge pages or heap),
// validation, table pointers, sequence lookup and base access.
#include "core/base/ksindex.h"
#include "core/base/fatal.h"
#include "core/base/windowcodes.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <emmintrin.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

// Stays active in every build, unlike assert; the do-while makes the macro one statement, usable
// under an if without braces.
#define KS_ASSERT(cond)                                                                                               \
    do {                                                                                                              \
        if (!(cond)) teskAbort("Assertion failed: %s, file %s, function %s\n", #cond, __FILE__, __PRETTY_FUNCTION__); \
    } while (0)

// XORs the data as 64-bit words and folds the result to 16 bits. basicchecks accepts an image
// whose fold is 0, so a change to the word order or the tail handling here would reject existing
// indexes.
uint16_t ksChecksumFold(const void *data, uint64_t len) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    uint64_t words = len / 8;
    // The XOR of all words, 64 bytes a step in four registers (the fold runs
    // over the whole index before the first read); the two halves of a
    // register are two neighbouring words.
    uint64_t i = 0;
    __m128i a = _mm_setzero_si128(), b = a, c = a, d = a;
    for (; i + 8 <= words; i += 8) {
        const uint8_t *q = p + 8 * i;
        a = _mm_xor_si128(a, _mm_loadu_si128(reinterpret_cast<const __m128i *>(q)));
        b = _mm_xor_si128(b, _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + 16)));
        c = _mm_xor_si128(c, _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + 32)));
        d = _mm_xor_si128(d, _mm_loadu_si128(reinterpret_cast<const __m128i *>(q + 48)));
    }
    a = _mm_xor_si128(_mm_xor_si128(a, b), _mm_xor_si128(c, d));
    uint64_t x = static_cast<uint64_t>(_mm_cvtsi128_si64(a)) ^
                 static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(a, a)));
    for (; i < words; ++i) {
        uint64_t w;
        memcpy(&w, p + 8 * i, 8);
        x ^= w;
    }
    uint64_t tail = len % 8;
    // The last len % 8 bytes count as a word padded with zeros: for len 10, p[8] lands in bits 0
    // to 7 and p[9] in bits 8 to 15.
    for (uint64_t i = 0; i < tail; ++i) x ^= static_cast<uint64_t>(p[8 * words + i]) << (8 * i);
    return static_cast<uint16_t>(x ^ (x >> 16) ^ (x >> 32) ^ (x >> 48));
}

// The sum is kept in 128 bits so that huge counts in a damaged header cannot wrap to a small,
// plausible size. A negative count or a total above INT64_MAX gives -1, which basicchecks turns
// into an error code.
int64_t ksImageSize(const ksheader &h, bool bisulphite) {
    const int64_t counts[] = {h.nhash[0],  h.noffsets[0], h.nsequences,  h.headerbytes,
                              h.seqlength, h.nhash[1],    h.noffsets[1], h.step};
    for (int64_t c : counts)
        if (c < 0) return -1;
    unsigned __int128 s = KSINDEX_HEADER_SIZE;
    s += static_cast<unsigned __int128>(4) * (static_cast<unsigned __int128>(h.nhash[0]) + h.noffsets[0]);
    s += static_cast<unsigned __int128>(16) * h.nsequences;
    s += static_cast<unsigned __int128>(h.headerbytes);
    // Two codes share a byte and step further codes follow the sequence, rounded up: seqlength 101
    // with step 4 is 105 codes, hence 106 / 2 = 53 bytes. setptrs uses the same formula and must
    // stay in step with it.
    s += (static_cast<unsigned __int128>(h.seqlength) + h.step + 1) / 2;
    if (bisulphite) {
        s = (s + 3) & ~static_cast<unsigned __int128>(3);
        s += static_cast<unsigned __int128>(4) * (static_cast<unsigned __int128>(h.nhash[1]) + h.noffsets[1]);
    }
    if (s > static_cast<unsigned __int128>(INT64_MAX)) return -1;
    return static_cast<int64_t>(s);
}

// An object without an index points at its own header template, so header fields can be read
// before any load. release recognises this address as memory it must not free.
ksindex::ksindex() : image(&templ) {
    memset(&templ, 0, sizeof(templ));
    templ.versionMajor = KSINDEX_VERSION_MAJOR;
    templ.versionMinor = KSINDEX_VERSION_MINOR;
}

ksindex::~ksindex() { release(); }

// Gives the image back by the means it was obtained with, then returns to the template state,
// which makes a second call harmless. Pointers handed out earlier, such as table pointers and
// title views, are dead afterwards.
void ksindex::release() {
    if (image != &templ && image != nullptr) {
        switch (origin) {
        case ORIGIN_MMAP:
        case ORIGIN_HUGEPAGE: munmap(image, mappedLength); break;
        case ORIGIN_HEAP: free(image); break;
        case ORIGIN_NONE: break;
        }
    }
    image = &templ;
    origin = ORIGIN_NONE;
    mappedLength = 0;
    dropprefixcounts();
    sequences = nullptr;
    khash[0] = khash[1] = nullptr;
    offsets[0] = offsets[1] = nullptr;
    sequence = nullptr;
    headers = nullptr;
}

// The layout of the image hangs on this answer: imagesize and setptrs both ask it, so the flag or
// the GA count must be settled in the header before either is called.
bool ksindex::isBisulphite() const {
    if (bsFromFlags) return (image->indexFlags & KSFLAG_BISULPHITE) != 0;
    return image->nhash[IDX_GA] != 0;
}

int64_t ksindex::imagesize() const { return ksImageSize(*image, isBisulphite()); }

// The lock keeps builders out, but the fast paths of prefixcounts, prefixderived and kmerbytes
// read without it. No thread may still be using a table when this runs.
void ksindex::dropprefixcounts() {
    std::lock_guard<std::mutex> g(prefixLock);
    for (int kind = 0; kind < 2; kind++) {
        prefixTab[kind].store(nullptr, std::memory_order_release);
        prefixOwn[kind].reset();
        byteTab[kind].store(nullptr, std::memory_order_release);
        byteOwn[kind].reset();
    }
}

// Counts the offsets under each prefix as the difference of two hash entries span apart: with span
// 4 and khash[0], khash[4], khash[8] equal to 0, 10, 13 the counts are 10 and 3. The first valid
// request fixes span and n for this kind until the tables are dropped; a request with another
// shape gets nullptr, not a rebuild.
const int32_t *ksindex::prefixcounts(int kind, uint64_t span, uint64_t n) const {
    constexpr uint64_t MAXPREFIX = uint64_t(1) << 20;  // 4 MB of counts at most
    if (kind < 0 || kind > 1 || khash[kind] == nullptr || span == 0 || n == 0 || n > MAXPREFIX) return nullptr;
    const uint32_t *kh = khash[kind];
    auto fits = [&](const prefixtable *t) { return t->khash == kh && t->span == span && t->n == n; };
    const prefixtable *t = prefixTab[kind].load(std::memory_order_acquire);
    if (t == nullptr) {
        std::lock_guard<std::mutex> g(prefixLock);
        // Another thread may have built the table while this one waited for the lock, so look
        // again before building.
        t = prefixTab[kind].load(std::memory_order_relaxed);
        if (t == nullptr) {
            auto nt = std::make_unique<prefixtable>();
            nt->khash = kh;
            nt->span = span;
            nt->n = n;
            // the last entry read is khash[n * span]: it must lie inside the table
            const uint64_t nh = image->nhash[kind] > 0 ? static_cast<uint64_t>(image->nhash[kind]) : 0;
            // For nhash 4097, span 16 and n 256 the last index is 4096, which just fits. The
            // 128-bit product keeps a large span from wrapping past the test.
            nt->usable = static_cast<unsigned __int128>(n) * span < nh;
            if (nt->usable) {
                nt->counts.resize(n);
                for (uint64_t h = 0; h < n && nt->usable; h++) {
                    int64_t d = int64_t(kh[(h + 1) * span]) - int64_t(kh[h * span]);
                    nt->usable = d >= INT32_MIN && d <= INT32_MAX;
                    nt->counts[h] = static_cast<int32_t>(d);
                }
            }
            t = nt.get();
            // A table found unusable is published too, so later calls fail fast without repeating
            // the work. The release store comes after the table is complete, so a reader that sees
            // the pointer sees its contents.
            prefixOwn[kind] = std::move(nt);
            prefixTab[kind].store(t, std::memory_order_release);
        }
    }
    return fits(t) && t->usable ? t->counts.data() : nullptr;
}

// Keeps one table computed from the prefix counts, owned by the prefix table and dropped with it.
// The first builder and nout win; other combinations get nullptr. The builder runs with prefixLock
// held, so it must not call back into a method that takes this lock, or the thread would deadlock.
const int32_t *ksindex::prefixderived(int kind, uint64_t span, uint64_t n, uint64_t nout, prefixbuilder build) const {
    const int32_t *counts = prefixcounts(kind, span, n);
    if (counts == nullptr || build == nullptr || nout == 0) return nullptr;
    // Cannot be null: prefixcounts has just returned the counts of this very table.
    const prefixtable *t = prefixTab[kind].load(std::memory_order_acquire);
    const derivedtable *d = t->derived.load(std::memory_order_acquire);
    if (d == nullptr) {
        std::lock_guard<std::mutex> g(prefixLock);
        d = t->derived.load(std::memory_order_relaxed);
        if (d == nullptr) {
            auto nd = std::make_unique<derivedtable>();
            nd->build = build;
            nd->values.resize(nout);
            build(counts, n, nd->values.data());
            d = nd.get();
            t->derivedOwn = std::move(nd);
            t->derived.store(d, std::memory_order_release);
        }
    }
    return d->build == build && d->values.size() == nout ? d->values.data() : nullptr;
}

// Gives the number of offsets of each code in one byte. The value 255 means 255 or more, and the
// caller must then take the difference from khash itself. The result is nullptr when the table is
// too large or too many codes reach that value, so callers need a path without it.
const uint8_t *ksindex::kmerbytes(int kind) const {
    if (kind < 0 || kind > 1 || khash[kind] == nullptr) return nullptr;
    const uint32_t *kh = khash[kind];
    const bytetable *t = byteTab[kind].load(std::memory_order_acquire);
    if (t == nullptr) {
        std::lock_guard<std::mutex> g(prefixLock);
        t = byteTab[kind].load(std::memory_order_relaxed);
        if (t == nullptr) {
            auto nt = std::make_unique<bytetable>();
            nt->khash = kh;
            const int64_t nh = image->nhash[kind];
            nt->usable = nh > 1 && uint64_t(nh - 1) <= KMERBYTES_MAX;
            if (nt->usable) {
                const uint64_t n = uint64_t(nh - 1);
                nt->counts.resize(n);
                uint8_t *out = nt->counts.data();
                uint64_t over = 0, c = 0;
                // 16 codes a step: the differences, 255 where one is 255 or more
                // (unsigned, compared with the sign bit flipped), packed to bytes
                const __m128i flip = _mm_set1_epi32(INT32_MIN), top = _mm_set1_epi32(INT32_MIN + 254);
                const __m128i ff = _mm_set1_epi32(255);
                for (; c + 16 <= n; c += 16) {
                    __m128i q[4];
                    unsigned big = 0;
                    for (int i = 0; i < 4; i++) {
                        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(kh + c + 4 * i));
                        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(kh + c + 4 * i + 1));
                        const __m128i d = _mm_sub_epi32(hi, lo);
                        // SSE2 compares only signed integers; flipping the sign bit maps unsigned
                        // order onto signed. A difference of 255 becomes INT32_MIN + 255 and
                        // exceeds top, while 254 does not.
                        const __m128i o = _mm_cmpgt_epi32(_mm_xor_si128(d, flip), top);
                        q[i] = _mm_or_si128(_mm_and_si128(o, ff), _mm_andnot_si128(o, d));
                        big |= unsigned(_mm_movemask_ps(_mm_castsi128_ps(o))) << (4 * i);
                    }
                    // The values are already within 0 to 255, so the saturating packs change none
                    // of them and keep the 16 codes in order.
                    const __m128i b = _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3]));
                    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + c), b);
                    over += unsigned(__builtin_popcount(big));
                }
                for (; c < n; c++) {
                    const uint32_t d = kh[c + 1] - kh[c];
                    out[c] = uint8_t(std::min<uint32_t>(d, 255));
                    over += d >= 255;
                }
                // more than one code in 64 to look up directly: no gain
                nt->usable = over <= n / 64;
                // Assigning a new vector frees the storage, which clear() would keep; the empty
                // record stays as the mark of a failed build.
                if (!nt->usable) nt->counts = std::vector<uint8_t>();
            }
            t = nt.get();
            byteOwn[kind] = std::move(nt);
            byteTab[kind].store(t, std::memory_order_release);
        }
    }
    return t->khash == kh && t->usable ? t->counts.data() : nullptr;
}

// Places the table pointers by walking the image in its stored order: hash tables, offset tables,
// sequence records, packed bases, titles. It trusts the header counts, so basicchecks calls it
// only after comparing the size with the file. Call it again whenever the image moves or a count
// changes.
void ksindex::setptrs() {
    dropprefixcounts();
    const ksheader &h = *image;
    bool bs = isBisulphite();
    uint8_t *p = reinterpret_cast<uint8_t *>(image) + KSINDEX_HEADER_SIZE;
    khash[IDX_NORMAL] = reinterpret_cast<uint32_t *>(p);
    KS_ASSERT(((long)khash[IDX_NORMAL] & 3) == 0);
    p += 4 * h.nhash[IDX_NORMAL];
    // Without bisulphite tables the GA pointers are not null but coincide with the section that
    // follows, so a null test alone does not show that the table exists.
    khash[IDX_GA] = reinterpret_cast<uint32_t *>(p);
    if (bs) p += 4 * h.nhash[IDX_GA];
    offsets[IDX_NORMAL] = reinterpret_cast<uint32_t *>(p);
    p += 4 * h.noffsets[IDX_NORMAL];
    offsets[IDX_GA] = reinterpret_cast<uint32_t *>(p);
    if (bs) p += 4 * h.noffsets[IDX_GA];
    sequences = reinterpret_cast<seqrec *>(p);
    p += 16 * h.nsequences;
    sequence = p;
    p += (h.seqlength + h.step + 1) / 2;
    headers = reinterpret_cast<char *>(p);
}

// Covers the whole file when its size is known, including bytes that follow the image proper.
uint16_t ksindex::checksum() const {
    uint64_t len = filesize > 0 ? static_cast<uint64_t>(filesize) : static_cast<uint64_t>(imagesize());
    return ksChecksumFold(image, len);
}

// Returns 0 or the code of the first failed check. The order matters: counts are tested before
// sizes are computed from them, sizes before setptrs, and records before titles are reached
// through them. Without full, the header limits, the scan of all records and the checksum are left
// out.
int ksindex::basicchecks(bool full) {
    if (filesize < KSINDEX_HEADER_SIZE) return 20;
    const ksheader &h = *image;
    bool bs = isBisulphite();
    bool colour = (h.indexFlags & KSFLAG_COLOUR) != 0;
    if (full) {
        if (h.versionMajor > 13) return 1;
        if (h.kmer < 6) return 2;
        // Both limits bound the hash table at about a billion entries: 3^19 is 1162261467 and 4^15
        // is 1073741824.
        if (bs && !colour) {
            if (h.kmer > 19) return 4;
        } else if (h.kmer > 15) {
            return 3;
        }
        if (h.reserved48 != 0) return 5;
        if (h.reserved64 != 0) return 6;
        if (h.reserved80 != 0) return 7;
        if (h.seqlength < 1) return 8;
        if (h.nsequences < 1) return 9;
        if (h.headerbytes < 1) return 10;
        if (bs && h.nhash[IDX_GA] != h.nhash[IDX_NORMAL]) return 11;
        if (!bs && h.nhash[IDX_GA] != 0) return 12;
        if (!bs && h.noffsets[IDX_GA] != 0) return 13;
        double base = (bs && !colour) ? 3.0 : 4.0;
        // The extra entry closes the range of the last code, whose count is the difference to its
        // successor: k-mer length 6 on four letters needs 4097 entries.
        if (h.nhash[IDX_NORMAL] != std::llround(std::pow(base, h.kmer)) + 1) return 14;
    }
    // The checks below protect every reader, validating or not, from tables
    // that would lie outside the file.
    if (h.nhash[0] < 0 || h.nhash[1] < 0 || h.noffsets[0] < 0 || h.noffsets[1] < 0 || h.seqlength < 0 ||
        h.nsequences < 0 || h.headerbytes < 0)
        return KSCODE_BADCOUNT;
    if (h.step < 1) return KSCODE_BADSTEP;
    int64_t img = imagesize();
    if (img < 0) return KSCODE_BADCOUNT;
    if (filesize < img) return 15;
    if (full && filesize - img > 4096) return 16;
    setptrs();
    if (full) {
        for (int64_t i = 0; i < h.nsequences; ++i) {
            const seqrec &r = sequences[i];
            // The length is compared with the room left after start, not added to it, so a huge
            // length cannot wrap around. The subtraction itself is sound because start was tested
            // just before.
            if (h.seqlength < KSINDEX_END_PADDING ||
                r.start > static_cast<uint64_t>(h.seqlength - KSINDEX_END_PADDING) ||
                r.length > static_cast<uint64_t>(h.seqlength - KSINDEX_END_PADDING) - r.start ||
                static_cast<int64_t>(r.hdroffset) >= h.headerbytes)
                return KSCODE_BADRECORD;
        }
        // With this byte NUL, a title starting at an accepted offset ends inside the block.
        if (headers[h.headerbytes - 1] != 0) return KSCODE_HEADERS_NUL;
    }
    if (h.nsequences >= 2) {
        int64_t len = static_cast<int64_t>(strnlen(headers, static_cast<size_t>(h.headerbytes)));
        // Titles lie back to back: if the first has 5 characters, it fills 6 bytes with its NUL
        // and the second must begin at offset 6. strnlen stops at the end of the block when no NUL
        // is found.
        if (len + 1 != static_cast<int64_t>(sequences[1].hdroffset)) return 17;
    }
    if (h.nsequences >= 1) {
        int64_t off = sequences[h.nsequences - 1].hdroffset;
        if (off >= h.headerbytes) return 18;
        int64_t len = static_cast<int64_t>(strnlen(headers + off, static_cast<size_t>(h.headerbytes - off)));
        if (off + len + 1 != h.headerbytes) return 18;
    }
    // A stored checksum of 0 means there is nothing to compare with, and the pass over the file is
    // skipped.
    if (full && h.checksum != 0 && checksum() != 0) {
        fprintf(stderr, "Checksum error on Index. Possible file system error.\n");
        return 19;
    }
    return 0;
}

// Folds two results into one number: a negative value is a failed check, otherwise it is the index
// flags.
int ksindex::validate(bool full) {
    int code = basicchecks(full);
    if (code != 0) return -code;
    return image->indexFlags;
}

void ksindex::invalid(const char *path, int code) {
    teskFatal("Error: %s does not appear to be a valid teskindex. Code %d\n", path, code);
}

// Brings the file into memory in one of three ways, then checks it and sets up the lookups. Huge
// pages or heap are used only with validate set and useMmap off; a huge page request that fails
// falls back to malloc. origin and mappedLength are recorded on each way because release needs
// them to give the memory back.
void ksindex::load(const char *progname, const char *path, const loadOptions &opt) {
    release();
    image = nullptr;
    int fd = open(path, O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        teskFatal("%s\nError opening file %s\n", strerror(errno), path);
    }
    filesize = st.st_size;

    // Reads n bytes from the start of the file into dst; a short read is fatal.
    auto readAll = [&](uint8_t *dst, int64_t n) {
        int64_t done = 0;
        while (done < n) {
            int64_t want = n - done;
            // Reads at most 16 MiB a call; the loop also absorbs shorter reads and resumes at
            // done.
            if (want > 16777216) want = 16777216;
            ssize_t got = pread(fd, dst + done, static_cast<size_t>(want), done);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                teskFatal("Error reading file %s\n", path);
            }
            done += got;
        }
    };

    if (filesize < KSINDEX_HEADER_SIZE) {
        // Too short to be an index: keep a zeroed header-sized copy so that
        // the checks can read the header fields and report code 20.
        uint8_t *mem = static_cast<uint8_t *>(calloc(1, KSINDEX_HEADER_SIZE));
        if (mem == nullptr) TESK_ALLOC_FAILURE();
        readAll(mem, filesize);
        image = reinterpret_cast<ksheader *>(mem);
        origin = ORIGIN_HEAP;
    } else if (opt.validate && !opt.useMmap) {
        void *mem = nullptr;
        if (opt.hugePages) {
            const uint64_t gib = 1ULL << 30;
            // Rounds up to whole GiB, so a 2.5 GiB file maps 3 GiB. release must unmap this
            // rounded length, not the file size, hence mappedLength.
            uint64_t len = (static_cast<uint64_t>(filesize) + gib - 1) & ~(gib - 1);
            void *m = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_HUGETLB, -1, 0);
            if (m == MAP_FAILED) {
                fprintf(stderr, "# Warning Hugepage allocation for %s failed, size %ld: %s. Trying malloc()\n", path,
                        static_cast<long>(filesize), strerror(errno));
            } else {
                mem = m;
                origin = ORIGIN_HUGEPAGE;
                mappedLength = len;
            }
        }
        if (mem == nullptr) {
            mem = malloc(static_cast<size_t>(filesize));
            if (mem == nullptr) {
                teskFatal("Error allocating memory for index file %s, size %ld: %s. \n", path,
                          static_cast<long>(filesize), strerror(errno));
            }
            origin = ORIGIN_HEAP;
        }
        image = static_cast<ksheader *>(mem);
        readAll(static_cast<uint8_t *>(mem), filesize);
    } else {
        // A shared read-only mapping lets processes use the same physical pages of the index;
        // writing to the image in this mode would fault.
        int flags = MAP_SHARED;
        if (opt.validate && opt.mapLocked) flags |= MAP_LOCKED;
        void *m = mmap(nullptr, static_cast<size_t>(filesize), PROT_READ, flags, fd, 0);
        if (m == MAP_FAILED) {
            teskFatal("%s\nError mapping file %s, size %ld\n", strerror(errno), path, static_cast<long>(filesize));
        }
        image = static_cast<ksheader *>(m);
        origin = ORIGIN_MMAP;
        mappedLength = static_cast<uint64_t>(filesize);
    }
    // The mapping outlives the descriptor, so closing is fine in all three cases.
    close(fd);
    // The caller gets the raw image here: nothing is checked, and the table pointers and the
    // sequence lookup are not set.
    if (opt.returnAfterLoad) return;

    int code = basicchecks(opt.validate);
    if (code != 0) invalid(path, code);

    const ksheader &h = *image;
    if (h.versionMajor < KSINDEX_OLDEST_MAJOR ||
        (h.versionMajor == KSINDEX_OLDEST_MAJOR && h.versionMinor < KSINDEX_OLDEST_MINOR)) {
        teskFatal("Error: %s V%d.%d requires an index built with teskindex V%d.%d or later.\n", progname,
                  KSINDEX_VERSION_MAJOR, KSINDEX_VERSION_MINOR, KSINDEX_OLDEST_MAJOR, KSINDEX_OLDEST_MINOR);
    }
    if (h.versionMajor > KSINDEX_VERSION_MAJOR ||
        (h.versionMajor == KSINDEX_VERSION_MAJOR && h.versionMinor > KSINDEX_VERSION_MINOR))
        fprintf(stderr, "# Warning: Index built with teskindex V%d.%d may not be compatible with %s V%d.%d.\n",
                h.versionMajor, h.versionMinor, progname, KSINDEX_VERSION_MAJOR, KSINDEX_VERSION_MINOR);
    if (h.step > KSINDEX_MAX_STEP) {
        teskFatal("Error: This version of %s accepts maximum index step size of %d. Index has step size of %d.\n",
                  progname, KSINDEX_MAX_STEP, h.step);
    }
    setptrs();
    // With a stored checksum the validation has already read every page; without one the pages are
    // brought in here.
    if (opt.validate && h.checksum == 0) touchpages();
    buildlookup();
    double base = isBisulphite() ? 3.0f : 4.0f;
    // The logarithm of the sequence length to the alphabet size, rounded to nearest: 1000000 bases
    // on four letters give 9.97, stored as 10.
    logNg = h.seqlength > 0
                ? static_cast<int32_t>(logf(static_cast<float>(h.seqlength)) / logf(static_cast<float>(base)) + 0.5)
                : 0;
}

// Reads one byte in every 4096 to fault the image in before the search starts. The volatile access
// and the stored sum keep the compiler from dropping the loop.
void ksindex::touchpages() {
    int64_t size = imagesize();
    if (filesize > 0 && size > filesize) size = filesize;
    const volatile int8_t *p = reinterpret_cast<const volatile int8_t *>(image);
    int64_t sum = 0;
    for (int64_t off = 0; off < size; off += 4096) sum += p[off];
    touchSum = sum;
}

// Divides the sequence into 1023 bins of w positions and stores for each bin border j the last
// record that starts before j * w. Length 10230 gives w = 10; with records at 0 and 4000, entries
// 1 to 400 hold 0 and entries 401 to 1023 hold 1. The records must be in ascending order of start.
void ksindex::buildlookup() {
    const ksheader &h = *image;
    int64_t w = (h.seqlength + 1022) / 1023;
    if (w < 1) w = 1;
    lookupWidth = w;
    for (auto &e : seqlookup) e = 0;
    int64_t mark = 1023;
    for (int64_t n = h.nsequences - 1; n >= 0; --n) {
        int64_t b = static_cast<int64_t>(sequences[n].start / static_cast<uint64_t>(w));
        // Going backwards, the first record met in a bin is the last one starting there; earlier
        // ones in the same bin fail this test and change nothing.
        if (b < mark) {
            for (int64_t j = b + 1; j <= mark; ++j) seqlookup[j] = n;
            mark = b;
        }
    }
    seqlookup[0] = 0;
    seqlookup[1023] = h.nsequences > 0 ? h.nsequences - 1 : 0;
}

// Bisects between the records the two borders of the bin allow, keeping start[lo] <= pos and hi
// beyond the answer. In the example of buildlookup, position 4005 falls in bin 400, giving lo 0
// and hi 2, and ends at record 1. A position in the gap after a sequence yields that sequence, so
// callers who care must compare with its length.
int ksindex::findseq(uint64_t pos) const {
    uint64_t j = pos / static_cast<uint64_t>(lookupWidth);
    // Positions past the end use the last bin, which keeps j + 1 inside the table.
    if (j > 1022) j = 1022;
    int64_t lo = seqlookup[j];
    int64_t hi = seqlookup[j + 1] + 1;
    for (;;) {
        int64_t mid = (lo + hi) / 2;
        if (mid == lo) break;
        if (pos < sequences[mid].start) hi = mid;
        else lo = mid;
    }
    return static_cast<int>(lo);
}

// Unpacks one code per byte, cut off at the end of the sequence, and returns how many were
// written. An offset at or beyond the end aborts. Even positions sit in the low half of a byte:
// offset 5 is the high half of byte 2.
int ksindex::GetRefSequence4(uint64_t offset, uint8_t *buf, int64_t len) const {
    KS_ASSERT(sequence != __null);
    KS_ASSERT(offset < static_cast<uint64_t>(seqlength()));
    int64_t n = std::min<int64_t>(len, seqlength() - static_cast<int64_t>(offset));
    if (n < 1) return 0;
    for (int64_t i = 0; i < n; ++i) {
        uint64_t p = offset + static_cast<uint64_t>(i);
        buf[i] = (sequence[p >> 1] >> ((p & 1) * 4)) & 15;
    }
    return static_cast<int>(n);
}

// The letters of the 4-bit codes, and of every byte of two codes (the even
// position in the low half).
static constexpr char CODE_LETTERS[17] = "\0ACMGRSVTWYHKDBN";
// Filled at compile time; byte 0x21 gives the pair "AC", code 1 from the low half first.
static constexpr struct letterPairs {
    char pair[256][2] = {};
    constexpr letterPairs() {
        for (int b = 0; b < 256; b++) {
            pair[b][0] = CODE_LETTERS[b & 15];
            pair[b][1] = CODE_LETTERS[b >> 4];
        }
    }
} LETTER_PAIRS;

// buf needs room for one character more than len, for the closing NUL. Code 0 also becomes NUL
// inside the text, so use the returned count and not strlen for the length.
int ksindex::GetRefSequencena(uint64_t offset, char *buf, int64_t len) const {
    KS_ASSERT(sequence != __null);
    KS_ASSERT(offset < static_cast<uint64_t>(seqlength()));
    int64_t n = std::min<int64_t>(len, seqlength() - static_cast<int64_t>(offset));
    if (n < 1) {
        buf[0] = 0;
        return 0;
    }
    // Two codes a byte, the even position in the low half: whole bytes go
    // through the table of letter pairs, four bytes a step (the MD5 sums of
    // the report header read every base of the reference this way).
    int64_t i = 0;
    // An odd start takes the high half of its byte alone, after which offset + i is even and whole
    // bytes can be copied. Offset 3 with 12 letters runs as 1, then 8, then 2, then 1.
    if (offset & 1) buf[i++] = CODE_LETTERS[sequence[offset >> 1] >> 4];
    const uint8_t *s = sequence + ((offset + static_cast<uint64_t>(i)) >> 1);
    for (; i + 7 < n; i += 8, s += 4) {
        memcpy(buf + i, LETTER_PAIRS.pair[s[0]], 2);
        memcpy(buf + i + 2, LETTER_PAIRS.pair[s[1]], 2);
        memcpy(buf + i + 4, LETTER_PAIRS.pair[s[2]], 2);
        memcpy(buf + i + 6, LETTER_PAIRS.pair[s[3]], 2);
    }
    for (; i + 1 < n; i += 2) memcpy(buf + i, LETTER_PAIRS.pair[sequence[(offset + static_cast<uint64_t>(i)) >> 1]], 2);
    if (i < n) buf[i] = CODE_LETTERS[sequence[(offset + static_cast<uint64_t>(i)) >> 1] & 15];
    buf[n] = 0;
    return static_cast<int>(n);
}

// Keeps only the stretch of non-zero codes around position a and clears everything beyond the
// nearest zero on each side: 5 0 1 2 0 4 with a = 2 becomes 0 0 1 2 0 0. This keeps neighbouring
// sequences out of a window that crosses a border.
void ksindex::clipwindow(uint8_t *buf, int n, int64_t a) {
    // the callers' test may have seen a zero just past the window: scan again
    if (n <= 0 || memchr(buf, 0, static_cast<size_t>(n)) == nullptr) return;
    if (a < 0) a = 0;
    if (a > n) a = n;
    for (int i = static_cast<int>(a); i < n; ++i)
        if (buf[i] == 0) {
            memset(buf + i, 0, static_cast<size_t>(n - i));
            break;
        }
    for (int i = static_cast<int>(a) - 1; i >= 0; --i)
        if (buf[i] == 0) {
            memset(buf, 0, static_cast<size_t>(i + 1));
            break;
        }
}

// The view points into the title passed in and lives only as long as it does. A title that starts
// with a blank or unprintable character is returned whole, not as an empty name.
std::string_view ksindex::titleview(const char *t) {
    size_t n = 0;
    while (t[n] != 0) {
        unsigned char c = static_cast<unsigned char>(t[n]);
        if (isspace(c) || !isprint(c)) break;
        ++n;
    }
    if (n == 0) return std::string_view(t);
    return std::string_view(t, n);
}

// Returns a copy, which stays valid after the index is released; a blank right after the skipped
// first character gives an empty name.
std::string ksindex::gettagname(int i) const {
    // Up to the first blank or tab: teskindex -5 appends "\tM5:..." to a title
    // without a blank, and a tab in the name would break the sort of the list.
    const char *t = getheader(i) + 1;
    return std::string(t, strcspn(t, " \t"));
}

// The hint saves the linear scan when names arrive in index order. If a name occurs twice, the
// scan finds the first, while a matching hint may give the later one.
int ksindex::findname(const char *name, int hint) const {
    int64_t n = nsequences();
    if (hint >= 0 && hint < n && getname(hint) == name) return hint;
    for (int64_t i = 0; i < n; ++i)
        if (getname(static_cast<int>(i)) == name) return static_cast<int>(i);
    return -1;
}

// Frees the state OpenSSL keeps for the calling thread, so it must be called on the thread that
// computed the digests.
void ksindex::releaseDigestThread() { OPENSSL_thread_stop(); }

// Digests the letters of the sequence, not the packed codes, in pieces of 1024 with one byte spare
// for the NUL. The result is a malloc'ed string of 32 hex digits that the caller must free.
char *ksindex::getM5(int i) const {
    char piece[1025];
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdlen = 0;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    if (ctx == nullptr) TESK_ALLOC_FAILURE();
    EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
    const seqrec &r = sequences[i];
    for (uint64_t done = 0; done < r.length;) {
        int64_t want = std::min<uint64_t>(1024, r.length - done);
        int got = GetRefSequencena(r.start + done, piece, want);
        if (got <= 0) break;
        EVP_DigestUpdate(ctx, piece, static_cast<size_t>(got));
        done += static_cast<uint64_t>(got);
    }
    EVP_DigestFinal_ex(ctx, md, &mdlen);
    EVP_MD_CTX_free(ctx);
    char *out = static_cast<char *>(malloc(33));
    if (out == nullptr) TESK_ALLOC_FAILURE();
    for (unsigned int k = 0; k < 16; ++k) snprintf(out + 2 * k, 3, "%02x", md[k]);
    out[32] = 0;
    return out;
}

uint64_t ksindex::physmem() {
    struct sysinfo si;
    if (sysinfo(&si) != 0) return 0;
    return static_cast<uint64_t>(si.totalram) * si.mem_unit;
}

// Holds back a quarter of the physical memory but at most 1 GiB: 2 GiB gives 1.5 and 16 GiB gives
// 15. It is derived from the installed total, not from what is free at the moment.
uint64_t ksindex::availmem() {
    uint64_t pm = physmem();
    const uint64_t gib = 1ULL << 30;
    if (pm / 4 > gib) return pm - gib;
    return pm - pm / 4;
}

// Starts a zeroed image with the header template copied in, so size must be at least that of the
// header. The table pointers stay null until the caller has filled in the counts and run setptrs.
void ksindex::allocHeapImage(int64_t size, const char *pathForMessage) {
    release();
    void *mem = calloc(1, static_cast<size_t>(size));
    if (mem == nullptr) {
        teskFatal("Error allocating memory for %s, size %ld\n", pathForMessage, static_cast<long>(size));
    }
    memcpy(mem, &templ, sizeof(templ));
    image = static_cast<ksheader *>(mem);
    origin = ORIGIN_HEAP;
    filesize = size;
}

// realloc may move the block, so pointers from setptrs are stale after this call until it is run
// again. Added bytes are zeroed to keep the state calloc gave the first part.
void ksindex::growHeapImage(int64_t size, const char *pathForMessage) {
    KS_ASSERT(origin == ORIGIN_HEAP);
    int64_t old = filesize;
    void *mem = realloc(image, static_cast<size_t>(size));
    if (mem == nullptr) {
        teskFatal("Error allocating memory for %s, size %ld\n", pathForMessage, static_cast<long>(size));
    }
    if (size > old) memset(static_cast<uint8_t *>(mem) + old, 0, static_cast<size_t>(size - old));
    image = static_cast<ksheader *>(mem);
    filesize = size;
}
