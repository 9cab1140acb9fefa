#include "report/batchdriver.h"

#include <climits>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "core/base/fatal.h"
#include "core/base/ioretry.h"
#include "core/base/ksindex.h"
#include "core/input/amplicons.h"
#include "core/input/nawm.h"
#include "core/input/readformats.h"
#include "report/rptfactory.h"

// ---------------------------------------------------------------- the run

alignrun::alignrun() : par(nullptr) {
    par.fragDist[0] = &dists[0];
    par.fragDist[1] = &dists[1];
    par.stats = &stats;
}

namespace {

// The run whose index lines are being built, for a fatal end meanwhile.
std::atomic<alignrun *> g_heldRun{nullptr};
// Set while this thread writes the index lines and the records held behind them.
thread_local bool t_releasing = false;

}  // namespace

alignrun::~alignrun() {
    if (!headerThread.joinable()) return;
    headerThread.join();
    setTeskExit(previousExit);
    g_heldRun.store(nullptr);
}


void alignrun::open(int argc, char **argv, const char *progname) {
    par.parse(argc, argv, true);
    setupFragDists(par);
    threads = par.threads;
    if (threads < 1) teskFatal("Error: The thread count must be at least 1.\n");
    const bool bam = isBamFormat(par.readFormat);
    if (bam) poolCreate(static_cast<uint32_t>(threads + 1));
    else if (threads > 1) poolCreate(static_cast<uint32_t>(threads));
    srand(static_cast<unsigned>(time(nullptr)));

    mainrpt = makeReporter(par.outputFormat, &par.index, &par, &stats, nullptr);

    input = std::make_unique<queryinput>(&par);
    input->setmode();
    if (!input->open())
        teskFatal("Error: Cannot open input sequence files. %s  %s \n", par.readFile[0].c_str(),
                  par.readFile[1].c_str());

    mainrpt->rptheader(argc, argv, TESK_VERSION_MAJOR, TESK_VERSION_MINOR, progname);
    mainrpt->rptinputformat(readFormatDescription(input->format()));
    // The index comes last: a bad read file is reported before it, and the run
    // header is out when the index (or the amplicon panel checked against it) fails.
    par.finish(progname, par.validateIndex);
}

void alignrun::attachCalibration() {
    if (!par.calibrate && !par.collectCalibration) return;
    cal[0] = std::make_unique<prbcalibrate>();
    cal[1] = std::make_unique<prbcalibrate>();
    par.setCalibration(cal[0].get(), cal[1].get());
}

void alignrun::start() {
    // Standard output is written through the ordered writer's own 64 KiB buffer,
    // whatever the thread count: a write(2) per read would cost more system time
    // than formatting the read. A pipe is flushed after each hand-over of texts
    // (every read with one thread, a job's batch of up to 16 with several).
    if (threads > 1 && mainrpt->slowindexlines()) {
        // The MD5 sums of a large reference take longer than thousands of
        // reads: they are computed beside the jobs instead of before them.
        output = std::make_unique<rptsyncio>(1, 65536);
        output->hold();
        mainrpt->rptindexlog();
        headerState.store(LINES_HELD);
        g_heldRun.store(this);
        previousExit = setTeskExit(indexLinesAtExit);
        headerThread = std::thread([this] { buildIndexLines(); });
    } else {
        mainrpt->rptindexinfo();
        output = std::make_unique<rptsyncio>(1, 65536);
    }

    stats.zero();
    stats.startTimers();
}

void alignrun::buildIndexLines() {
    std::string text;
    mainrpt->indexlines(text);
    // A failed run exits once these lines are ready, maybe before this thread
    // ends: its digest state goes now rather than with the thread.
    ksindex::releaseDigestThread();
    {
        std::lock_guard<std::mutex> held(headerMutex);
        headerText.swap(text);
        headerReady = true;
    }
    headerBuilt.notify_all();
    std::lock_guard<std::mutex> held(outputLock);
    releaseIndexLines();
}

void alignrun::waitIndexLines() {
    std::unique_lock<std::mutex> held(headerMutex);
    headerBuilt.wait(held, [this] { return headerReady; });
}

void alignrun::releaseIndexLines() {
    int expect = LINES_HELD;
    if (!headerState.compare_exchange_strong(expect, LINES_WRITING)) return;
    t_releasing = true;
    reportWrite(stdout, headerText);
    output->release();
    if (output->flushpipe) output->flush();
    t_releasing = false;
    {
        std::lock_guard<std::mutex> held(headerMutex);
        headerState.store(LINES_OUT);
    }
    headerBuilt.notify_all();
}

void alignrun::indexLinesAtExit(int status) {
    alignrun *run = g_heldRun.load();
    if (run != nullptr && std::this_thread::get_id() != run->headerThread.get_id()) {
        // The report of a failed run still starts with its header: written
        // here, or by the thread already writing it (with the records held
        // behind it) once it is done. Records still held are dropped, as
        // those of reads not yet handed over are.
        run->waitIndexLines();
        int expect = LINES_HELD;
        if (run->headerState.compare_exchange_strong(expect, LINES_TAKEN)) {
            const std::string &h = run->headerText;
            (void)retryWrite(1, h.data(), h.size());
        } else if (!t_releasing) {
            std::unique_lock<std::mutex> held(run->headerMutex);
            run->headerBuilt.wait(held, [run] { return run->headerState.load() != LINES_WRITING; });
        }
    }
    if (run != nullptr && run->previousExit != nullptr) run->previousExit(status);
}

void alignrun::checkHeld() {
    if (headerState.load() != LINES_HELD || output->heldBytes() < HELD_LIMIT) return;
    waitIndexLines();
    releaseIndexLines();
}

bool alignrun::finish() {
    // The read source (and its reader threads) stops before the pool it may use goes.
    input.reset();
    poolDestroy();
    // The index lines are out (with the records held behind them) once their thread ends.
    if (headerThread.joinable()) {
        headerThread.join();
        setTeskExit(previousExit);
        g_heldRun.store(nullptr);
    }
    // Records first, then the summary behind them.
    output->flush();
    mainrpt->rptsummary();
    bool ok = !mainrpt->bedFailed;
    mainrpt.reset();
    ok = par.saveCalibration() && ok;
    ok = par.writeIndelStats() && ok;
    output.reset();
    reportCloseStdout();
    return ok;
}

bool alignrun::nextRead(nawm &side1, nawm &side2) {
    return !input->eof() && input->readCount() < par.batchLimit && input->readCount() < par.readLimit &&
           input->next(side1, side2);
}

bool alignrun::takeRead(takenread &to, nawm *side1, nawm *side2) {
    to.loaded = side1 != nullptr;
    if (to.loaded) {
        if (!nextRead(*side1, *side2)) return false;
    } else {
        if (input->eof() || input->readCount() >= par.batchLimit || input->readCount() >= par.readLimit ||
            !input->take())
            return false;
        input->keep(to.side[0], to.side[1]);
    }
    to.number = input->readCount();
    to.paired = input->paired();
    to.qcfailed = input->qcfailed();
    return true;
}

void alignrun::writeText(int64_t n, const std::string &text) {
    std::lock_guard<std::mutex> held(outputLock);
    output->write(n, text, par.syncOutput);
    checkHeld();
}

void alignrun::writeTexts(const takenread *reads, size_t n) {
    // With one thread the job is the only writer (the index lines were written
    // before it started): no lock is taken per read.
    std::unique_lock<std::mutex> held(outputLock, std::defer_lock);
    if (threads > 1) held.lock();
    // On a pipe the texts are flushed once, after the last.
    for (size_t i = 0; i < n; i++) output->write(reads[i].number, reads[i].text, par.syncOutput, false);
    if (output->flushpipe) output->flush();
    checkHeld();
}

void alignrun::reestimate() {
    if (par.collectCalibration) {
        par.calibration[0]->recompute();
        par.calibration[1]->recompute();
    }
    for (fragdist *f : par.fragDist)
        if (f != nullptr && !f->fixed) f->makepenalties();
}

void alignrun::reestimateWithin(int64_t n) {
    if (n <= par.reestimateAt) return;
    reestimate();
    par.reestimateAt += par.reestimateAt / 2;
}

// ---------------------------------------------------------------- batches

namespace {

// A job that the worker running it makes first: the jobs' set-up (a search
// object's read tables and work areas, about a megabyte zeroed a job) then runs
// on all the threads at once instead of one after another before any starts,
// and each thread first touches the memory it will use.
class madeOnWorker : public TThreadPool::TJob {
public:
    madeOnWorker(const jobfactory &make, int32_t number) : make_(make), number_(number) {}
    void run(void *arg) override {
        job_ = make_(number_);
        job_->run(arg);
    }

private:
    const jobfactory &make_;
    int32_t number_;
    std::unique_ptr<TThreadPool::TJob> job_;
};

}  // namespace

void runBatches(alignrun &run, const jobfactory &makeJob) {
    teskparam &par = run.par;
    queryinput &input = *run.input;
    par.batchLimit = INT64_MAX;
    par.reestimateAt = INT64_MAX;
    const bool learn = (par.calibrate && par.collectCalibration) || !run.dists[0].fixed || !run.dists[1].fixed;
    if (learn) {
        if (par.nonConcordant) par.reestimateAt = 1000;
        else par.batchLimit = 1000;
    }

    while (!input.eof() && input.readCount() < par.readLimit) {
        const int64_t before = input.readCount();
        // The first job is made here, so that a set-up the run cannot do ends
        // it before any read is aligned; the others are made by their workers.
        std::vector<std::unique_ptr<TThreadPool::TJob>> jobs;
        jobs.push_back(makeJob(0));
        if (run.threads == 1) {
            jobs[0]->run(nullptr);
        } else {
            poolSubmit(jobs[0].get(), nullptr, false);
            for (int32_t j = 1; j < run.threads; j++) {
                jobs.push_back(std::make_unique<madeOnWorker>(makeJob, j));
                poolSubmit(jobs.back().get(), nullptr, false);
            }
            poolWaitAll();
        }
        run.reestimate();
        // No job runs now: tables replaced in this batch (or by the estimate just
        // made) can go. Inside a batch they are only retired.
        for (fragdist *f : par.fragDist)
            if (f != nullptr) f->reclaim();
        while (!jobs.empty()) jobs.pop_back();   // the last made goes first
        if (input.readCount() == before) break;  // the source gave nothing more
        if (par.batchLimit == INT64_MAX) continue;
        int64_t grow = par.batchLimit / 2;
        par.batchLimit += grow < INT64_MAX - par.batchLimit ? grow : INT64_MAX - par.batchLimit;
    }
}

// ---------------------------------------------------------------- the job

job_wmsearch::job_wmsearch(alignrun &run) : shared(run), search(&run.par, run.par.fragDist), taken(HANDOUT) {
    search.cal[0] = run.par.calibration[0];
    search.cal[1] = run.par.calibration[1];
    search.stats = &counts;
    rpt = makeReporter(run.par.outputFormat, run.mainrpt->idx, &run.par, &counts, run.mainrpt.get());
    // A job reporter is bound like the main one, to the run's counters: it
    // counts into the job's own instead, which join the run's when the job
    // ends, so that no thread adds to a counter another thread is adding to.
    rpt->stats = &counts;
}

void job_wmsearch::align(takenread &r) {
    if (!r.loaded) {
        r.side[0].setwm(*search.getwm(0, wmsearch::FWD));
        if (r.paired) r.side[1].setwm(*search.getwm(1, wmsearch::FWD));
    }
    rpt->flowcell[0] = r.flowcell[0];
    rpt->flowcell[1] = r.flowcell[1];
    if (r.paired) {
        rpt->countpair();
        search.alignpair();
        rpt->text.clear();
        rpt->rptpair(&search);
    } else {
        alignstats::addOwn(counts.reads, 1);
        search.alignsingle(0);
        rpt->text.clear();
        rpt->rptsingle(&search, 0);
    }
    // The formatted text goes with the read; the reporter keeps the read's old
    // buffer for the next one, so neither allocates once warm.
    r.text.swap(rpt->text);
}

bool job_wmsearch::skipped(const takenread &r) const { return r.qcfailed && shared.par.ilqMode == 1; }

const std::string &job_wmsearch::name(const takenread &r, int s) {
    return r.loaded ? search.getwm(s, wmsearch::FWD)->name : r.side[s].name;
}

void job_wmsearch::run(void *) {
    const teskparam &par = shared.par;
    alignstats *stats = &counts;
    // With one thread this job is the only one taking reads: the input lock is
    // not taken, so that no lock is taken per read.
    const bool alone = shared.threads == 1;
    std::unique_lock<std::mutex> inputHeld(shared.inputLock, std::defer_lock);
    if (!alone) inputHeld.lock();
    // Per-read re-estimation (--NonC) decides after each read which tables the
    // next one sees: reads go out one at a time then, as with one thread. A
    // single read goes straight into the read objects, without a copy.
    const size_t handout = shared.threads > 1 && par.reestimateAt == INT64_MAX ? taken.size() : 1;
    nawm *direct[2] = {nullptr, nullptr};
    if (handout == 1) {
        direct[0] = search.getwm(0, wmsearch::FWD);
        direct[1] = search.getwm(1, wmsearch::FWD);
    }
    for (;;) {
        size_t n = 0;
        while (n < handout && shared.takeRead(taken[n], direct[0], direct[1])) {
            takenread &r = taken[n++];
            if (r.qcfailed) {
                alignstats::addOwn(stats->chastity, r.paired ? 2 : 1);
                if (skipped(r)) {
                    if (r.paired) rpt->countpair();
                    else alignstats::addOwn(stats->reads, 1);
                    r.text.clear();
                    continue;
                }
            }
            if (par.hpStats) {
                // In input order, so the run's name style changes as it would on one thread.
                indelStats &indels = shared.par.indels;
                r.flowcell[0] = indels.readxy(name(r, 0).c_str());
                r.flowcell[1] = r.paired ? indels.readxy(name(r, 1).c_str()) : 0;
            }
        }
        if (n == 0) break;
        if (!alone) inputHeld.unlock();

        for (size_t i = 0; i < n; i++)
            if (!skipped(taken[i])) align(taken[i]);
        shared.writeTexts(taken.data(), n);

        if (!alone) inputHeld.lock();
        for (size_t i = 0; i < n; i++)
            if (!skipped(taken[i])) shared.reestimateWithin(taken[i].number);
    }
    // Still under the input lock (if any): this job's indel counts join the run's.
    rpt->mergeindels();
    shared.mainrpt->stats->addBlock(counts);
}
