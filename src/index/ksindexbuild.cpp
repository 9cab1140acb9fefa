// Index builder passes: pass 1 counts sequences, header bytes, genome length
// and the entries of every k-mer bucket; pass 2 stores bases, records and
// header texts and places every position into its bucket. Then the buckets
// are sorted (so the file does not depend on thread scheduling), MD5 tags are
// filled in on request, the checksum is set and the image is written.
#include "index/ksindexbuild.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <emmintrin.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/colour.h"
#include "core/base/fileio.h"
#include "core/base/fatal.h"
#include "core/base/ioretry.h"
#include "core/base/iubcodes.h"

namespace {

// The temporary file being written; removed when the process ends before
// it was renamed into place.
std::string g_tmpPath;
bool g_cleanupRegistered = false;

// Runs at process exit. build clears the path once the rename has succeeded, so an empty path
// means there is nothing left to remove.
void removeTmp() {
    if (!g_tmpPath.empty()) {
        unlink(g_tmpPath.c_str());
        keepOnFatalSignal(g_tmpPath.c_str());
    }
    g_tmpPath.clear();
}

uint64_t fileSize(const char *path) {
    struct stat st;
    if (stat(path, &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}

uint64_t totalSize(char **files, int nfiles) {
    uint64_t total = 0;
    for (int i = 0; i < nfiles; ++i) total += fileSize(files[i]);
    return total;
}

[[noreturn]] void tooLarge(uint64_t total) {
    teskFatal("Error: Maximum sequence file length for Teskindex is 20Gbyte, your files are %.1fG bytes.\n",
              static_cast<double>(total) / 1073741824.0);
}

// Digit of a single-base code for each digit table: nucleotide and colour
// (A 0, C 1, G 2, T 3), bisulphite C-to-T (A 0, G 1, T 2) and G-to-A (A 0, C 1, T 2).
constexpr int8_t kDigitNT[16] = {-1, 0, 1, -1, 2, -1, -1, -1, 3, -1, -1, -1, -1, -1, -1, -1};
// The index is the 4-bit code (A 1, C 2, G 4, T 8). C has no digit here because enterKind has
// already turned it into T; likewise G, turned into A, has none in the next table.
constexpr int8_t kDigitCT[16] = {-1, 0, -1, -1, 1, -1, -1, -1, 2, -1, -1, -1, -1, -1, -1, -1};
constexpr int8_t kDigitGA[16] = {-1, 0, 1, -1, -1, -1, -1, -1, 2, -1, -1, -1, -1, -1, -1, -1};

}  // namespace

bool ksIsRegularInput(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// ---------------------------------------------------------------- chunk job

void Tksbuild::run(void *) {
    entries[0] = entries[1] = 0;
    enterKind(ksindex::IDX_NORMAL);
    if (idx->isBisulphite()) enterKind(ksindex::IDX_GA);
    bld->hashoffset.fetch_add(entries[0], std::memory_order_relaxed);
    bld->hashoffset_ga.fetch_add(entries[1], std::memory_order_relaxed);
}

// Pass 1 adds 1 to the bucket of each k-mer; pass 2 takes 1 from the bucket's end and stores the
// position in the slot it gets. Both passes must derive the same codes from the same text, or the
// slots will not match the counts.
void Tksbuild::enterKind(int kind) {
    const ksheader &h = idx->header();
    const int k = h.kmer;
    const uint64_t s = static_cast<uint64_t>(h.step);
    const bool colour = (h.indexFlags & KSFLAG_COLOUR) != 0;
    const bool bs = idx->isBisulphite();
    const bool masked = h.lowerMasked != 0;
    // A colour comes from two neighbouring bases, so k colours need k + 1 bases.
    const int klen = colour ? k + 1 : k;
    const int len = chunkLength;
    if (len < klen) return;
    const int8_t *digit = !bs ? kDigitNT : (kind == ksindex::IDX_NORMAL ? kDigitCT : kDigitGA);
    const uint64_t B = (bs && !colour) ? 3 : 4;
    uint64_t weight[40];
    weight[0] = 1;
    for (int i = 1; i < klen && i < 40; ++i) weight[i] = weight[i - 1] * B;

    for (int i = 0; i < len; ++i) {
        int c = static_cast<int>(iub.code[static_cast<unsigned char>(buf[i])]);
        // Working on bit sets also narrows ambiguity codes: Y (C or T, 2 | 8 = 10) becomes plain T
        // (8), and N (15) becomes 13, which is A, G or T.
        if (bs) {
            if (kind == ksindex::IDX_NORMAL) {
                if (c & 2) c = (c & ~2) | 8;  // C read as T
            } else if (c & 4) {
                c = (c & ~4) | 1;  // G read as A
            }
        }
        codes[i] = static_cast<uint8_t>(c);
    }

    uint32_t *kh = idx->khash[kind];
    uint32_t *offs = idx->offsets[kind];
    const uint64_t noffs = static_cast<uint64_t>(h.noffsets[kind]);
    const uint64_t nh = static_cast<uint64_t>(h.nhash[kind]);
    int64_t made = 0;
    // Entries are gathered and entered in batches: the bucket of an entry a
    // little further on is prefetched while the current one is updated, which
    // hides most of the cache misses of the scattered atomic updates.
    int npend = 0;
    auto flush = [&]() {
        constexpr int AHEAD = 16;
        for (int i = 0; i < npend; ++i) {
            if (i + AHEAD < npend) __builtin_prefetch(kh + pendCode[i + AHEAD], 1, 1);
            std::atomic_ref<uint32_t> slot(kh[pendCode[i]]);
            if (pass == 1) {
                slot.fetch_add(1, std::memory_order_relaxed);
            } else {
                // fetch_sub hands each k-mer its own slot even when several threads work on one
                // bucket, which fills from its end downwards. Once all are placed, the table entry
                // has come down to the bucket's start. A value already at 0 wraps to 4294967295,
                // which the next test rejects.
                uint32_t v = slot.fetch_sub(1, std::memory_order_relaxed) - 1;
                if (v >= noffs) continue;  // input changed between the passes; reported by the builder
                // Streaming stores are weakly ordered, which is why an _mm_sfence must follow the
                // last flush before the job ends and other threads read offs.
                _mm_stream_si32(reinterpret_cast<int *>(offs + v), static_cast<int>(pendPos[i]));
            }
            ++made;
        }
        npend = 0;
    };
    auto emit = [&](uint64_t code, uint32_t p) {
        if (colour) code = baseToColour(code, k);
        if (code + 1 >= nh) return;  // cannot happen with valid tables
        pendCode[npend] = code;
        pendPos[npend] = p;
        if (++npend == PENDING) flush();
    };

    // Finds the first offset whose genome position is a multiple of the step. With chunkStart 10
    // and step 4, o0 is 2 and p0 is 12 / 4 = 3; the next offset, 6, is genome position 16 and
    // gives p = 4.
    uint64_t o0 = chunkStart % s == 0 ? 0 : s - chunkStart % s;
    uint64_t p0 = (chunkStart + o0) / s;
    for (uint64_t o = o0; o + static_cast<uint64_t>(klen) <= static_cast<uint64_t>(len); o += s) {
        uint32_t p = static_cast<uint32_t>(p0 + (o - o0) / s);
        uint64_t code = 0;
        int namb = 0, lower = 0;
        int ambCode[2] = {0, 0}, ambPlace[2] = {0, 0};
        bool skip = false;
        for (int j = 0; j < klen; ++j) {
            const int c = codes[o + static_cast<uint64_t>(j)];
            const unsigned char ch = static_cast<unsigned char>(buf[o + static_cast<uint64_t>(j)]);
            if (bs ? (ch >= 'a' && ch <= 'z') : ch > 0x60) ++lower;
            code *= B;
            int d = digit[c];
            // An ambiguous base adds 0 for now, while its set of bases and its place are kept. A
            // third one drops the k-mer, which limits the expansion to 4 * 4 = 16 entries.
            if (d >= 0) {
                code += static_cast<uint64_t>(d);
            } else if (namb == 2) {
                skip = true;
                break;
            } else {
                ambCode[namb] = c;
                ambPlace[namb] = klen - 1 - j;
                ++namb;
            }
        }
        if (skip) continue;
        if (masked && lower == klen) continue;
        if (namb == 0) {
            emit(code, p);
        } else if (namb == 1) {
            // Example with k = 3, four letters and ANG: A gives 0, N is left at 0 and G gives 2,
            // so code is 2. N is at place 1 with weight 4, and the codes entered are 2, 6, 10 and
            // 14 for AAG, ACG, AGG and ATG.
            for (int b = 1; b < 16; b <<= 1)
                if ((ambCode[0] & b) && digit[b] >= 0)
                    emit(code + static_cast<uint64_t>(digit[b]) * weight[ambPlace[0]], p);
        } else {
            for (int b1 = 1; b1 < 16; b1 <<= 1) {
                if (!(ambCode[0] & b1) || digit[b1] < 0) continue;
                uint64_t c1 = code + static_cast<uint64_t>(digit[b1]) * weight[ambPlace[0]];
                for (int b2 = 1; b2 < 16; b2 <<= 1)
                    if ((ambCode[1] & b2) && digit[b2] >= 0)
                        emit(c1 + static_cast<uint64_t>(digit[b2]) * weight[ambPlace[1]], p);
            }
        }
    }
    flush();
    if (pass == 2) _mm_sfence();
    entries[kind] += made;
}

// ---------------------------------------------------------------- bucket sort job

namespace {

// Sorts the buckets from (included) to (excluded). kh[c + 1] is the end of bucket c, so the table
// needs one entry more than there are buckets. Jobs with separate ranges touch separate parts of
// offs and need no lock.
class TSortJob : public TThreadPool::TJob {
public:
    void run(void *) override {
        for (uint64_t c = from; c < to; ++c) std::sort(offs + kh[c], offs + kh[c + 1]);
    }
    uint32_t *kh = nullptr;
    uint32_t *offs = nullptr;
    uint64_t from = 0, to = 0;
};

}  // namespace

// ---------------------------------------------------------------- builder

ksindexbuild::ksindexbuild(ksindex *index, int threads) : idx(index), nthreads(threads), njobs(threads + 1) {
    // The extra job lets the reader fill a chunk while every thread works on another. addBase also
    // needs at least two, as it copies from the chunk just submitted into the next one.
    for (int i = 0; i < njobs; ++i) jobs.push_back(std::make_unique<Tksbuild>(idx, this));
}

ksindexbuild::~ksindexbuild() {
    while (!jobs.empty()) jobs.pop_back();  // the last made goes first
}

void ksindexbuild::checkstep(int &s, char **files, int nfiles) {
    total = totalSize(files, nfiles);
    // total >> 32 counts whole units of 4294967296 bytes: for 6442450944 bytes b is 1 + 1 = 2, so
    // s = 1 is raised to 2 and s = 3 stays. This is an estimate from file sizes; submitchunk tests
    // the real positions.
    uint64_t b = (total >> 32) + 1;
    if (b > static_cast<uint64_t>(s)) {
        fprintf(stderr, "Warning: Adjusting s to %d due to large reference sequence. \n", static_cast<int>(b));
        if (b > 8) tooLarge(total);
        s = static_cast<int>(b);
    }
}

// Starts from the smallest step and a k that aims at no more than 20 positions per bucket on
// average, then allows a smaller k or a larger step until the estimated memory fits.
void ksindexbuild::choosekstep(char **files, int nfiles) {
    total = totalSize(files, nfiles);
    uint64_t smin = total / 4000000000ULL + 1;
    const uint64_t avail = ksindex::availmem();
    ksheader &t = idx->tmpl();
    const bool bs = (t.indexFlags & KSFLAG_BISULPHITE) != 0;
    const bool colour = (t.indexFlags & KSFLAG_COLOUR) != 0;
    const double B = bs ? (colour ? 4.0 : 3.0) : 4.0;
    const double E = bs ? 8.0 : 4.0;
    if (smin > 8) tooLarge(total);
    if (smin == 1 && total > 1000000000ULL) smin = 2;
    int k0 = 1;
    while (static_cast<double>(total / smin) > 20.0 * std::pow(B, k0)) ++k0;
    k0 = std::max(k0, 9);
    k0 = std::min(k0, (bs && !colour) ? 19 : 15);
    // Estimated bytes: 4 for each bucket and each stored position, doubled for bisulphite, and
    // half a byte for each base. For 3000000000 bytes of nucleotide input, k0 is 14 at step 2, and
    // this gives (268435456 + 1500000000) * 4 + 1500000000 = 8573741824.
    auto mem = [&](int k, uint64_t s) {
        return static_cast<uint64_t>((std::pow(B, k) + static_cast<double>(total / s)) * E +
                                     static_cast<double>(total / 2));
    };
    uint64_t best = mem(k0, smin);
    int bestk = k0;
    uint64_t bests = smin;
    // Round r goes from k0 - r at the smallest step up to k0 at step smin + r, with steps capped
    // at 8. Round 1 thus tries (k0 - 1, smin) and (k0, smin + 1). best is kept over the rounds,
    // and the first round after which it fits ends the search.
    for (uint64_t r = 0; smin + r < static_cast<uint64_t>(k0) + 2; ++r) {
        for (uint64_t s2 = smin; s2 <= std::min<uint64_t>(8, smin + r); ++s2) {
            int k2 = k0 - static_cast<int>(r) + static_cast<int>(s2 - smin);
            if (k2 > 5 && mem(k2, s2) < best) {
                best = mem(k2, s2);
                bestk = k2;
                bests = s2;
            }
        }
        if (best <= avail) {
            t.kmer = bestk;
            t.step = static_cast<int32_t>(bests);
            return;
        }
    }
    teskFatal(
        "Error: Sequence Index cannot fit in available RAM.\n"
        "Error: RAM available: %ldMb.\n"
        "Error: Minimum RAM req'd: %ldMb.\n",
        static_cast<long>(ksindex::physmem() >> 20), static_cast<long>(best >> 20));
}

// Jobs are taken in turn, so the next one is the one submitted longest ago. Waiting for it holds
// the reader back when the threads fall behind, and keeps its buffer from being refilled while run
// still reads it.
Tksbuild *ksindexbuild::nextjob() {
    current = (current + 1) % njobs;
    Tksbuild *j = jobs[static_cast<size_t>(current)].get();
    poolWaitJob(j);
    j->pass = pass;
    j->chunkLength = 0;
    return j;
}

void ksindexbuild::submitchunk() {
    const uint64_t s = static_cast<uint64_t>(idx->header().step);
    // No position entered from this chunk exceeds its end divided by s, so this test makes the
    // cast to uint32_t in enterKind lossless.
    if ((job->chunkStart + static_cast<uint64_t>(job->chunkLength)) / s > 4294967295ULL) {
        teskFatal(
            "Maximum sequence length exceeded. Maximum is 4Gbp * s where s is index step size (%d).\nTry "
            "increasing s.\n",
            static_cast<int>(s));
    }
    poolSubmit(job);
    job = nextjob();
}

void ksindexbuild::changed(const char *path) {
    teskFatal("Error: %s changed while the index was being built.\n", path);
}

void ksindexbuild::closesequence(const char *path) {
    uint64_t end = job->chunkStart + static_cast<uint64_t>(job->chunkLength);
    uint64_t len = end - seqStart;
    position = end;
    if (len > 2147483647ULL) {
        teskFatal("Error: Length of Chromosome >%s in %s exceeds 2Gbp limit.\n", title.c_str(), path);
    }
    if (pass == 2) idx->sequences[seqIndex].length = static_cast<uint32_t>(len);
    seqOpen = false;
}

void ksindexbuild::opensequence(const char *path, int) {
    const uint64_t s = static_cast<uint64_t>(idx->header().step);
    // The start is the next multiple of s strictly above position, so at least one unused place
    // separates two sequences: with s = 4, positions 8 and 9 both give 12. The first sequence
    // starts at s, not at 0.
    uint64_t start = position + s - (position % s);
    position = start;
    seqIndex = nseq++;
    if (pass == 2) {
        if (nseq > p1Sequences) changed(path);
        if (hdrbytes > 4294967295LL) {
            teskFatal("Error: Length of FASTA headers exceeds 4Gbyte limit.\n");
        }
        idx->sequences[seqIndex].start = start;
        idx->sequences[seqIndex].hdroffset = static_cast<uint32_t>(hdrbytes);
    }
    seqStart = start;
    job->chunkStart = start;
    job->chunkLength = 0;
    seqOpen = true;
    title.clear();
}

// Runs for each file in both passes and must see the same text each time. A '>' opens a sequence
// wherever it stands, a line end or carriage return ends the header, and the rest are bases. The
// name null stands for no file.
void ksindexbuild::readfasta(const char *path) {
    if (strcmp(path, "null") == 0) return;
    lineReader lr;
    if (!lr.open(path)) {
        teskFatal("Error opening %s.\n", path);
    }
    job = nextjob();
    enum { BEFORE, HEADER, SEQ } state = BEFORE;
    const ksheader &h = idx->header();
    // One base fewer than a k-mer spans. Chunks that share this many bases enter each k-mer once:
    // with k = 15 outside colour space, a full chunk covers the starts 0 to 65521, and the next
    // chunk begins at 65536 - 14 = 65522.
    const int overlap = (h.indexFlags & KSFLAG_COLOUR) ? h.kmer : h.kmer - 1;
    const bool addM5 = idx->addM5;
    int lineNo = 0;
    std::string line;

    auto endHeader = [&]() {
        std::string name = ksindex::titlename(title.c_str());
        if (pass == 1) {
            // Every reader takes a header up to its first NUL: the index would hold
            // a header table that none of them accepts.
            if (title.find('\0') != std::string::npos)
                teskFatal("Error: FASTA header '%s' in file %s holds a NUL byte.\n", title.c_str(), path);
            if (!names.insert(name).second) {
                teskFatal("Error: Duplicate FASTA sequence %s in file %s.\n", name.c_str(), path);
            }
        }
        int64_t extra = 0;
        if (addM5) {
            size_t m = title.find("\tM5:");
            if (m == std::string::npos) {
                extra = 36;
            } else if (title.size() - (m + 4) < 32) {
                teskFatal("Error: M5 tag in %s at line %d is followed by fewer than 32 characters.\n", path,
                          lineNo + 1);
            }
        }
        // The 2 bytes are the leading '>' and the closing NUL; extra is room for a tab, M5: and 32
        // digits. The title chr1 without a tag needs 4 + 2 + 36 = 42 bytes when tags are added. An
        // existing tag needs no extra room, as its digits are overwritten in place.
        int64_t need = static_cast<int64_t>(title.size()) + 2 + extra;
        if (pass == 2) {
            if (hdrbytes + need > p1Headerbytes) changed(path);
            char *dst = idx->headers + hdrbytes;
            dst[0] = '>';
            memcpy(dst + 1, title.data(), title.size());
            dst[title.size() + 1] = 0;
        }
        hdrbytes += need;
    };

    auto newSequence = [&]() {
        if (seqOpen) {
            closesequence(path);
            if (job->chunkLength > 0) submitchunk();
        }
        opensequence(path, lineNo);
    };

    auto addBase = [&](char c) {
        uint64_t code = iub.code[static_cast<unsigned char>(c)];
        if (code == 0) {
            teskFatal("Error: Invalid NA code in %s at line %d.\n", path, lineNo);
        }
        if (job->chunkLength == Tksbuild::CHUNK) {
            Tksbuild *full = job;
            submitchunk();
            // full may be running by now, but run only reads buf, and the job is refilled only
            // after a later nextjob has waited for it, so its text is still intact here.
            memcpy(job->buf, full->buf + Tksbuild::CHUNK - overlap, static_cast<size_t>(overlap));
            job->chunkStart = full->chunkStart + Tksbuild::CHUNK - static_cast<uint64_t>(overlap);
            job->chunkLength = overlap;
        }
        uint64_t p = job->chunkStart + static_cast<uint64_t>(job->chunkLength);
        if (pass == 2) {
            if (p >= p1Position) changed(path);
            // Two bases share a byte, the even position in the low half. Or-ing relies on that
            // half being 0 beforehand. G (4) at position 7 goes into byte 3 as 4 << 4 = 64.
            idx->sequence[p >> 1] |= static_cast<uint8_t>(code << ((p & 1) * 4));
        }
        job->buf[job->chunkLength++] = c;
    };

    while (lr.getline(line)) {
        const size_t n = line.size();
        size_t i = 0;
        while (i < n) {
            if (state == HEADER) {
                size_t cr = line.find('\r', i);
                size_t stop = cr == std::string::npos ? n : cr;
                title.append(line, i, stop - i);
                i = stop;
                if (cr != std::string::npos) {
                    endHeader();
                    state = SEQ;
                    ++i;
                }
                continue;
            }
            char c = line[i++];
            if (c == '>') {
                newSequence();
                state = HEADER;
            } else if (state == BEFORE) {
                teskFatal("Error: %s does not appear to be in fasta format.\n", path);
            } else if (c != '\r' && c != ' ') {
                addBase(c);
            }
        }
        // The line end (also for a last line without one).
        if (state == BEFORE) {
            teskFatal("Error: %s does not appear to be in fasta format.\n", path);
        }
        if (state == HEADER) {
            endHeader();
            state = SEQ;
        }
        ++lineNo;
    }
    if (seqOpen) {
        closesequence(path);
        if (job->chunkLength > 0) submitchunk();
    }
    lr.close();
}

void ksindexbuild::sortbuckets() {
    const int kinds = idx->isBisulphite() ? 2 : 1;
    const int slices = nthreads * 4;
    std::vector<TSortJob> sorters(static_cast<size_t>(slices * kinds));
    for (int kind = 0; kind < kinds; ++kind) {
        uint64_t nb = static_cast<uint64_t>(idx->header().nhash[kind]) - 1;
        for (int i = 0; i < slices; ++i) {
            TSortJob &j = sorters[static_cast<size_t>(kind * slices + i)];
            j.kh = idx->khash[kind];
            j.offs = idx->offsets[kind];
            // Each slice ends where the next begins, so no bucket is missed or sorted twice: 10
            // buckets in 4 slices give 0-2, 2-5, 5-7 and 7-10.
            j.from = nb * static_cast<uint64_t>(i) / static_cast<uint64_t>(slices);
            j.to = nb * static_cast<uint64_t>(i + 1) / static_cast<uint64_t>(slices);
            poolSubmit(&j);
        }
    }
    // The jobs live in the local vector, so all must have finished before it is destroyed.
    poolWaitAll();
}

void ksindexbuild::writeimage(int fd, const char *) {
    const int64_t size = idx->imagesize();
    const uint8_t *img = idx->rawimage();
    int64_t written = 0;
    while (written < size) {
        // Pieces of at most 1 GiB stay below the limit of about 2 GiB that Linux puts on a single
        // write.
        int64_t piece = std::min<int64_t>(size - written, 1073741824LL);
        if (!retryWrite(fd, img + written, static_cast<size_t>(piece))) {
            teskFatal("Error while writing %ld bytes to index (%ld of %ld  bytes written): %s\n",
                      static_cast<long>(piece), static_cast<long>(written), static_cast<long>(size), strerror(errno));
        }
        written += piece;
    }
}

// The order matters: k fixes the table sizes before the first allocation, pass 1 gives the
// remaining sizes, pass 2 fills the image, and the checksum follows the last change to it.
void ksindexbuild::build(int k, int s, const char *path, char **files, int nfiles) {
    poolCreate(static_cast<uint32_t>(nthreads));
    ksheader &t = idx->tmpl();
    t.kmer = k;
    t.step = s;
    const bool bs = (t.indexFlags & KSFLAG_BISULPHITE) != 0;
    const bool colour = (t.indexFlags & KSFLAG_COLOUR) != 0;
    // The entry beyond the 3^k or 4^k buckets holds the end of the last bucket. k = 3 gives 27 + 1
    // = 28 with three letters and 64 + 1 = 65 with four.
    if (bs) {
        int64_t n = std::llround(std::pow(colour ? 4.0 : 3.0, k)) + 1;
        t.nhash[ksindex::IDX_NORMAL] = t.nhash[ksindex::IDX_GA] = n;
    } else {
        t.nhash[ksindex::IDX_NORMAL] = (1LL << (2 * k)) + 1;
        t.nhash[ksindex::IDX_GA] = 0;
    }
    for (int i = 0; i < nfiles; ++i)
        if (strcmp(files[i], "null") != 0 && !ksIsRegularInput(files[i]) && access(files[i], F_OK) == 0) {
            teskFatal("Error: %s is not a regular file; teskindex reads its input twice.\n", files[i]);
        }

    // The index goes to a temporary file beside the target, renamed into place
    // only once it is complete, so a failed build never leaves a partial index.
    // Only a regular file at the target is replaced: never a device node, a
    // FIFO or a folder that a wrong path names.
    struct stat target;
    if (stat(path, &target) == 0 && !S_ISREG(target.st_mode))
        teskFatal("Error: %s exists and is not a regular file; teskindex replaces only a regular file.\n", path);
    std::string tmp = std::string(path) + ".tmpXXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0) {
        teskFatal("%s\n Error creating file %s\n", strerror(errno), path);
    }
    g_tmpPath = tmp;
    // An interrupted build (SIGINT, SIGTERM) leaves no partial index behind.
    removeOnFatalSignal(tmp.c_str());
    if (!g_cleanupRegistered) {
        atexit(removeTmp);
        g_cleanupRegistered = true;
    }
    // The mask can only be read by setting it, so it is set to 0 and put back at once. mkstemp
    // creates the file for its owner alone; with a mask of 027 the mode becomes 0640.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0644 & ~mask);

    if (t.indexName[0] == 0) {
        const char *slash = strrchr(path, '/');
        strncpy(t.indexName, slash ? slash + 1 : path, 255);
        t.indexName[255] = 0;
    }
    int64_t size = ksImageSize(t, bs);
    idx->allocHeapImage(size, path);
    idx->setptrs();

    // Pass 1: count.
    idx->sequences = nullptr;
    idx->sequence = nullptr;
    idx->headers = nullptr;
    pass = 1;
    position = 0;
    hashoffset = 0;
    hashoffset_ga = 0;
    nseq = hdrbytes = 0;
    for (int i = 0; i < nfiles; ++i) readfasta(files[i]);
    poolWaitAll();
    if (nseq == 0) {
        teskFatal("Error: No sequences found in the input files.\n");
    }
    p1Sequences = nseq;
    p1Headerbytes = hdrbytes;
    p1Position = position;
    const int64_t entries1 = hashoffset.load(), entries1ga = hashoffset_ga.load();
    if (entries1 > 4294967295LL || entries1ga > 4294967295LL) {
        teskFatal(
            "Error: The index would hold %ld k-mer positions, more than the maximum of 4294967295. Try a "
            "larger step (-s).\n",
            static_cast<long>(std::max(entries1, entries1ga)));
    }

    ksheader &hd = idx->header();
    // Adding 256 and rounding down to a multiple of 32 leaves at least 225 places behind the last
    // base: position 1000 gives 1256, rounded to 1248.
    hd.seqlength = static_cast<int64_t>((position + 256) & ~static_cast<uint64_t>(31));
    hd.noffsets[ksindex::IDX_NORMAL] = entries1;
    hd.noffsets[ksindex::IDX_GA] = entries1ga;
    hd.nsequences = p1Sequences;
    hd.headerbytes = p1Headerbytes;
    size = idx->imagesize();
    idx->growHeapImage(size, path);
    idx->setptrs();

    for (int kind = 0; kind < (bs ? 2 : 1); ++kind) {
        uint32_t *kh = idx->khash[kind];
        uint32_t sum = 0;
        const int64_t n = idx->header().nhash[kind];
        // Turns the counts into bucket ends, which pass 2 then lowers to bucket starts. Counts 2,
        // 0, 3 and the closing 0 become 2, 2, 5, 5 and, after placing, 0, 2, 2, 5. The sum cannot
        // overflow because the totals were tested against 4294967295 above.
        for (int64_t i = 0; i < n; ++i) {
            sum += kh[i];
            kh[i] = sum;
        }
        if (sum != static_cast<uint32_t>(kind == 0 ? entries1 : entries1ga)) changed(files[0]);
    }

    // Pass 2: place.
    pass = 2;
    position = 0;
    hashoffset = 0;
    hashoffset_ga = 0;
    nseq = hdrbytes = 0;
    names.clear();
    for (int i = 0; i < nfiles; ++i) readfasta(files[i]);
    poolWaitAll();
    // An entry that found no slot was not counted in pass 2, so it shows here as a lower total.
    if (nseq != p1Sequences || hdrbytes != p1Headerbytes || position != p1Position || hashoffset != entries1 ||
        hashoffset_ga != entries1ga)
        changed(files[0]);

    sortbuckets();

    if (idx->addM5) {
        for (int64_t i = 0; i < p1Sequences; ++i) {
            char *m5 = idx->getM5(static_cast<int>(i));
            char *hdr = idx->headers + idx->sequences[i].hdroffset;
            char *tag = strstr(hdr, "\tM5:");
            // Without a tag, the text is extended into the room that readfasta reserved: >chr1 has
            // len 5, so the tag takes bytes 5 to 8, the digits 9 to 40 and the NUL byte 41, which
            // fills the 42 bytes.
            if (tag == nullptr) {
                size_t len = strlen(hdr);
                memcpy(hdr + len, "\tM5:", 4);
                memcpy(hdr + len + 4, m5, 32);
                hdr[len + 36] = 0;
            } else {
                memcpy(tag + 4, m5, 32);
            }
            free(m5);
        }
    }

    // Comes after sorting and tagging, since any later change to the image would no longer match
    // the sum. The field itself is 0 while the sum is made.
    idx->header().checksum = 0;
    idx->header().checksum = ksChecksumFold(idx->rawimage(), static_cast<uint64_t>(idx->imagesize()));
    writeimage(fd, tmp.c_str());
    // close can report a write error that was delayed until now, so its result is tested before
    // the new file replaces the old one.
    if (close(fd) != 0) {
        teskFatal("Error while writing index %s: %s\n", path, strerror(errno));
    }
    if (rename(tmp.c_str(), path) != 0) {
        teskFatal("%s\n Error creating file %s\n", strerror(errno), path);
    }
    keepOnFatalSignal(tmp.c_str());
    g_tmpPath.clear();
    poolDestroy();
    idx->bsFromFlags = false;
}
