// Index builder: reads FASTA files twice (count, then place) and turns them
// into the .kdx image of a `ksindex`, with the k-mer work on the thread pool.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/base/ksindex.h"
#include "core/base/threads.h"

class ksindexbuild;

// One chunk of up to 65,536 characters of one sequence: the job enters the
// k-mers starting in it (counting them in pass 1, placing them in pass 2).
class Tksbuild : public TThreadPool::TJob {
public:
    static constexpr int CHUNK = 65536;

    Tksbuild(ksindex *index, ksindexbuild *builder) : idx(index), bld(builder) {}
    void run(void *arg) override;

    char buf[CHUNK];
    uint64_t chunkStart = 0;
    int32_t chunkLength = 0;
    int32_t pass = 1;

private:
    void enterKind(int kind);

    ksindex *idx;
    ksindexbuild *bld;
    static constexpr int PENDING = 4096;
    uint8_t codes[CHUNK];        // 4-bit codes of buf, converted for the kind
    uint64_t pendCode[PENDING];  // entries waiting to be entered
    uint32_t pendPos[PENDING];
    int64_t entries[2] = {0, 0};
};

class ksindexbuild {
public:
    // Creates the ring of nthreads + 1 chunk jobs on the given index object.
    ksindexbuild(ksindex *index, int nthreads);
    ~ksindexbuild();
    ksindexbuild(const ksindexbuild &) = delete;
    ksindexbuild &operator=(const ksindexbuild &) = delete;

    // Builds the index and writes it to path (through a temporary file
    // beside it, renamed once complete). Errors end the process.
    void build(int k, int s, const char *path, char **files, int nfiles);

    // Automatic k and step from the input size and the memory; written into
    // the index object's template header.
    void choosekstep(char **files, int nfiles);
    // Raises s when the input is too large for 32-bit positions at step s.
    void checkstep(int &s, char **files, int nfiles);

    std::atomic<int64_t> hashoffset{0};
    std::atomic<int64_t> hashoffset_ga{0};

private:
    friend class Tksbuild;
    void readfasta(const char *path);
    Tksbuild *nextjob();
    void submitchunk();
    void opensequence(const char *path, int lineNo);
    void closesequence(const char *path);
    void changed(const char *path);
    void sortbuckets();
    void writeimage(int fd, const char *tmpPath);

    ksindex *idx;
    int pass = 1;
    uint64_t position = 0;
    uint64_t total = 0;
    int nthreads;
    int njobs;
    int current = 0;
    std::vector<std::unique_ptr<Tksbuild>> jobs;
    std::set<std::string> names;

    // Reading state of the current sequence.
    Tksbuild *job = nullptr;
    bool seqOpen = false;
    uint64_t seqStart = 0;
    int64_t seqIndex = -1;
    std::string title;

    // Pass 1 totals, against which pass 2 is checked.
    int64_t p1Sequences = 0, p1Headerbytes = 0;
    uint64_t p1Position = 0;
    int64_t nseq = 0, hdrbytes = 0;
};

// The image size as the builder reports it, and what the build writes.
bool ksIsRegularInput(const char *path);
