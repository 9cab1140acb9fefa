// The tesksort driver: options, output, header phase, sort phase and merge.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sort/sortbuffer.h"
#include "util/bam_index.h"

class baminputID;

class samsort {
public:
    samsort();
    ~samsort();
    samsort(const samsort &) = delete;
    samsort &operator=(const samsort &) = delete;

    // Returns 0 after a run, -1 after the help text, an unknown option or no
    // input; other errors end the process with status 255.
    int run(int argc, char **argv);

    // Sort buffer sizing for `threads` threads, `loaders` loaders and `memory`
    // bytes: the number of buffers and the arena size of each, kept within
    // the memory limit.
    static void sizeBuffers(int32_t threads, int32_t loaders, int64_t memory, int64_t physical, int32_t &nbuf,
                            int64_t &bufsize);
    // Workers of the process-wide pool for T threads, with or without
    // duplicate handling.
    static int32_t poolWorkers(int32_t threads, bool dups = false);

    // Next input to sort, or null (never waits).
    std::unique_ptr<baminputID> takeinput();

private:
    void checkOutputIsNotInput();
    void headerphase(int32_t k, const std::string &path, idregistry &rgreg, idregistry &pgreg, bool &stdinUsed);
    void sortphase_run();
    void mergephase();

    bam_index _index;
    std::unique_ptr<bamoutput> _out;
    int32_t _loaders = 1;
    int32_t _nbuffers = 0;
    int64_t _bufsize = 0;
    sortphase _phase;
    std::vector<std::unique_ptr<bigbuffer>> _buffers;
    std::mutex _inputLock;
    std::vector<std::unique_ptr<baminputID>> _toSort;  // inputs to sort, in input order
    size_t _nextInput = 0;
    std::map<segkey, bamio *> _sources;  // merge sources in (input, buffer) order
};
