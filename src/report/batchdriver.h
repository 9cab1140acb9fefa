// The aligner's batch driver: the objects of one run, the alignment job and the
// batch loop that runs the jobs and re-estimates fragment lengths and quality
// calibration between batches.
//
// A program builds an `alignrun`, opens it, checks what its engine needs of the
// index, starts it, hands `runBatches` a factory for its jobs and finishes the
// run. The jobs of an engine follow `job_wmsearch`: take a few reads under one
// hold of the input lock (`takeRead`), align and format them outside any lock,
// hand their texts over under one hold of the output lock (`writeTexts`) and
// re-estimate when the run asks for it (`reestimateWithin`).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "align/fragdist.h"
#include "align/wmsearch.h"
#include "core/base/fatal.h"
#include "core/base/threads.h"
#include "core/input/alignstats.h"
#include "core/input/prbcalibrate.h"
#include "core/input/queryinput.h"
#include "core/input/queryreader.h"
#include "core/input/teskparam.h"
#include "report/reporter.h"
#include "report/rptsyncio.h"

// Holds the process-wide pool of a run: poolCreate() makes it, the holder's
// end destroys it (at once when there is none).
struct poolhold {
    poolhold() = default;
    poolhold(const poolhold &) = delete;
    poolhold &operator=(const poolhold &) = delete;
    ~poolhold() { poolDestroy(); }
};

// A read (or pair) as a job holds it between taking it from the source and
// handing its report text to the writer. A job keeps its records from read to
// read, so their strings keep their capacity.
struct takenread {
    int64_t number = 0;         // the read's number in the run (readCount after taking it)
    bool paired = false;        // a pair: both sides are kept
    bool qcfailed = false;      // failed the base caller's filter
    uint32_t flowcell[2] = {};  // with --hpstats: each side's flow-cell position
    bool loaded = false;        // handed straight to the job's read objects, `side` unused
    recordtexts side[2];
    std::string text;  // the report text, once formatted
};

// One run of the aligner. Members are declared in the order they are made, so
// that an early return takes them down in reverse: the read source (and its
// reader threads) before the pool it may use, the reporters and the ordered
// writer before the parameters and statistics they point to.
class alignrun {
public:
    alignrun();
    ~alignrun();
    alignrun(const alignrun &) = delete;
    alignrun &operator=(const alignrun &) = delete;

    // Everything before the index checks of the engine: options, pool, main
    // reporter, read source, report header, the input format line and then
    // the index (with the settings that depend on it).
    void open(int argc, char **argv, const char *progname);
    // Attaches the calibration tables when -k/-K or calibration is asked for.
    void attachCalibration();
    // The index lines of the report, the timers and the ordered writer. With
    // several threads, index lines that take real work (MD5 sums of the
    // reference) are built on a thread of their own while the jobs align:
    // records wait in the ordered writer until the lines are out (see
    // `writeTexts`); the run log's index lines are written at once.
    void start();
    // Teardown: stops the read source and the pool, writes the records and
    // then the summary behind them, saves the calibration and the --hpstats
    // file and closes standard output. False when one of the result files
    // (-K, --hpstats, the amplicon BED file) could not be written; its message
    // is out by then.
    [[nodiscard]] bool finish();

    // Gives the next read to the job's forward read objects; false when the
    // source is exhausted or the batch or read limit is reached. The caller
    // holds `inputLock`.
    bool nextRead(nawm &side1, nawm &side2);
    // Takes the next read like nextRead, noting its number, pairing and filter
    // flag in `to`: into the read objects when they are given (`to.loaded`),
    // else its texts are kept in `to`. The caller holds `inputLock`.
    bool takeRead(takenread &to, nawm *side1 = nullptr, nawm *side2 = nullptr);
    // Hands the report text of read `n` to the ordered writer (takes the output lock).
    void writeText(int64_t n, const std::string &text);
    // Hands the texts of `n` taken reads to the ordered writer under one hold
    // of the output lock (none with one thread: the one job is the only writer).
    void writeTexts(const takenread *reads, size_t n);
    // Re-estimates the fragment lengths and the calibration now.
    void reestimate();
    // Inside a batch (--NonC): re-estimates once read `n` passes the mark and
    // moves the mark on by half. The caller holds `inputLock`.
    void reestimateWithin(int64_t n);

    fragdist dists[2];
    alignstats stats;
    teskparam par;
    std::unique_ptr<prbcalibrate> cal[2];
    std::unique_ptr<rptsyncio> output;
    std::unique_ptr<reporter> mainrpt;
    int32_t threads = 1;

    poolhold pool;
    std::unique_ptr<queryinput> input;
    // Guards `input` (and the batch and re-estimation marks in `par`). With one
    // thread neither lock is taken: the one job is the only user.
    std::mutex inputLock;
    // Guards `output`. Taken after `inputLock` when both are held.
    std::mutex outputLock;

    // Records held back behind index lines still being built: past this size
    // the job handing texts over waits for the lines.
    static constexpr size_t HELD_LIMIT = size_t(64) << 20;

private:
    // Builds the index lines on `headerThread` and writes them with the held records.
    void buildIndexLines();
    // Waits until the index lines are built.
    void waitIndexLines();
    // Writes the built index lines and then the held records, unless that was
    // done (or taken over by a fatal end). The caller holds `outputLock`.
    void releaseIndexLines();
    // A fatal end while the index lines are held: they still go out first.
    static void indexLinesAtExit(int status);
    // The writer's part of writeText(s) while records are held (caller holds `outputLock`).
    void checkHeld();

    enum : int { LINES_OUT, LINES_HELD, LINES_WRITING, LINES_TAKEN };
    std::thread headerThread;
    std::string headerText;
    std::mutex headerMutex;               // guards headerReady, headerText until ready and the end of LINES_WRITING
    std::condition_variable headerBuilt;  // the lines are built, or written
    bool headerReady = false;
    std::atomic<int> headerState{LINES_OUT};
    teskExitFn previousExit = nullptr;
};

// Builds job `number` of a batch.
using jobfactory = std::function<std::unique_ptr<TThreadPool::TJob>(int32_t number)>;

// Aligns the reads in batches of one job per thread (on the calling thread
// with one thread, on the pool otherwise), re-estimating between batches and
// freeing the fragment-length tables the estimates replaced.
// When fragment lengths or calibration are learnt, the first batch ends at
// read 1000 and each further one is half as long again; with --NonC there is
// one batch and the jobs re-estimate inside it from read 1000 on instead.
void runBatches(alignrun &run, const jobfactory &makeJob);

// The nucleotide engine's job: aligns each read on its own. With several
// threads it takes up to `HANDOUT` reads per hold of the input lock and hands
// their texts over together; with one thread, or while the fragment lengths
// are re-estimated inside the batch (--NonC), one read at a time.
class job_wmsearch : public TThreadPool::TJob {
public:
    static constexpr size_t HANDOUT = 16;

    explicit job_wmsearch(alignrun &run);

    void run(void *) override;

private:
    // Aligns and formats one taken read into its text.
    void align(takenread &r);
    // A read the base caller's filter left out (--ILQ_SKIP): counted, not aligned.
    bool skipped(const takenread &r) const;
    // The name line of side `s` of a taken read.
    const std::string &name(const takenread &r, int s);

    alignrun &shared;
    // The job's own run statistics, added to the run's when it ends: no shared
    // counter is touched per read.
    alignstats counts;
    wmsearch search;
    std::unique_ptr<reporter> rpt;
    std::vector<takenread> taken;
};
